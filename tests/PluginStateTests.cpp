/*
 * Checks that the processor's state survives saving and restoring, and that bad input leaves it
 * alone. A state is a block of bytes: a four-byte magic, a little-endian text length, the XML text
 * and a zero byte. The tests either take such a block from one processor through saveState() or
 * build one from hand-written XML with makeBlob(), pass it to setStateInformation(), and then read
 * the gain, browser state and project credits back. Comparing the text of a second save with the
 * first shows that nothing was added, lost or reordered. Tests share only the stateless helpers;
 * each creates its own processors.
 */
#include "ProcessorHelpers.h"

#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

using tavik::test::setGain;

namespace
{
    // Returns what the processor writes for a host. The block starts with five unrelated bytes, so
    // an implementation that appended instead of replacing would shift the magic and break every
    // test that reads the header or restores the result.
    juce::MemoryBlock saveState (TavikAudioProcessor& processor)
    {
        juce::MemoryBlock block;
        block.append ("stale", 5);   // the previous contents must be replaced
        processor.getStateInformation (block);
        return block;
    }

    // Builds the number byte by byte, so the result does not depend on the machine's byte order or
    // on alignment. The bytes 0x56 0x43 0x32 0x21, which are "VC2!" in ASCII, give 0x21324356. The
    // caller must make sure that four bytes exist from the offset on.
    uint32_t readLittleEndian32 (const juce::MemoryBlock& block, size_t offset)
    {
        const auto* bytes = static_cast<const uint8_t*> (block.getData()) + offset;
        return (uint32_t) bytes[0] | ((uint32_t) bytes[1] << 8) | ((uint32_t) bytes[2] << 16) | ((uint32_t) bytes[3] << 24);
    }

    // Skips the eight header bytes and leaves out the final zero, hence 9 bytes fewer than the
    // block. The length field is not consulted, so the result is the text actually present. The
    // block must hold at least nine bytes.
    juce::String xmlTextOf (const juce::MemoryBlock& block)
    {
        return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
    }

    // Wraps any text, well-formed or not, in the same layout the processor saves, so a test can
    // restore XML that no processor would write. The length is counted in UTF-8 bytes, not
    // characters; the two differ as soon as the text leaves ASCII.
    juce::MemoryBlock makeBlob (const juce::String& xmlText)
    {
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        out.writeInt (0x21324356);
        out.writeInt ((int) xmlText.getNumBytesAsUTF8());
        out.write (xmlText.toRawUTF8(), xmlText.getNumBytesAsUTF8());
        out.writeByte (0);
        // The stream lets the block grow beyond what was written and trims it on flush. Without
        // this the returned block could carry extra bytes after the terminator, since the stream
        // is still alive when the block is returned.
        out.flush();
        return block;
    }

    // Reads the parameter's atomic in its own units, the same value that setGain() is expected to
    // have set and that the PARAM element stores as text.
    float gainOf (TavikAudioProcessor& processor)
    {
        return processor.parameters.getRawParameterValue ("previewGain")->load();
    }

    void setBrowser (TavikAudioProcessor& processor, const juce::String& query, const juce::String& sort, int selected)
    {
        processor.getBrowserState().setQuery (query);
        processor.getBrowserState().setSortName (sort);
        processor.getBrowserState().setSelectedResultId (selected);
    }
} // namespace

// Pins the names and the order of the properties as well as their values: the order decides the
// order of the XML attributes, and so the saved bytes.
TEST (PluginState, FreshProcessorHasTheDefaultBrowserState)
{
    TavikAudioProcessor processor;
    const auto tree = processor.getBrowserState().copyTree();

    EXPECT_EQ (tree.getType().toString(), "BrowserState");
    // An ASSERT, because the lines below fetch properties by index and need all three to exist.
    ASSERT_EQ (tree.getNumProperties(), 3);
    EXPECT_EQ (tree.getPropertyName (0).toString(), "query");
    EXPECT_EQ (tree.getPropertyName (1).toString(), "sort");
    EXPECT_EQ (tree.getPropertyName (2).toString(), "selectedResultId");
    EXPECT_EQ (processor.getBrowserState().getQuery(), juce::String());
    EXPECT_EQ (processor.getBrowserState().getSortName(), "score");
    EXPECT_EQ (processor.getBrowserState().getSelectedResultId(), 0);
}

// Guards the byte format itself. Sessions already saved depend on it, so a failure here means that
// the stored form has changed, even if saving and restoring still agree with each other.
TEST (PluginState, BlobLayoutIsExact)
{
    TavikAudioProcessor processor;
    const auto blob = saveState (processor);

    // Stops the test early if there is no text, since the checks below subtract 9 from the size
    // and index the last byte.
    ASSERT_GT (blob.getSize(), 9u);
    EXPECT_EQ (juce::String::fromUTF8 (static_cast<const char*> (blob.getData()), 4), "VC2!");
    EXPECT_EQ (readLittleEndian32 (blob, 0), 0x21324356u);
    // The length covers the text alone: the eight header bytes and the terminating zero are not
    // counted.
    EXPECT_EQ (readLittleEndian32 (blob, 4), (uint32_t) blob.getSize() - 9);
    EXPECT_EQ (static_cast<const char*> (blob.getData())[blob.getSize() - 1], 0);

    // The whole text is compared, so a new attribute on a fresh state, another attribute order or
    // a line break after the XML declaration all fail. The long number is the float 0.85 widened
    // to a double, whose nearest float is slightly above 0.85.
    EXPECT_EQ (xmlTextOf (blob),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?> "
               "<PARAMETERS><PARAM id=\"previewGain\" value=\"0.8500000238418579\"/>"
               "<BrowserState query=\"\" sort=\"score\" selectedResultId=\"0\"/></PARAMETERS>");
}

// Every value differs from its default, so a field that was not restored shows up. The query has
// spaces at both ends, which must come back untrimmed.
TEST (PluginState, RoundTripRestoresGainAndBrowserState)
{
    TavikAudioProcessor source;
    setGain (source, 0.25f);
    setBrowser (source, "  rain on a tin roof ", "duration_desc", 4242);

    const auto blob = saveState (source);
    // The XML is written on a single line; a line break would mean the multi-line format was used.
    EXPECT_EQ (xmlTextOf (blob).indexOfChar ('\n'), -1);

    TavikAudioProcessor target;
    target.setStateInformation (blob.getData(), (int) blob.getSize());

    EXPECT_FLOAT_EQ (gainOf (target), 0.25f);
    EXPECT_EQ (target.getBrowserState().getQuery(), "  rain on a tin roof ");
    EXPECT_EQ (target.getBrowserState().getSortName(), "duration_desc");
    EXPECT_EQ (target.getBrowserState().getSelectedResultId(), 4242);

    // Saving again writes exactly one BrowserState, and the same text.
    const auto again = saveState (target);
    EXPECT_EQ (xmlTextOf (again), xmlTextOf (blob));

    // A fresh processor's state restores the defaults.
    TavikAudioProcessor fresh, restored;
    // Start away from the defaults, so that reading them afterwards proves that the restore wrote
    // them. An empty query and a selection of 0 must overwrite old values just as other values do.
    setBrowser (restored, "x", "created_desc", 9);
    setGain (restored, 0.1f);
    const auto freshBlob = saveState (fresh);
    restored.setStateInformation (freshBlob.getData(), (int) freshBlob.getSize());
    EXPECT_FLOAT_EQ (gainOf (restored), 0.85f);
    EXPECT_EQ (restored.getBrowserState().getQuery(), juce::String());
    EXPECT_EQ (restored.getBrowserState().getSortName(), "score");
    EXPECT_EQ (restored.getBrowserState().getSelectedResultId(), 0);
}

// A refused blob must leave both the gain and the browser state as they were, with nothing applied
// halfway. Most cases are a good blob with one thing changed, and the good blob is restored at the
// end as a control.
TEST (PluginState, UnrecognisedBlobsChangeNothing)
{
    const auto good = makeBlob ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS><PARAM id=\"previewGain\" value=\"0.1\"/>"
                                "<BrowserState query=\"bad\" sort=\"created_desc\" selectedResultId=\"7\"/></PARAMETERS>");

    // Copies the good blob and replaces its first four bytes. The swap on big-endian machines
    // keeps the stored bytes little-endian, as the format requires.
    auto withMagic = [&] (uint32_t magic)
    {
        auto b = good;
        static_cast<uint32_t*> (b.getData())[0] = juce::ByteOrder::swapIfBigEndian (magic);
        return b;
    };

    // Replaces bytes 4 to 7, the second 32-bit word, and leaves the text whole. Only the length
    // field can then be the reason for refusal.
    auto withLength = [&] (int32_t length)
    {
        auto b = good;
        static_cast<int32_t*> (b.getData())[1] = (int32_t) juce::ByteOrder::swapIfBigEndian ((uint32_t) length);
        return b;
    };

    // The magic and a length that promises text, but not one byte of it: the header alone is not a
    // state.
    juce::MemoryBlock header (8);
    std::memcpy (header.getData(), good.getData(), 8);

    // The unclosed element is the case that would show a partial restore: a complete PARAM with
    // gain 0.1 comes before the error, yet the gain must stay at 0.5.
    const struct { const char* what; juce::MemoryBlock blob; } cases[] = {
        { "empty",                  juce::MemoryBlock() },
        { "eight bytes",            header },
        { "another magic",          withMagic (0x12345678) },
        { "text length 0",          withLength (0) },
        { "negative text length",   withLength (-5) },
        { "not XML",                makeBlob ("this is not xml at all") },
        { "unclosed element",       makeBlob ("<PARAMETERS><PARAM id=\"previewGain\" value=\"0.1\"/>") },
        { "empty XML text",         makeBlob (" ") },
    };

    for (const auto& c : cases)
    {
        // A new processor for each case, so that one wrongly accepted blob cannot make the
        // following cases fail too.
        TavikAudioProcessor processor;
        setGain (processor, 0.5f);
        setBrowser (processor, "kept", "duration_asc", 11);

        processor.setStateInformation (c.blob.getData(), (int) c.blob.getSize());

        EXPECT_FLOAT_EQ (gainOf (processor), 0.5f) << c.what;
        EXPECT_EQ (processor.getBrowserState().getQuery(), "kept") << c.what;
        EXPECT_EQ (processor.getBrowserState().getSortName(), "duration_asc") << c.what;
        EXPECT_EQ (processor.getBrowserState().getSelectedResultId(), 11) << c.what;
    }

    // The well-formed original is accepted, which shows the cases above fail for their own reason.
    TavikAudioProcessor processor;
    processor.setStateInformation (good.getData(), (int) good.getSize());
    EXPECT_FLOAT_EQ (gainOf (processor), 0.1f);
    EXPECT_EQ (processor.getBrowserState().getQuery(), "bad");
}

// The opposite of the zero and negative lengths: a length that is too large is tolerated. The blob
// has 70 bytes after the cut, so 62 bytes of text follow the header while the field claims 100000.
// The text is complete, and its gain must be read.
TEST (PluginState, TextLengthBeyondTheBlobReadsOnlyTheBytesPresent)
{
    auto blob = makeBlob ("<PARAMETERS><PARAM id=\"previewGain\" value=\"0.3\"/></PARAMETERS>");
    blob.setSize (blob.getSize() - 1);   // no terminator
    static_cast<uint32_t*> (blob.getData())[1] = juce::ByteOrder::swapIfBigEndian ((uint32_t) 100000);

    TavikAudioProcessor processor;
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_FLOAT_EQ (gainOf (processor), 0.3f);
}

// Draws the line between keeping and defaulting. A missing BrowserState element or PARAM keeps the
// current value, but an attribute missing from a BrowserState that is present takes its default.
TEST (PluginState, PartialStatesKeepOrFillWhatIsMissing)
{
    {
        // No BrowserState: the gain is restored, the browser state kept.
        TavikAudioProcessor processor;
        setBrowser (processor, "kept", "duration_asc", 11);
        const auto blob = makeBlob ("<PARAMETERS><PARAM id=\"previewGain\" value=\"0.2\"/></PARAMETERS>");
        processor.setStateInformation (blob.getData(), (int) blob.getSize());

        EXPECT_FLOAT_EQ (gainOf (processor), 0.2f);
        EXPECT_EQ (processor.getBrowserState().getQuery(), "kept");
        EXPECT_EQ (processor.getBrowserState().getSortName(), "duration_asc");
        EXPECT_EQ (processor.getBrowserState().getSelectedResultId(), 11);
    }

    {
        // No sort, the selection as text, no PARAM for the gain.
        TavikAudioProcessor processor;
        setGain (processor, 0.6f);
        setBrowser (processor, "old", "duration_asc", 11);
        const auto blob = makeBlob ("<PARAMETERS><BrowserState query=\"new\" selectedResultId=\"42\"/></PARAMETERS>");
        processor.setStateInformation (blob.getData(), (int) blob.getSize());

        EXPECT_FLOAT_EQ (gainOf (processor), 0.6f);
        EXPECT_EQ (processor.getBrowserState().getQuery(), "new");
        // The default, not the "duration_asc" set before: the stored element replaces the browser
        // state as a whole instead of being merged into it.
        EXPECT_EQ (processor.getBrowserState().getSortName(), "score");
        EXPECT_EQ (processor.getBrowserState().getSelectedResultId(), 42);

        // The stored BrowserState is not carried into the parameter tree.
        const auto saved = xmlTextOf (saveState (processor));
        // Equal first and last positions mean that there is no second element. A copy left in the
        // parameter tree would be saved beside the current one.
        EXPECT_EQ (saved.indexOf ("<BrowserState"), saved.lastIndexOf ("<BrowserState"));
    }

    {
        // Any root name is accepted.
        TavikAudioProcessor processor;
        const auto blob = makeBlob ("<SOMETHING><PARAM id=\"previewGain\" value=\"0.4\"/></SOMETHING>");
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_FLOAT_EQ (gainOf (processor), 0.4f);
    }
}

// Runs saves and restores on one thread while another changes the same browser state. It can only
// fail by chance on a given run, but a thread sanitizer would report unsynchronised access here
// even when the values look right.
TEST (PluginState, HostThreadsMaySaveAndRestoreWhileTheEditorWritesTheBrowserState)
{
    TavikAudioProcessor processor;
    TavikAudioProcessor donor;
    setBrowser (donor, "from the host", "created_desc", 5);
    // Made before the thread starts and only read afterwards, so the blob itself needs no locking.
    const auto donorBlob = saveState (donor);

    std::atomic<bool> running { true };
    std::atomic<int> savesParsed { 0 };

    std::thread host ([&]
    {
        for (int i = 0; i < 300; ++i)
        {
            juce::MemoryBlock block;
            processor.getStateInformation (block);

            // Each save must be a complete document even if it falls between two of the editor's
            // writes. The result is only counted here and is compared on the main thread after the
            // join.
            if (juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()) != nullptr)
                savesParsed.fetch_add (1);

            // Restores on every third round, 100 times in all, so that saves also run between
            // restores with only the editor writing.
            if (i % 3 == 0)
                processor.setStateInformation (donorBlob.getData(), (int) donorBlob.getSize());
        }

        // Set last, so the editor loop keeps writing for as long as the host thread is working.
        running.store (false);
    });

    // The "editor" types on the message thread meanwhile.
    for (int i = 0; running.load(); ++i)
    {
        processor.getBrowserState().setQuery ("typing " + juce::String (i));
        processor.getBrowserState().setSortName (i % 2 == 0 ? "score" : "duration_asc");
        processor.getBrowserState().setSelectedResultId (i);
        juce::ignoreUnused (processor.getBrowserState().getQuery());
    }

    host.join();
    EXPECT_EQ (savesParsed.load(), 300);
    // Either thread may have written last, so the values are not predictable. What must hold is
    // the shape: still three properties, none lost or added.
    EXPECT_EQ (processor.getBrowserState().copyTree().getNumProperties(), 3);
}

TEST (PluginState, DamagedXmlIsRefused)
{
    // JUCE's XML parser would read past the end of text that is not UTF-8, turn overlong forms
    // into text it cannot read back, never return from a processing instruction followed by
    // text inside an element (without the check, that case hangs), and keep a repeated
    // attribute, whose first value would be read and last value saved. It reads past the end
    // of a reference cut off by the end of the text, and of an entity it parses as markup (the
    // address sanitizer build shows those). Each of these would otherwise be accepted and
    // change the state, or is no state this processor writes.
    const struct { const char* what; std::string xml; } cases[] = {
        { "Latin-1 byte",               "<PARAMETERS><PARAM id=\"previewGain\" value=\"0.1\"/><BrowserState query=\"caf\xe9\"/></PARAMETERS>" },
        { "lead byte at the end",       "<PARAMETERS><PARAM id=\"previewGain\" value=\"0.1\"/><BrowserState query=\"q\"/></PARAMETERS>\xdc" },
        { "overlong form",              "<PARAMETERS><PARAM id=\"previewGain\" value=\"0.1\"/><BrowserState query=\"\xc1\xb6\"/></PARAMETERS>" },
        { "repeated attribute",         "<PARAMETERS><PARAM id=\"previewGain\" id=\"other\" value=\"0.1\"/><BrowserState query=\"q\"/></PARAMETERS>" },
        { "processing instruction",     "<PARAMETERS><PARAM id=\"previewGain\" value=\"0.1\"/><?pi?>text</PARAMETERS>" },
        { "reference cut off at the end", "<PARAMETERS><PARAM id=\"previewGain\" value=\"0.1\"/><BrowserState query=\"q\"/>&#x4" },
        { "reference naming markup",    "<PARAMETERS><PARAM id=\"previewGain\" value=\"0.1\"/><BrowserState query=\"q\"/>&<b>&#x;</PARAMETERS>" },
        { "document type declaration",  "<!DOCTYPE a [<!ENTITY e \"<b>&#x26;#x\">]><PARAMETERS><PARAM id=\"previewGain\" value=\"0.1\"/>&e;</PARAMETERS>" },
        { "bare ampersand",             "<PARAMETERS><PARAM id=\"previewGain\" value=\"0.1\"/><BrowserState query=\"a & b\"/></PARAMETERS>" },
    };

    // Every text carries gain 0.1 while the processor is set to 0.5, so a text that is applied in
    // spite of its damage shows in the gain.
    for (const auto& c : cases)
    {
        // Built by hand instead of with makeBlob(), which takes a juce::String: the damaged bytes
        // must reach the processor exactly as written, and the std::string gives their exact
        // count.
        juce::MemoryBlock blob;
        juce::MemoryOutputStream out (blob, false);
        out.writeInt (0x21324356);
        out.writeInt ((int) c.xml.size());
        out.write (c.xml.data(), c.xml.size());
        out.writeByte (0);
        out.flush();

        TavikAudioProcessor processor;
        setGain (processor, 0.5f);
        setBrowser (processor, "kept", "duration_asc", 11);

        processor.setStateInformation (blob.getData(), (int) blob.getSize());

        EXPECT_FLOAT_EQ (gainOf (processor), 0.5f) << c.what;
        EXPECT_EQ (processor.getBrowserState().getQuery(), "kept") << c.what;
    }

    // Text with a surrogate, which a juce::String can hold, is still read.
    TavikAudioProcessor processor;
    // The three bytes decode to 0xd800: 0xd shifted left by 12 gives 0xd000, and 0x20 shifted left
    // by 6 adds 0x800. The check for damaged text must not be so strict that it refuses this.
    const auto blob = makeBlob (juce::CharPointer_UTF8 ("<PARAMETERS><BrowserState query=\"\xed\xa0\x80\"/></PARAMETERS>"));
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (processor.getBrowserState().getQuery().getLastCharacter(), (juce::juce_wchar) 0xd800);

    // So is every complete kind of reference.
    const auto references = makeBlob ("<PARAMETERS><BrowserState query=\"&amp;&lt;&gt;&quot;&apos;&#65;&#x42;&#X43;&#10;\"/></PARAMETERS>");
    processor.setStateInformation (references.getData(), (int) references.getSize());
    // Covers the five named references, then decimal 65 as A, hexadecimal 42 and 43 as B and C
    // with either case of the x, and 10 as a real line break inside the query.
    EXPECT_EQ (processor.getBrowserState().getQuery(), "&<>\"'ABC\n");
}

// Looks for traces of earlier states: attribute order or duplicate elements taken from a blob must
// not influence later saves.
TEST (PluginState, SavedBytesDependOnlyOnTheStateRestored)
{
    TavikAudioProcessor reference;
    setBrowser (reference, "kick", "duration_desc", 8);
    const auto referenceBlob = saveState (reference);

    const struct { const char* what; const char* xml; const char* query; } cases[] = {
        { "browser properties in another order", "<PARAMETERS><BrowserState selectedResultId=\"3\" query=\"q\"/></PARAMETERS>", "q" },
        { "two browser states",                  "<PARAMETERS><BrowserState query=\"first\"/><BrowserState query=\"second\"/></PARAMETERS>", "first" },
    };

    for (const auto& c : cases)
    {
        TavikAudioProcessor processor;
        const auto blob = makeBlob (c.xml);
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        // With two browser states in the blob, the first one counts.
        EXPECT_EQ (processor.getBrowserState().getQuery(), c.query) << c.what;

        // What is saved now restores to the same bytes, with one browser state in it...
        const auto saved = saveState (processor);
        const auto savedText = xmlTextOf (saved);
        EXPECT_EQ (savedText.indexOf ("<BrowserState"), savedText.lastIndexOf ("<BrowserState")) << c.what;

        processor.setStateInformation (saved.getData(), (int) saved.getSize());
        // Saving, restoring and saving again must reach a fixed point, even though the blob
        // restored first was not in the form the processor writes.
        EXPECT_EQ (xmlTextOf (saveState (processor)), savedText) << c.what;
        EXPECT_EQ (processor.getBrowserState().getQuery(), c.query) << c.what;

        // ...and any other state restores to its own bytes, whatever came before.
        processor.setStateInformation (referenceBlob.getData(), (int) referenceBlob.getSize());
        // The same processor now takes a normal state. Its bytes must match those of the processor
        // that never saw the odd blob.
        EXPECT_EQ (xmlTextOf (saveState (processor)), xmlTextOf (referenceBlob)) << c.what;
    }
}

//==============================================================================
// The sounds handed to the project travel with its state; a state saved before credits were
// kept (or by a project that took none) loads with an empty list, and saves as it did.
TEST (PluginState, ProjectCreditsRoundTripAndOlderStatesLoadWithout)
{
    // Builds a sample whose user name has a non-ASCII letter, an ampersand and angle brackets, so
    // the credits only survive if they are escaped and encoded correctly in the XML.
    const auto sample = [] (int id, const juce::String& name, const juce::String& licence)
    {
        tavik::sorn::FreesoundSample s;
        s.id = id;
        s.name = name;
        s.username = juce::CharPointer_UTF8 ("m\xc3\xa4ker & <co>");
        s.license = licence;
        s.pageUrl = "https://freesound.org/people/maker/sounds/" + juce::String (id) + "/";
        return s;
    };

    TavikAudioProcessor source;
    setBrowser (source, "rain", "score", 7);
    auto& credits = source.getProjectCredits();
    EXPECT_TRUE (credits.add (sample (12, juce::CharPointer_UTF8 ("Kick \"808\" \xe2\x80\x93 dry"), "https://creativecommons.org/licenses/by/4.0/")));
    EXPECT_TRUE (credits.add (sample (5, "Rain", "http://creativecommons.org/publicdomain/zero/1.0/")));
    // The id alone decides what counts as a repeat: the licence text differs from the first call,
    // yet the entry is refused.
    EXPECT_FALSE (credits.add (sample (12, juce::CharPointer_UTF8 ("Kick \"808\" \xe2\x80\x93 dry"), "Attribution"))) << "listed once";

    const auto blob = saveState (source);
    EXPECT_EQ (xmlTextOf (blob).indexOfChar ('\n'), -1);

    TavikAudioProcessor target;
    // An entry that is not in the blob; it must be gone afterwards, because restoring replaces the
    // list and does not add to it.
    target.getProjectCredits().add (sample (99, "stale", "Attribution"));
    target.setStateInformation (blob.getData(), (int) blob.getSize());

    const auto entries = target.getProjectCredits().getEntries();
    ASSERT_EQ (entries.size(), 2u);
    // Entries keep the order in which they were added, 12 before 5, and are not sorted by id.
    EXPECT_EQ (entries[0], credits.getEntries()[0]);
    EXPECT_EQ (entries[1], credits.getEntries()[1]);
    // The sample was given a licence address; the entry holds the short name instead.
    EXPECT_EQ (entries[0].license, "Attribution");
    EXPECT_EQ (entries[0].pageUrl, "https://freesound.org/people/maker/sounds/12/");
    EXPECT_EQ (target.getBrowserState().getQuery(), "rain");
    EXPECT_EQ (target.getBrowserState().getSelectedResultId(), 7);
    EXPECT_EQ (xmlTextOf (saveState (target)), xmlTextOf (blob)) << "the credits are saved once, unchanged";
    EXPECT_EQ (target.getProjectCredits().getCreditText(),
               entries[0].getCreditText() + "\n" + entries[1].getCreditText() + "\n");

    // A removed entry stays removed through a save; the last one gone, the state is as before.
    EXPECT_TRUE (target.getProjectCredits().remove (12));
    // Removing reports whether something was removed, so the second call for the same id returns
    // false.
    EXPECT_FALSE (target.getProjectCredits().remove (12));
    TavikAudioProcessor again;
    const auto oneLeft = saveState (target);
    again.setStateInformation (oneLeft.getData(), (int) oneLeft.getSize());
    ASSERT_EQ (again.getProjectCredits().getEntries().size(), 1u);
    EXPECT_EQ (again.getProjectCredits().getEntries()[0].id, 5);

    again.getProjectCredits().remove (5);
    TavikAudioProcessor plain;
    setBrowser (plain, "rain", "score", 7);
    // An emptied list leaves no element behind: the text equals that of a processor that never had
    // credits, with the same browser settings and the default gain.
    EXPECT_EQ (xmlTextOf (saveState (again)), xmlTextOf (saveState (plain)));

    // Older blobs, and damaged credit entries among good ones.
    const struct { const char* what; const char* xml; std::vector<int> ids; } cases[] = {
        { "no credits (an older state)", "<PARAMETERS><PARAM id=\"previewGain\" value=\"0.5\"/><BrowserState query=\"q\"/></PARAMETERS>", {} },
        { "credits before the browser state",
          "<PARAMETERS><ProjectCredits><Credit id=\"4\" name=\"a\"/></ProjectCredits><BrowserState query=\"q\"/></PARAMETERS>", { 4 } },
        { "entries without an id, repeats and strangers",
          "<PARAMETERS><BrowserState query=\"q\"/><ProjectCredits><Credit name=\"no id\"/><Credit id=\"-3\"/><Credit id=\"8\" name=\"x\"/>"
          "<Other id=\"9\"/><Credit id=\"8\" name=\"again\"/><Credit id=\"2\"/></ProjectCredits></PARAMETERS>", { 8, 2 } },
    };

    for (const auto& c : cases)
    {
        TavikAudioProcessor processor;
        processor.getProjectCredits().add (sample (99, "stale", "Attribution"));
        const auto old = makeBlob (c.xml);
        processor.setStateInformation (old.getData(), (int) old.getSize());

        std::vector<int> ids;

        for (const auto& entry : processor.getProjectCredits().getEntries())
            ids.push_back (entry.id);

        // In the last case the entry without an id, the one with id -3 and the element of another
        // name are skipped, and the second 8 is dropped. Id 2 stays although it has no name, which
        // leaves 8 and 2 in document order.
        EXPECT_EQ (ids, c.ids) << c.what;
        EXPECT_EQ (processor.getBrowserState().getQuery(), "q") << c.what;

        const auto savedText = xmlTextOf (saveState (processor));
        EXPECT_EQ (savedText.contains ("<ProjectCredits"), ! c.ids.empty()) << c.what;
        EXPECT_EQ (savedText.indexOf ("<ProjectCredits"), savedText.lastIndexOf ("<ProjectCredits")) << c.what;
        // Looks into the parameter tree directly, since that tree is restored from the same XML
        // and must not keep the credits as a child.
        EXPECT_FALSE (processor.parameters.copyState().getChildWithName ("ProjectCredits").isValid()) << c.what;
    }
}

// The filters and the auto-play switch: kept apart from the three browser properties, so that a
// state that never changed them saves as before and an older state loads as no filter, auto-play on.
TEST (PluginState, FiltersAndAutoPlayRoundTripAndOlderStatesLoadWithTheDefaults)
{
    using tavik::sorn::DurationFilter;
    using tavik::sorn::KindFilter;
    using tavik::sorn::SearchFilters;

    TavikAudioProcessor source;
    EXPECT_TRUE (source.getBrowserState().getFilters() == SearchFilters());
    EXPECT_TRUE (source.getBrowserState().getAutoPlay());

    // Every filter field is set away from its default, so the comparison after the restore would
    // notice any field that is not stored.
    SearchFilters filters;
    filters.duration = DurationFilter::fiveToThirty;
    filters.kind = KindFilter::loops;
    filters.bpmMin = 118;
    filters.bpmMax = 122;
    filters.key = "F# minor";
    filters.category = "Instrument samples";
    filters.nearProjectTempo = true;

    setBrowser (source, "pad", "created_desc", 5);
    source.getBrowserState().setFilters (filters);
    source.getBrowserState().setFilters (filters);   // written twice, stored once
    source.getBrowserState().setAutoPlay (false);

    const auto blob = saveState (source);
    const auto text = xmlTextOf (blob);
    EXPECT_EQ (text.indexOf ("<SearchFilters"), text.lastIndexOf ("<SearchFilters"));
    // The tag ends in ">" and not "/>", which shows that the filters are nested inside the
    // BrowserState. The auto-play attribute comes after the three original ones, and appears here
    // because it is switched off.
    EXPECT_TRUE (text.contains ("<BrowserState query=\"pad\" sort=\"created_desc\" selectedResultId=\"5\" autoPlay=\"0\">")) << text;

    TavikAudioProcessor target;
    target.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_TRUE (target.getBrowserState().getFilters() == filters);
    EXPECT_FALSE (target.getBrowserState().getAutoPlay());
    EXPECT_EQ (target.getBrowserState().getQuery(), "pad");
    EXPECT_EQ (xmlTextOf (saveState (target)), text);

    // An older state, without filters or auto-play, replaces them with the defaults.
    const auto older = makeBlob ("<PARAMETERS><PARAM id=\"previewGain\" value=\"0.5\"/>"
                                 "<BrowserState query=\"old\" sort=\"score\" selectedResultId=\"3\"/></PARAMETERS>");
    // Restored into the processor that still has filters set and auto-play off, so the defaults
    // below must come from the restore.
    target.setStateInformation (older.getData(), (int) older.getSize());
    EXPECT_EQ (target.getBrowserState().getQuery(), "old");
    EXPECT_TRUE (target.getBrowserState().getFilters() == SearchFilters());
    EXPECT_TRUE (target.getBrowserState().getAutoPlay());

    // Stored values out of range or unknown read as no filter; the rest is kept.
    const auto odd = makeBlob ("<PARAMETERS><BrowserState query=\"q\" autoPlay=\"1\"><SearchFilters duration=\"9\" kind=\"-1\" "
                               "bpmMin=\"5000\" bpmMax=\"abc\" key=\"H minor\" category=\"Music\" nearProjectTempo=\"1\"/>"
                               "</BrowserState></PARAMETERS>");
    target.setStateInformation (odd.getData(), (int) odd.getSize());
    const auto read = target.getBrowserState().getFilters();
    EXPECT_EQ (read.duration, DurationFilter::any);
    EXPECT_EQ (read.kind, KindFilter::any);
    // A tempo that is too high is limited, 5000 to 999, while text that is not a number reads as
    // 0. The unknown duration, kind and key fall back to no filter, and one bad value does not
    // discard the valid category beside it.
    EXPECT_EQ (read.bpmMin, 999);
    EXPECT_EQ (read.bpmMax, 0);
    EXPECT_EQ (read.key, juce::String());
    EXPECT_EQ (read.category, "Music");
    EXPECT_TRUE (read.nearProjectTempo);
    EXPECT_TRUE (target.getBrowserState().getAutoPlay());
}

TEST (PluginState, TimeKeyViewAndOriginalsRoundTripAndOlderOrOddStatesReadTheDefaults)
{
    using State = tavik::sorn::BrowserState;

    TavikAudioProcessor source;
    auto& state = source.getBrowserState();
    EXPECT_FALSE (state.getSync());
    EXPECT_EQ (state.getProjectTempo(), 120.0);
    EXPECT_EQ (state.getStartOn(), State::StartOn::now);
    EXPECT_EQ (state.getProjectKey(), -1);
    EXPECT_EQ (state.getView(), State::View::search);
    EXPECT_FALSE (state.getKeepOriginals());

    // A fresh state saves none of them, so blobs saved before they existed keep their bytes.
    const auto freshText = xmlTextOf (saveState (source));
    // The equals sign is part of each search text because "previewGain" contains "view"; without
    // it the check would find that word in a fresh state.
    for (auto* key : { "sync=", "projectTempo=", "startOn=", "projectKey=", "view=", "keepOriginals=" })
        EXPECT_FALSE (freshText.contains (key)) << key;

    // All six settings leave their defaults, so each must be written and read back. The tempo 92.5
    // has an exact binary form, which allows the exact comparison below.
    state.setSync (true);
    state.setProjectTempo (92.5);
    state.setStartOn (State::StartOn::nextBar);
    state.setProjectKey (21);
    state.setView (State::View::library);
    state.setKeepOriginals (true);

    const auto blob = saveState (source);
    TavikAudioProcessor target;
    target.setStateInformation (blob.getData(), (int) blob.getSize());
    // A reference into the target, not a copy: it is used again after each later restore and then
    // shows the newly restored values.
    auto& read = target.getBrowserState();
    EXPECT_TRUE (read.getSync());
    EXPECT_EQ (read.getProjectTempo(), 92.5);
    EXPECT_EQ (read.getStartOn(), State::StartOn::nextBar);
    EXPECT_EQ (read.getProjectKey(), 21);
    EXPECT_EQ (read.getView(), State::View::library);
    EXPECT_TRUE (read.getKeepOriginals());
    EXPECT_EQ (xmlTextOf (saveState (target)), xmlTextOf (blob));

    // Values out of range or unknown read as the defaults.
    struct Odd
    {
        const char* attributes;
    };

    // The first round starts from the values restored above, so falling back to defaults is told
    // apart from keeping the old values. Tempos of 5 and 4000 both give 120, not a nearest limit
    // as with the filter tempo. Key 24 is refused although 21 was accepted, and the last text
    // leaves out startOn and view altogether.
    for (const auto& odd : { Odd { "projectTempo=\"5\" startOn=\"soon\" projectKey=\"24\" view=\"grid\"" },
                             Odd { "projectTempo=\"abc\" startOn=\"\" projectKey=\"-7\" view=\"\"" },
                             Odd { "projectTempo=\"4000\" projectKey=\"x\"" } })
    {
        // The attributes are placed inside the BrowserState tag next to a valid query, which must
        // still be read when its neighbours are not usable.
        const auto oddBlob = makeBlob (juce::String ("<PARAMETERS><BrowserState query=\"q\" ") + odd.attributes + "/></PARAMETERS>");
        target.setStateInformation (oddBlob.getData(), (int) oddBlob.getSize());
        EXPECT_EQ (read.getProjectTempo(), 120.0) << odd.attributes;
        EXPECT_EQ (read.getStartOn(), State::StartOn::now) << odd.attributes;
        EXPECT_EQ (read.getProjectKey(), -1) << odd.attributes;
        EXPECT_EQ (read.getView(), State::View::search) << odd.attributes;
        EXPECT_EQ (read.getQuery(), "q");
    }
}

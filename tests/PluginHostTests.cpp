// Loads the built VST3 and LV2 through JUCE's own plug-in hosting, as a DAW would.

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
    using XmlEdit = std::function<void (juce::XmlElement&)>;

    const juce::String stateMagic ("VC2!");

    /** Where our own state blob sits inside a block, if it does: magic, length, XML, zero. */
    bool findOwnBlob (const juce::MemoryBlock& block, size_t& start, size_t& size)
    {
        const auto* bytes = static_cast<const char*> (block.getData());

        for (size_t i = 0; i + 9 <= block.getSize(); ++i)
        {
            if (std::memcmp (bytes + i, "VC2!", 4) != 0)
                continue;

            const auto length = (size_t) juce::ByteOrder::littleEndianInt (bytes + i + 4);

            if (i + 9 + length > block.getSize())
                continue;

            if (auto xml = juce::parseXML (juce::String::fromUTF8 (bytes + i + 8, (int) length)))
            {
                if (xml->getChildByName ("BrowserState") != nullptr)
                {
                    start = i;
                    size = 9 + length;
                    return true;
                }
            }
        }

        return false;
    }

    /** Finds the plug-in's own state inside whatever a host format wrapped it in (VST3: an XML
        with base64 children; LV2: Turtle text with a base64 string), applies the edit to its XML
        and writes it back in place. Returns false when it is not found. With an empty edit it
        only reads: the XML is copied to 'found'. */
    bool editEmbeddedState (juce::MemoryBlock& block, const XmlEdit& edit, std::unique_ptr<juce::XmlElement>* found, int depth = 0)
    {
        if (depth > 4)
            return false;

        size_t start = 0, size = 0;

        if (findOwnBlob (block, start, size))
        {
            const auto* bytes = static_cast<const char*> (block.getData());
            auto xml = juce::parseXML (juce::String::fromUTF8 (bytes + start + 8, (int) size - 9));

            if (found != nullptr)
                *found = std::make_unique<juce::XmlElement> (*xml);

            if (edit)
            {
                edit (*xml);
                juce::MemoryBlock replacement;
                juce::AudioProcessor::copyXmlToBinary (*xml, replacement);

                juce::MemoryBlock result (bytes, start);
                result.append (replacement.getData(), replacement.getSize());
                result.append (bytes + start + size, block.getSize() - start - size);
                block = result;
            }

            return true;
        }

        // Look for JUCE base64 tokens ("<size>.<chars>") in the block seen as text.
        const auto text = block.toString();
        const juce::String alphabet (".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+");

        for (int i = 0; i < text.length(); ++i)
        {
            if (! juce::CharacterFunctions::isDigit (text[i]) || (i > 0 && alphabet.containsChar (text[i - 1])))
                continue;

            int end = i;
            while (end < text.length() && alphabet.containsChar (text[end]))
                ++end;

            const auto token = text.substring (i, end);

            if (! token.containsChar ('.') || token.length() < 16)
                continue;

            juce::MemoryBlock decoded;

            if (! decoded.fromBase64Encoding (token))
                continue;

            if (editEmbeddedState (decoded, edit, found, depth + 1))
            {
                if (edit)
                {
                    const auto newText = text.substring (0, i) + decoded.toBase64Encoding() + text.substring (end);
                    block.replaceAll (newText.toRawUTF8(), newText.getNumBytesAsUTF8());
                }

                return true;
            }

            i = end;
        }

        // An outer copyXmlToBinary wrapper (JUCE's VST3 host) holds its XML in binary form.
        if (block.getSize() > 9 && std::memcmp (block.getData(), "VC2!", 4) == 0)
        {
            if (auto outer = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()))
            {
                bool done = false;

                for (auto* child : outer->getChildIterator())
                {
                    juce::MemoryBlock inner;

                    if (! inner.fromBase64Encoding (child->getAllSubText().trim()))
                        continue;

                    if (editEmbeddedState (inner, edit, found, depth + 1))
                    {
                        child->deleteAllTextElements();
                        child->addTextElement (inner.toBase64Encoding());
                        done = true;
                        break;
                    }
                }

                if (done && edit)
                    juce::AudioProcessor::copyXmlToBinary (*outer, block);

                return done;
            }
        }

        return false;
    }

    juce::AudioProcessorParameter* findGain (juce::AudioPluginInstance& instance)
    {
        for (auto* p : instance.getParameters())
            if (p->getName (100) == "Preview Gain")
                return p;

        return nullptr;
    }

    /** Runs a few blocks, as a host does between user actions: LV2 exchanges parameter changes
        with the plug-in only while it runs. */
    void runSomeBlocks (juce::AudioPluginInstance& instance)
    {
        instance.prepareToPlay (44100.0, 256);
        juce::AudioBuffer<float> buffer (juce::jmax (2, instance.getTotalNumOutputChannels()), 256);
        juce::MidiBuffer midi;

        for (int i = 0; i < 4; ++i)
            instance.processBlock (buffer, midi);

        instance.releaseResources();
    }

    struct HostedFormat
    {
        const char* name;
        std::function<std::unique_ptr<juce::AudioPluginInstance> (juce::String&)> load;
        bool acceptsMono;   // LV2 ports are fixed when the bundle is written: stereo only
    };

    void PrintTo (const HostedFormat& format, std::ostream* os)   { *os << format.name; }

    std::unique_ptr<juce::AudioPluginInstance> loadVst3 (juce::String& error)
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, TAVIK_TEST_VST3_BUNDLE);

        if (types.isEmpty())
        {
            error = "no plug-in found in " TAVIK_TEST_VST3_BUNDLE;
            return nullptr;
        }

        return format.createInstanceFromDescription (*types[0], 44100.0, 512, error);
    }

    std::unique_ptr<juce::AudioPluginInstance> loadLv2 (juce::String& error)
    {
        static juce::LV2PluginFormat format;
        static const auto searched = format.searchPathsForPlugins (juce::FileSearchPath (juce::File (TAVIK_TEST_LV2_BUNDLE).getParentDirectory().getFullPathName()), true, false);
        juce::ignoreUnused (searched);

        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, TAVIK_TEST_LV2_URI);

        if (types.isEmpty())
        {
            error = "no plug-in with URI " TAVIK_TEST_LV2_URI;
            return nullptr;
        }

        return format.createInstanceFromDescription (*types[0], 44100.0, 512, error);
    }

    class PluginHost : public ::testing::TestWithParam<HostedFormat>
    {
    protected:
        std::unique_ptr<juce::AudioPluginInstance> load()
        {
            juce::String error;
            auto instance = GetParam().load (error);
            EXPECT_NE (instance, nullptr) << error;
            return instance;
        }
    };

    juce::AudioProcessor::BusesLayout outputLayout (const juce::AudioChannelSet& set)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (set);
        return layout;
    }
} // namespace

TEST_P (PluginHost, NameBusesAndParameter)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);

    EXPECT_EQ (instance->getName(), "Tavik Sorn");
    EXPECT_EQ (instance->getBusCount (true), 0);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);

    EXPECT_TRUE (instance->checkBusesLayoutSupported (outputLayout (juce::AudioChannelSet::stereo())));
    EXPECT_EQ (instance->checkBusesLayoutSupported (outputLayout (juce::AudioChannelSet::mono())), GetParam().acceptsMono);
    EXPECT_FALSE (instance->checkBusesLayoutSupported (outputLayout (juce::AudioChannelSet::create5point1())));

    auto* gain = findGain (*instance);
    ASSERT_NE (gain, nullptr);
    EXPECT_NEAR (gain->getValue(), 0.85f, 1.0e-6f);
    EXPECT_NEAR (gain->getDefaultValue(), 0.85f, 1.0e-6f);
}

TEST_P (PluginHost, StateRoundTripThroughTheHost)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);

    auto* gain = findGain (*instance);
    ASSERT_NE (gain, nullptr);
    gain->setValueNotifyingHost (0.3f);
    runSomeBlocks (*instance);

    // Change the browser state inside the host's own state format, and hand it back.
    juce::MemoryBlock state;
    instance->getStateInformation (state);
    ASSERT_TRUE (editEmbeddedState (state, [] (juce::XmlElement& xml)
    {
        auto* browser = xml.getChildByName ("BrowserState");
        browser->setAttribute ("query", "hosted rain");
        browser->setAttribute ("sort", "created_desc");
        browser->setAttribute ("selectedResultId", 31337);
    }, nullptr)) << "the plug-in's state was not found in the host's state";
    instance->setStateInformation (state.getData(), (int) state.getSize());

    juce::MemoryBlock saved;
    instance->getStateInformation (saved);

    // Restore into a fresh instance and read both back.
    auto fresh = load();
    ASSERT_NE (fresh, nullptr);
    EXPECT_NEAR (findGain (*fresh)->getValue(), 0.85f, 1.0e-6f);
    fresh->setStateInformation (saved.getData(), (int) saved.getSize());
    runSomeBlocks (*fresh);
    EXPECT_NEAR (findGain (*fresh)->getValue(), 0.3f, 1.0e-6f);

    juce::MemoryBlock restored;
    fresh->getStateInformation (restored);
    std::unique_ptr<juce::XmlElement> xml;
    ASSERT_TRUE (editEmbeddedState (restored, {}, &xml));

    auto* browser = xml->getChildByName ("BrowserState");
    ASSERT_NE (browser, nullptr);
    EXPECT_EQ (browser->getStringAttribute ("query"), "hosted rain");
    EXPECT_EQ (browser->getStringAttribute ("sort"), "created_desc");
    EXPECT_EQ (browser->getIntAttribute ("selectedResultId"), 31337);
    EXPECT_EQ (xml->getNumChildElements(), 2);   // the gain and one BrowserState
}

TEST_P (PluginHost, ProcessesSilenceAtEveryRateAndBlockSize)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const int blockSize : { 1, 2, 3, 17, 64, 256, 512, 1000, 2048, 4096 })
        {
            instance->setRateAndBufferSizeDetails (rate, blockSize);
            instance->prepareToPlay (rate, blockSize);

            const auto channels = juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
            juce::AudioBuffer<float> buffer (channels, blockSize);
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);

            for (int block = 0; block < 3; ++block)
            {
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < blockSize; ++i)
                        buffer.setSample (c, i, 0.25f);

                instance->processBlock (buffer, midi);

                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < blockSize; ++i)
                    {
                        const auto v = buffer.getSample (c, i);
                        ASSERT_TRUE (std::isfinite (v));
                        ASSERT_EQ (v, 0.0f) << rate << " Hz, block " << blockSize << ", channel " << c << ", sample " << i;
                    }
            }

            instance->releaseResources();
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, PluginHost,
                          ::testing::Values (HostedFormat { "VST3", loadVst3, true },
                                             HostedFormat { "LV2", loadLv2, false }),
                          [] (const ::testing::TestParamInfo<HostedFormat>& p) { return std::string (p.param.name); });

TEST (PluginHost, Lv2InfoFindsTheBundleByItsUri)
{
    juce::ChildProcess lv2info;
    const auto lv2Path = juce::File (TAVIK_TEST_LV2_BUNDLE).getParentDirectory().getFullPathName();
    const juce::StringArray command { "env", "LV2_PATH=" + lv2Path, "lv2info", TAVIK_TEST_LV2_URI };

    ASSERT_TRUE (lv2info.start (command)) << "lv2info (lilv-utils) is not installed";
    const auto output = lv2info.readAllProcessOutput();

    EXPECT_EQ (lv2info.getExitCode(), 0u) << output;
    EXPECT_TRUE (output.contains ("Name:              Tavik Sorn")) << output;
    EXPECT_TRUE (output.contains ("audio_out_1") && output.contains ("audio_out_2")) << output;
}

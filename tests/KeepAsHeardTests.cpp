// What is kept is what is heard: with sync stretching a sound, or its pitch shifted, a drag or a
// save renders the preview as it plays into a WAV file that the library lists under its sound.

#include "SessionFixture.h"

#include "model/MusicalKey.h"
#include "playback/Mpg123Decoder.h"
#include "storage/LibraryJson.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
    /** Three CC0 sounds whose previews are the mono test file: a loop at 120 BPM in C minor, a
        pad at 120 BPM in no key, and a hit at 90 BPM. */
    Response timedService (const LoopbackServer::Request& r)
    {
        if (r.path.startsWith ("/previews/"))
            return service (r);

        const auto origin = "http://" + r.getHeader ("Host");
        const auto item = [&origin] (int id, const char* name, const char* rest)
        {
            return "{\"id\": " + juce::String (id) + ", \"name\": \"" + name + "\", \"username\": \"u\", "
                 + "\"license\": \"http://creativecommons.org/publicdomain/zero/1.0/\", \"url\": \"https://freesound.org/s/" + juce::String (id) + "/\", "
                 + "\"previews\": {\"preview-hq-mp3\": \"" + origin + "/previews/" + juce::String (id) + ".mp3\"}, " + rest + "}";
        };

        return Response::text (200, "{\"count\": 3, \"next\": null, \"results\": ["
                                        + item (1, "kick loop", "\"bpm\": 120, \"loopable\": true, \"tonality\": \"C minor\"") + ", "
                                        + item (2, "pad", "\"bpm\": 120, \"loopable\": false, \"tonality\": \"\"") + ", "
                                        + item (3, "hit", "\"bpm\": 90, \"loopable\": false, \"tonality\": \"\"") + "]}");
    }

    struct WavFacts
    {
        double sampleRate = 0.0;
        int numChannels = 0;
        juce::int64 length = 0;
    };

    WavFacts readWav (const juce::File& file)
    {
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (file.createInputStream().release(), true));

        if (reader == nullptr)
            return {};

        return { reader->sampleRate, (int) reader->numChannels, reader->lengthInSamples };
    }

    /** The test preview's length in frames at its own rate. */
    juce::int64 previewFrames()
    {
        juce::String error;
        auto decoder = Mpg123Decoder::open (PreviewBytes::forCompleteFile (monoFile), error);
        return decoder != nullptr ? decoder->getLengthInFrames() : -1;
    }

    struct TimedFixture : SessionFixture
    {
        TimedFixture() : SessionFixture (timedService)
        {
            session->getKeeping().setProjectCredits (&credits);
            setSearch (*session, "kick", SearchSort::relevant);
            session->getSearch().searchNow();
        }

        const FreesoundSample& sound (int index) const   { return session->getRows().getResults()[(size_t) index]; }

        /** Runs the loop, ticking the session as its window would, until no render runs. */
        bool renderEnds()
        {
            return pumpUntil ([this]
            {
                session->tick();
                return ! session->getKeeping().isRendering() && state (0) != SampleState::Saving
                    && state (1) != SampleState::Saving;
            });
        }

        ProjectCredits credits;
    };
} // namespace

TEST (KeepAsHeard, ASyncedLoopIsDraggedAsWholeBarsAtTheProjectsTempoAndListedUnderItsSound)
{
    TimedFixture f;
    ASSERT_TRUE (pumpUntil ([&] { return f.session->getRows().getResults().size() == 3; }));

    auto& state = f.session->getState();
    auto& keeping = f.session->getKeeping();
    state.setSync (true);
    state.setProjectTempo (90.0);
    state.setProjectKey (MusicalKey::fromName ("C minor"));

    juce::StringArray messages;
    f.session->getRows().onRowChanged = [&] (int index)
    {
        if (index == 0)
            messages.add (f.session->getRows().getRowState (f.sound (0)).message);
    };

    // Nothing is at hand yet: the drag fetches the preview, renders it and asks for another drag.
    ASSERT_TRUE (keeping.rendersAsHeard (f.sound (0)));
    EXPECT_EQ (keeping.fileToDrag (f.sound (0)), juce::File());
    EXPECT_EQ (f.session->getStatus().getText(), juce::String::fromUTF8 ("Rendering\xe2\x80\xa6 drag again when it is ready"));
    EXPECT_EQ (f.state (0), SampleState::Saving);
    EXPECT_EQ (keeping.fileToDrag (f.sound (0)), juce::File()) << "a second drag while it runs starts nothing more";
    ASSERT_TRUE (f.renderEnds());

    const auto storage = f.session->getClient().getStorage();
    const auto wav = storage.getSamplesFolder().getChildFile ("freesound-1-kick-loop-90bpm-Cmin.wav");
    ASSERT_TRUE (wav.existsAsFile()) << f.session->getStatus().getText();
    EXPECT_EQ (f.session->getStatus().getText(), "Rendered freesound-1-kick-loop-90bpm-Cmin.wav: drag again to use it.");
    EXPECT_TRUE (messages.contains ("Rendering...")) << messages.joinIntoString (" | ");
    EXPECT_EQ (f.state (0), SampleState::Saved);

    // Whole bars at 90 BPM and 48 kHz (a bar is 128000 frames), at least the stretched loop once.
    const auto facts = readWav (wav);
    EXPECT_EQ (facts.sampleRate, 48000.0);
    EXPECT_EQ (facts.numChannels, 1);
    const auto stretched = (double) previewFrames() / 44100.0 * 48000.0 * 120.0 / 90.0;
    ASSERT_GT (facts.length, 0);
    EXPECT_EQ (facts.length % 128000, 0) << facts.length;
    EXPECT_GE ((double) facts.length, stretched);
    EXPECT_LT ((double) facts.length, stretched + 128000.0);

    // The index lists the render under its sound, with the sound's credit, tempo, key and shift;
    // the preview it came from stays listed as the sound's own file.
    const auto index = storage.loadLibrary();
    ASSERT_EQ (index.count (1), 1u);
    EXPECT_TRUE (index.at (1).path.endsWith ("freesound-1-kick-loop.mp3"));
    ASSERT_EQ (index.at (1).renders.size(), 1u);
    const auto& render = index.at (1).renders[0];
    EXPECT_EQ (render.renderedFrom, 1);
    EXPECT_EQ (render.path, wav.getFullPathName());
    EXPECT_EQ (render.format, "wav");
    EXPECT_EQ (render.name, "kick loop");
    EXPECT_EQ (render.username, "u");
    EXPECT_EQ (render.license, "Creative Commons 0");
    EXPECT_EQ (render.pageUrl, "https://freesound.org/s/1/");
    EXPECT_EQ (render.renderTempo, 90.0);
    EXPECT_EQ (render.renderKey, MusicalKey::fromName ("C minor"));
    EXPECT_EQ (render.renderShift, 0);
    EXPECT_NEAR (render.duration, (double) facts.length / 48000.0, 1.0e-6);

    // The next drag hands out the render, credited to its sound; the path copied is the render's.
    EXPECT_EQ (keeping.fileToDrag (f.sound (0)), wav);
    EXPECT_EQ (f.session->getStatus().getText(), "Dragging: kick loop");
    EXPECT_EQ (keeping.fileForPathCopy (f.sound (0)), wav);
    const auto entries = f.credits.getEntries();
    ASSERT_EQ (entries.size(), 1u);
    EXPECT_EQ (entries[0].id, 1);
    EXPECT_EQ (entries[0].name, "kick loop");

    // Another project tempo is another file; the first stays listed beside it.
    state.setProjectTempo (100.0);
    EXPECT_EQ (keeping.fileToDrag (f.sound (0)), juce::File());
    ASSERT_TRUE (f.renderEnds());
    EXPECT_TRUE (storage.getSamplesFolder().getChildFile ("freesound-1-kick-loop-100bpm-Cmin.wav").existsAsFile());
    EXPECT_EQ (storage.loadLibrary().at (1).renders.size(), 2u);
}

// Which sounds are rendered, and what their files are called: only a stretch to another tempo
// or a shift makes a render; anything else is kept as the preview MP3, as without sync.
TEST (KeepAsHeard, OnlyAStretchOrAShiftRendersAndTheNameSaysWhich)
{
    TimedFixture f;
    ASSERT_TRUE (pumpUntil ([&] { return f.session->getRows().getResults().size() == 3; }));

    auto& state = f.session->getState();
    auto& keeping = f.session->getKeeping();
    auto& audition = f.session->getAudition();

    struct Case
    {
        const char* what;
        bool sync;
        double projectTempo;
        int projectKey;
        int soundIndex;
        std::optional<int> semitones;
        const char* expected;   // the render's name, or nullptr for no render
    };

    const auto cMinor = MusicalKey::fromName ("C minor"), dMinor = MusicalKey::fromName ("D minor");

    const Case cases[] = {
        { "unsynced, no shift",                  false, 90.0,  cMinor, 0, std::nullopt, nullptr },
        { "synced to the sound's own tempo",     true,  90.0,  MusicalKey::none, 2, std::nullopt, nullptr },
        { "synced to another tempo, no key",    true,  90.0,  MusicalKey::none, 1, std::nullopt, "freesound-2-pad-90bpm.wav" },
        { "unsynced, shifted to the project key", false, 90.0, dMinor, 0, std::nullopt, "freesound-1-kick-loop-120bpm-Dmin.wav" },
        { "unsynced, the user's shift, no key",  false, 90.0,  MusicalKey::none, 1, 3, "freesound-2-pad-120bpm-up3.wav" },
        { "synced, shifted down, no key",        true,  140.0, MusicalKey::none, 1, -2, "freesound-2-pad-140bpm-down2.wav" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        state.setSync (c.sync);
        state.setProjectTempo (c.projectTempo);
        state.setProjectKey (c.projectKey);
        SoundAdjustments adjustments;
        adjustments.semitones = c.semitones;
        audition.setAdjustments (f.sound (c.soundIndex), adjustments);

        EXPECT_EQ (keeping.rendersAsHeard (f.sound (c.soundIndex)), c.expected != nullptr);

        if (c.expected != nullptr)
        {
            EXPECT_EQ (keeping.getRenderTarget (f.sound (c.soundIndex)).getFileName(), c.expected);
        }
    }

    // Saving with the user's shift alone (no sync) renders at the sound's own length, only
    // converted to the project's rate.
    state.setSync (false);
    state.setProjectKey (MusicalKey::none);
    SoundAdjustments up;
    up.semitones = 3;
    audition.setAdjustments (f.sound (1), up);
    keeping.save (f.sound (1));
    ASSERT_TRUE (f.renderEnds());

    const auto storage = f.session->getClient().getStorage();
    const auto shifted = storage.getSamplesFolder().getChildFile ("freesound-2-pad-120bpm-up3.wav");
    ASSERT_TRUE (shifted.existsAsFile()) << f.session->getStatus().getText();
    EXPECT_EQ (f.session->getStatus().getText(), "Saved to library: freesound-2-pad-120bpm-up3.wav.");
    const auto facts = readWav (shifted);
    const auto expected = (double) previewFrames() / 44100.0 * 48000.0;
    EXPECT_NEAR ((double) facts.length, expected, 0.02 * expected) << "shifted, not stretched";
    const auto render = storage.loadLibrary().at (2).renders.at (0);
    EXPECT_EQ (render.renderTempo, 0.0);
    EXPECT_EQ (render.renderKey, MusicalKey::none);
    EXPECT_EQ (render.renderShift, 3);

    // A sound heard as it is drags as today: its preview MP3, and no render is listed.
    audition.setAdjustments (f.sound (2), {});
    EXPECT_FALSE (keeping.rendersAsHeard (f.sound (2)));
    EXPECT_EQ (keeping.fileToDrag (f.sound (2)), juce::File());
    ASSERT_TRUE (pumpUntil ([&] { return f.state (2) == SampleState::Saved; }));
    const auto dragged = keeping.fileToDrag (f.sound (2));
    EXPECT_EQ (dragged.getFileName(), "freesound-3-hit.mp3");
    EXPECT_TRUE (storage.loadLibrary().at (3).renders.empty());
}

// A render still running when the session goes is stopped and waited for: no file appears.
TEST (KeepAsHeard, ARenderStopsWithTheSession)
{
    auto f = std::make_unique<TimedFixture>();
    ASSERT_TRUE (pumpUntil ([&] { return f->session->getRows().getResults().size() == 3; }));

    // The loop at 20 BPM: a bar of twelve seconds to render, far longer than the way from the
    // render's start to the session's end.
    f->session->getState().setSync (true);
    f->session->getState().setProjectTempo (20.0);
    auto& keeping = f->session->getKeeping();
    const auto target = keeping.getRenderTarget (f->sound (0));
    EXPECT_EQ (target.getFileName(), "freesound-1-kick-loop-20bpm-Cmin.wav");

    keeping.fileToDrag (f->sound (0));
    ASSERT_TRUE (pumpUntil ([&] { return keeping.isRendering (f->sound (0)) && f->state (0) == SampleState::Saving; }));

    // The render's thread has ended with the session; whatever it posted is handled now.
    f->session.reset();
    ASSERT_TRUE (tavik::test::pumpUntilEarlierMessagesRan());
    EXPECT_FALSE (target.existsAsFile());
    EXPECT_TRUE (TavikSornStorage (f->root.get(), {}).loadLibrary().at (1).renders.empty());
}

//==============================================================================
// The index's keys for renders are added ones: an older index reads as before, a render's entry
// carries no "id" (a reader that does not know it leaves it out), and it joins its sound.
TEST (KeepAsHeard, RenderedEntriesReadBackAndOlderIndexesStillLoad)
{
    const auto parse = [] (const juce::String& text)
    {
        const auto utf8 = text.toStdString();
        return parseLibraryJson (utf8.data(), utf8.size());
    };

    const auto older = parse (R"({"items": [{"id": 5, "path": "/s/five.mp3", "name": "five", "username": "u", "license": "Creative Commons 0"}]})");
    ASSERT_TRUE (older.has_value());
    ASSERT_EQ (older->count (5), 1u);
    EXPECT_TRUE (older->at (5).renders.empty());
    EXPECT_EQ (older->at (5).renderedFrom, 0);

    // A render before its sound, one whose sound is gone, and one with values out of range.
    const auto withRenders = parse (R"({"items": [
        {"renderedFrom": 5, "path": "/s/five-90bpm.wav", "name": "five", "renderTempo": 90, "renderKey": 12, "renderShift": -2},
        {"id": 5, "path": "/s/five.mp3", "name": "five", "username": "u", "license": "Creative Commons 0"},
        {"renderedFrom": 6, "path": "/s/six-90bpm.wav", "renderTempo": 90},
        {"renderedFrom": 5, "path": "/s/five-odd.wav", "renderTempo": "fast", "renderKey": 30, "renderShift": 500}]})");
    ASSERT_TRUE (withRenders.has_value());
    ASSERT_EQ (withRenders->size(), 1u) << "a render is no sound of its own";
    const auto& renders = withRenders->at (5).renders;
    ASSERT_EQ (renders.size(), 2u);
    EXPECT_EQ (renders[0].path, "/s/five-90bpm.wav");
    EXPECT_EQ (renders[0].id, 5);
    EXPECT_EQ (renders[0].renderTempo, 90.0);
    EXPECT_EQ (renders[0].renderKey, 12);
    EXPECT_EQ (renders[0].renderShift, -2);
    EXPECT_EQ (renders[1].renderTempo, 0.0);
    EXPECT_EQ (renders[1].renderKey, -1);
    EXPECT_EQ (renders[1].renderShift, 0);

    // Written and read again, a render keeps its keys, takes its sound's credit, and has no "id".
    auto index = *older;
    LibraryItem render;
    render.renderedFrom = 5;
    render.path = "/s/five-90bpm-Cmin.wav";
    render.format = "wav";
    render.renderTempo = 90.0;
    render.renderKey = 12;
    render.renderShift = 3;
    EXPECT_TRUE (recordRenderedFile (index, render));
    EXPECT_TRUE (recordRenderedFile (index, render)) << "the same file again replaces its entry";
    render.renderedFrom = 7;
    EXPECT_FALSE (recordRenderedFile (index, render)) << "no sound, no entry";

    const auto json = juce::JSON::toString (libraryToJson (index), true);
    const auto items = *juce::JSON::parse (json).getProperty ("items", {}).getArray();
    ASSERT_EQ (items.size(), 2);
    EXPECT_FALSE (items[1].hasProperty ("id"));
    EXPECT_EQ ((int) items[1].getProperty ("renderedFrom", {}), 5);

    const auto again = parse (json);
    ASSERT_TRUE (again.has_value());
    ASSERT_EQ (again->at (5).renders.size(), 1u);
    const auto& back = again->at (5).renders[0];
    EXPECT_EQ (back.path, "/s/five-90bpm-Cmin.wav");
    EXPECT_EQ (back.name, "five");
    EXPECT_EQ (back.username, "u");
    EXPECT_EQ (back.license, "Creative Commons 0");
    EXPECT_EQ (back.renderTempo, 90.0);
    EXPECT_EQ (back.renderKey, 12);
    EXPECT_EQ (back.renderShift, 3);
    EXPECT_GT (back.savedAtMs, 0);
}

// The library's audition through a whole session without a window: saved files of every format
// played from the disk, files that come back, the timing a saved sound plays with, and the
// status line of the library view.

#include "SessionFixture.h"

#include "model/MusicalKey.h"
#include "session/library/LibraryWaveforms.h"
#include "storage/LibraryJson.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <thread>

namespace
{
    constexpr double deviceRate = 44100.0;

    /** A tone of `seconds`, 440 Hz on the left (or only) channel and 660 Hz on the right, at
        half the full scale, written in the given format; an invalid file when the format cannot
        write that shape. */
    juce::File writeTone (const juce::File& file, juce::AudioFormat& format, double rate, int channels, int bits,
                          double seconds = 0.5)
    {
        file.deleteFile();
        auto out = std::make_unique<juce::FileOutputStream> (file);
        const auto qualities = format.getQualityOptions();
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (out.get(), rate, (unsigned) channels, bits, {},
                                                                                 qualities.isEmpty() ? 0 : qualities.size() - 1));

        if (writer == nullptr)
            return {};

        out.release();   // the writer owns it now
        juce::AudioBuffer<float> buffer (channels, (int) (rate * seconds));

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * (c == 0 ? 440.0 : 660.0) * i / rate));

        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        return file;
    }

    /** What was heard of a tone: the span from its first to its last loud sample, and over the
        middle of that span its frequency (from the upward zero crossings) and RMS level. */
    struct Tone
    {
        double seconds = 0.0, hz = 0.0, rms = 0.0;
    };

    Tone measure (const std::vector<float>& x, double rate)
    {
        const auto loud = [] (float v) { return std::abs (v) > 0.05f; };
        const auto first = std::find_if (x.begin(), x.end(), loud);
        const auto last = std::find_if (x.rbegin(), x.rend(), loud);

        if (first == x.end())
            return {};

        const auto begin = (size_t) (first - x.begin()), end = x.size() - (size_t) (last - x.rbegin());
        const auto margin = (end - begin) / 10;
        size_t crossings = 0;
        double energy = 0.0;

        for (auto i = begin + margin; i + 1 < end - margin; ++i)
        {
            crossings += x[i] < 0.0f && x[i + 1] >= 0.0f ? 1 : 0;
            energy += (double) x[i] * (double) x[i];
        }

        const auto middle = (double) (end - 2 * margin - begin);
        return { (double) (end - begin) / rate, (double) crossings * rate / middle, std::sqrt (energy / middle) };
    }

    /** The stream the playback was handed, played at the device's rate to its end (at most
        `limitSeconds`), waiting whenever the decoding thread has not caught up; both channels. */
    std::pair<std::vector<float>, std::vector<float>> playOut (PreviewStream& stream, double limitSeconds = 10.0)
    {
        constexpr int blockSize = 512;
        std::vector<float> left, right;
        juce::AudioBuffer<float> block (2, blockSize);
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;

        stream.setOutputRate (deviceRate);
        stream.start();

        for (bool more = true; more && (double) left.size() < limitSeconds * deviceRate
                               && juce::Time::getMillisecondCounter() < deadline;)
        {
            while (stream.getNumBufferedFrames() < blockSize && ! stream.hasDecoderEnded()
                   && juce::Time::getMillisecondCounter() < deadline)
            {
                stream.fillNow();
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }

            block.clear();
            more = stream.renderBlock (block, 1.0f, deviceRate);
            left.insert (left.end(), block.getReadPointer (0), block.getReadPointer (0) + blockSize);
            right.insert (right.end(), block.getReadPointer (1), block.getReadPointer (1) + blockSize);
        }

        return { std::move (left), std::move (right) };
    }

    /** A session whose library holds the given files, each saved as a sound of its own
        (ids from 1 in the order given), shown in the library view. */
    struct LibrarySession
    {
        explicit LibrarySession (LoopbackServer::Handler handler = service)
            : f (std::move (handler)),
              storage (f.root.get(), {})
        {
            storage.getSamplesFolder().createDirectory();
        }

        LibraryItem& add (const juce::File& file, const juce::String& name)
        {
            const auto id = (int) items.size() + 1;
            items[id] = { id, file.getFullPathName(), name, "maker", "Creative Commons 0" };
            items[id].format = file.getFileExtension().trimCharactersAtStart (".");
            items[id].savedAtMs = juce::Time::getCurrentTime().toMilliseconds() - id * 1000;
            return items[id];
        }

        void show()
        {
            EXPECT_TRUE (storage.updateLibrary ([this] (LibraryIndex& index) { index = items; }).wasOk());
            f.session->setView (BrowserState::View::library);
            f.session->getLibrary().refresh();
        }

        int entryOf (int id) const      { return f.session->getLibrary().getView().findEntry (id); }

        /** Plays the sound and waits until its stream is handed to the playback; nullptr when it
            did not play. */
        std::shared_ptr<PreviewStream> play (int id)
        {
            auto& library = f.session->getLibrary();

            if (! library.play (entryOf (id)))
                return nullptr;

            pumpUntil ([&] { return library.getAudition().getLoadingSampleId() == 0; }, 10000);
            return library.getAudition().getPlayingSampleId() == id ? f.playback.getPreviewStream() : nullptr;
        }

        juce::File samples (const juce::String& name) const   { return storage.getSamplesFolder().getChildFile (name); }

        SessionFixture f;
        TavikSornStorage storage;
        LibraryIndex items;
    };
} // namespace

//==============================================================================
TEST (LibraryAudition, SavedFilesOfEveryFormatPlayAsTheirAudioAndDrawTheirWaveform)
{
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    const struct Case
    {
        const char* what;
        juce::AudioFormat& format;
        const char* fileName;
        double rate;
        int channels, bits;
        bool lossy;
    } cases[] = {
        { "WAV, 16-bit mono at 22.05 kHz", wav, "tone16.wav", 22050.0, 1, 16, false },
        { "WAV, 24-bit stereo at 48 kHz", wav, "tone24.wav", 48000.0, 2, 24, false },
        { "WAV, 32-bit float stereo at the device's rate", wav, "tone32.wav", 44100.0, 2, 32, false },
        { "AIFF, 16-bit stereo at 96 kHz", aiff, "tone.aiff", 96000.0, 2, 16, false },
        { "FLAC, 24-bit mono at 48 kHz", flac, "tone.flac", 48000.0, 1, 24, false },
        { "FLAC, 16-bit stereo at 44.1 kHz", flac, "tone16.flac", 44100.0, 2, 16, false },
        { "Ogg Vorbis, stereo at 48 kHz", ogg, "tone.ogg", 48000.0, 2, 16, true },
        { "a WAV saved under an .mp3 name", wav, "wave-really.mp3", 32000.0, 1, 16, false },
    };

    LibrarySession s;
    const auto mp3 = s.samples ("preview.mp3");
    ASSERT_TRUE (juce::File (TAVIK_TEST_DATA_DIR).getChildFile ("stereo-48000.mp3").copyFileTo (mp3));
    auto& preview = s.add (mp3, "An MP3 preview");
    preview.pageUrl = "https://freesound.org/people/maker/sounds/1/";

    // A WAV rendered from the MP3 preview: a row of its own that plays its file and, dragged,
    // credits the preview's sound.
    LibraryItem render = preview;
    render.path = writeTone (s.samples ("preview-90bpm.wav"), wav, 44100.0, 2, 16).getFullPathName();
    render.format = "wav";
    render.renderedFrom = 1;
    render.renderTempo = 90.0;
    render.renderKey = MusicalKey::fromName ("C minor");
    preview.renders.push_back (render);

    for (const auto& c : cases)
    {
        const auto file = writeTone (s.samples (c.fileName), c.format, c.rate, c.channels, c.bits);
        ASSERT_TRUE (file.existsAsFile()) << c.what;
        s.add (file, c.what);
    }

    s.show();

    // The MP3 preview still plays as before.
    ASSERT_NE (s.play (1), nullptr);

    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.what);
        const auto id = i + 2;

        const auto stream = s.play (id);
        ASSERT_NE (stream, nullptr) << s.f.session->getStatus().getText();
        EXPECT_EQ (stream->getSampleRate(), c.rate);
        EXPECT_EQ (stream->getNumChannels(), c.channels);

        const auto [left, right] = playOut (*stream);
        const auto heardLeft = measure (left, deviceRate);
        const auto heardRight = measure (right, deviceRate);

        // The file's own tone, at its own pitch and length whatever its rate; a mono file on
        // both sides, a stereo file with its right channel on the right.
        EXPECT_NEAR (heardLeft.hz, 440.0, 4.0);
        EXPECT_NEAR (heardRight.hz, c.channels == 1 ? 440.0 : 660.0, 6.0);
        EXPECT_NEAR (heardLeft.seconds, 0.5, 0.02);
        EXPECT_NEAR (heardLeft.rms, 0.5 / std::sqrt (2.0), c.lossy ? 0.04 : 0.01);

        // Its waveform is drawn from the file: the tone's level in every column.
        const auto peaks = LibraryWaveforms::decodePeaks (s.samples (c.fileName));
        ASSERT_NE (peaks, nullptr);
        EXPECT_EQ ((int) peaks->size(), LibraryWaveforms::columns);
        EXPECT_NEAR (*std::min_element (peaks->begin(), peaks->end()), 0.5f, c.lossy ? 0.06f : 0.01f);
        EXPECT_NEAR (*std::max_element (peaks->begin(), peaks->end()), 0.5f, c.lossy ? 0.06f : 0.01f);
    }

    auto& library = s.f.session->getLibrary();
    const auto renderId = LibraryView::renderRowId (render.path);
    const auto renderEntry = s.entryOf (renderId);
    ASSERT_GE (renderEntry, 0);
    EXPECT_EQ (library.getSample (renderEntry).name, juce::String::fromUTF8 ("An MP3 preview \xc2\xb7 90 BPM \xc2\xb7 C minor"));

    {
        const auto stream = s.play (renderId);
        ASSERT_NE (stream, nullptr) << s.f.session->getStatus().getText();
        EXPECT_EQ (library.getAudition().getPlayingSampleId(), renderId) << "the render plays, not its sound";
        const auto [left, right] = playOut (*stream);
        EXPECT_NEAR (measure (left, deviceRate).hz, 440.0, 4.0);
        EXPECT_NEAR (measure (right, deviceRate).hz, 660.0, 6.0);
    }

    ProjectCredits credits;
    s.f.session->getKeeping().setProjectCredits (&credits);
    EXPECT_EQ (library.dragRender (s.entryOf (1), s.f.session->getKeeping()), juce::File()) << "a sound's row is no render";
    EXPECT_TRUE (credits.isEmpty());

    EXPECT_EQ (library.dragRender (renderEntry, s.f.session->getKeeping()).getFullPathName(), render.path);
    const auto credited = credits.getEntries();
    ASSERT_EQ (credited.size(), 1u);
    EXPECT_EQ (credited[0].id, 1);
    EXPECT_EQ (credited[0].name, "An MP3 preview");
    EXPECT_EQ (credited[0].pageUrl, preview.pageUrl);
    EXPECT_EQ (library.getStatus().getText(), "Dragging: An MP3 preview");

    // Its file gone, it is neither played nor dragged, and the status line names the render.
    ASSERT_TRUE (juce::File (render.path).deleteFile());
    EXPECT_FALSE (library.play (renderEntry));
    EXPECT_EQ (library.dragRender (renderEntry, s.f.session->getKeeping()), juce::File());
    EXPECT_TRUE (library.getStatus().getText().contains ("90 BPM")) << library.getStatus().getText();
    s.f.session->getKeeping().setProjectCredits (nullptr);
}

TEST (LibraryAudition, AFileThatHoldsNoAudioFailsWithAMessageAndDrawsNothing)
{
    LibrarySession s;
    juce::WavAudioFormat wav;
    const auto cut = s.samples ("cut.wav");
    ASSERT_TRUE (writeTone (cut, wav, 44100.0, 1, 16).existsAsFile());
    juce::MemoryBlock whole;
    ASSERT_TRUE (cut.loadFileAsData (whole) && whole.getSize() > 20);
    ASSERT_TRUE (cut.replaceWithData (whole.getData(), 20));   // the header cut off before its format
    const auto noise = s.samples ("noise.flac");
    ASSERT_TRUE (noise.replaceWithText ("fLaC but nothing after it that a decoder could read"));
    s.add (cut, "Cut");
    s.add (noise, "Noise");
    s.show();

    for (const int id : { 1, 2 })
    {
        EXPECT_EQ (s.play (id), nullptr);
        EXPECT_FALSE (s.f.playback.isPreviewPlaying());
        EXPECT_TRUE (s.f.session->getStatus().getText().startsWith ("Could not decode")) << s.f.session->getStatus().getText();
        EXPECT_EQ (LibraryWaveforms::decodePeaks (juce::File (s.items[id].path)), nullptr);
    }
}

//==============================================================================
TEST (LibraryAudition, AFilePutBackShowsAsPlayableWithoutTheIndexChanging)
{
    LibrarySession s;
    juce::WavAudioFormat wav;
    const auto file = writeTone (s.samples ("kick.wav"), wav, 44100.0, 1, 16);
    s.add (file, "Kick");
    s.show();

    auto& session = *s.f.session;
    auto& library = session.getLibrary();
    const auto& view = library.getView();
    const auto entry = s.entryOf (1);
    const auto index = s.storage.getLibraryFile().loadFileAsString();
    const auto indexTime = s.storage.getLibraryFile().getLastModificationTime();
    int listings = 0;
    library.onListChanged = [&] { ++listings; };

    const auto away = file.getSiblingFile ("elsewhere.wav");
    const auto moveAwayAndTryToPlay = [&]
    {
        ASSERT_TRUE (file.moveFileTo (away));
        EXPECT_FALSE (library.play (entry));
        EXPECT_EQ (view.getFileState (entry), LibraryFileState::missing);
        EXPECT_EQ (session.getStatus().getText(), LibraryBrowser::missingFileMessage ("Kick"));
        ASSERT_TRUE (away.moveFileTo (file));
    };

    // While the view is shown, a file found missing is looked at again every two seconds.
    moveAwayAndTryToPlay();
    session.tick();
    EXPECT_EQ (view.getFileState (entry), LibraryFileState::missing) << "looked at again only after the interval";
    s.f.clock.advance (LibraryBrowser::fileRecheckIntervalMs);
    session.tick();
    EXPECT_EQ (view.getFileState (entry), LibraryFileState::present);
    EXPECT_EQ (listings, 1) << "the rows are drawn again";
    EXPECT_NE (s.play (1), nullptr);

    // While the search is shown nothing looks; showing the library again does.
    moveAwayAndTryToPlay();
    session.setView (BrowserState::View::search);
    s.f.clock.advance (LibraryBrowser::fileRecheckIntervalMs * 3);
    session.tick();
    EXPECT_EQ (view.getFileState (entry), LibraryFileState::missing);
    session.setView (BrowserState::View::library);
    EXPECT_NE (view.getFileState (entry), LibraryFileState::missing);
    EXPECT_EQ (listings, 2);
    EXPECT_NE (s.play (1), nullptr);

    // library.json was never touched.
    EXPECT_EQ (s.storage.getLibraryFile().loadFileAsString(), index);
    EXPECT_EQ (s.storage.getLibraryFile().getLastModificationTime(), indexTime);
}

//==============================================================================
TEST (LibraryAudition, ASavedSoundPlaysWithTheSearchsTimingSyncedAndShifted)
{
    // The service knows sound 1 as a 120 BPM one-shot in F major; its saved file is a 440 Hz tone.
    LibrarySession s ([] (const LoopbackServer::Request& r)
    {
        if (r.path.startsWith ("/previews/"))
            return Response::file (monoFile);

        const auto origin = "http://" + r.getHeader ("Host");
        return Response::text (200, "{\"count\": 1, \"next\": null, \"results\": [{\"id\": 1, \"name\": \"Tone\", \"username\": \"maker\", "
                                    "\"license\": \"http://creativecommons.org/publicdomain/zero/1.0/\", \"bpm\": 120, \"loopable\": false, "
                                    "\"tonality\": \"F major\", \"previews\": {\"preview-hq-mp3\": \"" + origin + "/previews/1.mp3\"}}]}");
    });

    juce::WavAudioFormat wav;
    auto& item = s.add (writeTone (s.samples ("tone.wav"), wav, 48000.0, 1, 16), "Tone");
    item.bpm = 120;
    item.tonality = "F major";

    auto& session = *s.f.session;
    auto& state = session.getState();
    state.setSync (true);
    state.setProjectTempo (60.0);
    state.setProjectKey (MusicalKey::fromName ("D major"));

    // As a search result.
    setSearch (session, "tone", SearchSort::relevant);
    session.getSearch().searchNow();
    ASSERT_TRUE (pumpUntil ([&] { return session.getRows().getResults().size() == 1; }));
    session.getAudition().play (session.getRows().getResults()[0]);
    ASSERT_TRUE (pumpUntil ([&] { return session.getAudition().getPlayingSampleId() == 1; }));
    const auto searched = s.f.playback.getPreviewStream()->getTiming();
    EXPECT_TRUE (searched == (PreviewTiming { 120.0, false, -3 }));

    // From the library: the same timing, and it is heard: twice as long, three semitones down.
    s.show();
    const auto stream = s.play (1);
    ASSERT_NE (stream, nullptr);
    EXPECT_TRUE (stream->getTiming() == searched);

    stream->setProjectTempo (state.getProjectTempo(), state.getSync());
    EXPECT_TRUE (stream->isSynced());
    const auto heard = measure (playOut (*stream).first, deviceRate);
    EXPECT_NEAR (heard.seconds, 1.0, 0.06);
    EXPECT_NEAR (heard.hz, 440.0 * std::pow (2.0, -3.0 / 12.0), 6.0);

    // Sync off and no key: the file as it is.
    state.setSync (false);
    state.setProjectKey (-1);
    session.getLibrary().getAudition().stopPlayback();
    const auto plain = s.play (1);
    ASSERT_NE (plain, nullptr);
    EXPECT_TRUE (plain->getTiming() == (PreviewTiming { 120.0, false, 0 }));
    plain->setProjectTempo (state.getProjectTempo(), state.getSync());
    const auto unchanged = measure (playOut (*plain).first, deviceRate);
    EXPECT_NEAR (unchanged.seconds, 0.5, 0.02);
    EXPECT_NEAR (unchanged.hz, 440.0, 4.0);
}

//==============================================================================
TEST (LibraryAudition, TheLibraryViewHasAStatusLineOfItsOwn)
{
    LibrarySession s;
    juce::WavAudioFormat wav;
    s.add (writeTone (s.samples ("kick.wav"), wav, 44100.0, 1, 16), "Kick");
    s.add (writeTone (s.samples ("snare.wav"), wav, 44100.0, 1, 16), "Snare");
    s.add (s.samples ("gone.wav"), "Gone");

    auto& session = *s.f.session;
    auto& library = session.getLibrary();
    const auto& status = session.getStatus();

    setSearch (session, "drums", SearchSort::relevant);
    session.getSearch().searchNow();
    ASSERT_TRUE (pumpUntil ([&] { return session.getRows().getResults().size() == 30; }));
    const auto searchMessage = status.getText();
    ASSERT_TRUE (searchMessage.isNotEmpty());

    // Shown, the library says what it lists; a filter says how many match.
    s.show();
    EXPECT_EQ (status.getText(), "3 saved sounds");
    LibraryQuery query;
    query.text = "snare";
    library.setQuery (query);
    EXPECT_EQ (status.getText(), "1 of 3 saved sounds match");
    query.text = "nothing like it";
    library.setQuery (query);
    EXPECT_EQ (status.getText(), "0 of 3 saved sounds match");
    library.setQuery ({});

    // Its own messages: a missing file; the next page of the search, loaded meanwhile, does not
    // show here.
    EXPECT_FALSE (library.play (s.entryOf (3)));
    const auto missing = LibraryBrowser::missingFileMessage ("Gone");
    EXPECT_EQ (status.getText(), missing);
    session.getSearch().viewShows (20, 6);
    ASSERT_TRUE (pumpUntil ([&] { return session.getRows().getResults().size() == 60; }));
    EXPECT_EQ (status.getText(), missing);

    // Back in the search, the search's latest message; back in the library, the library's.
    session.setView (BrowserState::View::search);
    EXPECT_EQ (status.getText(), "Showing 60 of 1,204 results.");
    session.setView (BrowserState::View::library);
    EXPECT_EQ (status.getText(), missing);

    // A play is said in the library's line.
    ASSERT_NE (s.play (1), nullptr);
    EXPECT_EQ (status.getText(), "Playing: Kick");
}

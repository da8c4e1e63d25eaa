#include "DisplayLock.h"
#include "EditorFixture.h"
#include "ManualClock.h"
#include "ProcessorHelpers.h"

#include "storage/FileNaming.h"
#include "ui/ResultRowComponent.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>

using namespace tavik::test;
using tavik::sorn::FreesoundSample;
using tavik::sorn::SampleState;

namespace
{
    const juce::File monoFile = getTestDataFile ("mono-44100.mp3");
    const juce::File stereoFile = getTestDataFile ("stereo-48000.mp3");

    constexpr const char* cc0 = "http://creativecommons.org/publicdomain/zero/1.0/";
    constexpr const char* attribution = "https://creativecommons.org/licenses/by/4.0/";

    /** What the stand-in service answers; changed by the tests while it runs. */
    struct Script
    {
        std::mutex lock;
        std::map<int, int> previewDelayMs;
        std::map<int, double> previewBytesPerSecond;
        std::set<int> missingPreviews;
        bool holdSecondPage = false;
        std::atomic<bool> releaseSecondPage { false };
    };

    juce::String sampleJson (const juce::String& origin, int id, const char* licence, const char* previewName)
    {
        return "{\"id\": " + juce::String (id) + ", \"name\": \"kick " + juce::String (id) + "\", \"username\": \"maker\", "
               "\"license\": \"" + licence + "\", \"duration\": 0.5, "
               "\"previews\": {\"preview-hq-mp3\": \"" + origin + "/previews/" + juce::String (id) + "-" + previewName + "\"}}";
    }

    /** Page 1: kick 1 (mono, CC0), kick 2 (stereo, Attribution), kick 3 (mono, CC0).
        Page 2, held back while the script says so: kick 4 and kick 5. */
    LoopbackServer::Handler makeService (std::shared_ptr<Script> script)
    {
        return [script] (const LoopbackServer::Request& r)
        {
            const auto origin = "http://" + r.getHeader ("Host");

            if (r.path.startsWith ("/previews/"))
            {
                const auto id = r.path.fromLastOccurrenceOf ("/", false, false).getIntValue();
                int delay = 0;
                double rate = 0.0;
                bool missing = false;

                {
                    const std::lock_guard<std::mutex> guard (script->lock);
                    delay = script->previewDelayMs[id];
                    rate = script->previewBytesPerSecond[id];
                    missing = script->missingPreviews.count (id) > 0;
                }

                if (missing)
                    return Response::text (404, "{\"detail\": \"Not found.\"}");

                auto answer = Response::file (r.path.endsWith ("stereo.mp3") ? stereoFile : monoFile);
                answer.delayMs = delay;
                answer.bytesPerSecond = rate;
                return answer;
            }

            if (r.getQueryValue ("page") == "2")
            {
                bool hold = false;

                {
                    const std::lock_guard<std::mutex> guard (script->lock);
                    hold = script->holdSecondPage;
                }

                for (int waited = 0; hold && ! script->releaseSecondPage && waited < 20000; waited += 5)
                    juce::Thread::sleep (5);

                return Response::text (200, "{\"count\": 5, \"next\": null, \"results\": ["
                                                + sampleJson (origin, 4, cc0, "mono.mp3") + ", " + sampleJson (origin, 5, cc0, "mono.mp3") + "]}");
            }

            return Response::text (200, "{\"count\": 5, \"next\": \"" + origin + "/next\", \"results\": ["
                                            + sampleJson (origin, 1, cc0, "mono.mp3") + ", "
                                            + sampleJson (origin, 2, attribution, "stereo.mp3") + ", "
                                            + sampleJson (origin, 3, cc0, "mono.mp3") + "]}");
        };
    }

    juce::AudioBuffer<float> decode (const juce::File& file)
    {
        return tavik::test::decodeMp3 (file);
    }

    juce::AudioBuffer<float> render (TavikAudioProcessor& processor, int numSamples = 512)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        buffer.clear();
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        return buffer;
    }

    /** The editor with page 1 listed; its processor prepared at the given rate with gain 0.5. */
    struct ActionsFixture
    {
        explicit ActionsFixture (double sampleRate = 44100.0, bool holdSecondPage = false)
            : script (std::make_shared<Script>()), f (makeService (script))
        {
            script->holdSecondPage = holdSecondPage;
            f.processor.prepareToPlay (sampleRate, 512);
            tavik::test::setGain (f.processor, 0.5f);
        }

        ~ActionsFixture()
        {
            script->releaseSecondPage = true;
        }

        TavikAudioEditor& openWithResults()
        {
            auto& editor = f.open();
            f.setSearchText ("kick");
            f.pressReturn();
            // The page is listed once the status line says so; the rows are laid out. The list
            // asks for page 2 at once: unless the test holds it back, its answer is waited for
            // too, so that its status line comes before, not over, what the test does next.
            const auto listed = script->holdSecondPage ? 3u : 5u;
            EXPECT_TRUE (pumpUntil ([&] { return getResults (editor).size() >= listed && getStatusLineText (editor).startsWith ("Showing "); }));
            EXPECT_TRUE (tavik::test::drainMessageQueue());
            return editor;
        }

        TavikAudioEditor& editor()                 { return *f.editor; }
        const FreesoundSample& sample (int index)  { return getResults (editor())[(size_t) index]; }
        SampleState state (int index)              { return getSession (editor()).getRows().getRowState (sample (index)).state; }

        ResultRowComponent& row (int index)
        {
            auto* row = dynamic_cast<ResultRowComponent*> (getResultsList (editor()).getComponentForRowNumber (index));
            EXPECT_NE (row, nullptr);
            return *row;
        }

        juce::MouseEvent event (juce::Component& target, juce::Point<float> at, juce::Point<float> downAt) const
        {
            const auto now = juce::Time::getCurrentTime();
            return { juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                     1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target, now, downAt, now, 1, at != downAt };
        }

        void clickPlay (int index)
        {
            auto& r = row (index);
            const juce::Point<float> at (30, 30);
            r.mouseDown (event (r, at, at));
            r.mouseUp (event (r, at, at));
        }

        void clickSave (int index)
        {
            auto& area = row (index).downloadArea;
            const juce::Point<float> at (10, 10);
            area.mouseDown (event (area, at, at));
        }

        void dragRow (int index)
        {
            auto& r = row (index);
            const juce::Point<float> from (200, 30), to (220, 30);
            r.mouseDown (event (r, from, from));
            r.mouseDrag (event (r, to, from));
            r.mouseUp (event (r, to, from));
        }

        bool waitForState (int index, SampleState wanted, int timeoutMs = 10000)
        {
            return pumpUntil ([&] { return state (index) == wanted; }, timeoutMs);
        }

        juce::File libraryFileFor (int index)
        {
            return getClient (editor()).getStorage().getSamplesFolder().getChildFile (tavik::sorn::makeStableDownloadFilename (sample (index)));
        }

        void setPreviewDelay (int id, int ms)
        {
            const std::lock_guard<std::mutex> guard (script->lock);
            script->previewDelayMs[id] = ms;
        }

        void setPreviewRate (int id, double bytesPerSecond)
        {
            const std::lock_guard<std::mutex> guard (script->lock);
            script->previewBytesPerSecond[id] = bytesPerSecond;
        }

        void setPreviewMissing (int id, bool missing)
        {
            const std::lock_guard<std::mutex> guard (script->lock);

            if (missing)
                script->missingPreviews.insert (id);
            else
                script->missingPreviews.erase (id);
        }

        /** Requests for preview files (plays and saves). */
        size_t previewRequests() const
        {
            size_t n = 0;

            for (const auto& r : f.server.getRequests())
                n += r.path.startsWith ("/previews/") ? 1 : 0;

            return n;
        }

        std::shared_ptr<Script> script;
        EditorFixture f;
    };

    bool hasDisplay()
    {
        return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
    }
} // namespace

//==============================================================================
TEST (RowActions, PlayLoadsThenPlaysTheDecodedPreviewScaledByTheGainAndPlayAgainStops)
{
    ActionsFixture a;
    auto& editor = a.openWithResults();

    a.clickPlay (0);
    EXPECT_EQ (a.state (0), SampleState::Loading);
    EXPECT_EQ (a.row (0).state, SampleState::Loading) << "the row shows the new state at once";
    EXPECT_EQ (getStatusLineText (editor), "Loading preview...");
    EXPECT_EQ (a.f.processor.getBrowserState().getSelectedResultId(), 1);

    ASSERT_TRUE (a.waitForState (0, SampleState::Playing));
    EXPECT_EQ (a.row (0).state, SampleState::Playing);
    EXPECT_EQ (getSession (editor).getRows().getRowState (a.sample (0)).message, "Playing");
    EXPECT_EQ (getStatusLineText (editor), "Playing: kick 1");
    EXPECT_TRUE (a.f.processor.isPreviewPlaying());

    // What the host hears: the decoded MP3, on both sides, times the gain.
    const auto expected = decode (monoFile);
    const auto out = render (a.f.processor);
    ASSERT_GT (expected.getMagnitude (0, 512), 0.0f) << "the fixture is not silent at its start";

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            ASSERT_NEAR (out.getSample (ch, i), 0.5f * expected.getSample (0, i), 1.0e-6f) << "channel " << ch << " sample " << i;

    // Play on the playing row stops it.
    a.clickPlay (0);
    EXPECT_FALSE (a.f.processor.isPreviewPlaying());
    EXPECT_EQ (a.state (0), SampleState::Idle);
    EXPECT_EQ (getStatusLineText (editor), "Preview stopped.");
    EXPECT_EQ (getPlayingSampleId (editor), 0);
    EXPECT_EQ (render (a.f.processor).getMagnitude (0, 512), 0.0f);
}

TEST (RowActions, OnlyTheLastOfTwoQuickPlaysIsHeardAndTheFirstRowRests)
{
    ActionsFixture a (48000.0);
    auto& editor = a.openWithResults();
    a.setPreviewDelay (1, 500);

    a.clickPlay (0);
    a.clickPlay (1);
    EXPECT_EQ (a.state (0), SampleState::Idle) << "nobody waits for the first request any more";
    EXPECT_EQ (a.state (1), SampleState::Loading);

    ASSERT_TRUE (a.waitForState (1, SampleState::Playing));

    // The first preview's answer arrives and is dropped: the server has finished every answer,
    // and the client's answer to a question asked after that has come back. The host goes on
    // calling the audio callback meanwhile, in empty blocks.
    const auto hostBlock = [&] { render (a.f.processor, 0); };
    ASSERT_TRUE (pumpUntil ([&] { hostBlock(); return a.f.server.getNumAnswering() == 0; }));
    ASSERT_TRUE (tavik::test::waitForAnAnswerAskedNow (getClient (editor), hostBlock));

    EXPECT_EQ (a.state (0), SampleState::Idle);
    EXPECT_EQ (a.state (1), SampleState::Playing);
    EXPECT_EQ (getPlayingSampleId (editor), 2);
    EXPECT_EQ (getStatusLineText (editor), "Playing: kick 2");

    const auto expected = decode (stereoFile);
    const auto out = render (a.f.processor);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            ASSERT_NEAR (out.getSample (ch, i), 0.5f * expected.getSample (ch, i), 1.0e-6f) << "channel " << ch << " sample " << i;

    // Changing to another sample rests the playing row at once; its audio goes on until the new clip replaces it.
    a.setPreviewDelay (1, 300);
    a.clickPlay (0);
    EXPECT_EQ (a.state (1), SampleState::Idle);
    EXPECT_TRUE (a.f.processor.isPreviewPlaying());
    ASSERT_TRUE (a.waitForState (0, SampleState::Playing));
    EXPECT_EQ (getPlayingSampleId (editor), 1);
}

TEST (RowActions, ASlowDownloadPlaysWhileItArrivesSaysBufferingAndOutlivesTheWindow)
{
    ActionsFixture a (48000.0);
    auto& editor = a.openWithResults();

    // About 0.4 s of audio in 8.8 kB at 6 kB/s: the network is slower than playback.
    a.setPreviewRate (2, 6000.0);
    a.clickPlay (1);
    ASSERT_TRUE (a.waitForState (1, SampleState::Playing));

    const auto cacheFile = getClient (editor).getStorage().getPreviewCacheFolder()
                               .getChildFile (tavik::sorn::makePreviewCacheFilename (a.sample (1)));
    EXPECT_FALSE (cacheFile.exists()) << "it plays before the download is complete";

    // Played in real time, block by block, as a host would.
    bool sawBuffering = false, heard = false;

    for (int block = 0; block < 300 && ! sawBuffering; ++block)
    {
        const auto out = render (a.f.processor);
        heard = heard || out.getMagnitude (0, 512) > 0.0f;
        pumpFor (10);
        sawBuffering = getStatusLineText (editor) == juce::String::fromUTF8 ("Buffering\xe2\x80\xa6");
    }

    EXPECT_TRUE (heard);
    EXPECT_TRUE (sawBuffering) << "the status line says that playback waits for the network";

    // The window closes mid-stream: the preview plays to its end and its file lands complete.
    a.f.editor.reset();

    for (int block = 0; block < 1000 && a.f.processor.isPreviewPlaying(); ++block)
    {
        render (a.f.processor);
        juce::Thread::sleep (10);
    }

    EXPECT_FALSE (a.f.processor.isPreviewPlaying()) << "it played to its end";
    EXPECT_TRUE (a.f.processor.getPreviewStream()->getErrorMessage().isEmpty());

    juce::MemoryBlock cached, served;
    cacheFile.loadFileAsData (cached);
    stereoFile.loadFileAsData (served);
    EXPECT_EQ (cached, served);
    EXPECT_FALSE (cacheFile.getSiblingFile (cacheFile.getFileName() + ".part").exists());
}

TEST (RowActions, APreviewThatNoAudioPlaysRestsItsRowAndTheStatusLineSaysWhy)
{
    ManualClock clock;   // outlives the window that reads it
    ActionsFixture a;
    auto& editor = a.openWithResults();
    SessionTestAccess::setClock (getSession (editor), clock);

    a.clickPlay (0);
    ASSERT_TRUE (a.waitForState (0, SampleState::Playing));
    render (a.f.processor);

    // The host stops calling the audio callback: the row plays on for half a second, then rests.
    auto& session = getSession (editor);
    session.tick();
    clock.advance (490.0);
    session.tick();
    EXPECT_EQ (a.state (0), SampleState::Playing) << "490 ms without audio";
    EXPECT_TRUE (a.f.processor.isPreviewPlaying());

    clock.advance (20.0);
    session.tick();
    EXPECT_EQ (a.state (0), SampleState::Idle) << "510 ms without audio";
    EXPECT_EQ (getStatusLineText (editor), "No audio output: the host is not running the plug-in's audio.");
    EXPECT_EQ (getPlayingSampleId (editor), 0);
    EXPECT_FALSE (a.f.processor.isPreviewPlaying());
}

TEST (RowActions, TheEndOfAPreviewRestsTheRowWithinATick)
{
    ActionsFixture a;
    auto& editor = a.openWithResults();

    a.clickPlay (0);
    ASSERT_TRUE (a.waitForState (0, SampleState::Playing));

    // The preview decodes on a thread of its own, so the stand-in audio thread gives it time
    // (on a loaded machine it can fall behind blocks rendered back to back).
    for (int block = 0; block < 1000 && a.f.processor.isPreviewPlaying(); ++block)
    {
        render (a.f.processor);
        juce::Thread::sleep (1);
    }

    ASSERT_FALSE (a.f.processor.isPreviewPlaying());

    // No message has been handled since the end: the session's next tick rests the row.
    EXPECT_EQ (a.state (0), SampleState::Playing);
    getSession (editor).tick();
    EXPECT_EQ (a.state (0), SampleState::Idle);
    EXPECT_EQ (a.f.processor.getPreviewStream(), nullptr) << "the ended stream left the slot";
    EXPECT_EQ (getPlayingSampleId (editor), 0);
    EXPECT_EQ (a.row (0).state, SampleState::Idle);
    EXPECT_EQ (getStatusLineText (editor), "Ready") << "the status no longer says it plays";

    // A status shown since the preview started is left alone at its end.
    a.clickPlay (1);
    ASSERT_TRUE (a.waitForState (1, SampleState::Playing));
    a.clickSave (0);
    ASSERT_TRUE (a.waitForState (0, SampleState::Saved));
    a.f.processor.stopPreview();
    ASSERT_TRUE (pumpUntil ([&] { return getPlayingSampleId (editor) == 0; }, 2000));
    EXPECT_EQ (getStatusLineText (editor), "Saved to library.");
}

TEST (RowActions, SaveWritesTheFileAndTheIndexAndTheRowShowsItSaved)
{
    ActionsFixture a;
    auto& editor = a.openWithResults();

    a.clickSave (0);
    EXPECT_EQ (a.state (0), SampleState::Saving);
    EXPECT_FALSE (a.row (0).downloadArea.isEnabled());
    EXPECT_EQ (getStatusLineText (editor), "Saving MP3...");

    a.clickSave (0);   // the disabled button does nothing more
    ASSERT_TRUE (a.waitForState (0, SampleState::Saved));

    const auto file = a.libraryFileFor (0);
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.getParentDirectory(), getClient (editor).getStorage().getSamplesFolder());
    EXPECT_EQ (file.getSize(), monoFile.getSize());
    EXPECT_EQ (getSession (editor).getRows().getRowState (a.sample (0)).file, file);
    EXPECT_EQ (getSession (editor).getRows().getRowState (a.sample (0)).message, "Ready");
    EXPECT_EQ (getStatusLineText (editor), "Saved to library.");

    const auto index = getClient (editor).getStorage().loadLibrary();
    ASSERT_EQ (index.count (1), 1u);
    EXPECT_EQ (index.at (1).path, file.getFullPathName());

    EXPECT_TRUE (a.row (0).isSaved());
    EXPECT_FALSE (a.row (0).downloadArea.isEnabled());
    EXPECT_EQ (a.previewRequests(), 1u) << "one download";
}

TEST (RowActions, FailuresShowTheirMessageAndLeaveTheRowUsable)
{
    ActionsFixture a;
    auto& editor = a.openWithResults();

    // A preview the service does not have.
    a.setPreviewMissing (1, true);
    a.clickPlay (0);
    ASSERT_TRUE (a.waitForState (0, SampleState::Failed));
    const auto message = getSession (editor).getRows().getRowState (a.sample (0)).message;
    EXPECT_TRUE (message.isNotEmpty());
    EXPECT_EQ (getStatusLineText (editor), message);
    EXPECT_EQ (getPlayingSampleId (editor), 0);

    a.setPreviewMissing (1, false);
    a.clickPlay (0);
    EXPECT_TRUE (a.waitForState (0, SampleState::Playing)) << "pressing play again starts over";

    // A save whose file the service does not have.
    a.setPreviewMissing (3, true);
    a.clickSave (2);
    ASSERT_TRUE (a.waitForState (2, SampleState::Failed));
    EXPECT_EQ (getStatusLineText (editor), getSession (editor).getRows().getRowState (a.sample (2)).message);
    EXPECT_TRUE (getStatusLineText (editor).isNotEmpty());
    EXPECT_TRUE (a.row (2).downloadArea.isEnabled()) << "the save button is offered again";
    EXPECT_FALSE (a.libraryFileFor (2).exists());

    a.setPreviewMissing (3, false);
    a.clickSave (2);
    EXPECT_TRUE (a.waitForState (2, SampleState::Saved));
}

TEST (RowActions, ALaterPageReconcilesStatesWithTheDisk)
{
    ActionsFixture a (44100.0, true);
    auto& editor = a.openWithResults();

    // Saved, then its file goes; a failed sample whose file turns up; a playing sample whose file turns up.
    a.clickSave (0);
    ASSERT_TRUE (a.waitForState (0, SampleState::Saved));
    a.setPreviewMissing (3, true);
    a.clickSave (2);
    ASSERT_TRUE (a.waitForState (2, SampleState::Failed));
    a.clickPlay (1);
    ASSERT_TRUE (a.waitForState (1, SampleState::Playing));

    ASSERT_TRUE (a.libraryFileFor (0).deleteFile());
    ASSERT_TRUE (a.libraryFileFor (2).replaceWithText ("saved by another instance"));
    ASSERT_TRUE (a.libraryFileFor (1).replaceWithText ("saved by another instance"));

    // Scrolling near the end asks for page 2, which the service holds back until now.
    a.script->releaseSecondPage = true;
    ASSERT_TRUE (pumpUntil ([&] { return getResults (editor).size() == 5; }));

    EXPECT_EQ (a.state (0), SampleState::Idle);
    EXPECT_EQ (a.state (2), SampleState::Saved);
    EXPECT_EQ (a.state (1), SampleState::Playing) << "a page leaves a playing sample alone";
    EXPECT_EQ (getSession (editor).getRows().getRowState (a.sample (1)).file, a.libraryFileFor (1));
    EXPECT_TRUE (a.row (0).downloadArea.isEnabled());
    EXPECT_FALSE (a.row (2).downloadArea.isEnabled());
}

TEST (RowActions, DragOffersTheLibraryFileOrStartsASaveWhenItIsGone)
{
    ActionsFixture a;
    auto& editor = a.openWithResults();

    const juce::DragAndDropTarget::SourceDetails details ({}, nullptr, {});
    juce::StringArray files { "untouched" };
    bool canMove = true;
    EXPECT_FALSE (getResultsPanel (editor).shouldDropFilesWhenDraggedExternally (details, files, canMove)) << "no drag yet";
    EXPECT_EQ (files, juce::StringArray { "untouched" });

    // Not saved and not cached: the drag starts the save and asks for another drag.
    a.dragRow (0);
    EXPECT_EQ (a.state (0), SampleState::Saving);
    EXPECT_EQ (getStatusLineText (editor), juce::String::fromUTF8 ("Saving\xe2\x80\xa6 drag again when it is saved"));
    EXPECT_FALSE (getResultsPanel (editor).shouldDropFilesWhenDraggedExternally (details, files, canMove)) << "nothing was dragged";
    ASSERT_TRUE (a.waitForState (0, SampleState::Saved));
    a.dragRow (0);
    EXPECT_EQ (getStatusLineText (editor), "Dragging: kick 1");

    files.clear();
    EXPECT_TRUE (getResultsPanel (editor).shouldDropFilesWhenDraggedExternally (details, files, canMove));
    EXPECT_EQ (files, juce::StringArray { a.libraryFileFor (0).getFullPathName() });
    EXPECT_FALSE (canMove);

    // The file goes after the row's last refresh: the menu's drag starts a save instead.
    const auto requests = a.previewRequests();
    ASSERT_TRUE (a.libraryFileFor (0).deleteFile());
    a.row (0).handleMenuResult (5);
    EXPECT_EQ (a.state (0), SampleState::Saving);
    EXPECT_EQ (getStatusLineText (editor), juce::String::fromUTF8 ("Saving\xe2\x80\xa6 drag again when it is saved"));
    ASSERT_TRUE (a.waitForState (0, SampleState::Saved)) << (int) a.state (0) << " " << getStatusLineText (editor);
    EXPECT_EQ (a.previewRequests(), requests + 1);

    // Copy path and reveal do nothing for a sample without a file, and touch nothing.
    const auto status = getStatusLineText (editor);
    a.row (1).handleMenuResult (2);
    a.row (1).handleMenuResult (3);
    EXPECT_EQ (getStatusLineText (editor), status);
    EXPECT_EQ (a.state (1), SampleState::Idle);
}

TEST (RowActions, CopyPathAndCreditTextReachTheSystemClipboard)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs an X display (scripts/test.sh runs the tests under Xvfb)";

    ActionsFixture a;
    auto& editor = a.openWithResults();

    a.clickSave (0);
    ASSERT_TRUE (a.waitForState (0, SampleState::Saved));

    a.row (0).handleMenuResult (2);
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), a.libraryFileFor (0).getFullPathName());

    // The credit needs no file, and leaves the status line alone.
    const auto status = getStatusLineText (editor);
    a.row (1).handleMenuResult (4);
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(),
               "\"kick 2\" by maker on " + tavik::sorn::BuildSettings::getFreesoundDomain() + " (ID 2, license: Attribution): "
                   + tavik::sorn::BuildSettings::getFreesoundOrigin() + "/s/2/ - https://creativecommons.org/licenses/by/4.0/");
    EXPECT_EQ (getStatusLineText (editor), status);

    // No file, no copy.
    a.row (1).handleMenuResult (2);
    EXPECT_TRUE (juce::SystemClipboard::getTextFromClipboard().startsWith ("\"kick 2\""));
}

TEST (RowActions, SelectionAndKeys)
{
    // A right double click may open the row's menu, which takes the display's focus.
    const tavik::test::DisplayLock displayLock;
    ASSERT_TRUE (displayLock.isHeld());

    // Page 2 is held back, so that exactly three rows are listed while rows past the end are tried.
    ActionsFixture a (44100.0, true);
    auto& editor = a.openWithResults();
    getResultsPanel (editor).selectedRowsChanged (2);
    EXPECT_EQ (a.f.processor.getBrowserState().getSelectedResultId(), 3);
    getResultsPanel (editor).selectedRowsChanged (-1);
    getResultsPanel (editor).selectedRowsChanged (99);
    EXPECT_EQ (a.f.processor.getBrowserState().getSelectedResultId(), 3) << "no row keeps the stored selection";

    getResultsPanel (editor).returnKeyPressed (-1);
    getResultsPanel (editor).returnKeyPressed (3);
    EXPECT_EQ (a.previewRequests(), 0u) << "no row, nothing to play";
    EXPECT_EQ (getPlayingSampleId (editor), 0);

    getResultsPanel (editor).returnKeyPressed (0);
    ASSERT_TRUE (a.waitForState (0, SampleState::Playing));
    getResultsPanel (editor).returnKeyPressed (0);
    EXPECT_EQ (a.state (0), SampleState::Idle);
    EXPECT_EQ (getStatusLineText (editor), "Preview stopped.");

    // A popup-menu double click is ignored; a plain one plays.
    const auto now = juce::Time::getCurrentTime();
    auto& list = getResultsList (editor);
    const juce::MouseEvent rightDouble (juce::Desktop::getInstance().getMainMouseSource(), {}, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier),
                                        1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &list, &list, now, {}, now, 2, false);
    getResultsPanel (editor).listBoxItemDoubleClicked (1, rightDouble);
    EXPECT_EQ (a.state (1), SampleState::Idle);

    const juce::MouseEvent plainDouble (juce::Desktop::getInstance().getMainMouseSource(), {}, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                        1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &list, &list, now, {}, now, 2, false);
    getResultsPanel (editor).listBoxItemDoubleClicked (1, plainDouble);
    EXPECT_EQ (a.state (1), SampleState::Loading);
}

// The window is a view of the instance's session: closing it while a save runs and a preview
// loads stops neither. The save lands with its index entry, the preview asked for last starts
// once it has loaded and plays to its end, and the window opened again shows both.
TEST (RowActions, ClosingTheWindowWhileAPreviewLoadsAndASaveRunsLosesNothing)
{
    ActionsFixture a;
    a.openWithResults();

    // One preview plays, a second loads slowly, a save is under way.
    a.clickPlay (0);
    ASSERT_TRUE (a.waitForState (0, SampleState::Playing));
    a.setPreviewDelay (2, 1500);
    a.setPreviewDelay (1, 400);
    a.clickPlay (1);
    a.clickSave (0);
    const auto savedFile = a.libraryFileFor (0);
    ASSERT_TRUE (a.f.server.waitForRequests (5, 5000));
    const auto playing = a.f.processor.getPreviewStream();
    ASSERT_NE (playing, nullptr);

    a.f.processor.editorBeingDeleted (a.f.editor.get());
    a.f.editor.reset();

    // The save completes on disk, with its index entry.
    tavik::sorn::TavikSornStorage storage (a.f.root.get(), {});
    EXPECT_TRUE (pumpUntil ([&] { return savedFile.existsAsFile() && storage.loadLibrary().count (1) == 1; }));

    // The preview asked for last starts once it has loaded, in place of the one that played.
    ASSERT_TRUE (a.f.server.waitUntilIdle (10000));
    ASSERT_TRUE (pumpUntil ([&] { return a.f.processor.getPreviewStream() != playing && a.f.processor.isPreviewPlaying(); }))
        << "the preview that was loading never started";

    int blocks = 0;
    while (a.f.processor.isPreviewPlaying() && blocks < 1000)
    {
        render (a.f.processor);
        juce::Thread::sleep (1);   // time for the preview's decoder thread
        ++blocks;
    }

    EXPECT_FALSE (a.f.processor.isPreviewPlaying());
    EXPECT_GT (blocks, 10);

    // The window opened again shows the save done and the preview at rest.
    a.f.open();
    ASSERT_TRUE (pumpUntil ([&] { return a.state (1) == SampleState::Idle; }));
    EXPECT_EQ (a.state (0), SampleState::Saved);
}

//==============================================================================
// What is dragged or whose path is copied is listed in the "Credits" view and the processor's
// state; the view marks what needs attribution, copies and saves the credit lines, and removes.
TEST (RowActions, TheCreditsViewListsWhatWentIntoTheProject)
{
    ActionsFixture a;
    auto& editor = a.openWithResults();
    auto& credits = a.f.processor.getProjectCredits();

    a.clickSave (0);
    a.clickSave (1);
    ASSERT_TRUE (a.waitForState (0, SampleState::Saved));
    ASSERT_TRUE (a.waitForState (1, SampleState::Saved));
    EXPECT_TRUE (credits.isEmpty()) << "saving alone hands nothing to the project";

    a.dragRow (0);
    a.row (1).handleMenuResult (2);   // Copy File Path
    a.row (1).handleMenuResult (4);   // Copy Credit Text: not a file, not listed
    ASSERT_EQ (credits.getEntries().size(), 2u);

    ASSERT_EQ (getCreditsView (editor), nullptr);
    auto* button = dynamic_cast<juce::Button*> (getChildByRole (editor, "credits"));
    ASSERT_NE (button, nullptr);
    EXPECT_EQ (button->getButtonText(), "CREDITS");
    button->triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return getCreditsView (editor) != nullptr; }));
    auto* view = getCreditsView (editor);
    EXPECT_TRUE (view->isVisible());
    EXPECT_EQ (boundsOf (editor, *view), boundsOf (editor, "list"));

    ASSERT_EQ (getNumEntries (*view), 2);
    EXPECT_EQ (getEntry (*view, 0).name, "kick 1");
    EXPECT_FALSE (getEntry (*view, 0).requiresAttribution());   // CC0
    EXPECT_EQ (getEntry (*view, 1).name, "kick 2");
    EXPECT_TRUE (getEntry (*view, 1).requiresAttribution());    // Attribution

    // Saved as UTF-8, one credit line per line.
    TempFolder folder;
    const auto target = folder.get().getChildFile ("credits.txt");
    ASSERT_TRUE (target.replaceWithText ("old and longer text that must go entirely"));
    ASSERT_TRUE (view->saveTo (target).wasOk());
    const auto expected = tavik::sorn::makeCreditText (a.sample (0)) + "\n" + tavik::sorn::makeCreditText (a.sample (1)) + "\n";
    juce::MemoryBlock bytes;
    ASSERT_TRUE (target.loadFileAsData (bytes));
    EXPECT_EQ (bytes.toString(), expected);
    EXPECT_FALSE (view->saveTo (folder.get().getChildFile ("missing/credits.txt")).wasOk());

    if (hasDisplay())
    {
        view->copyAll();
        EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), expected);
    }

    // A click on an entry's remove button takes it out of the processor's list.
    const auto width = getList (*view).getVisibleRowWidth();
    auto* rowComponent = getList (*view).getViewport()->getViewedComponent()->getChildComponent (0);   // the first row
    ASSERT_NE (rowComponent, nullptr);
    const auto hit = view->getRemoveArea (width).getCentre().toFloat();
    const auto miss = juce::Point<float> (20.0f, 20.0f);

    for (const auto& at : { miss, hit })
    {
        rowComponent->mouseDown (a.event (*rowComponent, at, at));
        rowComponent->mouseUp (a.event (*rowComponent, at, at));
    }

    ASSERT_EQ (credits.getEntries().size(), 1u);
    EXPECT_EQ (credits.getEntries()[0].id, 2);
    EXPECT_EQ (getNumEntries (*view), 1);

    // A later drag shows in the open view at the next tick; Close takes the view away.
    a.dragRow (0);
    ASSERT_TRUE (pumpUntil ([&] { return getNumEntries (*view) == 2; }));
    EXPECT_EQ (getEntry (*view, 1).id, 1);

    juce::MemoryBlock state;
    a.f.processor.getStateInformation (state);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    ASSERT_NE (xml->getChildByName ("ProjectCredits"), nullptr);
    EXPECT_EQ (xml->getChildByName ("ProjectCredits")->getNumChildElements(), 2);

    dynamic_cast<juce::Button*> (view->getChildren().getLast())->triggerClick();
    EXPECT_TRUE (pumpUntil ([&] { return getCreditsView (editor) == nullptr; }));
}

//==============================================================================
// A click on a row's waveform plays the sound from there through the processor; on the playing
// row it seeks, and the playhead follows at the next tick.
TEST (RowActions, AClickOnTheWaveformPlaysFromThereAndSeeks)
{
    ActionsFixture a;
    a.openWithResults();

    const auto click = [&] (double fraction)
    {
        auto& r = a.row (0);
        const auto area = r.waveformArea;
        const juce::Point<float> at ((float) area.getX() + (float) (fraction * area.getWidth()), (float) area.getCentreY());
        r.mouseDown (a.event (r, at, at));
        r.mouseUp (a.event (r, at, at));
    };

    click (0.5);
    ASSERT_TRUE (a.waitForState (0, SampleState::Playing));
    auto stream = a.f.processor.getPreviewStream();
    ASSERT_NE (stream, nullptr);
    const auto length = (double) stream->getLengthInFrames();
    ASSERT_GT (length, 0.0);
    EXPECT_NEAR (stream->getPosition(), 0.5 * length, 0.01 * length);
    EXPECT_EQ (a.f.processor.getBrowserState().getSelectedResultId(), a.sample (0).id);

    click (0.25);
    EXPECT_EQ (a.f.processor.getPreviewStream(), stream) << "the playing preview moves; nothing is loaded again";
    EXPECT_NEAR (stream->getPosition(), 0.25 * length, 0.01 * length);

    // The playhead follows at the window's next tick (the host keeps calling the audio
    // callback, in empty blocks, so the preview neither moves nor counts as unheard).
    const auto& area = a.row (0).waveformArea;
    const auto expectedX = area.getX() + 0.25 * area.getWidth();
    pumpUntil ([&] { render (a.f.processor, 0); return std::abs (a.row (0).getPlayheadX() - expectedX) <= 2.0; });
    EXPECT_NEAR (a.row (0).getPlayheadX(), expectedX, 2.0);

    // Stopped: the playhead goes at the next tick.
    a.clickPlay (0);
    ASSERT_TRUE (pumpUntil ([&] { return a.row (0).getPlayheadX() < 0; }));
}

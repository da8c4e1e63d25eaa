// The built plug-ins treated the way busy hosts treat them: many instances, state thrown at them,
// the gain automated from another thread while rates and block sizes change, and the window
// opened and closed while the network and the audio are busy.

#include "DisplayLock.h"
#include "FakeOAuthService.h"
#include "Sanitizers.h"
#include "LoopbackServer.h"
#include "MessageLoop.h"
#include "PluginHosting.h"
#include "TortureHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

using namespace tavik::test;
using Response = LoopbackServer::Response;

namespace
{
    class HostTorture : public HostedPluginTest {};

    juce::String randomText (juce::Random& random, int maxLength)
    {
        juce::String text;
        const auto length = random.nextInt (maxLength + 1);

        for (int i = 0; i < length; ++i)
        {
            // Mostly ASCII, then Latin, CJK, emoji and the XML-special characters.
            const juce::juce_wchar pools[][2] = { { 0x20, 0x7e }, { 0xa0, 0x24f }, { 0x4e00, 0x9fff }, { 0x1f300, 0x1f64f }, { '<', '>' } };
            const auto& pool = pools[random.nextInt (5)];
            text += juce::String::charToString ((juce::juce_wchar) (pool[0] + random.nextInt ((int) (pool[1] - pool[0] + 1))));
        }

        return text;
    }

    /** The hosted plug-in's runtime folder (below the test's own home), emptied, with these
        credentials; the plug-in talks to the given origin. */
    juce::File freshRuntimeFolder (const LoopbackServer& server, const juce::String& credentialsJson)
    {
        setenv ("TAVIK_SORN_TEST_ORIGIN", server.getOrigin().toRawUTF8(), 1);
        const auto runtime = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                                 .getChildFile (TAVIK_TEST_VENDOR_FOLDER "/Tavik Sorn");
        runtime.deleteRecursively();
        runtime.getChildFile ("Auth").createDirectory();
        runtime.getChildFile ("Auth/credentials.json").replaceWithText (credentialsJson);
        return runtime;
    }

    /** A host's window on the desktop, at (100, 100), which shows an instance's editor. */
    struct HostWindow
    {
        HostWindow()
        {
            window.setBounds (100, 100, 440, 640);
            window.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
            window.setVisible (true);
        }

        ~HostWindow()   { close(); }

        bool open (juce::AudioPluginInstance& instance)
        {
            editor.reset (instance.createEditorIfNeeded());

            if (editor != nullptr)
                window.addAndMakeVisible (editor.get());

            return editor != nullptr;
        }

        void close()
        {
            if (editor != nullptr)
                window.removeChildComponent (editor.get());

            editor.reset();
        }

        juce::Component window;
        std::unique_ptr<juce::AudioProcessorEditor> editor;
    };

    /** Clicks at the screen point (xdotool) until landed() says the click asked for something,
        five times at most: a click made before the row was drawn (a slow sanitizer build) asks
        for nothing. False when xdotool is missing. */
    bool clickUntil (int x, int y, const std::function<bool()>& landed)
    {
        for (int attempt = 0; attempt < 5 && ! landed(); ++attempt)
        {
            juce::ChildProcess click;

            if (! click.start (juce::StringArray { "xdotool", "mousemove", juce::String (x), juce::String (y), "click", "1" }))
                return false;

            click.waitForProcessToFinish (5000);
            pumpUntil (landed, 3000);
        }

        return true;
    }
} // namespace

//==============================================================================
TEST_P (HostTorture, FiftyInstancesComeAndGoAndEightRunAtOnce)
{
    for (int i = 0; i < 50; ++i)
    {
        auto instance = load();
        ASSERT_NE (instance, nullptr) << "instance " << i;
        instance->prepareToPlay (48000.0, 256);
        juce::AudioBuffer<float> buffer (2, 256);
        ASSERT_TRUE (processFinite (*instance, buffer, 256));
        instance->releaseResources();
    }

    // Eight at once, each on an audio thread of its own, while their gains move.
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;

    for (int i = 0; i < 8; ++i)
    {
        instances.push_back (load());
        ASSERT_NE (instances.back(), nullptr);
        instances.back()->prepareToPlay (44100.0, 512);
    }

    std::vector<std::unique_ptr<GainAutomation>> automation;

    for (auto& instance : instances)
        automation.push_back (std::make_unique<GainAutomation> (*findGain (*instance)));

    std::atomic<int> failures { 0 }, threadsDone { 0 };
    std::vector<std::thread> audioThreads;

    auto processAll = [&failures, &threadsDone] (std::vector<juce::AudioPluginInstance*> group)
    {
        juce::AudioBuffer<float> buffer (2, 512);

        for (int block = 0; block < 300; ++block)
            for (auto* p : group)
                if (! processFinite (*p, buffer, 512))
                    ++failures;

        ++threadsDone;
    };

    // JUCE's LV2 host shares one worker between all its instances and must not run them from
    // several threads at once (its own race, seen by the thread sanitizer): one audio thread
    // runs them all, as in a host with one audio thread.
    if (juce::String (GetParam().name) == "LV2")
    {
        std::vector<juce::AudioPluginInstance*> all;

        for (auto& instance : instances)
            all.push_back (instance.get());

        audioThreads.emplace_back (processAll, all);
    }
    else
    {
        for (auto& instance : instances)
            audioThreads.emplace_back (processAll, std::vector<juce::AudioPluginInstance*> { instance.get() });
    }

    // The message thread goes on meanwhile, as in a host, until every audio thread is done.
    EXPECT_TRUE (pumpUntil ([&] { return threadsDone.load() == (int) audioThreads.size(); }, 120000));

    for (auto& t : audioThreads)
        t.join();

    automation.clear();
    EXPECT_EQ (failures.load(), 0);

    for (auto& instance : instances)
        instance->releaseResources();
}

TEST_P (HostTorture, RandomBrowserStatesSurviveSavingAndRestoring)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    juce::Random random (2026);

    const char* sorts[] = { "score", "downloads_desc", "duration_asc", "duration_desc", "created_desc", "", "SCORE ", "bogus", "<&>\"'" };

    for (int round = 0; round < 20; ++round)
    {
        const auto query = randomText (random, round % 5 == 0 ? 2000 : 60);
        const juce::String sort (sorts[random.nextInt (juce::numElementsInArray (sorts))]);
        const juce::String id = random.nextBool() ? juce::String (random.nextInt()) : juce::String ("99999999999999999999999");

        juce::NamedValueSet attributes;
        attributes.set ("query", query);
        attributes.set ("sort", sort);
        attributes.set ("selectedResultId", id);
        const auto state = stateWithBrowserAttributes (*instance, attributes);
        ASSERT_FALSE (state.isEmpty());

        instance->setStateInformation (state.getData(), (int) state.getSize());
        runSomeBlocks (*instance);

        // What is saved next carries the same browser state, into a fresh instance too.
        juce::MemoryBlock saved;
        instance->getStateInformation (saved);

        auto fresh = load();
        ASSERT_NE (fresh, nullptr);
        fresh->setStateInformation (saved.getData(), (int) saved.getSize());

        juce::MemoryBlock restored;
        fresh->getStateInformation (restored);
        std::unique_ptr<juce::XmlElement> xml;
        ASSERT_TRUE (editEmbeddedState (restored, {}, &xml));

        auto* browser = xml->getChildByName ("BrowserState");
        ASSERT_NE (browser, nullptr);
        EXPECT_EQ (browser->getStringAttribute ("query"), query) << "round " << round;
        EXPECT_EQ (browser->getStringAttribute ("sort"), sort) << "round " << round;
    }

    // Garbage where the state should be changes nothing and breaks nothing.
    juce::MemoryBlock before;
    instance->getStateInformation (before);

    for (int round = 0; round < 50; ++round)
    {
        juce::MemoryBlock junk ((size_t) random.nextInt (4096));
        random.fillBitsRandomly (junk.getData(), junk.getSize());
        instance->setStateInformation (junk.getData(), (int) junk.getSize());
    }

    runSomeBlocks (*instance);
}

TEST_P (HostTorture, EveryRateAndChangingBlockSizesWhileTheGainMoves)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    const GainAutomation automation (*findGain (*instance));
    juce::Random random (48000);
    juce::AudioBuffer<float> buffer (2, 8192);

    for (const double rate : { 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        instance->setRateAndBufferSizeDetails (rate, 8192);
        instance->prepareToPlay (rate, 8192);

        for (int block = 0; block < 60; ++block)
        {
            const auto size = block % 10 == 0 ? 1 : 1 + random.nextInt (8192);
            float magnitude = 0.0f;
            ASSERT_TRUE (processFinite (*instance, buffer, size, &magnitude)) << rate << " Hz, " << size << " samples";
            EXPECT_EQ (magnitude, 0.0f) << "nothing plays, so nothing is heard";
        }

        instance->releaseResources();
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, HostTorture, hostedFormats(), hostedFormatName);

//==============================================================================
TEST (HostTorture, TheWindowOpensAndClosesTwentyTimesWhilePlayingAndAsksNothingAgain)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs an X display (scripts/test.sh runs the tests under Xvfb)";

    const juce::File dataFolder (TAVIK_TEST_DATA_DIR);
    std::atomic<int> searches { 0 };

    // The first search answers at once; a later one, which no reopened window should send, would
    // still be on its way when the window closes.
    LoopbackServer server ([&searches, dataFolder] (const LoopbackServer::Request& r)
    {
        if (r.path.startsWith ("/previews/"))
            return Response::file (dataFolder.getChildFile ("long-mono-22050.mp3"));

        const auto origin = "http://" + r.getHeader ("Host");
        auto answer = Response::text (200, "{\"count\": 1, \"next\": null, \"results\": [{\"id\": 5, \"name\": \"long tone\", "
                                           "\"username\": \"maker\", \"license\": \"http://creativecommons.org/publicdomain/zero/1.0/\", "
                                           "\"duration\": 10.0, \"previews\": {\"preview-hq-mp3\": \"" + origin + "/previews/5.mp3\"}}]}");
        answer.delayMs = searches++ == 0 ? 0 : 1500;
        return answer;
    });

    // The plug-in reads its key from the runtime folder below the (test's own) home folder.
    setenv ("TAVIK_SORN_TEST_ORIGIN", server.getOrigin().toRawUTF8(), 1);
    const auto credentials = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                                 .getChildFile (TAVIK_TEST_VENDOR_FOLDER "/Tavik Sorn/Auth/credentials.json");
    ASSERT_TRUE (credentials.getParentDirectory().createDirectory());
    ASSERT_TRUE (credentials.replaceWithText ("{\"api_key\": \"testkey\"}"));

    juce::String error;
    auto instance = loadVst3 (error);
    ASSERT_NE (instance, nullptr) << error;

    // A restored query searches as soon as the window opens.
    juce::MemoryBlock state;
    instance->getStateInformation (state);
    ASSERT_TRUE (editEmbeddedState (state, [] (juce::XmlElement& xml) { xml.getChildByName ("BrowserState")->setAttribute ("query", "tone"); }, nullptr));
    instance->setStateInformation (state.getData(), (int) state.getSize());

    // The host's audio thread, paced at half the real rate. While the windows come and go it
    // plays only the blocks each window's turn allows, so that the ten-second preview outlasts
    // the twenty windows however slowly they open (a sanitizer build on a busy machine).
    instance->prepareToPlay (44100.0, 256);
    std::atomic<bool> stopAudio { false };
    std::atomic<int> blocksAllowed { std::numeric_limits<int>::max() };
    std::atomic<float> loudest { 0.0f };
    std::atomic<int> badBlocks { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        const std::chrono::microseconds blockTime (2 * 256 * 1000000 / 44100);
        auto nextBlock = std::chrono::steady_clock::now();

        while (! stopAudio.load())
        {
            if (blocksAllowed.load() <= 0)
            {
                nextBlock += blockTime;
                std::this_thread::sleep_until (nextBlock);
                continue;
            }

            --blocksAllowed;
            float magnitude = 0.0f;

            if (! processFinite (*instance, buffer, 256, &magnitude))
                ++badBlocks;

            if (magnitude > loudest.load())
                loudest = magnitude;

            nextBlock += blockTime;
            std::this_thread::sleep_until (nextBlock);
        }
    });

    juce::Component window;
    window.setBounds (100, 100, 440, 640);
    window.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
    window.setVisible (true);

    auto openEditor = [&]
    {
        auto* editor = instance->createEditorIfNeeded();
        window.addAndMakeVisible (editor);
        editor->setTopLeftPosition (0, 0);
        return editor;
    };

    auto closeEditor = [&] (juce::AudioProcessorEditor* editor)
    {
        window.removeChildComponent (editor);
        delete editor;
    };

    // Open, let the first search answer, and click the first row's play square.
    auto* editor = openEditor();
    pumpFor (1500);
    ASSERT_GE (searches.load(), 1);

    // Another test's window may have opened over this one since.
    window.toFront (true);
    pumpFor (200);

    juce::ChildProcess click;
    ASSERT_TRUE (click.start (juce::StringArray { "xdotool", "mousemove", "158", "294", "click", "1" })) << "xdotool is not installed";
    click.waitForProcessToFinish (5000);

    ASSERT_TRUE (pumpUntil ([&] { return loudest.load() > 0.01f; }, 10000)) << "the preview never sounded";
    closeEditor (editor);

    // Twenty times: open and close. The window is a view of the instance's session: it shows the
    // list the session kept and asks the service nothing. The preview plays on, about 0.1 s of
    // it a turn.
    blocksAllowed = 0;

    for (int i = 0; i < 20; ++i)
    {
        blocksAllowed += 20;
        editor = openEditor();
        pumpFor (150);
        closeEditor (editor);
        pumpFor (50);
    }

    loudest = 0.0f;
    blocksAllowed = std::numeric_limits<int>::max();
    EXPECT_TRUE (pumpUntil ([&] { return loudest.load() > 0.01f; })) << "the preview still plays after the window came and went";
    EXPECT_EQ (searches.load(), 1) << "a reopened window searched again";

    stopAudio = true;
    audio.join();
    EXPECT_EQ (badBlocks.load(), 0);

    instance->releaseResources();
    instance.reset();
    unsetenv ("TAVIK_SORN_TEST_ORIGIN");
}

//==============================================================================
// The host restores a state while the window is open (a project reload, an undone preset); then
// the user makes one edit in the window. The window searches with the restored state at once,
// and the state the host reads back holds the restored values, changed only by that edit: the
// window keeps no copy of its own to write back.
TEST_P (HostTorture, AStateRestoredWhileTheWindowIsOpenIsWhatTheNextEditStartsFrom)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs an X display (scripts/test.sh runs the tests under Xvfb)";

   #if TAVIK_ADDRESS_SANITIZER || TAVIK_THREAD_SANITIZER
    // The instrumented LV2 window, embedded by the host, is not always where the pointer clicks
    // by the time it clicks; the plain build runs this case for both formats.
    if (juce::String (GetParam().name) == "LV2")
        GTEST_SKIP() << "the LV2 window's click runs in the plain build";
   #endif

    juce::CriticalSection lock;
    juce::StringArray searched;   // "query sort" of each search, in order

    LoopbackServer server ([&] (const LoopbackServer::Request& r)
    {
        {
            const juce::ScopedLock sl (lock);
            searched.add (r.getQueryValue ("query") + " " + r.getQueryValue ("sort"));
        }

        return Response::text (200, "{\"count\": 1, \"next\": null, \"results\": [{\"id\": 5, \"name\": \"tone\", \"username\": \"maker\", "
                                    "\"license\": \"http://creativecommons.org/publicdomain/zero/1.0/\"}]}");
    });

    const auto lastSearch = [&] { const juce::ScopedLock sl (lock); return searched.isEmpty() ? juce::String() : searched[searched.size() - 1]; };

    setenv ("TAVIK_SORN_TEST_ORIGIN", server.getOrigin().toRawUTF8(), 1);
    const auto credentials = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                                 .getChildFile (TAVIK_TEST_VENDOR_FOLDER "/Tavik Sorn/Auth/credentials.json");
    ASSERT_TRUE (credentials.getParentDirectory().createDirectory());
    ASSERT_TRUE (credentials.replaceWithText ("{\"api_key\": \"testkey\"}"));

    auto instance = load();
    ASSERT_NE (instance, nullptr);

    const auto withBrowserState = [&] (const juce::String& query, const juce::String& sort, bool autoPlay)
    {
        juce::NamedValueSet attributes;
        attributes.set ("query", query);
        attributes.set ("sort", sort);
        attributes.set ("autoPlay", autoPlay ? 1 : 0);
        return stateWithBrowserAttributes (*instance, attributes);
    };

    const auto opened = withBrowserState ("drums", "score", true);
    instance->setStateInformation (opened.getData(), (int) opened.getSize());

    // Each format's window has a place of its own on the screen, clear of the other tests' windows;
    // the pointer is the display's own, so the formats' tests click one at a time.
    const DisplayLock displayLock;
    ASSERT_TRUE (displayLock.isHeld());
    const auto left = juce::String (GetParam().name) == "VST3" ? 500 : 840;
    juce::Component window;
    window.setBounds (left, 100, 440, 640);
    window.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
    window.setVisible (true);

    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    window.addAndMakeVisible (editor.get());
    editor->setTopLeftPosition (0, 0);
    ASSERT_TRUE (pumpUntil ([&] { return lastSearch() == "drums score"; }, 5000)) << lastSearch();

    // The host restores another state: the window searches with it at once.
    const auto restored = withBrowserState ("rain", "duration_desc", false);
    instance->setStateInformation (restored.getData(), (int) restored.getSize());
    ASSERT_TRUE (pumpUntil ([&] { return lastSearch() == "rain duration_desc"; }, 5000)) << lastSearch();
    pumpFor (300);

    // One edit, a click on the AUTO-PLAY switch: the window shows it off, as restored, so the
    // click turns it on.
    // Another test's window may have opened over this one since; a slow (instrumented) plug-in
    // window may still be settling.
    window.toFront (true);
    pumpFor (1000);

    const auto readBrowserState = [&]
    {
        juce::MemoryBlock after;
        instance->getStateInformation (after);
        std::unique_ptr<juce::XmlElement> found;
        return editEmbeddedState (after, nullptr, &found) && found != nullptr && found->getChildByName ("BrowserState") != nullptr
                   ? std::make_unique<juce::XmlElement> (*found->getChildByName ("BrowserState"))
                   : nullptr;
    };

    // The click reaches the plug-in's window through its own event loop: wait for the state to
    // move off what was restored (a window showing the older state would leave it at 0). On a
    // loaded display a click can be lost before the window takes it; it is sent again only
    // while nothing has changed, so it never toggles the switch twice.
    const auto moved = [&] { auto b = readBrowserState(); return b != nullptr && b->getIntAttribute ("autoPlay", -1) != 0; };

    for (int attempt = 0; attempt < 3 && ! moved(); ++attempt)
    {
        window.toFront (true);
        pumpFor (200);
        juce::ChildProcess click;
        ASSERT_TRUE (click.start (juce::StringArray { "xdotool", "mousemove", juce::String (left + 208), "133", "click", "1" })) << "xdotool is not installed";
        ASSERT_TRUE (pumpUntil ([&] { return ! click.isRunning(); }, 5000));
        pumpUntil (moved, 4000);
    }

    pumpFor (300);

    const auto browser = readBrowserState();
    ASSERT_NE (browser, nullptr);
    EXPECT_EQ (browser->getStringAttribute ("query"), "rain");
    EXPECT_EQ (browser->getStringAttribute ("sort"), "duration_desc");
    EXPECT_EQ (browser->getIntAttribute ("autoPlay", -1), 1) << "the switch showed the state from before the restore";
    EXPECT_EQ (lastSearch(), "rain duration_desc") << "nothing of the earlier state was searched again";

    window.removeChildComponent (editor.get());
    editor.reset();
    instance.reset();
    unsetenv ("TAVIK_SORN_TEST_ORIGIN");
}

//==============================================================================
// Sixteen instances in one process, as a project holds them: their threads do not grow with
// their number, whether their windows never opened or each opened once and closed; and opening
// and closing each one's window again asks the service nothing, since each instance kept its list.
TEST_P (HostTorture, SixteenInstancesCostNoThreadEachAndTheirWindowsAskNothingAgain)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs an X display (scripts/test.sh runs the tests under Xvfb)";

    std::atomic<int> requests { 0 };
    LoopbackServer server ([&requests] (const LoopbackServer::Request&)
    {
        ++requests;
        return Response::text (200, "{\"count\": 1, \"next\": null, \"results\": [{\"id\": 5, \"name\": \"tone\", \"username\": \"maker\", "
                                    "\"license\": \"http://creativecommons.org/publicdomain/zero/1.0/\"}]}");
    });

    setenv ("TAVIK_SORN_TEST_ORIGIN", server.getOrigin().toRawUTF8(), 1);
    const auto credentials = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                                 .getChildFile (TAVIK_TEST_VENDOR_FOLDER "/Tavik Sorn/Auth/credentials.json");
    ASSERT_TRUE (credentials.getParentDirectory().createDirectory());
    ASSERT_TRUE (credentials.replaceWithText ("{\"api_key\": \"testkey\"}"));

    const auto countThreads = [] { return (int) juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false).size(); };

    // Idle pool threads end two seconds after their last job.
    const auto settledThreads = [&] { pumpFor (2600); return countThreads(); };

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    instances.push_back (load());
    ASSERT_NE (instances.front(), nullptr);
    const auto withOne = settledThreads();

    for (int i = 1; i < 16; ++i)
    {
        instances.push_back (load());
        ASSERT_NE (instances.back(), nullptr);
    }

    EXPECT_EQ (settledThreads(), withOne) << "sixteen instances with their windows closed";

    juce::Component window;
    window.setBounds (juce::String (GetParam().name) == "VST3" ? 500 : 840, 100, 440, 640);
    window.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
    window.setVisible (true);

    const auto openAndClose = [&] (juce::AudioPluginInstance& instance, const std::function<bool()>& waitFor)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        window.addAndMakeVisible (editor.get());
        EXPECT_TRUE (pumpUntil (waitFor, 5000));
        window.removeChildComponent (editor.get());
        editor.reset();
    };

    // Each with a query of its own, its window opened once: it searches once.
    for (size_t i = 0; i < instances.size(); ++i)
    {
        juce::NamedValueSet attributes;
        attributes.set ("query", "tone " + juce::String ((int) i));
        const auto state = stateWithBrowserAttributes (*instances[i], attributes);
        instances[i]->setStateInformation (state.getData(), (int) state.getSize());

        openAndClose (*instances[i], [&requests, i] { return requests.load() == (int) i + 1; });
    }

    EXPECT_EQ (requests.load(), 16);
    EXPECT_EQ (settledThreads(), withOne) << "sixteen instances whose windows opened once each";

    // Again, each window in turn: nothing is asked.
    for (auto& instance : instances)
        openAndClose (*instance, [] { pumpFor (100); return true; });

    pumpFor (300);
    EXPECT_EQ (requests.load(), 16) << "a window opened again searched";

    instances.clear();
    unsetenv ("TAVIK_SORN_TEST_ORIGIN");
}

//==============================================================================
// The window is a view of the instance's work: the host closes it while an original file
// downloads slowly, and the download goes on to its end. The file and its index entry are there,
// with nothing partial left, and the window opened again asks the service nothing.
TEST_P (HostTorture, AnOriginalDownloadOutlivesTheWindowThatStartedIt)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs an X display (scripts/test.sh runs the tests under Xvfb)";

    const DisplayLock displayLock;
    ASSERT_TRUE (displayLock.isHeld());

    // Signed in, with a token the service takes. The original comes at 100 kB/s: three seconds.
    constexpr juce::int64 size = 300000;
    FakeService fake;
    fake.validAccess = "acc1";
    fake.others = [] (const FakeRequest&) { return originalsSearchAnswer (1, size, "wav"); };
    fake.files = [] (const FakeRequest& r)
    {
        auto slow = fileAnswer (r, size);
        slow.bytesPerSecond = 100000.0;
        return slow;
    };

    std::atomic<int> searches { 0 }, downloads { 0 }, fileRequests { 0 };
    LoopbackServer server ([&] (const LoopbackServer::Request& r)
    {
        searches += r.path.startsWith ("/apiv2/search/") ? 1 : 0;
        downloads += r.path.endsWith ("/download/") ? 1 : 0;
        fileRequests += r.path.startsWith ("/files/") ? 1 : 0;
        return fake.answer (r);
    });

    const auto runtime = freshRuntimeFolder (server, "{\"api_key\": \"testkey\", \"client_id\": \"cid\"}");
    ASSERT_TRUE (runtime.getChildFile ("Auth/oauth-tokens.json")
                     .replaceWithText ("{\"access_token\": \"acc1\", \"expires_at\": " + juce::String (juce::Time::currentTimeMillis() / 1000 + 86000)
                                       + ", \"refresh_token\": \"ref1\"}"));

    auto instance = load();
    ASSERT_NE (instance, nullptr);

    juce::NamedValueSet attributes;
    attributes.set ("query", "rain");
    attributes.set ("keepOriginals", true);
    const auto state = stateWithBrowserAttributes (*instance, attributes);
    instance->setStateInformation (state.getData(), (int) state.getSize());

    HostWindow host;
    ASSERT_TRUE (host.open (*instance));
    ASSERT_TRUE (pumpUntil ([&] { return searches.load() == 1; }));
    pumpFor (1000);   // the rows and the account's name have come
    host.window.toFront (true);
    pumpFor (200);

    // The first row's save button, at the right of the row.
    ASSERT_TRUE (clickUntil (484, 294, [&] { return downloads.load() > 0; })) << "xdotool is not installed";
    ASSERT_TRUE (pumpUntil ([&] { return fileRequests.load() == 1; })) << "the save never asked for the original";

    // The host closes the window while the original is on its way.
    host.close();

    const auto samples = runtime.getChildFile ("Samples");
    const auto library = runtime.getChildFile ("Index/library.json");
    const auto saved = [&]
    {
        const auto files = samples.findChildFiles (juce::File::findFiles, true, "*.wav");
        return files.size() == 1 && files[0].getSize() == size && library.loadFileAsString().contains ("\"original\"");
    };

    EXPECT_TRUE (pumpUntil (saved, 20000)) << "the original did not land once the window had closed: "
                                           << samples.findChildFiles (juce::File::findFiles, true).size() << " files, index "
                                           << library.loadFileAsString();
    EXPECT_TRUE (samples.findChildFiles (juce::File::findFiles, true, "*.part").isEmpty());
    EXPECT_EQ (fileRequests.load(), 1) << "the download started over";

    // Opened again, the window shows the session as it was: nothing is searched again.
    ASSERT_TRUE (host.open (*instance));
    pumpFor (500);
    host.close();
    EXPECT_EQ (searches.load(), 1);

    instance.reset();
    unsetenv ("TAVIK_SORN_TEST_ORIGIN");
}

//==============================================================================
// The host removes an instance whose preview is still coming, from a service that has stopped
// sending: the instance goes, its download is called off and no partial file stays in the
// preview cache. How long the removal takes is printed here and measured in the benchmarks.
TEST_P (HostTorture, RemovingAnInstanceWhileItsPreviewHangsLeavesNoPartialFile)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs an X display (scripts/test.sh runs the tests under Xvfb)";

    const DisplayLock displayLock;
    ASSERT_TRUE (displayLock.isHeld());

    const juce::File dataFolder (TAVIK_TEST_DATA_DIR);
    std::atomic<int> searches { 0 }, previews { 0 };

    // The preview's first bytes come, then nothing more: 2 kB a second of a file ten times larger.
    LoopbackServer server ([&] (const LoopbackServer::Request& r)
    {
        if (r.path.startsWith ("/previews/"))
        {
            ++previews;
            auto hanging = Response::file (dataFolder.getChildFile ("long-mono-22050.mp3"));
            hanging.bytesPerSecond = 2000.0;
            return hanging;
        }

        ++searches;
        const auto origin = "http://" + r.getHeader ("Host");
        return Response::text (200, "{\"count\": 1, \"next\": null, \"results\": [{\"id\": 5, \"name\": \"long tone\", "
                                    "\"username\": \"maker\", \"license\": \"http://creativecommons.org/publicdomain/zero/1.0/\", "
                                    "\"duration\": 10.0, \"previews\": {\"preview-hq-mp3\": \"" + origin + "/previews/5.mp3\"}}]}");
    });

    const auto runtime = freshRuntimeFolder (server, "{\"api_key\": \"testkey\"}");
    auto instance = load();
    ASSERT_NE (instance, nullptr);

    juce::NamedValueSet attributes;
    attributes.set ("query", "tone");
    const auto state = stateWithBrowserAttributes (*instance, attributes);
    instance->setStateInformation (state.getData(), (int) state.getSize());

    HostWindow host;
    ASSERT_TRUE (host.open (*instance));
    ASSERT_TRUE (pumpUntil ([&] { return searches.load() == 1; }));
    pumpFor (500);
    host.window.toFront (true);
    pumpFor (200);

    // The first row's play square.
    ASSERT_TRUE (clickUntil (158, 294, [&] { return previews.load() > 0; })) << "xdotool is not installed";

    const auto cache = runtime.getChildFile ("PreviewCache");
    const auto partialFiles = [&] { return cache.findChildFiles (juce::File::findFiles, false, "*.part").size(); };
    ASSERT_TRUE (pumpUntil ([&] { return partialFiles() == 1; })) << "the preview never started to download";

    // The host closes the window, then removes the instance.
    host.close();

    const auto started = juce::Time::getMillisecondCounterHiRes();
    instance.reset();
    std::printf ("%s: the instance went in %.1f ms while its preview hung\n", GetParam().name, juce::Time::getMillisecondCounterHiRes() - started);

    pumpFor (200);
    EXPECT_EQ (partialFiles(), 0) << "the partial preview stayed in the cache";
    EXPECT_TRUE (server.waitUntilIdle (5000)) << "the called-off download kept its connection";
    EXPECT_EQ (previews.load(), 1);

    unsetenv ("TAVIK_SORN_TEST_ORIGIN");
}

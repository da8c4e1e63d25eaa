// Loads the built VST3 and LV2 through JUCE's own plug-in hosting, as a DAW would.

#include "MessageLoop.h"
#include "PluginHosting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

using namespace tavik::test;

namespace
{
    class PluginHost : public HostedPluginTest {};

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

    // JUCE's LV2 host reads no version; the LV2's own is checked in its metadata below.
    if (juce::String (GetParam().name) == "VST3")
    {
        EXPECT_EQ (instance->getPluginDescription().version, TAVIK_TEST_PROJECT_VERSION) << "the version a host lists is the project's";
    }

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

TEST_P (PluginHost, HostsListOneNamedProgramAndNoParameterButTheGain)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);

    // Validators and preset lists refuse a program without a name. An LV2 host lists the
    // program as a preset; JUCE's VST3 host lists programs only when there are several.
    if (juce::String (GetParam().name) == "LV2")
    {
        ASSERT_EQ (instance->getNumPrograms(), 1);
    }

    for (int i = 0; i < instance->getNumPrograms(); ++i)
        EXPECT_EQ (instance->getProgramName (i), "Default");

    // MIDI is ignored, so no parameter stands in for a MIDI controller: the gain, and at most
    // the bypass switch the host's wrapper adds.
    juce::StringArray names;

    for (auto* parameter : instance->getParameters())
        names.add (parameter->getName (100));

    EXPECT_TRUE (names.contains ("Preview Gain")) << names.joinIntoString (", ");
    EXPECT_LE (names.size(), 2) << names.size() << " parameters, starting " << names.joinIntoString (", ").substring (0, 200);

    if (names.size() == 2)
    {
        EXPECT_TRUE (names.contains ("Bypass")) << names.joinIntoString (", ");
    }
}

/** Records every value a host-side parameter is told about. */
struct ValueRecorder final : juce::AudioProcessorParameter::Listener
{
    explicit ValueRecorder (juce::AudioProcessorParameter& p) : parameter (p)   { parameter.addListener (this); }
    ~ValueRecorder() override                                                   { parameter.removeListener (this); }

    void parameterValueChanged (int, float value) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        values.push_back (value);
    }

    void parameterGestureChanged (int, bool) override {}

    std::vector<float> take()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return std::exchange (values, {});
    }

    juce::AudioProcessorParameter& parameter;
    std::mutex mutex;
    std::vector<float> values;
};

TEST (PluginHost, AnLv2HostLearnsTheGainFromThePlugin)
{
    // An LV2 host knows a parameter's value only from the plug-in's messages: it must hear the
    // value when the plug-in starts, and after a restore even when the value did not change.
    juce::String error;
    auto instance = loadLv2 (error);
    ASSERT_NE (instance, nullptr) << error;

    auto* gain = findGain (*instance);
    ASSERT_NE (gain, nullptr);
    ValueRecorder recorder (*gain);

    runSomeBlocks (*instance);
    auto heard = recorder.take();
    ASSERT_FALSE (heard.empty()) << "the plug-in never told the host its gain";
    EXPECT_NEAR (heard.back(), 0.85f, 1.0e-6f);

    juce::MemoryBlock state;
    instance->getStateInformation (state);
    instance->setStateInformation (state.getData(), (int) state.getSize());
    runSomeBlocks (*instance);
    heard = recorder.take();
    ASSERT_FALSE (heard.empty()) << "the plug-in did not tell the host its restored gain";
    EXPECT_NEAR (heard.back(), 0.85f, 1.0e-6f);

    // A state from another instance, with another gain.
    auto other = loadLv2 (error);
    ASSERT_NE (other, nullptr) << error;
    findGain (*other)->setValueNotifyingHost (0.5f);
    runSomeBlocks (*other);
    juce::MemoryBlock otherState;
    other->getStateInformation (otherState);

    instance->setStateInformation (otherState.getData(), (int) otherState.getSize());
    runSomeBlocks (*instance);
    heard = recorder.take();
    ASSERT_FALSE (heard.empty());
    EXPECT_NEAR (heard.back(), 0.5f, 1.0e-6f);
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

        // The sounds this instance handed to the project, as the plug-in saves them.
        auto* credits = xml.createNewChildElement ("ProjectCredits");
        auto* first = credits->createNewChildElement ("Credit");
        first->setAttribute ("id", 406);
        first->setAttribute ("name", juce::CharPointer_UTF8 ("Caf\xc3\xa9 \"noise\" & <hum>"));
        first->setAttribute ("user", "field-rec");
        first->setAttribute ("license", "Attribution");
        first->setAttribute ("url", "https://freesound.org/people/field-rec/sounds/406/");
        auto* second = credits->createNewChildElement ("Credit");
        second->setAttribute ("id", 7);
        second->setAttribute ("name", "Kick");
        second->setAttribute ("user", "maker");
        second->setAttribute ("license", "Creative Commons 0");
        second->setAttribute ("url", "https://freesound.org/people/maker/sounds/7/");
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

    // The credits survive the project's save and reopening, in their order.
    auto* credits = xml->getChildByName ("ProjectCredits");
    ASSERT_NE (credits, nullptr);
    ASSERT_EQ (credits->getNumChildElements(), 2);
    const auto* first = credits->getChildElement (0);
    EXPECT_EQ (first->getIntAttribute ("id"), 406);
    EXPECT_EQ (first->getStringAttribute ("name"), juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9 \"noise\" & <hum>")));
    EXPECT_EQ (first->getStringAttribute ("user"), "field-rec");
    EXPECT_EQ (first->getStringAttribute ("license"), "Attribution");
    EXPECT_EQ (first->getStringAttribute ("url"), "https://freesound.org/people/field-rec/sounds/406/");
    EXPECT_EQ (credits->getChildElement (1)->getIntAttribute ("id"), 7);
    EXPECT_EQ (xml->getNumChildElements(), 3);   // the gain, one BrowserState and the credits

    // A state saved before credits were kept restores without any.
    ASSERT_TRUE (editEmbeddedState (restored, [] (juce::XmlElement& older)
    {
        older.deleteAllChildElementsWithTagName ("ProjectCredits");
    }, nullptr));
    fresh->setStateInformation (restored.getData(), (int) restored.getSize());
    juce::MemoryBlock withoutCredits;
    fresh->getStateInformation (withoutCredits);
    ASSERT_TRUE (editEmbeddedState (withoutCredits, {}, &xml));
    EXPECT_EQ (xml->getChildByName ("ProjectCredits"), nullptr);
    EXPECT_EQ (xml->getChildByName ("BrowserState")->getStringAttribute ("query"), "hosted rain");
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

INSTANTIATE_TEST_SUITE_P (Formats, PluginHost, hostedFormats(), hostedFormatName);

TEST (PluginHost, Lv2InfoFindsTheBundleByItsUri)
{
    juce::ChildProcess lv2info;
    // The shipped bundle's metadata, as a host's scan reads it.
    const auto lv2Path = juce::File (TAVIK_SHIPPED_LV2_BUNDLE).getParentDirectory().getFullPathName();
    const juce::StringArray command { "env", "LV2_PATH=" + lv2Path, "lv2info", TAVIK_TEST_LV2_URI };

    ASSERT_TRUE (lv2info.start (command)) << "lv2info (lilv-utils) is not installed";
    const auto output = lv2info.readAllProcessOutput();

    EXPECT_EQ (lv2info.getExitCode(), 0u) << output;
    EXPECT_TRUE (output.contains ("Name:              Tavik Sorn")) << output;
    EXPECT_TRUE (output.contains ("audio_out_1") && output.contains ("audio_out_2")) << output;

    // The maintainer's address is a mail address, not a file inside the bundle, and the one
    // preset has a name.
    EXPECT_TRUE (output.contains ("Author Email:      mailto:support@tavik.audio")) << output;
    EXPECT_TRUE (output.fromFirstOccurrenceOf ("Presets:", false, false).trimStart().startsWith ("Default")) << output;

    // The release the metadata names is the project's version.
    const auto dsp = juce::File (TAVIK_SHIPPED_LV2_BUNDLE).getChildFile ("dsp.ttl").loadFileAsString();
    EXPECT_TRUE (dsp.contains (juce::String ("doap:revision \"") + TAVIK_TEST_PROJECT_VERSION + "\"")) << dsp;
}

//==============================================================================
// An idle plug-in's threads sleep until something happens. With no host loop driving it, the
// plug-in runs its messages on a thread of its own, which sleeps in poll() until a message or an
// event comes: JUCE's own looked for one every millisecond, a thousand wake-ups a second for a
// plug-in that does nothing.
namespace
{
    std::vector<juce::String> threadIds()
    {
        std::vector<juce::String> ids;

        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
            ids.push_back (task.getFileName());

        return ids;
    }

    struct HostTimer final : juce::Timer
    {
        void timerCallback() override { stopTimer(); }
    };

    juce::String taskFile (const juce::String& thread, const char* name)
    {
        return juce::File ("/proc/self/task/" + thread + "/" + name).loadFileAsString();
    }

    /** How often the thread has gone to sleep of its own accord: once for each time it woke. */
    juce::int64 wakeUps (const juce::String& thread)
    {
        return taskFile (thread, "status").fromFirstOccurrenceOf ("voluntary_ctxt_switches:", false, false).trim().getLargeIntValue();
    }

    /** An X server of this test's own, which the plug-in connects to: on the display the tests
        share, other tests' windows send events that would wake the thread. */
    struct PrivateDisplay
    {
        PrivateDisplay()
        {
            for (int attempt = 0; attempt < 20 && name.isEmpty(); ++attempt)
            {
                const auto number = 200 + juce::Random::getSystemRandom().nextInt (600);

                if (juce::File ("/tmp/.X11-unix/X" + juce::String (number)).exists())
                    continue;

                if (! server.start (juce::StringArray { "Xvfb", ":" + juce::String (number), "-nolisten", "tcp", "-screen", "0", "640x480x24" }, 0))
                    return;

                for (int i = 0; i < 100 && ! juce::File ("/tmp/.X11-unix/X" + juce::String (number)).exists(); ++i)
                    juce::Thread::sleep (50);

                if (server.isRunning() && juce::File ("/tmp/.X11-unix/X" + juce::String (number)).exists())
                    name = ":" + juce::String (number);
            }

            if (name.isNotEmpty())
            {
                previous = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
                setenv ("DISPLAY", name.toRawUTF8(), 1);
            }
        }

        ~PrivateDisplay()
        {
            if (name.isNotEmpty())
                setenv ("DISPLAY", previous.toRawUTF8(), 1);

            server.kill();
        }

        juce::ChildProcess server;
        juce::String name, previous;
    };
} // namespace

TEST_P (PluginHost, ThePluginsThreadsSleepWhileNothingHappens)
{
    const PrivateDisplay display;

    if (display.name.isEmpty())
        GTEST_SKIP() << "needs Xvfb for a display of the test's own";

    // The host's own timer thread is running before the plug-in comes.
    HostTimer hostTimer;
    hostTimer.startTimer (1);
    ASSERT_TRUE (tavik::test::pumpUntil ([&] { return ! hostTimer.isTimerRunning(); }));

    const auto before = threadIds();
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    tavik::test::pumpFor (1000);   // the instance's start-up messages have gone through

    // JUCE's LV2 host runs a worker thread that sleeps a millisecond at a time, in
    // clock_nanosleep (system call 230), which no thread of the plug-in uses: a thread seen there
    // in any of twenty looks is the host's.
    std::vector<juce::String> started;

    for (const auto& id : threadIds())
        if (std::find (before.begin(), before.end(), id) == before.end())
            started.push_back (id);

    for (int look = 0; look < 20; ++look, juce::Thread::sleep (10))
        started.erase (std::remove_if (started.begin(), started.end(), [] (const auto& id) { return taskFile (id, "syscall").startsWith ("230 "); }),
                       started.end());

    // The plug-in's message thread is the one the instance started that waits in poll() (system
    // call 7): JUCE names it, but with a name longer than Linux keeps, so it goes unnamed. The
    // host drives the VST3's messages from its own loop, so that one may have none.
    const auto polling = std::count_if (started.begin(), started.end(), [] (const auto& id) { return taskFile (id, "syscall").startsWith ("7 "); });

    if (juce::String (GetParam().name) == "LV2")
    {
        EXPECT_EQ (polling, 1) << "no thread of the plug-in waits for its messages";
    }

    std::map<juce::String, juce::int64> start;

    for (const auto& id : started)
        start[id] = wakeUps (id);

    juce::Thread::sleep (10000);

    juce::int64 total = 0;
    juce::String perThread;

    for (const auto& id : started)
    {
        const auto woke = wakeUps (id) - start[id];
        total += woke;
        perThread << " " << taskFile (id, "comm").trim() << "=" << woke;
    }

    std::printf ("%s: the plug-in's %d threads woke %lld times in 10 s:%s\n", GetParam().name, (int) started.size(), (long long) total, perThread.toRawUTF8());

    // Nothing moves, so nothing of the plug-in has a reason to wake but the message loop's own
    // 2-second timeout. Before, the message thread polled every millisecond (some 10,000), the
    // timer thread woke ten times a second with no timer, and the parameters' timer twice.
    EXPECT_LE (total, 10) << perThread;
}
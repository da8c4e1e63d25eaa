// Loads the built VST3 and LV2 through JUCE's own plug-in hosting, as a DAW would.

#include "PluginHosting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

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

INSTANTIATE_TEST_SUITE_P (Formats, PluginHost, hostedFormats(), hostedFormatName);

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

/*
 * Checks what a host can observe of a TavikAudioProcessor that has never been prepared for
 * playback: its fixed answers, bus layouts, gain parameter, editor and factory function. Each test
 * builds its own processor, so no state passes between them and their order does not matter. The
 * layout test negotiates with one-bus layouts from outputLayout. No audio is rendered here.
 */
#include "plugin/PluginProcessor.h"
#include "ui/PluginEditor.h"

#include <gtest/gtest.h>

namespace
{
    using Set = juce::AudioChannelSet;

    // Leaves inputBuses empty on purpose: JUCE rejects a layout whose bus counts differ from the
    // processor's, and this processor has no input bus.
    juce::AudioProcessor::BusesLayout outputLayout (const Set& set)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (set);
        return layout;
    }
} // namespace

TEST (Processor, FixedAnswers)
{
    TavikAudioProcessor processor;

    EXPECT_EQ (processor.getName(), "Tavik Sorn");
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    // Selecting a program that does not exist must leave program 0 current.
    processor.setCurrentProgram (3);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default");
    EXPECT_EQ (processor.getProgramName (5), juce::String());
    processor.changeProgramName (0, "Mine");
    EXPECT_EQ (processor.getProgramName (0), "Default");
    EXPECT_TRUE (processor.hasEditor());
}

TEST (Processor, OneStereoOutputAndNoInput)
{
    TavikAudioProcessor processor;

    EXPECT_EQ (processor.getBusCount (true), 0);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (false, 0)->getDefaultLayout(), Set::stereo());
    EXPECT_TRUE (processor.getBus (false, 0)->isEnabledByDefault());
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
}

TEST (Processor, AcceptsMonoAndStereoOutputsOnly)
{
    TavikAudioProcessor processor;

    EXPECT_TRUE (processor.checkBusesLayoutSupported (outputLayout (Set::mono())));
    EXPECT_TRUE (processor.checkBusesLayoutSupported (outputLayout (Set::stereo())));
    EXPECT_FALSE (processor.checkBusesLayoutSupported (outputLayout (Set::disabled())));
    EXPECT_FALSE (processor.checkBusesLayoutSupported (outputLayout (Set::create5point1())));
    EXPECT_FALSE (processor.checkBusesLayoutSupported (outputLayout (Set::quadraphonic())));
    // An empty layout has no output bus at all, unlike the disabled case above, which has one bus
    // with zero channels.
    EXPECT_FALSE (processor.checkBusesLayoutSupported ({}));

    // Through the bus negotiation a host uses.
    EXPECT_TRUE (processor.setBusesLayout (outputLayout (Set::mono())));
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 1);
    // A refused layout must leave the accepted one in place, so the channel count stays at 1 from
    // the mono layout.
    EXPECT_FALSE (processor.setBusesLayout (outputLayout (Set::create5point1())));
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 1);
}

TEST (Processor, PreviewGainParameter)
{
    TavikAudioProcessor processor;

    const auto specs = tavik::dsp::getParameterSpecs();
    ASSERT_EQ (specs.size(), 1u);

    ASSERT_EQ (processor.getParameters().size(), 1);
    // The cast gives null both for an unknown ID and for a parameter of another type, so the
    // assertion below covers both.
    auto* gain = dynamic_cast<juce::AudioParameterFloat*> (processor.parameters.getParameter ("previewGain"));
    ASSERT_NE (gain, nullptr);

    EXPECT_EQ (gain->getName (100), "Preview Gain");
    EXPECT_EQ (gain->getLabel(), juce::String());
    EXPECT_EQ (gain->paramID, "previewGain");
    EXPECT_EQ (gain->getVersionHint(), 1);
    EXPECT_FLOAT_EQ (gain->get(), 0.85f);
    // Called through the base class because AudioParameterFloat keeps its override private.
    // Normalising gives (0.85 - 0) / (1 - 0) = 0.85, the same as the plain value.
    EXPECT_FLOAT_EQ (static_cast<juce::AudioProcessorParameter*> (gain)->getDefaultValue(), 0.85f);   // normalised, on a 0..1 linear range
    EXPECT_EQ (gain->range.start, 0.0f);
    EXPECT_EQ (gain->range.end, 1.0f);
    // An interval of 0 means values are not snapped to steps, and a skew of 1 keeps the mapping
    // linear.
    EXPECT_EQ (gain->range.interval, 0.0f);
    EXPECT_EQ (gain->range.skew, 1.0f);
    EXPECT_TRUE (gain->isAutomatable());
}

TEST (Processor, CreatesItsEditor)
{
    TavikAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());

    ASSERT_NE (dynamic_cast<TavikAudioEditor*> (editor.get()), nullptr);
    EXPECT_EQ (editor->getWidth(), 440);
    EXPECT_EQ (editor->getHeight(), 640);

    // The processor is told while the editor still exists. The editor is declared after the
    // processor, so it is also destroyed first.
    processor.editorBeingDeleted (editor.get());
}

TEST (Processor, FactoryMakesTheProcessor)
{
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    EXPECT_NE (dynamic_cast<TavikAudioProcessor*> (processor.get()), nullptr);
}

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class TavikAudioProcessor;

/**
    The plug-in window. Created and destroyed on the message thread.
*/
class TavikAudioEditor final : public juce::AudioProcessorEditor
{
public:
    explicit TavikAudioEditor (TavikAudioProcessor&);
    ~TavikAudioEditor() override;

    void paint (juce::Graphics& g) override;

private:
    TavikAudioProcessor& audioProcessor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavikAudioEditor)
};

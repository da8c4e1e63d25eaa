#pragma once

#include "session/BrowserSession.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/**
    The foot of the window: the session's status line ("Ready" when it says nothing) and the
    preview volume, attached to the plug-in's "previewGain" parameter when it has one.

    Message thread only.
*/
class StatusBar final : public juce::Component
{
public:
    StatusBar (tavik::sorn::StatusLine& status, juce::AudioProcessorValueTreeState& parameters);
    ~StatusBar() override;

    void resized() override;

    /** Shows the status line's text again. */
    void showStatus();

private:
    tavik::sorn::StatusLine& status;
    juce::Label statusLabel, volumeLabel;
    juce::Slider volumeSlider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> volumeAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StatusBar)
};

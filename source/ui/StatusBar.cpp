/*
 * Places a status text on the left and a captioned volume slider on the right. The text is pulled,
 * not pushed: showStatus reads the referenced StatusLine when called, so it has to be called again
 * after the text changes, and the StatusLine must outlive the bar. The slider talks to the
 * parameter through its attachment alone.
 */
#include "StatusBar.h"

#include "Fonts.h"
#include "Palette.h"

StatusBar::StatusBar (tavik::sorn::StatusLine& statusToShow, juce::AudioProcessorValueTreeState& parameters)
    : status (statusToShow)
{
    const auto dimText = tavik::ui::palette::dimText;

    statusLabel.setName ("Status");
    statusLabel.setFont (tavik::ui::boldFont (11.0f));
    statusLabel.setColour (juce::Label::textColourId, dimText);
    statusLabel.setJustificationType (juce::Justification::centredLeft);
    statusLabel.setComponentID ("status");
    addAndMakeVisible (statusLabel);

    volumeLabel.setText ("VOL", juce::dontSendNotification);
    volumeLabel.setFont (tavik::ui::boldFont (11.0f));
    volumeLabel.setColour (juce::Label::textColourId, dimText);
    volumeLabel.setComponentID ("volumeLabel");
    addAndMakeVisible (volumeLabel);

    volumeSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    volumeSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    volumeSlider.setComponentID ("volume");
    addAndMakeVisible (volumeSlider);

    // An attachment needs an existing parameter; without one the slider still moves but drives
    // nothing. The attachment is declared after the slider, so it is destroyed first, while the
    // slider it listens to still exists.
    if (parameters.getParameter ("previewGain") != nullptr)
        volumeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (parameters, "previewGain", volumeSlider);

    showStatus();
}

StatusBar::~StatusBar() = default;

void StatusBar::resized()
{
    // The volume on the right, its caption centred in a 34-pixel column (spilling over when
    // the bar is smaller); the status line from 6 pixels in.
    auto area = getLocalBounds();
    // A bar 400 wide and 34 high gives the caption x 256 to 290, the slider 110 pixels from x 290
    // at y 8 and 18 high, and the status text 250 pixels from x 6. Below 144 wide the volume takes
    // everything and the status width becomes 0.
    auto volumeArea = area.removeFromRight (juce::jmin (getWidth(), 144));
    const auto captionArea = volumeArea.removeFromLeft (juce::jmin (getWidth(), 34));
    volumeLabel.setBounds (captionArea.getX() + (captionArea.getWidth() - 34) / 2,
                           captionArea.getY() + (captionArea.getHeight() - 18) / 2, 34, 18);
    volumeSlider.setBounds (volumeArea.getX(), volumeArea.getY() + 8, volumeArea.getWidth(), juce::jmax (0, area.getHeight() - 16));
    statusLabel.setBounds (6, 0, juce::jmax (0, area.getWidth() - 6), area.getHeight());
}

void StatusBar::showStatus()
{
    const auto& text = status.getText();
    statusLabel.setText (text.isEmpty() ? juce::String ("Ready") : text, juce::dontSendNotification);
    statusLabel.setTooltip (statusLabel.getText());   // the whole text, where the line ends in an ellipsis
}

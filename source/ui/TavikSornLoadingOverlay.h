#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    A transparent layer over the results list that, while `active`, shows a small card with a
    spinner and "SCANNING FREESOUND". It takes no mouse clicks: they reach the list below. The
    results panel decides when it shows and repaints it to turn the spinner. Message thread.
*/
class TavikSornLoadingOverlay final : public juce::Component
{
public:
    TavikSornLoadingOverlay();
    ~TavikSornLoadingOverlay() override;

    void paint (juce::Graphics& g) override;

    /** The card's rectangle in this component's coordinates. */
    juce::Rectangle<float> getCardBounds() const;

    /** Set only by the results panel, which shows it while a first page is awaited. */
    bool active = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavikSornLoadingOverlay)
};

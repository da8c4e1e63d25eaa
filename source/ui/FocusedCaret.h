#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    A text field's caret that blinks only while its field has the keyboard focus. JUCE's own
    caret keeps a timer going in every field, focused or not, for as long as the field exists:
    a window with a handful of fields would wake several times a second with nothing to show.
    This one starts blinking when its field takes the focus and stops, hidden, when the field
    loses it.

    Message thread only.
*/
class FocusedCaret final : public juce::CaretComponent
{
public:
    explicit FocusedCaret (juce::Component* keyFocusOwner);
    ~FocusedCaret() override;

    void setCaretPosition (const juce::Rectangle<int>& characterArea) override;

    /** True while the caret's blink timer runs. */
    bool isBlinking() const   { return blink.isTimerRunning(); }

    static constexpr int blinkIntervalMs = 380;

private:
    struct Blink final : juce::Timer
    {
        explicit Blink (FocusedCaret& c) : caret (c) {}
        void timerCallback() override   { caret.blinkNow(); }
        FocusedCaret& caret;
    };

    bool ownerHasFocus() const;
    bool ownerIsBlocked() const;
    void blinkNow();

    juce::Component* const owner;
    Blink blink { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FocusedCaret)
};

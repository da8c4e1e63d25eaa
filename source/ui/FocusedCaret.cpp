#include "FocusedCaret.h"

FocusedCaret::FocusedCaret (juce::Component* keyFocusOwner)
    : juce::CaretComponent (keyFocusOwner), owner (keyFocusOwner)
{
}

FocusedCaret::~FocusedCaret()
{
    blink.stopTimer();
}

bool FocusedCaret::ownerHasFocus() const
{
    return owner == nullptr || owner->hasKeyboardFocus (false);
}

bool FocusedCaret::ownerIsBlocked() const
{
    return owner != nullptr && owner->isCurrentlyBlockedByAnotherModalComponent();
}

void FocusedCaret::setCaretPosition (const juce::Rectangle<int>& characterArea)
{
    // The field calls this whenever the caret moves and when it takes or loses the focus.
    setBounds (characterArea.withWidth (2));

    if (ownerHasFocus())
    {
        setVisible (! ownerIsBlocked());
        blink.startTimer (blinkIntervalMs);   // restarted: a caret that has just moved shows at once
    }
    else
    {
        setVisible (false);
        blink.stopTimer();
    }
}

void FocusedCaret::blinkNow()
{
    if (! ownerHasFocus())
    {
        setVisible (false);
        blink.stopTimer();
        return;
    }

    // Under a menu or a dialog the caret stays hidden but keeps its timer, so it shows again
    // when the field is no longer blocked.
    setVisible (! ownerIsBlocked() && ! isVisible());
}

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tavik::ui
{

/** The look of a button on a card over the list (the key card, the sign-in band). Message thread. */
void styleCardButton (juce::TextButton& button);

/** The look of a field the user pastes into on such a card, with its placeholder. Message thread. */
void styleEntryField (juce::TextEditor& field, const juce::String& placeholder);

} // namespace tavik::ui

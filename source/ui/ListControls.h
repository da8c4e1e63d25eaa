#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tavik::ui
{

/** The look of the text field over a list (the search field, the library's find field): the
    window's colours, the accent when it has the focus, the placeholder inset as typed text is. */
void styleListField (juce::TextEditor& field, const juce::String& placeholder);

/** The look of a list's order menu. */
void styleOrderBox (juce::ComboBox& box);

/** The look of a switch that stays on or off (FILTERS, AUTO-PLAY, FAVOURITES); it never takes
    the keyboard focus from the list. */
void styleSwitch (juce::TextButton& button);

/** What the keys of a list whose rows are auditioned do. */
struct AuditionKeys
{
    std::function<bool (int delta)> move;   // Up and Down
    std::function<bool()> playOrStop;       // Space
    std::function<bool()> stop;             // Escape
};

/** The keys of a list whose rows are auditioned: a character typed in the list goes on in the
    field, as if typed there; Up, Down, Space and Escape without modifiers go to the actions.
    True for a key used. Message thread only. */
bool handleAuditionListKey (const juce::KeyPress& key, juce::TextEditor& field, const AuditionKeys& actions);

/** Selects the list's row (nothing plays) and gives the list the keyboard focus; nothing for a
    row the list does not have. Message thread only. */
void focusListRow (juce::ListBox& list, int row);

/** The field's keys over its list: Up or Down (no modifiers) with rows listed moves into the
    list onto the selected row, or the first. True for a key used. Message thread only. */
bool handleFieldToListKey (const juce::KeyPress& key, int numRows, int selectedRow, const std::function<void (int row)>& focusListAt);

} // namespace tavik::ui

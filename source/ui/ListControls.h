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

/** Types the character at the end of the field's text, as if typed there, and gives the field the
    keyboard focus. Message thread only. */
void typeIntoField (juce::TextEditor& field, juce::juce_wchar character);

/** What the keys of a list whose rows are auditioned do. */
struct AuditionKeys
{
    std::function<void (juce::juce_wchar)> type;   // a printable character (no Ctrl, Alt or Command)
    std::function<bool (int delta)> move;          // Up and Down
    std::function<bool()> playOrStop;              // Space
    std::function<bool()> stop;                    // Escape
};

/** The keys of a list whose rows are auditioned: a character typed in the list goes to the type
    action (the field over the list takes it); Up, Down, Space and Escape without modifiers go to
    the other actions. True for a key used. Message thread only. */
bool handleAuditionListKey (const juce::KeyPress& key, const AuditionKeys& actions);

/** Selects the list's row (nothing plays) and gives the list the keyboard focus; nothing for a
    row the list does not have. Message thread only. */
void focusListRow (juce::ListBox& list, int row);

/** The field's keys over its list: Up or Down (no modifiers) with rows listed moves into the
    list onto the selected row, or the first. True for a key used. Message thread only. */
bool handleFieldToListKey (const juce::KeyPress& key, int numRows, int selectedRow, const std::function<void (int row)>& focusListAt);

} // namespace tavik::ui

/*
 * Gives list views a common look for their find field, order box and switches, and common rules
 * for moving between field and list by keyboard. The key handlers hold no state: they read the
 * key, call the functions they are given and return whether the key was used, so a false leaves it
 * to the caller.
 */
#include "ListControls.h"

#include "Fonts.h"
#include "Palette.h"

namespace tavik::ui
{

void styleListField (juce::TextEditor& field, const juce::String& placeholder)
{
    field.setTextToShowWhenEmpty (placeholder, palette::dimText);
    field.setFont (boldFont (14.0f));
    field.setColour (juce::TextEditor::backgroundColourId, palette::panel);
    field.setColour (juce::TextEditor::textColourId, palette::text);
    field.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    field.setColour (juce::CaretComponent::caretColourId, palette::accent);
    field.setColour (juce::TextEditor::shadowColourId, juce::Colours::transparentBlack);
    field.setColour (juce::TextEditor::focusedOutlineColourId, palette::accent);
    // The text's inset is given as indents rather than a border, since the placeholder is drawn
    // at the indents only: typed text and placeholder then start at the same point.
    field.setBorder (juce::BorderSize<int> (0, 0, 0, 12));
    field.setIndents (12, 8);
}

void styleOrderBox (juce::ComboBox& box)
{
    box.setColour (juce::ComboBox::textColourId, palette::text);
    box.setColour (juce::ComboBox::arrowColourId, palette::text);
    box.setColour (juce::PopupMenu::backgroundColourId, palette::menuBackground);
    box.setColour (juce::PopupMenu::textColourId, palette::text);
    box.setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0x1fff7332));
    box.setColour (juce::PopupMenu::highlightedTextColourId, palette::text);
}

void styleSwitch (juce::TextButton& button)
{
    // The state flips before onClick runs, so a handler can read the new setting from the button.
    button.setClickingTogglesState (true);
    // A click on a switch leaves the keyboard with the field or list that had it.
    button.setWantsKeyboardFocus (false);
    button.setColour (juce::TextButton::buttonColourId, palette::panel);
    button.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0x1fff7332));
    button.setColour (juce::TextButton::textColourOffId, palette::dimText);
    button.setColour (juce::TextButton::textColourOnId, palette::accent);
    // JUCE's stock look draws a text button's outline in the combo box's outline colour.
    button.setColour (juce::ComboBox::outlineColourId, palette::frame);
}

void typeIntoField (juce::TextEditor& field, juce::juce_wchar character)
{
    field.grabKeyboardFocus();
    // Also drops any selection, which the insertion would otherwise replace: "m" typed after "dru"
    // gives "drum".
    field.moveCaretToEnd();
    field.insertTextAtCaret (juce::String::charToString (character));
}

bool handleAuditionListKey (const juce::KeyPress& key, const AuditionKeys& actions)
{
    const auto character = key.getTextCharacter();
    const auto mods = key.getModifiers();

    // Space is left out so that it can play or stop below, and 0x7f is the delete character. Shift
    // is not tested, so capitals are typed as well.
    if (character > ' ' && character != 0x7f && ! (mods.isCommandDown() || mods.isCtrlDown() || mods.isAltDown()))
    {
        if (actions.type)
            actions.type (character);

        return true;
    }

    if (mods.isAnyModifierKeyDown())
        return false;

    // The three actions from here on are called without a check, so unlike type they must be set.
    if (key.isKeyCode (juce::KeyPress::upKey))
        return actions.move (-1);

    if (key.isKeyCode (juce::KeyPress::downKey))
        return actions.move (1);

    if (key.isKeyCode (juce::KeyPress::spaceKey))
        return actions.playOrStop();

    if (key.isKeyCode (juce::KeyPress::escapeKey))
        return actions.stop();

    return false;
}

void focusListRow (juce::ListBox& list, int row)
{
    auto* model = list.getModel();

    // The count comes from the model, so an empty list or a stale row number changes neither
    // selection nor focus.
    if (model == nullptr || row < 0 || row >= model->getNumRows())
        return;

    if (! list.isRowSelected (row))
        list.selectRow (row);

    // JUCE expects a component to be on screen when it takes the keyboard focus.
    if (list.isShowing())
        list.grabKeyboardFocus();
}

bool handleFieldToListKey (const juce::KeyPress& key, int numRows, int selectedRow, const std::function<void (int row)>& focusListAt)
{
    if (key.getModifiers().isAnyModifierKeyDown() || numRows == 0
        || ! (key.isKeyCode (juce::KeyPress::downKey) || key.isKeyCode (juce::KeyPress::upKey)))
        return false;

    // Up and Down both enter at the selected row, or at the first if there is none or it is past
    // the end: row 4 of 3 becomes 0.
    focusListAt (selectedRow >= 0 && selectedRow < numRows ? selectedRow : 0);
    return true;
}

} // namespace tavik::ui

/*
 * Gives card buttons and entry fields a shared look by setting palette colours on each widget.
 */
#include "CardStyle.h"

#include "Fonts.h"
#include "Palette.h"

namespace tavik::ui
{

void styleCardButton (juce::TextButton& button)
{
    button.setColour (juce::TextButton::buttonColourId, palette::menuBackground);
    button.setColour (juce::TextButton::textColourOffId, palette::text);
    // TextButton has no outline colour of its own; JUCE's V4 look draws its outline with the combo
    // box's.
    button.setColour (juce::ComboBox::outlineColourId, palette::frame);
}

void styleEntryField (juce::TextEditor& field, const juce::String& placeholder)
{
    field.setTextToShowWhenEmpty (placeholder, palette::dimText);
    // Applies to text added afterwards, so style a field before filling it.
    field.setFont (boldFont (13.0f));
    field.setColour (juce::TextEditor::backgroundColourId, palette::panel);
    field.setColour (juce::TextEditor::textColourId, palette::text);
    field.setColour (juce::TextEditor::outlineColourId, palette::frame);
    field.setColour (juce::TextEditor::focusedOutlineColourId, palette::accent);
    field.setColour (juce::CaretComponent::caretColourId, palette::accent);
    field.setIndents (10, 7);
}

} // namespace tavik::ui

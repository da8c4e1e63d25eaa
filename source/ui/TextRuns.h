#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace tavik::ui
{

/** The text in the order it is seen, left to right: right-to-left runs (Hebrew, Arabic)
    reversed and Arabic letters in their joined forms, by GNU FriBidi. Text without any
    right-to-left character comes back unchanged. Any thread. */
juce::String toVisualOrder (const juce::String& text);

/** One run of characters drawn with one face. */
struct TextRun
{
    juce::String text;
    juce::Font font;
};

/** The text in visual order cut into runs, each with a face that has its glyphs: the given
    font where its face has them (Latin keeps the window's face), otherwise the face fontconfig
    chooses for the character among those this JUCE can load. A character no installed face
    has stays in the given font. Message thread. */
std::vector<TextRun> makeTextRuns (const juce::String& text, const juce::Font& font);

/** The runs as an attributed string in one colour, for juce::TextLayout. */
juce::AttributedString makeAttributedText (const juce::String& text, const juce::Font& font, juce::Colour colour);

/** The text shortened with an ellipsis at its end until it fits the width on one line (in its
    runs' faces); the text itself when it fits. Message thread. */
juce::String fitToWidth (const juce::String& text, const juce::Font& font, float width);

/** Draws the text on one line in the area, each run in its face, ended by an ellipsis when it
    does not fit. Message thread. */
void drawTextLine (juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Colour colour,
                   juce::Rectangle<float> area, juce::Justification justification);

/** True when the family's face (as fontconfig knows it) has a glyph for the character. */
bool faceHasCharacter (const juce::String& family, juce::juce_wchar c);

/** The family fontconfig prefers for the character among the faces this JUCE can load; empty
    when no installed face has it. */
juce::String chooseFamilyFor (juce::juce_wchar c, bool bold);

} // namespace tavik::ui

#pragma once

#include <juce_graphics/juce_graphics.h>

namespace tavik::ui
{

/** The default sans-serif face in bold at the given height. The one place that knows how this
    JUCE version spells it (JUCE 8: juce::FontOptions (height).withStyle ("Bold")). */
inline juce::Font boldFont (float height)
{
    return juce::Font (height, juce::Font::bold);
}

/** The default sans-serif face, plain, at the given height. */
inline juce::Font plainFont (float height)
{
    return juce::Font (height, juce::Font::plain);
}

/** One font for a whole text, where only one can be had (a text field): the font given, unless
    its face lacks a character of the text; then the face fontconfig chooses for the first such
    character, at the same height. Text that is drawn rather than edited gets a face per run of
    characters instead (TextRuns.h).

    Message thread. */
juce::Font fontForText (const juce::String& text, const juce::Font& font);

} // namespace tavik::ui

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

/** The font to draw the given text with: the font given, unless its face lacks glyphs the text
    needs (Chinese, Japanese and Korean among them), which would draw as empty boxes. The text
    then gets an installed face that has them (Noto Sans CJK, or Droid Sans Fallback from
    fonts-droid-fallback and NanumGothic from fonts-nanum), at the same height. This JUCE draws a missing character with the
    face's own empty box rather than with another face, so the choice is made per text.

    Message thread. */
juce::Font fontForText (const juce::String& text, const juce::Font& font);

/** The installed faces used for other scripts, in the order they are tried. */
juce::StringArray getFacesForOtherScripts();

} // namespace tavik::ui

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

} // namespace tavik::ui

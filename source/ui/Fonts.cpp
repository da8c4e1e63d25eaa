#include "Fonts.h"

#include "TextRuns.h"

namespace tavik::ui
{

juce::Font fontForText (const juce::String& text, const juce::Font& font)
{
    const auto face = font.getTypefacePtr();
    const auto family = face != nullptr ? face->getName() : font.getTypefaceName();

    // The first character the window's face lacks decides, as fontconfig chooses for it.
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c < 0x80 || juce::CharacterFunctions::isWhitespace (c) || faceHasCharacter (family, c))
            continue;

        if (const auto other = chooseFamilyFor (c, font.isBold()); other.isNotEmpty())
            return juce::Font (other, font.getHeight(), font.getStyleFlags());

        break;
    }

    return font;
}

} // namespace tavik::ui

#include "Fonts.h"

#include <map>

namespace tavik::ui
{

namespace
{
    /** Whether the face draws each character of the text as itself. A face draws a character
        it lacks with its "missing" shape, the one it gives a code point that no face has. */
    bool hasGlyphsFor (juce::Typeface& face, const juce::String& text)
    {
        static std::map<juce::String, std::map<juce::juce_wchar, bool>> known;
        auto& faceKnows = known[face.getName() + "/" + face.getStyle()];

        const auto shapeOf = [&face] (juce::juce_wchar c)
        {
            juce::Path shape;
            face.getOutlineForGlyph ((int) c, shape);
            return shape;
        };

        juce::String missingShape;

        for (auto t = text.getCharPointer(); ! t.isEmpty();)
        {
            const auto c = t.getAndAdvance();

            if (c < 0x80 || juce::CharacterFunctions::isWhitespace (c))
                continue;

            auto found = faceKnows.find (c);

            if (found == faceKnows.end())
            {
                if (missingShape.isEmpty())
                    missingShape = shapeOf (0x10fffd).toString();   // a private-use code point

                const auto shape = shapeOf (c);
                found = faceKnows.emplace (c, ! shape.isEmpty() && shape.toString() != missingShape).first;
            }

            if (! found->second)
                return false;
        }

        return true;
    }
} // namespace

juce::StringArray getFacesForOtherScripts()
{
    static const juce::StringArray chosen = []
    {
        const auto installed = juce::Font::findAllTypefaceNames();
        juce::StringArray faces;

        // Faces that cover Chinese and Japanese come first, then Korean. This JUCE reads only
        // single-face font files (.ttf, .otf), so Noto Sans CJK counts only where it is installed
        // that way; Debian's fonts-droid-fallback (Chinese, Japanese) and fonts-nanum (Korean)
        // are .ttf files.
        for (const auto* preferred : { "Noto Sans CJK JP", "Noto Sans CJK SC", "Droid Sans Fallback", "WenQuanYi Micro Hei",
                                       "IPAGothic", "Noto Sans CJK KR", "NanumGothic", "UnDotum" })
            if (installed.contains (preferred))
                faces.add (preferred);

        for (const auto& name : installed)
            if (name.containsIgnoreCase ("CJK"))
                faces.addIfNotAlreadyThere (name);

        return faces;
    }();

    return chosen;
}

juce::Font fontForText (const juce::String& text, const juce::Font& font)
{
    if (text.getCharPointer().isEmpty() || juce::CharPointer_ASCII::isValidString (text.toRawUTF8(), std::numeric_limits<int>::max()))
        return font;

    const auto face = font.getTypefacePtr();

    if (face == nullptr || hasGlyphsFor (*face, text))
        return font;

    // The first face that has every glyph; failing that, the first that is installed.
    for (const auto& family : getFacesForOtherScripts())
    {
        const juce::Font other (family, font.getHeight(), font.getStyleFlags());

        if (const auto otherFace = other.getTypefacePtr(); otherFace != nullptr && hasGlyphsFor (*otherFace, text))
            return other;
    }

    const auto faces = getFacesForOtherScripts();
    return faces.isEmpty() ? font : juce::Font (faces[0], font.getHeight(), font.getStyleFlags());
}

} // namespace tavik::ui

/*
 * Draws a line of Unicode text when no single face covers it or part of it reads right to left.
 * drawTextLine shortens the text with fitToWidth, and makeAttributedText has makeTextRuns put it
 * in visual order and split it into runs by family. Callers pass text in reading order; text
 * already in visual order would be reordered twice. Fontconfig's answers are shared by the whole
 * process, behind a mutex.
 */
#include "TextRuns.h"

#include <fontconfig/fontconfig.h>
#include <fribidi.h>

#include <map>
#include <memory>
#include <mutex>

namespace tavik::ui
{

namespace
{
    // A quick screen: toVisualOrder calls FriBidi only when some character falls in these ranges.
    // The last range stops before 0xfeff, which isInvisibleControl treats as a filler.
    bool isRightToLeftCharacter (juce::juce_wchar c)
    {
        return (c >= 0x0590 && c <= 0x08ff) || (c >= 0xfb1d && c <= 0xfdff) || (c >= 0xfe70 && c <= 0xfefc);
    }

    /** What FriBidi leaves in its output that is not to be drawn: directional marks and the
        filler after a shaped ligature. */
    bool isInvisibleControl (juce::juce_wchar c)
    {
        return c == 0xfeff || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
    }

    juce::String ellipsis()
    {
        return juce::String::charToString ((juce::juce_wchar) 0x2026);
    }

    //==============================================================================
    /** Fontconfig's answers, asked once per family and per character. */
    class FontChoices final
    {
    public:
        static FontChoices& get()
        {
            // Built on first use, which C++ makes thread-safe for a local static, and kept until
            // the program ends.
            static FontChoices instance;
            return instance;
        }

        bool familyHas (const juce::String& family, juce::juce_wchar c)
        {
            const std::lock_guard<std::mutex> guard (lock);
            auto found = charsets.find (family);

            // A family that is not installed is stored as a null set, so it too is looked up only
            // once. The lock is held during the load, so two threads cannot both do it.
            if (found == charsets.end())
                found = charsets.emplace (family, loadCharset (family)).first;

            return found->second != nullptr && FcCharSetHasChar (found->second.get(), (FcChar32) c);
        }

        /** The family fontconfig prefers for the character among those JUCE can load; empty
            when no installed face has it. */
        juce::String familyFor (juce::juce_wchar c, bool bold)
        {
            const std::lock_guard<std::mutex> guard (lock);
            // Weight is part of the key because it takes part in fontconfig's ordering. An empty
            // answer is cached as well. Nothing clears these caches, so a font installed while the
            // program runs is not noticed for characters already asked about.
            const auto key = std::make_pair (c, bold);

            if (const auto found = fallbacks.find (key); found != fallbacks.end())
                return found->second;

            return fallbacks[key] = chooseFamily (c, bold);
        }

    private:
        struct CharsetDeleter { void operator() (FcCharSet* set) const { FcCharSetDestroy (set); } };
        using Charset = std::unique_ptr<FcCharSet, CharsetDeleter>;

        FontChoices()
            : loadable (juce::Font::findAllTypefaceNames())
        {
            FcInit();
        }

        // The string fontconfig hands out belongs to the pattern and is copied here, so the result
        // survives FcPatternDestroy. Only the first family name is read.
        static juce::String familyOf (FcPattern* pattern)
        {
            FcChar8* family = nullptr;
            return FcPatternGetString (pattern, FC_FAMILY, 0, &family) == FcResultMatch ? juce::String::fromUTF8 ((const char*) family) : juce::String();
        }

        /** The character set of the installed face of this family; none when it is not installed. */
        static Charset loadCharset (const juce::String& family)
        {
            auto* pattern = FcNameParse ((const FcChar8*) "");
            FcPatternAddString (pattern, FC_FAMILY, (const FcChar8*) family.toRawUTF8());
            FcConfigSubstitute (nullptr, pattern, FcMatchPattern);
            FcDefaultSubstitute (pattern);

            FcResult result = FcResultNoMatch;
            Charset charset;

            if (auto* match = FcFontMatch (nullptr, pattern, &result))
            {
                FcCharSet* set = nullptr;

                // FcFontMatch returns the nearest face even when the family is missing, so the
                // name has to be compared, or another font's characters would be credited to this
                // family. The set belongs to the match; FcCharSetCopy takes a reference that
                // outlives it.
                if (familyOf (match).equalsIgnoreCase (family) && FcPatternGetCharSet (match, FC_CHARSET, 0, &set) == FcResultMatch)
                    charset.reset (FcCharSetCopy (set));

                FcPatternDestroy (match);
            }

            FcPatternDestroy (pattern);
            return charset;
        }

        juce::String chooseFamily (juce::juce_wchar c, bool bold) const
        {
            auto* pattern = FcNameParse ((const FcChar8*) "sans-serif");
            auto* wanted = FcCharSetCreate();
            FcCharSetAddChar (wanted, (FcChar32) c);
            // The character is only a preference in the ordering, so each candidate is checked for
            // it again below. The pattern holds its own reference to the set, and both are
            // released at the end.
            FcPatternAddCharSet (pattern, FC_CHARSET, wanted);
            FcPatternAddInteger (pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
            FcConfigSubstitute (nullptr, pattern, FcMatchPattern);
            FcDefaultSubstitute (pattern);

            FcResult result = FcResultNoMatch;
            juce::String chosen;

            // FcFalse turns trimming off. A trimmed list drops faces that add no characters to
            // earlier ones, and could so lose the one JUCE can load in favour of one it cannot.
            if (auto* sorted = FcFontSort (nullptr, pattern, FcFalse, nullptr, &result))
            {
                for (int i = 0; i < sorted->nfont && chosen.isEmpty(); ++i)
                {
                    FcCharSet* set = nullptr;

                    if (FcPatternGetCharSet (sorted->fonts[i], FC_CHARSET, 0, &set) != FcResultMatch || ! FcCharSetHasChar (set, (FcChar32) c))
                        continue;

                    // Fontconfig also lists collections (.ttc) this JUCE cannot read: a face counts
                    // only under a family name JUCE has.
                    if (const auto family = familyOf (sorted->fonts[i]); loadable.contains (family))
                        chosen = family;
                }

                FcFontSetDestroy (sorted);
            }

            FcCharSetDestroy (wanted);
            FcPatternDestroy (pattern);
            return chosen;
        }

        const juce::StringArray loadable;
        std::mutex lock;
        std::map<juce::String, Charset> charsets;
        std::map<std::pair<juce::juce_wchar, bool>, juce::String> fallbacks;
    };

    juce::String familyOf (const juce::Font& font)
    {
        // The resolved face's name is preferred because a JUCE font may carry a placeholder such
        // as <Sans-Serif>, which fontconfig would not find installed.
        const auto face = font.getTypefacePtr();
        return face != nullptr ? face->getName() : font.getTypefaceName();
    }

    float widthOf (const std::vector<TextRun>& runs)
    {
        float width = 0.0f;

        for (const auto& run : runs)
            width += run.font.getStringWidthFloat (run.text);

        return width;
    }
} // namespace

//==============================================================================
juce::String toVisualOrder (const juce::String& text)
{
    std::vector<FriBidiChar> logical;
    bool anyRightToLeft = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        anyRightToLeft = anyRightToLeft || isRightToLeftCharacter (c);
        logical.push_back ((FriBidiChar) c);
    }

    if (! anyRightToLeft)
        return text;

    // The paragraph's direction follows its first strong character; Arabic is shaped into its
    // presentation forms (joining forms and the lam-alef ligatures).
    std::vector<FriBidiChar> visual (logical.size() + 1, 0);
    FriBidiParType direction = FRIBIDI_PAR_ON;

    // Zero means failure, and the text is then drawn in reading order. The output is as long as
    // the input, so one count serves both: lam and alef become a ligature and a filler, and the
    // loop drops the filler.
    if (fribidi_log2vis (logical.data(), (FriBidiStrIndex) logical.size(), &direction, visual.data(), nullptr, nullptr, nullptr) == 0)
        return text;

    juce::String result;
    result.preallocateBytes (text.getNumBytesAsUTF8() + 16);

    for (size_t i = 0; i < logical.size(); ++i)
        if (! isInvisibleControl ((juce::juce_wchar) visual[i]))
            result << juce::String::charToString ((juce::juce_wchar) visual[i]);

    return result;
}

bool faceHasCharacter (const juce::String& family, juce::juce_wchar c)
{
    return FontChoices::get().familyHas (family, c);
}

juce::String chooseFamilyFor (juce::juce_wchar c, bool bold)
{
    return FontChoices::get().familyFor (c, bold);
}

// Walks the visual order one character at a time, extending the last run while the family stays
// the same. With a base face that lacks the ideographs, "Hi 日本!" becomes "Hi " in the base font
// and "日本!" in the fallback, provided that face is chosen for both ideographs and has the "!".
// ASCII otherwise takes the base family without a lookup. Fallback runs keep the font's height and
// style.
std::vector<TextRun> makeTextRuns (const juce::String& text, const juce::Font& font)
{
    std::vector<TextRun> runs;
    const auto visual = toVisualOrder (text);
    const auto baseFamily = familyOf (font);
    auto& choices = FontChoices::get();

    for (auto p = visual.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        juce::String family;

        // Spaces and punctuation stay in the run they are in when its face has them.
        if (! runs.empty() && ! juce::CharacterFunctions::isLetterOrDigit (c) && choices.familyHas (familyOf (runs.back().font), c))
            family = familyOf (runs.back().font);
        else if (c < 0x80 || choices.familyHas (baseFamily, c))
            family = baseFamily;
        else
            family = choices.familyFor (c, font.isBold());

        if (family.isEmpty())
            family = baseFamily;   // no installed face has it: the window's face draws its box

        const auto character = juce::String::charToString (c);

        if (! runs.empty() && familyOf (runs.back().font) == family)
            runs.back().text << character;
        else
            runs.push_back ({ character, family == baseFamily ? font : juce::Font (family, font.getHeight(), font.getStyleFlags()) });
    }

    return runs;
}

juce::AttributedString makeAttributedText (const juce::String& text, const juce::Font& font, juce::Colour colour)
{
    juce::AttributedString attributed;
    attributed.setWordWrap (juce::AttributedString::none);

    for (const auto& run : makeTextRuns (text, font))
        attributed.append (run.text, run.font, colour);

    return attributed;
}

juce::String fitToWidth (const juce::String& text, const juce::Font& font, float width)
{
    // Widths are measured on the finished runs, since shaping and fallback faces change them.
    if (widthOf (makeTextRuns (text, font)) <= width)
        return text;

    // The longest beginning (in reading order) that fits with the ellipsis after it.
    int fits = 0, tooLong = text.length();

    // Halves the gap between a length taken to fit and one known to be too long. With 10
    // characters of which 6 fit, it tries 5, 7 and 6 and ends at 6. If not even one character
    // fits, fits stays 0 and the ellipsis alone is returned, whatever its width.
    while (tooLong - fits > 1)
    {
        const auto middle = (fits + tooLong) / 2;

        if (widthOf (makeTextRuns (text.substring (0, middle).trimEnd() + ellipsis(), font)) <= width)
            fits = middle;
        else
            tooLong = middle;
    }

    return text.substring (0, fits).trimEnd() + ellipsis();
}

void drawTextLine (juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Colour colour,
                   juce::Rectangle<float> area, juce::Justification justification)
{
    if (text.isEmpty() || area.isEmpty())
        return;

    auto attributed = makeAttributedText (fitToWidth (text, font, area.getWidth()), font, colour);
    // The layout aligns horizontally only; the vertical place is worked out below from its real
    // height. In an area 20 high, a line of 14 moves down by 3 when centred and by 6 at the
    // bottom.
    attributed.setJustification (justification.getOnlyHorizontalFlags() | juce::Justification::top);

    juce::TextLayout layout;
    // The extra pixel gives room for rounding when the text fills the area exactly; draw below has
    // to use the same width.
    layout.createLayout (attributed, area.getWidth() + 1.0f);

    const auto height = layout.getHeight();
    auto y = area.getY();

    if (justification.testFlags (juce::Justification::verticallyCentred))
        y += (area.getHeight() - height) * 0.5f;
    else if (justification.testFlags (juce::Justification::bottom))
        y += area.getHeight() - height;

    // Keeps glyphs that reach past their measured box inside the area; the caller's clip returns
    // when saved goes out of scope.
    const juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (area.getSmallestIntegerContainer());
    layout.draw (g, { area.getX(), y, area.getWidth() + 1.0f, height });
}

} // namespace tavik::ui

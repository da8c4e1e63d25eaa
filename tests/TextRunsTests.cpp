/*
 * Checks how text is cut into runs, put into screen order, shortened to a width, and shown by the
 * status label. The first three tests call the text functions directly; the last opens an editor
 * and examines the pixels its label paints. Runs hold text already in visual order, and a run may
 * use another face than the base font, so glyphs and widths are measured with each run's own font.
 */
#include "EditorFixture.h"

#include "ui/Fonts.h"
#include "ui/PluginEditor.h"
#include "ui/TavikSornLookAndFeel.h"
#include "ui/TextRuns.h"

#include <gtest/gtest.h>

using tavik::test::EditorFixture;
using namespace tavik::test::parts;
using tavik::test::LoopbackServer;
using tavik::test::pumpUntil;
using Response = LoopbackServer::Response;

namespace
{
    juce::String utf8 (const char* text)
    {
        return juce::String::fromUTF8 (text);
    }

    // Lists code points left to right as they should appear on screen, so the source holds no
    // right-to-left letters for an editor to reorder.
    juce::String fromCodePoints (std::initializer_list<juce::juce_wchar> points)
    {
        juce::String s;

        for (auto c : points)
            s << juce::String::charToString (c);

        return s;
    }

    /** The characters of the run that its face draws with its "missing" shape (or not at all),
        found by drawing the run alone in its face. */
    juce::String charactersDrawnAsBoxes (const tavik::ui::TextRun& run)
    {
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        run.font.getGlyphPositions (run.text, glyphs, offsets);

        const auto face = run.font.getTypefacePtr();
        juce::Path missing;
        face->getOutlineForGlyph (0x10fffd, missing);   // a private-use code point no face has
        const auto missingShape = missing.toString();

        juce::String boxes;
        int i = 0;

        // Characters and glyphs are walked side by side, the first glyph taken for the first
        // character and so on, until the shorter of the two ends.
        for (auto p = run.text.getCharPointer(); ! p.isEmpty() && i < glyphs.size(); ++i)
        {
            const auto c = p.getAndAdvance();

            // A space has an empty outline by nature and would otherwise count as missing. The
            // loop still steps i here, so the glyphs stay in step with the characters.
            if (juce::CharacterFunctions::isWhitespace (c))
                continue;

            juce::Path shape;
            face->getOutlineForGlyph (glyphs[i], shape);

            if (shape.isEmpty() || shape.toString() == missingShape)
                boxes << juce::String::charToString (c);
        }

        return boxes;
    }
} // namespace

// Each name is cut into runs from both the bold and the plain font. Other scripts in a name must
// not change the face of its Latin letters.
TEST (TextRuns, MixedScriptNamesDrawEveryGlyphAndLatinKeepsTheWindowsFace)
{
    const juce::String names[] = {
        utf8 ("Rain \xe9\x9b\xa8\xe3\x81\xae\xe9\x9f\xb3 field recording"),                           // Japanese
        utf8 ("\xe9\x9b\xa8\xe5\xa3\xb0 rain loop 120"),                                                 // Chinese first
        utf8 ("\xeb\xb9\x97\xec\x86\x8c\xeb\xa6\xac Rain"),                                             // Korean
        utf8 ("\xd0\x94\xd0\xbe\xd0\xb6\xd0\xb4\xd1\x8c rain"),                                         // Cyrillic
        utf8 ("\xce\xb2\xcf\x81\xce\xbf\xcf\x87\xce\xae rain"),                                         // Greek
        utf8 ("Rain \xd9\x85\xd8\xb7\xd8\xb1 \xd8\xae\xd9\x81\xd9\x8a\xd9\x81"),                       // Arabic
        utf8 ("Rain \xd7\x92\xd7\xa9\xd7\x9d \xd7\x97\xd7\x96\xd7\xa7"),                               // Hebrew
        utf8 ("Mix \xe9\x9b\xa8 \xd0\x94\xd0\xbe\xd0\xb6\xd0\xb4\xd1\x8c \xce\xb2\xcf\x81\xce\xbf\xcf\x87\xce\xae "
              "\xd9\x85\xd8\xb7\xd8\xb1 \xd7\x92\xd7\xa9\xd7\x9d end"),
    };

    for (const auto* font : { "bold", "plain" })
    {
        const auto base = juce::String (font) == "bold" ? tavik::ui::boldFont (13.0f) : tavik::ui::plainFont (13.0f);

        for (const auto& name : names)
        {
            SCOPED_TRACE (name.toStdString() + " (" + font + ")");
            const auto runs = tavik::ui::makeTextRuns (name, base);
            juce::String joined;

            for (const auto& run : runs)
            {
                joined << run.text;
                EXPECT_EQ (charactersDrawnAsBoxes (run), juce::String()) << "in the run \"" << run.text << "\" drawn in " << run.font.getTypefaceName();

                // One Latin letter holds the whole run to the base face, so a run mixing Latin
                // with a script that needs another face fails here.
                if (run.text.containsAnyOf ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"))
                {
                    EXPECT_EQ (run.font.getTypefaceName(), base.getTypefaceName()) << "Latin keeps the window's face: " << run.text;
                }
            }

            EXPECT_EQ (joined, tavik::ui::toVisualOrder (name)) << "the runs hold the whole text, in visual order";
        }
    }

    // Only scripts the window's face lacks get another face: a CJK name has more than one run.
    EXPECT_GE (tavik::ui::makeTextRuns (names[0], tavik::ui::boldFont (13.0f)).size(), 3u);
}

// Visual order is screen order from left to right. Gimel, shin, final mem (05d2, 05e9, 05dd) must
// come out as 05dd, 05e9, 05d2: the same code points, reversed. Arabic letters also change to the
// form for their place in the word, and lam with alef becomes one code point, so that case's four
// letters give three.
TEST (TextRuns, RightToLeftRunsReadRightToLeftAndArabicJoins)
{
    const struct { const char* what; juce::String logical, visual; } cases[] = {
        { "Latin alone",          "Rain field 01",                             "Rain field 01" },
        { "Hebrew after Latin",   utf8 ("Rain \xd7\x92\xd7\xa9\xd7\x9d"),       "Rain " + fromCodePoints ({ 0x05dd, 0x05e9, 0x05d2 }) },
        // meem, tah, reh: initial, medial and final forms, the last drawn leftmost.
        { "Arabic joins",         utf8 ("\xd9\x85\xd8\xb7\xd8\xb1"),            fromCodePoints ({ 0xfeae, 0xfec4, 0xfee3 }) },
        // seen, lam, alef, meem: lam and alef become one ligature, meem stands alone after alef.
        { "lam-alef ligature",    utf8 ("\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85"),    fromCodePoints ({ 0xfee1, 0xfefc, 0xfeb3 }) },
        { "Arabic within Latin",  utf8 ("Rain \xd9\x85\xd8\xb7\xd8\xb1 mix"),   "Rain " + fromCodePoints ({ 0xfeae, 0xfec4, 0xfee3 }) + " mix" },
        // Digits after Arabic letters belong to the right-to-left run, and stay left to right in it.
        { "Arabic with digits",   utf8 ("Rain \xd9\x85\xd8\xb7\xd8\xb1 01"),    "Rain 01 " + fromCodePoints ({ 0xfeae, 0xfec4, 0xfee3 }) },
    };

    for (const auto& c : cases)
        EXPECT_EQ (tavik::ui::toVisualOrder (c.logical), c.visual) << c.what;
}

// A text that fits must come back unchanged. The short text has 17 characters and the long ones
// 320 and 270, so the limit of 40 below only tells the two kinds apart.
TEST (TextRuns, ALineTooLongEndsWithAnEllipsisAndFits)
{
    const auto font = tavik::ui::boldFont (11.0f);
    const auto ellipsis = juce::String::charToString ((juce::juce_wchar) 0x2026);

    const juce::String texts[] = {
        "Saved to library.",
        juce::String::repeatedString ("long sound name ", 20),
        juce::String::repeatedString (utf8 ("\xe9\x9b\xa8\xe3\x81\xae\xe9\x9f\xb3 rain "), 30),
    };

    for (const auto& text : texts)
    {
        const auto fitted = tavik::ui::fitToWidth (text, font, 300.0f);
        float width = 0.0f;

        // The fitted text is cut into runs again and each is measured in its own font, since the
        // base font's widths need not hold for characters drawn in another face.
        for (const auto& run : tavik::ui::makeTextRuns (fitted, font))
            width += run.font.getStringWidthFloat (run.text);

        EXPECT_LE (width, 300.0f) << text;

        if (text.length() < 40)
        {
            EXPECT_EQ (fitted, text);
        }
        else
        {
            EXPECT_TRUE (fitted.endsWith (ellipsis)) << fitted;
            // Without its last character, the ellipsis, the result must be an unbroken beginning
            // of the text, with nothing dropped from the middle.
            EXPECT_TRUE (text.startsWith (fitted.dropLastCharacters (1))) << fitted;
            EXPECT_GT (width, 250.0f) << "the line is used, not cut short";
        }
    }
}

// The message has 324 characters: 10 for the prefix and 314 for the name (15 times 21, less the
// last space). The tooltip must hold them all while the label paints a single line.
TEST (StatusLine, ALongMessageStaysOnOneLineWithTheWholeTextOnHover)
{
    EditorFixture f ([] (const LoopbackServer::Request&) { return Response::text (200, "{}"); });
    auto& editor = f.open();
    auto* label = dynamic_cast<juce::Label*> (getChildByRole (editor, "status"));
    ASSERT_NE (label, nullptr);

    const auto longName = juce::String::repeatedString ("very long sound name ", 15).trimEnd();
    getSession (editor).getStatus().set ("Dragging: " + longName);
    EXPECT_TRUE (pumpUntil ([&] { return label->getTooltip() == "Dragging: " + longName; })) << label->getTooltip();
    ASSERT_TRUE (tavik::test::drainMessageQueue());   // and the label has taken the text

    // Ink only within one line's height, and up to the label's right end.
    const auto image = label->createComponentSnapshot (label->getLocalBounds());
    // The corner pixel is taken for the background, so the text must not reach it. Each pixel of
    // another colour counts as ink, soft glyph edges included.
    const auto background = image.getPixelAt (0, 0);
    // The first ink pixel replaces these values. With no ink, bottom stays at -1, less than top,
    // and the assertion after the loop stops the test; the height check alone would accept the
    // negative difference.
    int top = image.getHeight(), bottom = -1, right = -1;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y) != background)
            {
                top = juce::jmin (top, y);
                bottom = juce::jmax (bottom, y);
                right = juce::jmax (right, x);
            }

    ASSERT_GE (bottom, top) << "the line is drawn";
    EXPECT_LE (bottom - top, 16) << "one line of 11 px text";
    EXPECT_GT (right, image.getWidth() * 3 / 4) << "the line runs to the end, then the ellipsis";
}

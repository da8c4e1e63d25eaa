/*
 * Renders pieces of a JUCE user interface into off-screen images and checks single pixels for
 * colour, position and size. Tests that check a picture pass a drawing lambda to `render`, then
 * sample the returned image with `getPixelAt`, the colour predicates or `anyPixel`. Most call the
 * look-and-feel's drawing methods directly with explicit state flags, so no window or mouse is
 * needed. Each test builds its own objects, and the only shared value is the constant `accent`.
 * Coordinates and colours are literal, so a deliberate change of design means changing the numbers
 * here as well.
 */
#include "ui/DrawingHelpers.h"
#include "ui/Fonts.h"
#include "ui/TavikSornLoadingOverlay.h"
#include "ui/TavikSornLookAndFeel.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace
{
    const juce::Colour accent (0xffff7332);

    /** Draws into an image of the given logical size at the given display scale. */
    juce::Image render (int width, int height, juce::Colour background, const std::function<void (juce::Graphics&)>& draw, int scale = 1)
    {
        // The software image type keeps the pixels in main memory, drawn by JUCE's own renderer,
        // so results don't depend on a graphics card. The image starts cleared, so a transparent
        // background really leaves alpha 0 wherever `draw` paints nothing.
        juce::Image image (juce::Image::ARGB, width * scale, height * scale, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.fillAll (background);
        // Callers draw in logical units, but the returned image is in device pixels: at scale 2,
        // logical pixel (3, 4) covers device columns 6 and 7 and rows 8 and 9. Anyone sampling a
        // scaled image has to multiply the coordinates.
        g.addTransform (juce::AffineTransform::scale ((float) scale));
        draw (g);
        return image;
    }

    // The limits are loose so that anti-aliased edges still count. `accent` is (255, 115, 50) and
    // passes.
    bool isOrange (juce::Colour c)     { return c.getRed() > 150 && c.getGreen() < 150 && c.getBlue() < 100; }
    // Compares only red with green and ignores blue, so the bluish greys of the theme pass, and so
    // does white.
    bool isGrey (juce::Colour c)       { return std::abs (c.getRed() - c.getGreen()) < 20 && c.getRed() > 50; }
    // Each channel has to stay below 16. A dark fill such as 0xff0d0d14 is not black here, because
    // its blue is 20, while 0xff08080c is. Alpha is ignored, so a transparent black pixel also
    // passes.
    bool isBlack (juce::Colour c)      { return c.getRed() < 16 && c.getGreen() < 16 && c.getBlue() < 16; }

    // Stops at the first match. An image without pixels gives false, so an EXPECT_FALSE on it
    // would pass without having looked at anything.
    bool anyPixel (const juce::Image& image, const std::function<bool (juce::Colour)>& test)
    {
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (test (image.getPixelAt (x, y)))
                    return true;

        return false;
    }
} // namespace

//==============================================================================
TEST (DrawingHelpers, CornerBracketsSitInsideTheRectangle)
{
    const auto image = render (220, 100, juce::Colours::black, [] (juce::Graphics& g)
    {
        tavik::ui::drawCornerBrackets (g, { 10.0f, 10.0f, 200.0f, 80.0f }, 10.0f, juce::Colours::red);
    });

    // The rectangle covers columns 10 to 209 and rows 10 to 89, and each arm is 10 pixels long.
    // The top left arm therefore lights columns 10 to 19 and stops before 20; the top right one
    // runs from 200 to 209. The last point, (15, 13), lies three rows below the top arm and limits
    // its thickness.
    const struct { int x, y; bool red; } points[] = {
        { 10, 10, true }, { 19, 10, true }, { 20, 10, false }, { 10, 19, true }, { 10, 20, false },     // top left
        { 209, 10, true }, { 200, 10, true }, { 199, 10, false }, { 209, 19, true },                     // top right
        { 10, 89, true }, { 19, 89, true }, { 10, 80, true }, { 10, 79, false },                          // bottom left
        { 209, 89, true }, { 200, 89, true }, { 209, 80, true },                                         // bottom right
        { 9, 10, false }, { 10, 9, false }, { 210, 89, false }, { 209, 90, false },                       // nothing outside
        { 110, 50, false }, { 15, 13, false },
    };

    for (const auto& p : points)
        EXPECT_EQ (image.getPixelAt (p.x, p.y).getRed() > 200, p.red) << p.x << ", " << p.y;
}

TEST (DrawingHelpers, SpinnerArcRadiusAndGap)
{
    // 32 x 32: radius 9.6 around (16, 16). Angle 0 is twelve o'clock, clockwise, 1.6 pi long.
    const auto big = render (32, 32, juce::Colours::black, [] (juce::Graphics& g)
    {
        tavik::ui::drawSpinnerAt (g, { 0.0f, 0.0f, 32.0f, 32.0f }, accent, 0.0f);
    });

    // The radius is 0.3 of the side, so the arc crosses the horizontal through the centre at 16 +
    // 9.6 = 25.6 and 16 - 9.6 = 6.4, which are pixels 25 and 6.
    EXPECT_TRUE (isOrange (big.getPixelAt (25, 16)));   // three o'clock, on the arc
    EXPECT_TRUE (isOrange (big.getPixelAt (16, 25)));   // six o'clock
    EXPECT_TRUE (isOrange (big.getPixelAt (6, 16)));    // nine o'clock
    // This pixel is about 9.3 from the centre, so it would be on the arc if the arc went all the
    // way round. An arc of 1.6 pi ends at 288 degrees and this point is at about 324, so only the
    // gap keeps it black.
    EXPECT_TRUE (isBlack (big.getPixelAt (10, 8)));     // in the gap before twelve
    EXPECT_TRUE (isBlack (big.getPixelAt (16, 16)));    // the centre
    EXPECT_TRUE (isBlack (big.getPixelAt (29, 16)));    // outside the radius

    // 18 x 18: radius 5.4.
    const auto small = render (18, 18, juce::Colours::black, [] (juce::Graphics& g)
    {
        tavik::ui::drawSpinnerAt (g, { 0.0f, 0.0f, 18.0f, 18.0f }, accent, 0.0f);
    });

    // The radius scales with the side: 9 + 5.4 = 14.4 falls in pixel 14, and pixel 16 is already
    // outside. A fixed radius would fail one of the two sizes.
    EXPECT_TRUE (isOrange (small.getPixelAt (14, 9)));
    EXPECT_TRUE (isBlack (small.getPixelAt (16, 9)));
}

//==============================================================================
TEST (LookAndFeel, ButtonBackgroundByState)
{
    TavikSornLookAndFeel laf;
    juce::TextButton button ("save");
    button.setSize (100, 30);
    const juce::Colour fill (0xff303040);

    // The last two rows expect the same colours: being pressed wins over being highlighted. The
    // states are passed as arguments below, so the button object itself is never hovered or
    // pressed.
    const struct { bool highlighted, down; juce::Colour outline, centre; } cases[] = {
        { false, false, juce::Colour (0xff6b6c75), fill },
        { true,  false, accent,                    fill.brighter (0.08f) },
        { false, true,  accent,                    fill.darker (0.15f) },
        { true,  true,  accent,                    fill.darker (0.15f) },
    };

    for (const auto& c : cases)
    {
        const auto image = render (100, 30, juce::Colours::black, [&] (juce::Graphics& g)
        {
            laf.drawButtonBackground (g, button, fill, c.highlighted, c.down);
        });

        EXPECT_EQ (image.getPixelAt (0, 15), c.outline) << "left edge";
        EXPECT_EQ (image.getPixelAt (99, 15), c.outline) << "right edge";
        EXPECT_EQ (image.getPixelAt (50, 0), c.outline) << "top edge";
        // Column 1 is right beside the outline in column 0, so an exact match with the fill proves
        // that the outline is one pixel wide and doesn't bleed inwards. Row 15 is at mid-height,
        // away from the corners.
        EXPECT_EQ (image.getPixelAt (1, 15), c.centre);
        EXPECT_EQ (image.getPixelAt (50, 15), c.centre);
    }
}

TEST (LookAndFeel, SwitchesAreFilledWhenOnAndOutlinedWhenOffEvenInGrey)
{
    TavikSornLookAndFeel laf;
    // Weighted brightness, as a greyscale view would show it. The accent comes to about 149 and
    // the background to about 8, so on and off differ by some 141, well above the 100 asked for
    // below.
    const auto grey = [] (juce::Colour c) { return 0.299 * c.getRed() + 0.587 * c.getGreen() + 0.114 * c.getBlue(); };
    const juce::Colour background (0xff08080c), outline (0xff6b6c75);

    // A header switch, styled as the window styles AUTO-PLAY and FILTERS.
    juce::TextButton button ("AUTO-PLAY");
    button.setClickingTogglesState (true);
    button.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff0d0d14));
    // The on colour is the accent at alpha 0x1f, a faint tint, yet the checks below expect the
    // solid accent. Likewise the off fill is expected as 0xff08080c and not as the button's own
    // 0xff0d0d14.
    button.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0x1fff7332));
    button.setColour (juce::TextButton::textColourOffId, juce::Colour (0xff585a6c));
    button.setLookAndFeel (&laf);
    button.setSize (90, 26);

    // A tick box, as the filter bar's "Near project tempo".
    juce::ToggleButton tick ("Near project tempo");
    tick.setLookAndFeel (&laf);
    tick.setSize (160, 20);

    std::map<bool, juce::Image> buttons, ticks;

    for (const auto on : { false, true })
    {
        button.setToggleState (on, juce::dontSendNotification);
        tick.setToggleState (on, juce::dontSendNotification);
        // Painting the whole component, unlike calling one drawing method, also covers how the
        // toggle state reaches the look-and-feel through the button's own paint code.
        buttons[on] = render (90, 26, juce::Colours::black, [&] (juce::Graphics& g) { button.paintEntireComponent (g, true); });
        ticks[on] = render (160, 20, juce::Colours::black, [&] (juce::Graphics& g) { tick.paintEntireComponent (g, true); });
    }

    // Inside, away from the caption: the accent when on, the background when off.
    for (const auto point : { juce::Point<int> (3, 13), juce::Point<int> (45, 2), juce::Point<int> (86, 23) })
    {
        EXPECT_EQ (buttons[true].getPixelAt (point.x, point.y), accent) << point.toString();
        EXPECT_EQ (buttons[false].getPixelAt (point.x, point.y), background) << point.toString();
        EXPECT_GT (grey (buttons[true].getPixelAt (point.x, point.y)) - grey (buttons[false].getPixelAt (point.x, point.y)), 100.0);
    }

    // The edge: an outline when off.
    EXPECT_EQ (buttons[false].getPixelAt (0, 13), outline);
    EXPECT_EQ (buttons[true].getPixelAt (0, 13), accent);

    // The caption stays readable: dark on the accent when on, never the accent when off.
    const auto captionBand = [] (const juce::Image& image, const std::function<bool (juce::Colour)>& test)
    {
        // The band covers columns 10 to 79 and rows 8 to 17, inside the edges, so the outline
        // can't be mistaken for text. The three fill points above lie outside it.
        return anyPixel (image.getClippedImage ({ 10, 8, 70, 10 }), test);
    };
    // The fill has a brightness of about 149 when on, so anything below 60 must be caption. When
    // off it is the reverse: the fill is about 8 and the caption colour 0xff585a6c about 91.
    EXPECT_TRUE (captionBand (buttons[true], [&] (juce::Colour c) { return grey (c) < 60.0; }));
    EXPECT_TRUE (captionBand (buttons[false], [&] (juce::Colour c) { return grey (c) > 60.0; }));
    EXPECT_FALSE (captionBand (buttons[false], isOrange));

    // The tick box: filled when on, outlined when off.
    EXPECT_EQ (ticks[true].getPixelAt (4, 5), accent);
    EXPECT_EQ (ticks[false].getPixelAt (4, 5), background);
    EXPECT_EQ (ticks[false].getPixelAt (2, 10), outline);
    EXPECT_GT (grey (ticks[true].getPixelAt (4, 5)) - grey (ticks[false].getPixelAt (4, 5)), 100.0);

    // JUCE requires that no component still uses a look-and-feel when it is deleted. The checks
    // above are EXPECT and not ASSERT, so a failure doesn't return early and skip these two lines.
    button.setLookAndFeel (nullptr);
    tick.setLookAndFeel (nullptr);
}

TEST (LookAndFeel, ButtonCaptionAlwaysInItsOffColour)
{
    TavikSornLookAndFeel laf;
    juce::TextButton button ("save");
    button.setSize (100, 30);
    // Pure red and pure green share no channel, so even half-covered glyph edges show which colour
    // was used. The toggle state and both flags are on, which would be the occasion to pick the on
    // colour.
    button.setColour (juce::TextButton::textColourOffId, juce::Colours::red);
    button.setColour (juce::TextButton::textColourOnId, juce::Colour (0xff00ff00));
    button.setToggleState (true, juce::dontSendNotification);

    const auto image = render (100, 30, juce::Colours::black, [&] (juce::Graphics& g) { laf.drawButtonText (g, button, true, true); });

    EXPECT_TRUE (anyPixel (image, [] (juce::Colour c) { return c.getRed() > 200 && c.getGreen() < 50; }));
    EXPECT_FALSE (anyPixel (image, [] (juce::Colour c) { return c.getGreen() > 100; }));
}

TEST (LookAndFeel, TextFieldOutlineAndBackground)
{
    TavikSornLookAndFeel laf;
    juce::TextEditor editor;
    editor.setSize (100, 30);
    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff0d0d14));

    const auto enabled = render (100, 30, juce::Colours::black, [&] (juce::Graphics& g)
    {
        laf.fillTextEditorBackground (g, 100, 30, editor);
        laf.drawTextEditorOutline (g, 100, 30, editor);
    });

    // A 1-pixel grey outline on the edge pixels, without focus.
    const auto background = juce::Colour (0xff0d0d14);
    EXPECT_EQ (enabled.getPixelAt (0, 15), juce::Colour (0xff656770));
    EXPECT_EQ (enabled.getPixelAt (1, 15), background);
    EXPECT_EQ (enabled.getPixelAt (50, 15), background);

    // `editor` is only a child here and is not owned: `parent` is declared later, so it goes first
    // and lets go of it. Enablement is inherited in JUCE, so the editor reports itself disabled
    // without being changed.
    juce::Component parent;
    parent.addAndMakeVisible (editor);
    parent.setEnabled (false);   // disabled through a parent: no outline at all

    // Only the outline is drawn this time. The background colour has a blue of 20, which `isBlack`
    // rejects, so filling it as well would make the check below fail.
    const auto disabled = render (100, 30, juce::Colours::black, [&] (juce::Graphics& g) { laf.drawTextEditorOutline (g, 100, 30, editor); });
    EXPECT_FALSE (anyPixel (disabled, [] (juce::Colour c) { return ! isBlack (c); }));
}

TEST (LookAndFeel, SliderRulerAndThumbOn280Pixels)
{
    TavikSornLookAndFeel laf;
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setSize (280, 40);

    // Thumb at 150: exactly on tick 15 (ticks are 10 pixels apart).
    const auto image = render (280, 40, juce::Colours::black, [&] (juce::Graphics& g)
    {
        laf.drawLinearSlider (g, 0, 0, 280, 40, 150.0f, 0.0f, 280.0f, juce::Slider::LinearHorizontal, slider);
    });

    // Lengths: 18 at multiples of 7, 12 at 3 and 4 (mod 7), else 8; centred on y 20.
    const struct { int tick; int halfLength; } ticks[] = { { 7, 9 }, { 3, 6 }, { 4, 6 }, { 1, 4 }, { 2, 4 }, { 10, 6 }, { 21, 9 }, { 24, 6 }, { 26, 4 } };

    for (const auto& t : ticks)
    {
        const auto x = t.tick * 10;
        EXPECT_FALSE (isBlack (image.getPixelAt (x, 20 - t.halfLength))) << "tick " << t.tick;
        EXPECT_TRUE (isBlack (image.getPixelAt (x, 20 - t.halfLength - 2))) << "tick " << t.tick;
    }

    // The sampled rows have to lie on a tick: tick 10 starts at row 14, so row 15 hits it, while
    // tick 20 is a short one from row 16, hence row 18 further down.
    EXPECT_TRUE (isOrange (image.getPixelAt (100, 20 - 5)));    // left of the thumb
    EXPECT_TRUE (isOrange (image.getPixelAt (150, 20 - 5)));    // under the thumb
    EXPECT_TRUE (isGrey (image.getPixelAt (200, 18)));          // right of the thumb
    EXPECT_TRUE (isOrange (image.getPixelAt (150, 6)));         // thumb, vertical bar (30 high)
    EXPECT_TRUE (isBlack (image.getPixelAt (150, 3)));
    EXPECT_TRUE (isOrange (image.getPixelAt (142, 20)));        // thumb, horizontal arm (18 wide)

    // A vertical or rotary slider draws nothing at all.
    for (const auto style : { juce::Slider::LinearVertical, juce::Slider::Rotary })
    {
        // The style is set on the slider and also passed as an argument, so the two agree
        // whichever one the drawing code reads.
        slider.setSliderStyle (style);
        const auto none = render (280, 40, juce::Colours::black, [&] (juce::Graphics& g)
        {
            laf.drawLinearSlider (g, 0, 0, 280, 40, 150.0f, 0.0f, 280.0f, style, slider);
        });
        EXPECT_FALSE (anyPixel (none, [] (juce::Colour c) { return ! isBlack (c); }));
    }
}

TEST (LookAndFeel, LabelFontsByName)
{
    TavikSornLookAndFeel laf;
    juce::Label status ("Status"), other ("Other"), unnamed;
    // A plain font of height 30 that must have no effect: the expected result is still 12 and
    // bold, so the label's name decides and not its own font.
    other.setFont (tavik::ui::plainFont (30.0f));

    EXPECT_FLOAT_EQ (laf.getLabelFont (status).getHeight(), 11.0f);
    EXPECT_FLOAT_EQ (laf.getLabelFont (other).getHeight(), 12.0f);
    EXPECT_FLOAT_EQ (laf.getLabelFont (unnamed).getHeight(), 12.0f);

    for (auto* label : { &status, &other, &unnamed })
        EXPECT_TRUE (laf.getLabelFont (*label).isBold());

    EXPECT_FLOAT_EQ (laf.getPopupMenuFont().getHeight(), 12.5f);
    EXPECT_TRUE (laf.getPopupMenuFont().isBold());
}

TEST (LookAndFeel, MenuItemsTickSeparatorAndNarrowItems)
{
    TavikSornLookAndFeel laf;

    // A ticked item: the check mark sits in a 24-pixel column 16 pixels from the left.
    const auto ticked = render (200, 24, juce::Colours::black, [&] (juce::Graphics& g)
    {
        // After the area, the flags are separator, active, highlighted, ticked and submenu,
        // followed by the text, the shortcut text, the icon and the text colour. The empty text
        // keeps glyphs away from the sampled pixels.
        laf.drawPopupMenuItem (g, { 0, 0, 200, 24 }, false, true, false, true, false, {}, {}, nullptr, nullptr);
    });

    EXPECT_TRUE (isOrange (ticked.getPixelAt (27, 19)));    // (cx - 1, cy + 7) with cx 28, cy 12
    EXPECT_TRUE (isOrange (ticked.getPixelAt (35, 5)));     // on the long stroke towards (cx + 8, cy - 8)
    EXPECT_TRUE (isBlack (ticked.getPixelAt (10, 12)));
    EXPECT_TRUE (isBlack (ticked.getPixelAt (60, 12)));

    // A separator: one line across the middle, 12 pixels in from both sides.
    const auto separator = render (200, 9, juce::Colours::black, [&] (juce::Graphics& g)
    {
        laf.drawPopupMenuItem (g, { 0, 0, 200, 9 }, true, true, false, false, false, "ignored", {}, nullptr, nullptr);
    });

    // In an item 9 pixels high the middle row is 4. The line covers columns 12 to 187, since 200 -
    // 12 = 188 is the first column past its end.
    EXPECT_FALSE (isBlack (separator.getPixelAt (100, 4)));
    EXPECT_TRUE (isBlack (separator.getPixelAt (100, 5)));
    EXPECT_TRUE (isBlack (separator.getPixelAt (11, 4)));
    EXPECT_FALSE (isBlack (separator.getPixelAt (12, 4)));
    EXPECT_TRUE (isBlack (separator.getPixelAt (188, 4)));

    // Narrower than 32 pixels: the text area has no width, so no text shows.
    const auto narrow = render (30, 24, juce::Colours::black, [&] (juce::Graphics& g)
    {
        laf.drawPopupMenuItem (g, { 0, 0, 30, 24 }, false, true, false, false, false, "WWWW", {}, nullptr, nullptr);
    });

    EXPECT_FALSE (anyPixel (narrow, [] (juce::Colour c) { return ! isBlack (c); }));

    // A highlighted item gets the faint orange fill; the menu background its border.
    const auto highlighted = render (200, 24, juce::Colours::black, [&] (juce::Graphics& g)
    {
        laf.drawPopupMenuItem (g, { 0, 0, 200, 24 }, false, true, true, false, false, {}, {}, nullptr, nullptr);
    });

    // Alpha 0x1f is 31 of 255, so the tint on black has a red of only about 31. `isOrange` would
    // miss it, so the blended colour is computed and compared exactly.
    EXPECT_EQ (highlighted.getPixelAt (100, 12), juce::Colour (0xff000000).overlaidWith (juce::Colour (0x1fff7332)));
    EXPECT_TRUE (isBlack (highlighted.getPixelAt (3, 12)));

    // The transparent backdrop shows which pixels the menu leaves unpainted. On black, the empty
    // corner would look the same as a painted black one.
    const auto menu = render (100, 50, juce::Colours::transparentBlack, [&] (juce::Graphics& g) { laf.drawPopupMenuBackground (g, 100, 50); });
    EXPECT_EQ (menu.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (menu.getPixelAt (50, 25), juce::Colour (0xff14141c));
    EXPECT_EQ (menu.getPixelAt (1, 25), juce::Colour (0xff5f616a)) << "menu border";
    EXPECT_EQ (menu.getPixelAt (2, 25), juce::Colour (0xff14141c));
}

//==============================================================================
// A menu is as wide as its items ask: at that width each item's text is drawn whole, as it is
// in a much wider menu, not cut short with an ellipsis (the key names of the key choosers).
TEST (LookAndFeel, MenuItemsAskForRoomForTheirWholeText)
{
    TavikSornLookAndFeel laf;

    for (const auto* text : { "C# minor", "Eb major", "No key", "Next beat", "Creative Commons 0 only" })
    {
        int width = 0, height = 0;
        laf.getIdealPopupMenuItemSize (text, false, 22, width, height);
        // ASSERT, because a width of zero would leave the comparison loops below with nothing to
        // compare, and the test would pass without checking any text.
        ASSERT_GT (width, 0) << text;
        EXPECT_EQ (height, 22) << text;

        const auto drawAt = [&] (int w)
        {
            return render (w, height, juce::Colours::black, [&] (juce::Graphics& g)
            {
                laf.drawPopupMenuItem (g, { 0, 0, w, height }, false, true, false, false, false, text, {}, nullptr, nullptr);
            });
        };

        // Text cut short at its ideal width would differ from the same text with 200 pixels to
        // spare. Only the first `width` columns are compared, the part both images have.
        const auto ideal = drawAt (width), wide = drawAt (width + 200);
        int differing = 0;

        // Differences are counted rather than checked pixel by pixel, so a cut-off text gives one
        // failure message and not hundreds.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                differing += ideal.getPixelAt (x, y) != wide.getPixelAt (x, y) ? 1 : 0;

        EXPECT_EQ (differing, 0) << text << " at " << width;
    }
}

TEST (LookAndFeel, OutlinesCoverWholePixelsAtEveryScale)
{
    // A one-pixel outline is one device pixel of its colour at 1x and two at 2x, with the fill
    // right inside it: never two half-tone pixels.
    TavikSornLookAndFeel laf;
    juce::TextButton button ("save");
    button.setSize (100, 30);
    juce::TextEditor editor;
    editor.setSize (100, 30);
    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff0d0d14));
    juce::ComboBox box;
    box.setSize (138, 34);

    const struct
    {
        const char* what;
        std::function<void (juce::Graphics&)> draw;
        juce::Point<int> edge;     // the outline's pixel at 1x
        juce::Point<int> inward;   // the step from the edge towards the inside
        juce::Colour outline, inside;
    } cases[] = {
        { "button", [&] (juce::Graphics& g) { laf.drawButtonBackground (g, button, juce::Colour (0xff303040), false, false); },
          { 0, 15 }, { 1, 0 }, juce::Colour (0xff6b6c75), juce::Colour (0xff303040) },
        { "text field", [&] (juce::Graphics& g) { laf.fillTextEditorBackground (g, 100, 30, editor); laf.drawTextEditorOutline (g, 100, 30, editor); },
          { 50, 0 }, { 0, 1 }, juce::Colour (0xff656770), juce::Colour (0xff0d0d14) },
        { "sort box", [&] (juce::Graphics& g) { laf.drawComboBox (g, 138, 34, false, 104, 0, 34, 34, box); },
          { 137, 17 }, { -1, 0 }, juce::Colour (0xff5f616a), juce::Colour (0xff14141c) },
        { "sort box divider", [&] (juce::Graphics& g) { laf.drawComboBox (g, 138, 34, false, 104, 0, 34, 34, box); },
          { 103, 17 }, { 1, 0 }, juce::Colour (0xff52545e), juce::Colour (0xff14141c) },
    };

    for (const auto& c : cases)
    {
        for (const int scale : { 1, 2 })
        {
            const auto image = render (140, 34, juce::Colours::black, c.draw, scale);
            // Turns a step counted from the edge into a device pixel: the 1x position is
            // multiplied by the scale, while the step itself is in device pixels and is not.
            const auto at = [&] (int step) { return image.getPixelAt (c.edge.x * scale + c.inward.x * step, c.edge.y * scale + c.inward.y * step); };

            // At 2x the pixel's two device pixels run inwards or outwards depending on the side.
            const auto first = c.inward.x + c.inward.y < 0 ? -(scale - 1) : 0;

            for (int i = 0; i < scale; ++i)
                EXPECT_EQ (at (first + i), c.outline) << c.what << " at " << scale << "x, device pixel " << i;

            EXPECT_EQ (at (first + scale), c.inside) << c.what << " at " << scale << "x, inside the outline";
        }
    }
}

TEST (LookAndFeel, NoScrollBarThumbWhenThereIsNothingToScroll)
{
    TavikSornLookAndFeel laf;
    juce::ScrollBar bar (true);
    bar.setSize (8, 200);
    bar.setLookAndFeel (&laf);

    // The thumb position and size passed in are the same for both calls, 0 and 200, so only the
    // ranges set on `bar` can make the difference between a thumb and none.
    const auto draw = [&] { return render (8, 200, juce::Colours::black, [&] (juce::Graphics& g) { laf.drawScrollbar (g, bar, 0, 0, 8, 200, true, 0, 200, false, false); }); };

    // The limits go first, because JUCE confines the current range to the limits in force when it
    // is set.
    bar.setRangeLimits (0.0, 100.0);
    bar.setCurrentRange (0.0, 100.0);
    EXPECT_FALSE (anyPixel (draw(), [] (juce::Colour c) { return ! isBlack (c); })) << "an empty or short list shows no thumb";

    bar.setRangeLimits (0.0, 1000.0);
    bar.setCurrentRange (0.0, 100.0);
    EXPECT_TRUE (anyPixel (draw(), [] (juce::Colour c) { return isGrey (c); })) << "a long list shows its thumb";
    bar.setLookAndFeel (nullptr);
}

//==============================================================================
TEST (LoadingOverlay, DrawsItsCardOnlyWhileActive)
{
    TavikSornLoadingOverlay overlay;
    overlay.setBounds (0, 0, 392, 448);

    // Both start as true, so the false values checked below must have come from the overlay.
    bool clicksHere = true, clicksOnChildren = true;
    overlay.getInterceptsMouseClicks (clicksHere, clicksOnChildren);
    EXPECT_FALSE (clicksHere);
    EXPECT_FALSE (clicksOnChildren);
    EXPECT_TRUE (overlay.isAlwaysOnTop());
    // The card is centred in the bounds set above: (392 - 200) / 2 = 96 and (448 - 80) / 2 = 184.
    // Its last pixel is therefore (295, 263), which is sampled below for the opposite bracket.
    EXPECT_EQ (overlay.getCardBounds(), juce::Rectangle<float> (96.0f, 184.0f, 200.0f, 80.0f));

    auto paintOverlay = [&overlay]
    {
        // White is used as the backdrop because the card is dark: every pixel the overlay touches
        // shows up as not white.
        return render (392, 448, juce::Colours::white, [&overlay] (juce::Graphics& g) { overlay.paint (g); });
    };

    // Being visible is not enough to draw the card; `active` decides. `paint` is called directly,
    // so the component's visibility doesn't filter the call either.
    overlay.setVisible (true);
    EXPECT_FALSE (anyPixel (paintOverlay(), [] (juce::Colour c) { return c != juce::Colours::white; })) << "inactive draws nothing";

    overlay.active = true;
    const auto image = paintOverlay();
    EXPECT_EQ (image.getPixelAt (50, 50), juce::Colours::white);                 // transparent around the card
    EXPECT_LT (image.getPixelAt (110, 200).getRed(), 30);                         // the dark card
    EXPECT_TRUE (isOrange (image.getPixelAt (96, 184)));                         // corner bracket
    EXPECT_TRUE (isOrange (image.getPixelAt (295, 263)));
    EXPECT_EQ (image.getPixelAt (95, 184), juce::Colours::white);
}

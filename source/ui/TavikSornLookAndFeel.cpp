/*
 * Paints the window's widgets from one palette; JUCE calls each override with the widget's current
 * state, and the class keeps none of its own. Some work is handed on: wrapped labels and scroll
 * bars go to LookAndFeel_V4, and non-ASCII labels go to the text runs code. The popup menu's
 * measuring and drawing share a font and a set of margins, which have to change together.
 */
#include "TavikSornLookAndFeel.h"

#include "FocusedCaret.h"
#include "Fonts.h"
#include "Palette.h"
#include "TextRuns.h"

#include <cmath>
#include <limits>

namespace
{
    namespace Palette
    {
        using namespace tavik::ui::palette;

        const juce::Colour menuHighlightFill   { 0x1fff7332 };
        const juce::Colour menuHighlightLine   { 0x80ff7332 };
        const juce::Colour textSelection       { 0x59ff7332 };
        const juce::Colour buttonOutline       { 0xff6b6c75 };
        const juce::Colour textFieldOutline    { 0xff656770 };
        const juce::Colour menuBorder          { 0xff5f616a };
        const juce::Colour menuSeparator       { 0x9930323e };
        const juce::Colour activeText          = text;
        const juce::Colour comboArrow          { 0xccc8c8d2 };
        const juce::Colour inactiveText        = dimText;
        const juce::Colour comboDivider        { 0xff52545e };
        const juce::Colour tickRightOfThumb    { 0xff707179 };
        const juce::Colour scrollBarThumb      { 0xff74767e };
    } // namespace Palette

    // The size stops at zero but the origin still moves by the full amount: a 10 by 1 rectangle at
    // 0, 0 reduced by 1 becomes 8 by 0 at 1, 1.
    juce::Rectangle<float> reducedClamped (juce::Rectangle<float> r, float amount)
    {
        return { r.getX() + amount, r.getY() + amount,
                 juce::jmax (0.0f, r.getWidth() - 2.0f * amount), juce::jmax (0.0f, r.getHeight() - 2.0f * amount) };
    }

    // Other styles, vertical and rotary ones among them, answer false, and drawLinearSlider then
    // paints nothing.
    bool isHorizontal (juce::Slider::SliderStyle style)
    {
        return style == juce::Slider::LinearHorizontal || style == juce::Slider::LinearBar
            || style == juce::Slider::TwoValueHorizontal || style == juce::Slider::ThreeValueHorizontal;
    }
} // namespace

TavikSornLookAndFeel::TavikSornLookAndFeel()
{
    // These are the values findColour falls back on; a colour set on a widget itself wins over
    // them. The fully transparent ones let whatever lies behind the list show through.
    setColour (juce::TextEditor::textColourId, Palette::activeText);
    setColour (juce::TextEditor::highlightColourId, Palette::textSelection);
    setColour (juce::ListBox::backgroundColourId, juce::Colour (0x00000000));
    setColour (juce::ListBox::outlineColourId, juce::Colour (0x00000000));
    setColour (juce::ScrollBar::thumbColourId, Palette::scrollBarThumb);
    setColour (juce::ScrollBar::trackColourId, juce::Colour (0x00000000));
}

void TavikSornLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                                 bool highlighted, bool down)
{
    const auto bounds = juce::Rectangle<float> (0.0f, 0.0f, (float) button.getWidth(), (float) button.getHeight());

    // A switch ignores backgroundColour, because its fill has to tell on from off. Here and below,
    // down is tested before highlighted, since a pressed button usually has the mouse over it as
    // well.
    if (isSwitch (button))
    {
        const auto on = button.getToggleState();
        const auto base = on ? Palette::accent : Palette::background;
        g.setColour (down ? base.darker (0.15f) : highlighted ? base.brighter (0.08f) : base);
        g.fillRect (bounds);
        g.setColour (on || highlighted || down ? Palette::accent : Palette::buttonOutline);
        g.drawRect (bounds, 1.0f);
        return;
    }

    const auto fill = down ? backgroundColour.darker (0.15f)
                           : highlighted ? backgroundColour.brighter (0.08f) : backgroundColour;

    g.setColour (fill);
    g.fillRect (bounds);

    g.setColour (highlighted || down ? Palette::accent : Palette::buttonOutline);
    g.drawRect (bounds, 1.0f);
}

void TavikSornLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // Must agree with drawButtonBackground: the dark caption is readable only on the accent fill
    // that a switched-on switch gets there. An ordinary button keeps its own text colour whatever
    // its toggle state.
    const auto switchedOn = isSwitch (button) && button.getToggleState();
    g.setColour (switchedOn ? Palette::background : button.findColour (juce::TextButton::textColourOffId));
    g.setFont (tavik::ui::boldFont (12.0f));
    g.drawText (button.getButtonText().toUpperCase(), 0, 0, button.getWidth(), button.getHeight(),
                juce::Justification::centred, true);
}

void TavikSornLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool)
{
    // A square box, filled with a dark check mark when on, an outline when off; the caption right of it.
    const auto side = juce::jmin (14.0f, (float) button.getHeight() - 2.0f);
    // The box shrinks with a low button and stays centred: 24 high gives side 14 at y 5, 10 high
    // gives side 8 at y 1.
    const auto box = juce::Rectangle<float> (2.0f, ((float) button.getHeight() - side) * 0.5f, side, side);

    if (button.getToggleState())
    {
        g.setColour (Palette::accent);
        g.fillRect (box);

        // The points are fractions of the side, so the mark scales with the box. For side 14 at 2,
        // 5 it runs from 5.08, 12 down to 7.88, 15.5 and up to 13.2, 8.5.
        juce::Path check;
        check.startNewSubPath (box.getX() + side * 0.22f, box.getCentreY());
        check.lineTo (box.getX() + side * 0.42f, box.getBottom() - side * 0.25f);
        check.lineTo (box.getRight() - side * 0.2f, box.getY() + side * 0.25f);
        g.setColour (Palette::background);
        g.strokePath (check, juce::PathStrokeType (2.0f));
    }
    else
    {
        g.setColour (Palette::background);
        g.fillRect (box);
        g.setColour (highlighted ? Palette::accent : Palette::buttonOutline);
        g.drawRect (box, 1.0f);
    }

    const auto captionX = box.getRight() + 6.0f;
    // A disabled button fades its caption only; the box keeps its full colours.
    g.setColour (button.findColour (juce::ToggleButton::textColourId).withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));
    g.setFont (tavik::ui::boldFont (11.0f));
    g.drawText (button.getButtonText(), juce::Rectangle<float> (captionX, 0.0f, juce::jmax (0.0f, (float) button.getWidth() - captionX), (float) button.getHeight()),
                juce::Justification::centredLeft, true);
}

juce::CaretComponent* TavikSornLookAndFeel::createCaretComponent (juce::Component* keyFocusOwner)
{
    // The caller takes ownership; a TextEditor keeps its caret in a unique_ptr.
    return new FocusedCaret (keyFocusOwner);
}

void TavikSornLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // The fill ends half a pixel inside the edge, so its blended border lies beneath the outline
    // of an enabled field.
    g.setColour (editor.findColour (juce::TextEditor::backgroundColourId));
    g.fillRect (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f);
}

void TavikSornLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    if (! editor.isEnabled())
        return;

    // Passing true also counts focus held by a child component. The thicker line marks focus by
    // more than colour.
    const auto focused = editor.hasKeyboardFocus (true);
    g.setColour (focused ? Palette::accent : Palette::textFieldOutline);
    g.drawRect (juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height), focused ? 1.5f : 1.0f);
}

void TavikSornLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.fillAll (juce::Colours::transparentBlack);

    const auto bounds = juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height);
    g.setColour (Palette::menuBackground);
    // The fill and the border share one inset, so they stay aligned; the outermost pixel ring is
    // left unpainted.
    g.fillRect (reducedClamped (bounds, 1.0f));
    g.setColour (Palette::menuBorder);
    g.drawRect (reducedClamped (bounds, 1.0f), 1.0f);
}

// Paints in layers: highlight, then tick, then text. A separator returns before all of them, and
// an inactive item gets no highlight. Sub-menu arrows, shortcut texts and icons are not drawn.
void TavikSornLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                                              bool isHighlighted, bool isTicked, bool, const juce::String& text,
                                              const juce::String&, const juce::Drawable*, const juce::Colour* textColour)
{
    if (isSeparator)
    {
        g.setColour (Palette::menuSeparator);
        g.fillRect (juce::Rectangle<int> (area.getX() + 12, area.getY() + area.getHeight() / 2, juce::jmax (0, area.getWidth() - 24), 1));
        return;
    }

    if (isActive && isHighlighted)
    {
        const auto highlight = juce::Rectangle<int> (area.getX() + 6, area.getY() + 2,
                                                     juce::jmax (0, area.getWidth() - 12), juce::jmax (0, area.getHeight() - 4)).toFloat();
        g.setColour (Palette::menuHighlightFill);
        g.fillRect (highlight);
        g.setColour (Palette::menuHighlightLine);
        g.drawRect (highlight, 1.0f);
    }

    // The margins and the tick column add up to menuItemTextInset, which getIdealPopupMenuItemSize
    // adds to the text width; change both together. An item 200 wide at x 0 has its tick column at
    // 16 to 40 and its text at 40 to 184. The column is reserved even for unticked items, so all
    // captions line up. In a very narrow item the column takes the whole row and the text gets no
    // width.
    const auto row = juce::Rectangle<int> (area.getX() + 16, area.getY(), juce::jmax (0, area.getWidth() - 32), area.getHeight());
    const auto tickWidth = juce::jmin (24, row.getWidth());
    const auto tickColumn = row.withWidth (tickWidth);
    const auto textArea = row.withTrimmedLeft (tickWidth);

    if (isTicked)
    {
        // The mark spans 7 pixels left to 8 right of the column's centre, which fits the full
        // 24-pixel column.
        const auto cx = (float) (tickColumn.getX() + tickColumn.getWidth() / 2);
        const auto cy = (float) (area.getY() + area.getHeight() / 2);

        juce::Path tick;
        tick.startNewSubPath (cx - 7.0f, cy);
        tick.lineTo (cx - 1.0f, cy + 7.0f);
        tick.lineTo (cx + 8.0f, cy - 8.0f);

        g.setColour (Palette::accent);
        g.strokePath (tick, juce::PathStrokeType (2.6f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
    }

    // A colour given for the item wins even when the item is inactive.
    g.setColour (textColour != nullptr ? *textColour : (isActive ? Palette::activeText : Palette::inactiveText));
    g.setFont (getPopupMenuFont());
    g.drawText (text, textArea, juce::Justification::centredLeft, true);
}

// Used for both measuring and drawing items; a different font in either place would make the
// computed width wrong.
juce::Font TavikSornLookAndFeel::getPopupMenuFont()
{
    return tavik::ui::boldFont (12.5f);
}

void TavikSornLookAndFeel::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                                      int& idealWidth, int& idealHeight)
{
    // The base class supplies the height and a minimum width, and the width is then only ever
    // raised. A text 100.3 pixels wide asks for 101 + 56 + 4 = 161, which leaves 105 for the text,
    // so rounding does not end it in an ellipsis.
    LookAndFeel_V4::getIdealPopupMenuItemSize (text, isSeparator, standardMenuItemHeight, idealWidth, idealHeight);

    if (! isSeparator)
        idealWidth = juce::jmax (idealWidth, (int) std::ceil (getPopupMenuFont().getStringWidthFloat (text)) + menuItemTextInset + 4);
}

void TavikSornLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown,
                                         int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox& box)
{
    const auto bounds = juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height);
    g.setColour (Palette::menuBackground);
    g.fillRect (bounds);

    const auto focused = box.hasKeyboardFocus (true);
    g.setColour (focused || isButtonDown ? Palette::accent : Palette::menuBorder);
    g.drawRect (bounds, focused ? 1.5f : 1.0f);

    g.setColour (Palette::comboDivider);
    // The divider stands one pixel left of the button area and stops 4 pixels short of the top and
    // bottom.
    g.fillRect (juce::Rectangle<int> (buttonX - 1, 4, 1, juce::jmax (0, height - 8)));

    // Centres an 8 by 4.5 triangle in the button area: a 24 by 24 button at 100, 0 puts its top
    // left corner at 108, 9.75.
    const auto ax = (float) buttonX + ((float) buttonW - 8.0f) * 0.5f;
    const auto ay = (float) buttonY + ((float) buttonH - 4.5f) * 0.5f;

    juce::Path arrow;
    arrow.addTriangle (ax, ay, ax + 8.0f, ay, ax + 4.0f, ay + 4.5f);
    g.setColour (Palette::comboArrow);
    g.fillPath (arrow);
}

// The size follows the label's name, not the font given to setFont: 11 for "Status", the name
// StatusBar gives its label, and 12 for the rest. A new size therefore has to be set here.
juce::Font TavikSornLookAndFeel::getLabelFont (juce::Label& label)
{
    return tavik::ui::fontForText (label.getText(), tavik::ui::boldFont (label.getName() == "Status" ? 11.0f : 12.0f));
}

void TavikSornLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    const auto font = getLabelFont (label);
    const auto area = label.getBorderSize().subtractedFrom (label.getLocalBounds()).toFloat();
    const auto text = label.getText();

    // The code below draws a single line, so text with line breaks goes to the base class. A
    // property that was never set reads as a void value, which counts as false.
    if (text.containsAnyOf ("\r\n") || label.getProperties()[wrapsProperty])
    {
        LookAndFeel_V4::drawLabel (g, label);
        return;
    }

    g.fillAll (label.findColour (juce::Label::backgroundColourId));

    const auto alpha = label.isEnabled() ? 1.0f : 0.5f;

    // During editing the label's text editor shows the text; drawing it here too would put the old
    // text behind the new.
    if (! label.isBeingEdited())
    {
        const auto colour = label.findColour (juce::Label::textColourId).withMultipliedAlpha (alpha);

        // Plain ASCII needs no other face or order: squeezed as far as the label allows, then ended
        // with an ellipsis, on one line.
        if (juce::CharPointer_ASCII::isValidString (text.toRawUTF8(), std::numeric_limits<int>::max()))
        {
            g.setColour (colour);
            g.setFont (font);
            g.drawFittedText (text, area.toNearestInt(), label.getJustificationType(), 1, label.getMinimumHorizontalScale());
        }
        else
        {
            // Only the height of the label font is kept: drawTextLine picks a family for each run
            // itself, starting from the window's bold face. Unlike the ASCII case, the text is not
            // squeezed before it is shortened.
            tavik::ui::drawTextLine (g, text, tavik::ui::boldFont (font.getHeight()), colour, area, label.getJustificationType());
        }
    }

    g.setColour (label.findColour (juce::Label::outlineColourId).withMultipliedAlpha (alpha));
    g.drawRect (label.getLocalBounds());
}

void TavikSornLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                             float, float, juce::Slider::SliderStyle, juce::Slider& slider)
{
    if (! isHorizontal (slider.getSliderStyle()))
        return;

    const auto cy = (float) y + (float) height * 0.5f;
    // 28 steps make 29 ticks. At width 280 they stand 10 pixels apart; ticks 0, 7, 14, 21 and 28
    // are 18 high, the two midway between them 12, and the others 8.
    const auto step = (float) width / 28.0f;

    for (int i = 0; i <= 28; ++i)
    {
        const auto tx = (float) x + (float) i * step;
        const auto length = i % 7 == 0 ? 18.0f : (i % 7 == 3 || i % 7 == 4) ? 12.0f : 8.0f;

        // sliderPos is a pixel position in the same coordinates as tx, so they compare directly. A
        // tick exactly under the thumb counts as passed and takes the accent.
        g.setColour (tx > sliderPos ? Palette::tickRightOfThumb : Palette::accent);
        g.fillRect (tx - 0.8f, cy - length / 2.0f, 1.6f, length);
    }

    // The cross is centred on sliderPos: an upright bar 3 by 30 and a crossbar 18 by 3.
    g.setColour (Palette::accent);
    g.fillRect (sliderPos - 1.5f, cy - 15.0f, 3.0f, 30.0f);
    g.fillRect (sliderPos - 9.0f, cy - 1.5f, 18.0f, 3.0f);
}

// With limits 0 to 300, a visible range of 300 paints nothing, while 100 goes on to the base
// class, which uses the thumb colour set in the constructor.
void TavikSornLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar& scrollbar, int x, int y, int width, int height,
                                          bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown)
{
    // A thumb that fills its whole track would only say that there is nothing to scroll.
    if (scrollbar.getCurrentRangeSize() >= scrollbar.getMaximumRangeLimit() - scrollbar.getMinimumRangeLimit())
        return;

    juce::LookAndFeel_V4::drawScrollbar (g, scrollbar, x, y, width, height, isScrollbarVertical, thumbStartPosition, thumbSize,
                                         isMouseOver, isMouseDown);
}

/*
 * Draws one sound of a list as a row and turns presses, drags and menu choices on it into
 * callbacks. The caller describes the sound through setLibraryRow(), setAdjustments() and
 * update(), with setLibraryRow() before update(), which builds the label texts from its values.
 * resized() places the labels and stores the play, star and waveform areas, which painting and the
 * mouse handlers then both read. The playhead and progress setters compare whole pixels, so a
 * small step may need no repaint. The row does not save, play or correct a sound itself: the
 * choice goes out through a callback, and the row's fields change when a setter is called.
 */
#include "ResultRowComponent.h"

#include "DrawingHelpers.h"
#include "Fonts.h"
#include "Palette.h"
#include "session/BrowserSession.h"

#include "model/MusicalKey.h"

#include <cmath>

using tavik::sorn::FreesoundSample;
using tavik::sorn::SampleState;

namespace
{
    namespace palette = tavik::ui::palette;

    // The window's colours in the roles a row gives them, and the row's own shades.
    const juce::Colour rowBackground   = palette::background;
    // The palette's constants have a copy in each source file that includes them, defined above
    // these, so they are initialised before the colours here read them.
    const juce::Colour cardSelected    = palette::menuBackground;
    const juce::Colour card            = palette::panel;
    // Alpha 0x8c is 140 of 255, about 55 percent, so the card's colour tints the outline.
    const juce::Colour outlineSelected = palette::accent.withAlpha ((juce::uint8) 0x8c);
    const juce::Colour outline         = palette::frame;
    const juce::Colour accent          = palette::accent;
    const juce::Colour restingAccent   { 0xff6b6c75 };
    const juce::Colour bracket         { 0xff7d7e86 };
    const juce::Colour gripDots        { 0xff85868d };
    const juce::Colour playSign        = palette::text;
    const juce::Colour dimText         = palette::dimText;
    const juce::Colour savedTick       = palette::saved;
    // Alpha 0x1f is 31 of 255, about 12 percent: a light tint over what is already painted.
    const juce::Colour savingFill      = palette::accent.withAlpha ((juce::uint8) 0x1f);

    void setUpLabel (juce::Label& label, float height, juce::Colour colour)
    {
        label.setFont (tavik::ui::boldFont (height));
        label.setColour (juce::Label::textColourId, colour);
        label.setJustificationType (juce::Justification::centredLeft);
        // Clicks pass through the labels to the row, whose mouse handlers test positions against
        // areas in the row's own coordinates.
        label.setInterceptsMouseClicks (false, false);
    }

    /** A 1-pixel outline on the edge pixels of r. JUCE draws a rectangle's outline inside it, so
        the whole rectangle is given: that covers whole pixels at every scale. */
    void drawInnerOutline (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour colour)
    {
        g.setColour (colour);
        g.drawRect (r, 1.0f);
    }

    /** The square of the given side centred in the column (integer halving, toward zero). */
    /** Calls a copy of the callback, so that the callback may replace the row's callbacks (and
        with them its own captures) while it runs. */
    template <typename Callback, typename... Args>
    void fire (const Callback& callback, Args&... args)
    {
        // An empty callback is skipped, so a row works with just some of its actions connected.
        // The arguments are taken by reference, so callers pass named values or *this, not
        // temporaries.
        if (callback)
        {
            auto copy = callback;
            copy (args...);
        }
    }

    // A column 44 wide with a side of 34 puts the square 5 pixels in. A column narrower than the
    // side gives a negative offset, so the square sticks out of it: 20 wide with a side of 34
    // starts 7 pixels to the left.
    juce::Rectangle<int> centredSquare (juce::Rectangle<int> column, int side)
    {
        return { column.getX() + (column.getWidth() - side) / 2, column.getY() + (column.getHeight() - side) / 2, side, side };
    }
} // namespace

//==============================================================================
ResultRowComponent::ClickArea::~ClickArea() = default;

// Acts on the press, not the release, and hands the event on so that the receiver can check which
// button was used.
void ResultRowComponent::ClickArea::mouseDown (const juce::MouseEvent& e)
{
    fire (onClick, e);
}

//==============================================================================
ResultRowComponent::ResultRowComponent()
{
    // JUCE paints nothing behind an opaque component, so paint() has to cover the whole bounds,
    // which its first fill does.
    setOpaque (true);

    setUpLabel (nameLabel, 13.0f, palette::text);
    setUpLabel (userLabel, 12.0f, dimText);
    setUpLabel (metaLabel, 10.0f, dimText);
    setUpLabel (timingLabel, 10.0f, palette::text);
    // Replaces the left justification setUpLabel() has just set, so it has to come after that
    // call.
    timingLabel.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (nameLabel);
    addAndMakeVisible (timingLabel);
    addAndMakeVisible (userLabel);
    addAndMakeVisible (metaLabel);

    // The area takes its own clicks, so a press on the button does not reach the row's mouseDown()
    // and does not select the row.
    downloadArea.setInterceptsMouseClicks (true, false);
    downloadArea.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    addAndMakeVisible (downloadArea);

    downloadArea.onClick = [this] (const juce::MouseEvent& e)
    {
        // JUCE still sends mouse events to a disabled component, so the enabled state that
        // showState() sets has to be checked here.
        if (e.mods.isPopupMenu() || ! downloadArea.isEnabled())
            return;

        fire (onDownload);
    };
}

ResultRowComponent::~ResultRowComponent() = default;

bool ResultRowComponent::isSaved() const
{
    // Looks at the disk on each call, so a file deleted outside the window stops counting as saved
    // without a new state being set.
    return savedFile != juce::File() && savedFile.existsAsFile();
}

juce::String ResultRowComponent::formatDuration (double seconds)
{
    // Halves go to the even neighbour; anything that is not a positive number shows 0:00.
    const auto rounded = std::isfinite (seconds) ? std::nearbyint (juce::jlimit (0.0, 2.0e9, seconds)) : 0.0;
    // Rounding comes before the split into minutes and seconds, so 59.6 becomes 60 and shows 1:00,
    // not 0:60. The limit of 2.0e9 above keeps the value well inside the integer's range.
    const auto total = static_cast<long long> (rounded);

    return juce::String (total / 60) + ":" + juce::String (total % 60).paddedLeft ('0', 2);
}

// Shows a sound in this row, which may have shown another one before. The timing text uses the
// adjustments already stored, and the name and user texts use the missing flag and saved date from
// setLibraryRow(), so those are set first.
void ResultRowComponent::update (const tavik::sorn::FreesoundSample& newSample, SampleState newState,
                                 const juce::String& newMessage, const juce::File& newFile, bool isSelected)
{
    // Stored before anything else because showTimingText() below reads the member, not the
    // argument.
    sample = newSample;
    selected = isSelected;

    const auto licence = tavik::sorn::normalizeLicense (sample.license);

    nameLabel.setText ((missing ? juce::String ("MISSING: ") : juce::String()) + sample.name.toUpperCase(), juce::dontSendNotification);
    nameLabel.setColour (juce::Label::textColourId, missing ? accent : palette::text);
    userLabel.setText (sample.username + (savedDate.isNotEmpty() ? "  SAVED " + savedDate : juce::String()), juce::dontSendNotification);
    metaLabel.setText (describeDetails (sample), juce::dontSendNotification);
    // A licence other than Creative Commons 0 stands out in the accent colour.
    metaLabel.setColour (juce::Label::textColourId, licence == "Creative Commons 0" ? dimText : accent);
    showTimingText();

    // Comes last: it repaints the whole row, which also shows a changed selection.
    showState (newState, newMessage, newFile);
}

void ResultRowComponent::setAdjustments (const tavik::sorn::SoundAdjustments& newAdjustments)
{
    // Equal values end here, so setting the same adjustments again costs no new text or layout.
    if (newAdjustments == adjustments)
        return;

    adjustments = newAdjustments;
    showTimingText();
}

// Builds the text from its arguments alone, so it gives the same answer for any sound, shown in a
// row or not. Parts that are not known are left out.
juce::String ResultRowComponent::getTimingText (const tavik::sorn::FreesoundSample& s, const tavik::sorn::SoundAdjustments& a)
{
    juce::StringArray parts;

    if (const auto tempo = tavik::sorn::getSoundTempo (s, a); tempo > 0.0)
        parts.add (tavik::sorn::formatTempo (tempo) + " BPM");

    // A stored loop correction wins both ways: false hides the word for a loopable sound, true
    // shows it for one that is not. With no correction the sound's own flag counts.
    if (a.loop.value_or (s.loopable))
        parts.add ("loop");

    // The key as the service names it; a tonality that does not read as a key shows nothing.
    parts.add (tavik::sorn::MusicalKey::getName (tavik::sorn::MusicalKey::fromName (s.tonality)));
    // An empty key name would otherwise add two trailing spaces, which resized() would measure as
    // part of the text's width.
    parts.removeEmptyStrings();
    return parts.joinIntoString ("  ");
}

void ResultRowComponent::showTimingText()
{
    const auto text = getTimingText (sample, adjustments);

    // The label itself holds the last text shown, so an unchanged text skips the layout.
    if (text == timingLabel.getText())
        return;

    timingLabel.setText (text, juce::dontSendNotification);
    // The name gets what the timing text leaves of the line, so a new text means a new division.
    resized();
}

juce::String ResultRowComponent::describeDetails (const tavik::sorn::FreesoundSample& s)
{
    juce::StringArray parts { formatDuration (s.duration) };

    // Tempo, loop and key stand beside the name; a one-shot says so here.
    if (s.singleEvent && ! s.loopable)
        parts.add ("ONE-SHOT");

    parts.add (tavik::sorn::normalizeLicense (s.license).toUpperCase());
    return parts.joinIntoString ("  ");
}

// Switches the row between its two layouts. The missing mark and the date reach the labels at the
// next update(), since this writes no text.
void ResultRowComponent::setLibraryRow (bool isLibraryRow, const juce::String& savedDateText, bool isMissing)
{
    libraryRow = isLibraryRow;
    savedDate = savedDateText;
    missing = isMissing;
    downloadArea.setVisible (! libraryRow);
    resized();
}

void ResultRowComponent::setFavourite (bool showStar, bool isFavourite)
{
    if (showsStar == showStar && favourite == isFavourite)
        return;

    // Worked out before showsStar is overwritten. In a library row the star sits in the button's
    // column whether it is shown or not, so nothing moves; elsewhere it opens or closes a 26-pixel
    // column beside the text.
    const auto takesRoom = showsStar != showStar && ! libraryRow;
    showsStar = showStar;
    favourite = isFavourite;

    if (takesRoom)
    {
        resized();
        repaint();
    }
    else
    {
        repaint (starArea);
    }
}

// Changes the state of the sound without touching its texts, for use on its own or as the last
// step of update().
void ResultRowComponent::showState (SampleState newState, const juce::String& newMessage, const juce::File& newFile)
{
    state = newState;
    stateMessage = newMessage;
    savedFile = newFile;

    // isSaved() reads savedFile, so the file has to be stored first. A sound that is saved or
    // being saved cannot be saved again from the button.
    downloadArea.setEnabled (! isSaved() && state != SampleState::Saving);
    downloadArea.setTooltip (isSaved() ? "Saved to library" : saveActionText);
    repaint();
}

//==============================================================================
void ResultRowComponent::resized()
{
    // Margins of 12 pixels at the sides and 8 above and below. The columns are then cut from what
    // is left, so their order matters: a row 400 wide leaves 376, less 44 for play, 12 for the gap
    // and 40 for the button is 280 for the text, or 254 with a star column.
    const auto innerWidth = juce::jmax (getWidth() - 24, 0);
    const auto innerHeight = juce::jmax (getHeight() - 16, 0);
    juce::Rectangle<int> inner (12, 8, innerWidth, innerHeight);

    playArea = centredSquare (inner.removeFromLeft (juce::jmin (inner.getWidth(), 44)), 34);
    inner.removeFromLeft (juce::jmin (inner.getWidth(), 12));
    // The library's rows have no save button: the star takes its place. Elsewhere the star
    // stands left of the button.
    const auto buttonColumn = inner.removeFromRight (juce::jmin (inner.getWidth(), 40));
    downloadArea.setBounds (centredSquare (buttonColumn, 34));
    starArea = libraryRow ? centredSquare (buttonColumn, 20)
             : showsStar ? centredSquare (inner.removeFromRight (juce::jmin (inner.getWidth(), 26)), 20)
                         : juce::Rectangle<int>();

    auto text = inner;

    // The name line: the tempo, loop and key at its right, as wide as their text (leaving the
    // name at least 100 pixels), the name in the rest.
    auto nameLine = text.removeFromTop (juce::jmin (text.getHeight(), 19));
    // Rounded up, with the label's own border and 2 spare pixels added, so that the label has room
    // for its text.
    const auto timingWidth = timingLabel.getText().isEmpty()
                                 ? 0
                                 : (int) std::ceil (getLookAndFeel().getLabelFont (timingLabel).getStringWidthFloat (timingLabel.getText()))
                                       + timingLabel.getBorderSize().getLeftAndRight() + 2;
    // On a line of 280 pixels the timing may take up to 180. On a line of 100 or less it gets no
    // width and the name keeps the whole line.
    timingLabel.setBounds (nameLine.removeFromRight (juce::jlimit (0, juce::jmax (0, nameLine.getWidth() - 100), timingWidth)));
    nameLabel.setBounds (nameLine);
    text.removeFromTop (juce::jmin (text.getHeight(), 3));

    // The waveform takes the right of the two lower lines, up to 160 pixels, leaving the
    // uploader and the duration and licence 150 pixels (whole for every licence listed); the
    // name keeps the whole width.
    auto lower = text.withHeight (juce::jmin (text.getHeight(), 31));
    // 158 is the 150 pixels of text plus the 8-pixel gap cut off below. A text column of 280 gives
    // a waveform of 122 and leaves 150; from 318 on the waveform stays at 160, and at 158 or less
    // there is none.
    waveformArea = lower.removeFromRight (juce::jlimit (0, 160, lower.getWidth() - 158));
    lower.removeFromRight (juce::jmin (lower.getWidth(), 8));
    text.setWidth (lower.getWidth());

    userLabel.setBounds (text.removeFromTop (juce::jmin (text.getHeight(), 17)));
    metaLabel.setBounds (text.removeFromTop (juce::jmin (text.getHeight(), 14)));
    // The fraction stays valid when the waveform moves or changes width, but the pixel column does
    // not, and setPlayhead() compares against the stored column.
    playheadX = playheadColumn (playhead);
}

//==============================================================================
void ResultRowComponent::setWaveform (std::shared_ptr<const std::vector<float>> peaks)
{
    // Compares the pointers, not the peaks: a new vector with the same contents counts as a
    // change.
    if (peaks == waveform)
        return;

    waveform = std::move (peaks);
    repaint (waveformArea);
}

// Gives the row's x coordinate of the playhead, or -1 when there is no playhead or no room for a
// waveform.
int ResultRowComponent::playheadColumn (double fraction) const
{
    if (fraction < 0.0 || waveformArea.isEmpty())
        return -1;

    // With the waveform at x 200 and 160 wide, 0.5 gives 280. The end, 1.0, would give 360, just
    // outside, so it is held at 359.
    return waveformArea.getX() + juce::jlimit (0, waveformArea.getWidth() - 1, (int) (fraction * waveformArea.getWidth()));
}

void ResultRowComponent::setPlayhead (double fraction)
{
    // The exact fraction is kept beside the column so that resized() can work out the column
    // again.
    playhead = fraction;
    const auto x = playheadColumn (fraction);

    // A step that stays within one pixel column ends here without a repaint.
    if (x == playheadX)
        return;

    // The strip between the old column and the new one changes colour; nothing else does.
    const auto from = playheadX < 0 ? x : (x < 0 ? playheadX : juce::jmin (playheadX, x));
    const auto to = playheadX < 0 ? x : (x < 0 ? playheadX : juce::jmax (playheadX, x));
    playheadX = x;
    // One pixel is added on both sides, then cut to the waveform: a move from 210 to 213 repaints
    // the columns 209 to 214.
    repaint (juce::Rectangle<int>::leftTopRightBottom (from - 1, waveformArea.getY(), to + 2, waveformArea.getBottom())
                 .getIntersection (waveformArea));
}

// Both paint() and setProgress() take the bar from here, so what is repainted is what is drawn.
juce::Rectangle<int> ResultRowComponent::getProgressBarArea() const
{
    return { 12, juce::jmax (0, getHeight() - 6), juce::jmax (0, getWidth() - 24), 2 };
}

void ResultRowComponent::setProgress (double fraction)
{
    // A negative value means no bar and is stored as -1; values above 1 count as complete.
    fraction = fraction < 0.0 ? -1.0 : juce::jmin (1.0, fraction);
    const auto bar = getProgressBarArea();
    // The filled width in whole pixels decides whether to repaint. On a bar of 376, both 0.500 and
    // 0.502 give 188, so nothing is drawn again. No bar is -1 rather than 0, so a bar that appears
    // at zero still counts as a change.
    const auto width = [&] (double f) { return f < 0.0 ? -1 : (int) (f * bar.getWidth()); };
    const auto changed = width (fraction) != width (progress);

    progress = fraction;

    if (changed)
        repaint (bar);
}

// Draws the part of the waveform inside the clip, so the narrow strips setPlayhead() repaints cost
// little.
void ResultRowComponent::paintWaveform (juce::Graphics& g) const
{
    const auto area = waveformArea;

    if (area.isEmpty())
        return;

    const auto middle = (float) area.getY() + (float) area.getHeight() * 0.5f;
    // One pixel stays free above and below a peak of 1.
    const auto half = (float) area.getHeight() * 0.5f - 1.0f;
    const auto clip = g.getClipBounds().getIntersection (area);

    // Until the waveform is there (or when there is none) a centre line stands for it.
    if (waveform == nullptr || waveform->empty())
    {
        g.setColour (outline);
        g.fillRect ((float) clip.getX(), middle - 0.5f, (float) clip.getWidth(), 1.0f);
    }
    else
    {
        const auto& peaks = *waveform;
        const auto columns = (int) peaks.size();

        for (auto x = clip.getX(); x < clip.getRight(); ++x)
        {
            // The loudest column of the image under this pixel column.
            const auto first = (x - area.getX()) * columns / area.getWidth();
            // Positions count from the waveform's left edge, not the clip's, so a partial repaint
            // matches a full one. With 320 peaks over 160 pixels, pixel 10 takes peaks 20 and 21.
            // With 80 peaks both divisions give 5, and first + 1 makes sure that one peak is still
            // read.
            const auto last = juce::jmax (first + 1, (x - area.getX() + 1) * columns / area.getWidth());
            float peak = 0.0f;

            for (auto i = first; i < juce::jmin (last, columns); ++i)
                peak = juce::jmax (peak, peaks[(size_t) i]);

            // Silence still shows, as a line two pixels high.
            const auto h = juce::jmax (1.0f, peak * half);
            g.setColour (playheadX >= 0 && x < playheadX ? accent : dimText);
            g.fillRect ((float) x, middle - h, 1.0f, 2.0f * h);
        }
    }

    // Drawn after either branch, so the playhead also moves over the centre line of a sound whose
    // waveform is not there yet.
    if (playheadX >= clip.getX() && playheadX < clip.getRight())
    {
        g.setColour (playSign);
        g.fillRect ((float) playheadX, (float) area.getY(), 1.0f, (float) area.getHeight());
    }
}

void ResultRowComponent::paintStar (juce::Graphics& g) const
{
    // The area is empty when resized() had no room for the star or no star was shown.
    if (! showsStar || starArea.isEmpty())
        return;

    const auto b = starArea.toFloat();
    juce::Path star;
    star.addStar (b.getCentre(), 5, b.getWidth() * 0.22f, b.getWidth() * 0.5f);

    if (favourite)
    {
        g.setColour (accent);
        g.fillPath (star);
    }
    else
    {
        g.setColour (dimText);
        g.strokePath (star, juce::PathStrokeType (1.2f));
    }
}

void ResultRowComponent::paint (juce::Graphics& g)
{
    const auto W = (float) getWidth(), H = (float) getHeight();

    // Covers the whole component, as setOpaque() requires; the card drawn next leaves a margin
    // around itself.
    g.fillAll (rowBackground);

    const auto bw = juce::jmax (W - 2.0f, 0.0f);
    const auto bh = juce::jmax (H - 4.0f, 0.0f);
    g.setColour (selected ? cardSelected : card);
    g.fillRect (1.0f, 2.0f, bw, bh);

    drawInnerOutline (g, { 1.0f, 2.0f, bw, bh }, selected ? outlineSelected : outline);

    g.setColour (selected ? accent : restingAccent);
    g.fillRect (7.0f, 10.0f, 3.0f, bh - 16.0f);

    // Play square.
    const auto p = playArea.toFloat();
    g.setColour (rowBackground);
    g.fillRect (p);
    drawInnerOutline (g, p, outline);
    tavik::ui::drawCornerBrackets (g, p, 6.0f, bracket);

    const auto c = p.getCentre();
    // The dots start 6 pixels before the centre and step by 5. The last starts at +4 and is 2
    // wide, so the grid ends at +6 and is centred. The sign is drawn over them afterwards.
    const auto o = c - juce::Point<float> (6.0f, 6.0f);
    g.setColour (gripDots);

    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            g.fillRect (o.x + 5.0f * (float) i, o.y + 5.0f * (float) j, 2.0f, 2.0f);

    // Tested before the state, so a missing file shows the cross whatever the state says.
    if (missing)
    {
        // Nothing to play: a cross instead of the triangle.
        g.setColour (accent);
        g.drawLine (c.x - 5.0f, c.y - 5.0f, c.x + 5.0f, c.y + 5.0f, 2.0f);
        g.drawLine (c.x - 5.0f, c.y + 5.0f, c.x + 5.0f, c.y - 5.0f, 2.0f);
    }
    else if (state == SampleState::Playing)
    {
        g.setColour (accent);
        g.fillRect (c.x - 3.024f, c.y - 4.95f, 2.16f, 9.9f);
        g.fillRect (c.x + 0.864f, c.y - 4.95f, 2.16f, 9.9f);
    }
    else if (state == SampleState::Loading)
    {
        tavik::ui::drawSpinner (g, juce::Rectangle<float> (18.0f, 18.0f).withCentre (c), accent);
    }
    else
    {
        juce::Path triangle;
        triangle.addTriangle (c.x - 2.376f, c.y - 4.32f, c.x - 2.376f, c.y + 4.32f, c.x + 4.32f, c.y);
        g.setColour (playSign);
        g.fillPath (triangle);
    }

    paintWaveform (g);
    paintStar (g);

    if (progress >= 0.0)
    {
        const auto bar = getProgressBarArea().toFloat();
        g.setColour (outline);
        g.fillRect (bar);
        g.setColour (accent);
        // Rounded down to whole pixels, in step with the widths setProgress() compares. At zero
        // the empty track alone is visible.
        g.fillRect (bar.withWidth (std::floor ((float) progress * bar.getWidth())));
    }
}

// The button's look is drawn here, after the children, so that it lies on top of the click area,
// which is a child of the row.
void ResultRowComponent::paintOverChildren (juce::Graphics& g)
{
    if (! downloadArea.isVisible())
        return;

    const auto b = downloadArea.getBounds().toFloat();
    const auto saving = state == SampleState::Saving;

    g.setColour (saving ? savingFill : card);
    g.fillRect (b);
    drawInnerOutline (g, b, saving ? accent : restingAccent);

    // Saving comes before saved, so a row whose file already exists still shows the spinner while
    // a save runs.
    if (saving)
    {
        tavik::ui::drawSpinner (g, b, accent);
        return;
    }

    const auto c = b.getCentre();
    const auto s = juce::jmin (b.getWidth(), b.getHeight());

    if (isSaved())
    {
        // The tick is laid out in fractions of the button's smaller side, so it scales with it: a
        // side of 34 gives k = 10.2.
        const auto k = 0.3f * s;
        juce::Path tick;
        tick.startNewSubPath (c.x - 0.6f * k, c.y + 0.1f * k);
        tick.lineTo (c.x - 0.1f * k, c.y + 0.6f * k);
        tick.lineTo (c.x + 0.7f * k, c.y - 0.5f * k);

        g.setColour (savedTick);
        g.strokePath (tick, juce::PathStrokeType (2.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
        return;
    }

    const auto k = 0.35f * s;
    g.setColour (dimText);
    g.drawLine (c.x, c.y - k, c.x, c.y + 0.4f * k, 2.0f);

    juce::Path head;
    head.startNewSubPath (c.x - 0.6f * k, c.y - 0.1f * k);
    head.lineTo (c.x, c.y + 0.6f * k);
    head.lineTo (c.x + 0.6f * k, c.y - 0.1f * k);
    g.strokePath (head, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
}

//==============================================================================
void ResultRowComponent::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
    {
        showContextMenu();
        return;
    }

    // A new press starts a new gesture: mouseDrag() may set the flag once, and mouseUp() reads it
    // to tell a click from a drag.
    dragStarted = false;

    // The star acts on the press and does not select the row. A press in the play square waits for
    // the release, since it may turn into a drag; a press elsewhere selects at once.
    if (showsStar && starArea.contains (e.getPosition()))
        fire (onToggleFavourite);
    else if (! playArea.contains (e.getPosition()))
        fire (onSelect);
}

void ResultRowComponent::mouseDrag (const juce::MouseEvent& e)
{
    // Any row drags: one that is not saved yet is saved first (from the cache when it can be).
    if (dragStarted || missing || e.getDistanceFromDragStart() < 6)
        return;

    // Set before the callback runs, so further mouse moves in the same gesture do not start a
    // second drag.
    dragStarted = true;

    fire (onDragToDaw, *this);
}

void ResultRowComponent::mouseUp (const juce::MouseEvent& e)
{
    // The release that ends a drag is not a click, so it neither plays nor seeks.
    if (dragStarted || e.mods.isPopupMenu())
    {
        dragStarted = false;
        return;
    }

    dragStarted = false;

    // The star has already acted on the press, and a missing file has nothing to play or seek in.
    if (missing || (showsStar && starArea.contains (e.getPosition())))
        return;

    if (playArea.contains (e.getPosition()))
    {
        fire (onPlay);
    }
    else if (waveformArea.contains (e.getPosition()) && waveformArea.getWidth() > 0)
    {
        // A release 40 pixels into a waveform 160 wide gives 0.25. The position lies inside the
        // area, so the result is at least 0 and below 1. The press before it has already selected
        // the row, unless it fell in the play square or on the star.
        const auto fraction = (double) (e.getPosition().x - waveformArea.getX()) / (double) waveformArea.getWidth();
        fire (onSeek, fraction);
    }
}

//==============================================================================
juce::String ResultRowComponent::getShowFileText()
{
   #if JUCE_MAC
    return "Reveal in Finder";
   #elif JUCE_WINDOWS
    return "Show in Explorer";
   #else
    return "Show in file manager";
   #endif
}

// The order of the checks decides the offer: signing in comes before the rest, so a signed-out
// user is asked to sign in even for a sound whose original is kept, and a running download comes
// before a kept file.
ResultRowComponent::OriginalOffer ResultRowComponent::offerFor (tavik::sorn::BrowserSession& session, const FreesoundSample& sample)
{
    auto& keeping = session.getKeeping();

    if (! session.getAccount().isSignedIn())
        return OriginalOffer::signInFirst;

    if (keeping.isSavingOriginal (sample))
        return OriginalOffer::downloading;

    return keeping.hasOriginal (sample) ? OriginalOffer::kept : OriginalOffer::available;
}

// Builds the menu without showing it. The item numbers have to match the cases in
// handleMenuResult() and adjustTiming(), so a change in one place needs the same change in the
// other.
juce::PopupMenu ResultRowComponent::buildContextMenu() const
{
    // Asked once, so the items agree with each other even if the file comes or goes while the menu
    // is built.
    const auto saved = isSaved();
    const auto favouriteText = favourite ? "Remove from favourites" : "Add to favourites";

    juce::PopupMenu menu;

    // A library row offers its file actions unless the file is missing, and has none of the timing
    // items.
    if (libraryRow)
    {
        menu.addItem (5, "Drag to DAW", ! missing);
        menu.addItem (favouriteItem, favouriteText, onToggleFavourite != nullptr);
        menu.addSeparator();
        menu.addItem (2, "Copy File Path", ! missing);
        menu.addItem (3, getShowFileText(), ! missing);
        menu.addItem (4, "Copy Credit Text", true);
        menu.addSeparator();
        menu.addItem (findAgainItem, "Find on Freesound again", sample.id > 0);
        menu.addItem (removeFromLibraryItem, "Remove from library", onRemoveFromLibrary != nullptr);
        return menu;
    }

    menu.addItem (1, saveActionText, ! saved && state != SampleState::Saving);
    menu.addItem (5, "Drag to DAW", true);

    // Without a callback the offer counts as none and no item is added.
    switch (originalOffer ? originalOffer() : OriginalOffer::none)
    {
        case OriginalOffer::signInFirst: menu.addItem (8, "Sign in for original files"); break;
        case OriginalOffer::available:   menu.addItem (7, "Save original", state != SampleState::Saving); break;
        case OriginalOffer::downloading: menu.addItem (9, "Cancel save"); break;
        // Disabled and ticked: it tells the user that the original is already there.
        case OriginalOffer::kept:        menu.addItem (7, "Save original", false, true); break;
        case OriginalOffer::none:        break;
    }

    menu.addSeparator();
    menu.addItem (2, "Copy File Path", saved);
    menu.addItem (3, getShowFileText(), saved);
    menu.addItem (4, "Copy Credit Text", true);
    menu.addSeparator();
    menu.addItem (6, "Find similar", sample.id > 0);
    menu.addSeparator();

    // The sound's timing, as sync and the project's key use it.
    const auto tempo = tavik::sorn::getSoundTempo (sample, adjustments);
    const auto withTempo = [] (const char* what, double t) { return juce::String (what) + " (" + tavik::sorn::formatTempo (t) + " BPM)"; };
    juce::PopupMenu tempoMenu;
    // Half and Double are enabled when the result stays within the tempo limits. If those are the
    // 20 and 400 that the tempo window names, a sound at 30 offers Double (60) but not Half (15).
    tempoMenu.addItem (10, tempo > 0.0 ? withTempo ("Half", tempo / 2.0) : "Half", tempo / 2.0 >= tavik::sorn::SoundAdjustments::lowestTempo);
    tempoMenu.addItem (11, tempo > 0.0 ? withTempo ("Double", tempo * 2.0) : "Double",
                       tempo > 0.0 && tempo * 2.0 <= tavik::sorn::SoundAdjustments::highestTempo);
    tempoMenu.addItem (12, "Type a tempo...");
    // Goes back to the sound's own tempo, so it is enabled while a tempo correction is set.
    tempoMenu.addItem (13, sample.bpm > 0 ? withTempo ("As analysed", sample.bpm) : "As analysed (none)", adjustments.tempo > 0.0);
    menu.addSubMenu ("Tempo", tempoMenu);

    menu.addItem (20, "Loop", true, adjustments.loop.value_or (sample.loopable));

    juce::PopupMenu shiftMenu;
    // No stored shift means following the project's key. That differs from a stored 0, which has
    // its own item below and holds the sound unshifted.
    shiftMenu.addItem (30, "To the project's key", true, ! adjustments.semitones.has_value());
    shiftMenu.addSeparator();

    // Runs from the largest shift down to its negative, zero included. The shift is added to
    // shiftItemBase to make the item number, and adjustTiming() subtracts it again.
    for (int n = tavik::sorn::SoundAdjustments::largestShift; n >= -tavik::sorn::SoundAdjustments::largestShift; --n)
        shiftMenu.addItem (shiftItemBase + n, (n > 0 ? "+" : "") + juce::String (n) + (std::abs (n) == 1 ? " semitone" : " semitones"),
                           true, adjustments.semitones == n);

    menu.addSubMenu ("Shift", shiftMenu);

    if (showsStar)
        menu.addItem (favouriteItem, favouriteText, onToggleFavourite != nullptr);

    return menu;
}

void ResultRowComponent::showContextMenu()
{
    // A menu shown for a component gets the default look unless it is given the component's.
    auto menu = buildContextMenu();
    menu.setLookAndFeel (&getLookAndFeel());
    // The menu returns at once and answers later. The list may have deleted the row by then, in
    // which case the safe pointer is null and the choice is dropped.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this),
                                      [safeThis = juce::Component::SafePointer<ResultRowComponent> (this)] (int result)
    {
        if (auto* row = safeThis.getComponent())
            row->handleMenuResult (result);
    });
}

void ResultRowComponent::handleMenuResult (int result)
{
    switch (result)
    {
        case 1:  fire (onDownload); break;
        case 2:  fire (onCopyFilePath); break;
        case 3:  fire (onRevealInFinder); break;
        case 4:  fire (onCopyCreditText); break;
        case 5:  fire (onDragToDaw, *this); break;
        case 6:  fire (onFindSimilar); break;
        case 7:  fire (onSaveOriginal); break;
        case 8:  fire (onSignIn); break;
        case 9:  fire (onCancelSave); break;
        case 12: showTempoWindow(); break;
        case findAgainItem:        fire (onFindAgain); break;
        case removeFromLibraryItem: fire (onRemoveFromLibrary); break;
        case favouriteItem:        fire (onToggleFavourite); break;
        // The tempo, loop and shift items have no case of their own and are handled together.
        default: adjustTiming (result); break;
    }
}

// Works on a copy and reports it through onAdjust; the row keeps its old values until
// setAdjustments() is called. For a loopable sound, Loop first stores false; chosen again it gives
// true, which equals the sound's own flag and is cleared to no correction.
void ResultRowComponent::adjustTiming (int result)
{
    auto changed = adjustments;
    // The tempo in effect, corrections included, so halving starts from the value the row shows
    // and not from the analysed one.
    const auto tempo = tavik::sorn::getSoundTempo (sample, adjustments);
    const auto largest = tavik::sorn::SoundAdjustments::largestShift;

    if (result == 10 && tempo > 0.0)
        changed.tempo = tempo / 2.0;
    else if (result == 11 && tempo > 0.0)
        changed.tempo = tempo * 2.0;
    else if (result == 13)
        changed.tempo = 0.0;
    else if (result == 20)
        changed.loop = ! changed.loop.value_or (sample.loopable);
    else if (result == 30)
        changed.semitones.reset();
    else if (result >= shiftItemBase - largest && result <= shiftItemBase + largest)
        changed.semitones = result - shiftItemBase;
    else
        return;

    // A loop switched back to what the service says is no correction.
    if (changed.loop == sample.loopable)
        changed.loop.reset();

    // Zero means no correction and has to stay zero, so the limits apply to positive values alone.
    if (changed.tempo > 0.0)
        changed.tempo = juce::jlimit (tavik::sorn::SoundAdjustments::lowestTempo, tavik::sorn::SoundAdjustments::highestTempo, changed.tempo);

    // Choosing the shift that is already ticked changes nothing and reports nothing.
    if (changed != adjustments)
        fire (onAdjust, changed);
}

// Asks for a tempo without blocking: the window stays open after this returns, and the callback
// below handles the answer.
void ResultRowComponent::showTempoWindow()
{
    const auto tempo = tavik::sorn::getSoundTempo (sample, adjustments);
    auto* window = new juce::AlertWindow ("Tempo", "The tempo of " + sample.name + ", in beats a minute (20 to 400):",
                                          juce::MessageBoxIconType::NoIcon, this);
    // Starts with the tempo in effect, or empty when the sound has none.
    window->addTextEditor ("tempo", tempo > 0.0 ? tavik::sorn::formatTempo (tempo) : juce::String());

    if (auto* field = window->getTextEditor ("tempo"))
        field->setInputRestrictions (6, "0123456789.");

    window->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    window->setLookAndFeel (&getLookAndFeel());

    // The row may be reused for another sound, or gone, by the time the window closes.
    const auto soundId = sample.id;
    // The last argument lets JUCE delete the window once it is dismissed, after the callback has
    // run, so the callback can still read the text field.
    window->enterModalState (true, juce::ModalCallbackFunction::create (
        [safeThis = juce::Component::SafePointer<ResultRowComponent> (this), window, soundId] (int result)
        {
            // Text that holds no number reads as 0, which the range check below turns away.
            const auto typed = window->getTextEditorContents ("tempo").getDoubleValue();
            auto* row = safeThis.getComponent();

            if (result != 1 || row == nullptr || row->sample.id != soundId
                || typed < tavik::sorn::SoundAdjustments::lowestTempo || typed > tavik::sorn::SoundAdjustments::highestTempo)
                return;

            // Copied now, not when the window opened, so a loop or shift changed in the meantime
            // is kept.
            auto changed = row->adjustments;
            changed.tempo = typed;
            fire (row->onAdjust, changed);
        }), true);
}

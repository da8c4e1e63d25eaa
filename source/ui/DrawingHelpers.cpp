/*
 * Paints a spinner and corner brackets directly into the caller's Graphics, keeping no state
 * between calls. drawSpinner() reads the clock for its angle and leaves the painting to
 * drawSpinnerAt(), which draws the same picture whenever it is given the same angle.
 */
#include "DrawingHelpers.h"

namespace tavik::ui
{

float getSpinnerAngleNow()
{
    return static_cast<float> (juce::Time::getMillisecondCounterHiRes() * 0.008);
}

void drawSpinner (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour)
{
    drawSpinnerAt (g, area, colour, getSpinnerAngleNow());
}

void drawSpinnerAt (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour, float startAngle)
{
    // For an area of 40 x 20 the radius is 6; half the stroke adds 1.25, so the ring stays inside
    // the area.
    const auto radius = 0.3f * juce::jmin (area.getWidth(), area.getHeight());
    const auto centre = area.getCentre();

    juce::Path arc;
    // The arc spans 1.6 pi, or 288 degrees; the open 72 degrees make the turning visible.
    arc.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, startAngle, startAngle + 1.6f * juce::MathConstants<float>::pi, true);

    g.setColour (colour);
    g.strokePath (arc, juce::PathStrokeType (2.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

void drawCornerBrackets (juce::Graphics& g, juce::Rectangle<float> r, float length, juce::Colour colour)
{
    constexpr float t = 1.5f;
    const auto x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();

    g.setColour (colour);

    g.fillRect (x, y, length, t);
    g.fillRect (x, y, t, length);

    // Bars at the right and bottom start back from the edge by their own size: with x = 0, w = 100
    // and length 10 this one runs from 90 to 100.
    g.fillRect (x + w - length, y, length, t);
    g.fillRect (x + w - t, y, t, length);

    g.fillRect (x, y + h - t, length, t);
    g.fillRect (x, y + h - length, t, length);

    g.fillRect (x + w - length, y + h - t, length, t);
    g.fillRect (x + w - t, y + h - length, t, length);
}

} // namespace tavik::ui

#pragma once

#include <juce_graphics/juce_graphics.h>

namespace tavik::ui
{

/** A rotating arc that shows work in progress; its angle comes from the clock at paint time, so
    it turns whenever it is repainted (one turn in about 785 ms). Leaves the colour set.
    Message thread (any painting thread). */
void drawSpinner (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour);

/** The spinner with its arc starting at the given angle (radians, zero at twelve o'clock,
    clockwise). */
void drawSpinnerAt (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour, float startAngle);

/** The spinner's start angle at this moment. */
float getSpinnerAngleNow();

/** Eight filled bars, 1.5 pixels thick and `length` long, two at each corner of r, inside it.
    Leaves the colour set. */
void drawCornerBrackets (juce::Graphics& g, juce::Rectangle<float> r, float length, juce::Colour colour);

} // namespace tavik::ui

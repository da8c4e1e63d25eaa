/*
 * Paints a fixed-size card in the middle of the component while active is set, and nothing
 * otherwise. The flag is a plain field, so whoever changes it must also repaint the layer for the
 * card to appear or go.
 */
#include "TavikSornLoadingOverlay.h"

#include "DrawingHelpers.h"
#include "Fonts.h"

TavikSornLoadingOverlay::TavikSornLoadingOverlay()
{
    setInterceptsMouseClicks (false, false);
    setAlwaysOnTop (true);
}

TavikSornLoadingOverlay::~TavikSornLoadingOverlay() = default;

juce::Rectangle<float> TavikSornLoadingOverlay::getCardBounds() const
{
    // The size is not clamped to the component: at 160 wide the card starts at x -20 and both its
    // sides are cut off.
    return { ((float) getWidth() - 200.0f) * 0.5f, ((float) getHeight() - 80.0f) * 0.5f, 200.0f, 80.0f };
}

void TavikSornLoadingOverlay::paint (juce::Graphics& g)
{
    if (! active)
        return;

    const auto card = getCardBounds();

    g.setColour (juce::Colour (0xf008080c));
    g.fillRect (card);

    g.setColour (juce::Colour (0x8cff7332));
    g.drawRect (juce::Rectangle<float> (card.getX() + 0.5f, card.getY() + 0.5f, 199.0f, 79.0f), 1.0f);

    tavik::ui::drawCornerBrackets (g, card, 10.0f, juce::Colour (0xccff7332));
    tavik::ui::drawSpinner (g, { card.getX() + 84.0f, card.getY() + 16.0f, 32.0f, 32.0f }, juce::Colour (0xffff7332));

    g.setColour (juce::Colour (0xff585a6c));
    g.setFont (tavik::ui::boldFont (10.0f));
    g.drawText ("SCANNING FREESOUND", juce::Rectangle<float> (card.getX(), card.getY() + 56.0f, 200.0f, 24.0f),
                juce::Justification::centred, true);
}

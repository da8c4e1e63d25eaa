/*
 * Builds and lays out the card where the user enters an API key and, when asked, a client id. The
 * constructor styles and wires the widgets once; the setters then change texts and visibility, and
 * resized() places everything from top to bottom. The connect button and the return key in either
 * field all lead to submit(), which hands the typed key to the owner's callback. The card checks
 * and stores nothing itself: the owner reports the outcome through setMessage().
 */
#include "ApiKeyCard.h"

#include "CardStyle.h"
#include "Fonts.h"
#include "Palette.h"
#include "TavikSornLookAndFeel.h"

namespace
{
    namespace Colours = tavik::ui::palette;

    void styleLabel (juce::Label& label, const juce::Font& font, juce::Colour colour)
    {
        label.setFont (font);
        label.setColour (juce::Label::textColourId, colour);
        label.setJustificationType (juce::Justification::topLeft);
        // At 1.0 JUCE does not squeeze the letters to make a long line fit.
        label.setMinimumHorizontalScale (1.0f);
        label.getProperties().set (TavikSornLookAndFeel::wrapsProperty, true);
    }
} // namespace

ApiKeyCard::ApiKeyCard()
{
    // Each widget is known by its role.
    titleLabel.setComponentID ("title");
    explanationLabel.setComponentID ("explanation");
    addressLabel.setComponentID ("address");
    copyButton.setComponentID ("copy");
    keyField.setComponentID ("field");
    showButton.setComponentID ("show");
    connectButton.setComponentID ("connect");
    cancelButton.setComponentID ("cancel");
    messageLabel.setComponentID ("message");
    clientIdField.setComponentID ("clientId");
    clientIdNoteLabel.setComponentID ("clientIdNote");

    titleLabel.setText ("CONNECT TO FREESOUND", juce::dontSendNotification);
    styleLabel (titleLabel, tavik::ui::boldFont (16.0f), Colours::text);
    addAndMakeVisible (titleLabel);

    explanationLabel.setText (explanation, juce::dontSendNotification);
    styleLabel (explanationLabel, tavik::ui::plainFont (11.0f), Colours::text);
    addAndMakeVisible (explanationLabel);

    styleLabel (addressLabel, tavik::ui::boldFont (12.0f), Colours::accent);
    // Has to follow styleLabel(), which sets top-left; the address is centred vertically beside
    // its button.
    addressLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (addressLabel);

    for (auto* button : { &copyButton, &connectButton, &cancelButton })
    {
        tavik::ui::styleCardButton (*button);
        addAndMakeVisible (*button);
    }

    // The address is read at the click, so one set after construction is the one copied.
    copyButton.onClick = [this] { juce::SystemClipboard::copyTextToClipboard (address); };
    connectButton.onClick = [this] { submit(); };
    cancelButton.onClick = [this] { if (onCancel) onCancel(); };
    // The loop above made this button visible; it stays hidden until setCancellable (true).
    cancelButton.setVisible (false);

    tavik::ui::styleEntryField (keyField, "Paste your API key");
    keyField.onReturnKey = [this] { submit(); };

    // The key is a secret: masked unless the user asks to see it.
    constexpr juce::juce_wchar bullet = 0x2022;
    keyField.setPasswordCharacter (bullet);
    tavik::ui::styleCardButton (showButton);
    showButton.setClickingTogglesState (true);
    showButton.setTooltip ("Show or hide the key");
    showButton.onClick = [this]
    {
        // The toggle state has already flipped when onClick runs: on means show, and character 0
        // turns the masking off.
        keyField.setPasswordCharacter (showButton.getToggleState() ? 0 : bullet);
    };
    addAndMakeVisible (showButton);
    addAndMakeVisible (keyField);

    styleLabel (messageLabel, tavik::ui::boldFont (11.0f), Colours::accent);
    addAndMakeVisible (messageLabel);

    tavik::ui::styleEntryField (clientIdField, "Client id (for signing in)");
    clientIdField.onReturnKey = [this] { submit(); };
    // Added without being shown: the field's visibility is also the record of whether the card
    // asks for a client id, read by getClientId() and resized().
    addChildComponent (clientIdField);

    clientIdNoteLabel.setText (clientIdNote, juce::dontSendNotification);
    styleLabel (clientIdNoteLabel, tavik::ui::plainFont (10.5f), Colours::dimText);
    addChildComponent (clientIdNoteLabel);
}

void ApiKeyCard::setAsksForClientId (bool shouldAsk)
{
    if (shouldAsk == clientIdField.isVisible())
        return;

    clientIdField.setVisible (shouldAsk);
    clientIdNoteLabel.setVisible (shouldAsk);
    // The card's own size has not changed, so JUCE would not lay it out again by itself.
    resized();
}

ApiKeyCard::~ApiKeyCard() = default;

void ApiKeyCard::setAddress (const juce::String& newAddress)
{
    address = newAddress;
    addressLabel.setText (address, juce::dontSendNotification);
}

void ApiKeyCard::setMessage (const juce::String& text, bool isError)
{
    messageLabel.setText (text, juce::dontSendNotification);
    messageLabel.setColour (juce::Label::textColourId, isError ? Colours::accent : Colours::dimText);
}

void ApiKeyCard::setCancellable (bool canCancel)
{
    cancelButton.setVisible (canCancel);
    resized();
}

void ApiKeyCard::submit()
{
    // The key goes out as typed, spaces included. The client id is not passed along; the receiver
    // can fetch it with getClientId().
    if (onSubmit)
        onSubmit (keyField.getText());
}

void ApiKeyCard::paint (juce::Graphics& g)
{
    g.fillAll (Colours::background);
    g.setColour (Colours::accent);
    // Starts at the 20-pixel margin resized() uses and ends at 23, above the title, which starts
    // at 32.
    g.fillRect (20, 20, 46, 3);
}

void ApiKeyCard::resized()
{
    // Rows are cut from the top in order, each limited to the height left, so on a short card the
    // lowest rows shrink to nothing first. All rows fit from a height of 278, or 346 with the
    // client id's.
    auto area = getLocalBounds().reduced (20);
    area.removeFromTop (juce::jmin (area.getHeight(), 12));

    titleLabel.setBounds (area.removeFromTop (juce::jmin (area.getHeight(), 26)));
    explanationLabel.setBounds (area.removeFromTop (juce::jmin (area.getHeight(), 40)));

    auto addressRow = area.removeFromTop (juce::jmin (area.getHeight(), 26));
    copyButton.setBounds (addressRow.removeFromRight (juce::jmin (addressRow.getWidth(), 64)));
    addressLabel.setBounds (addressRow);

    area.removeFromTop (juce::jmin (area.getHeight(), 14));
    auto fieldRow = area.removeFromTop (juce::jmin (area.getHeight(), 32));
    showButton.setBounds (fieldRow.removeFromRight (juce::jmin (fieldRow.getWidth(), 60)));
    fieldRow.removeFromRight (juce::jmin (fieldRow.getWidth(), 6));
    keyField.setBounds (fieldRow);

    // While hidden, these rows take no space, and the buttons and message sit 68 pixels higher.
    if (clientIdField.isVisible())
    {
        area.removeFromTop (juce::jmin (area.getHeight(), 6));
        auto idRow = area.removeFromTop (juce::jmin (area.getHeight(), 32));
        // 66 is the show button's 60 plus the gap of 6, so both fields end at the same edge: on a
        // card 400 wide, each is 294 wide.
        clientIdField.setBounds (idRow.withTrimmedRight (juce::jmin (idRow.getWidth(), 66)));
        area.removeFromTop (juce::jmin (area.getHeight(), 2));
        clientIdNoteLabel.setBounds (area.removeFromTop (juce::jmin (area.getHeight(), 28)));
    }

    area.removeFromTop (juce::jmin (area.getHeight(), 10));

    auto buttons = area.removeFromTop (juce::jmin (area.getHeight(), 28));
    connectButton.setBounds (buttons.removeFromLeft (juce::jmin (buttons.getWidth(), 100)));
    buttons.removeFromLeft (juce::jmin (buttons.getWidth(), 8));
    cancelButton.setBounds (buttons.removeFromLeft (juce::jmin (buttons.getWidth(), 100)));

    area.removeFromTop (juce::jmin (area.getHeight(), 10));
    messageLabel.setBounds (area.removeFromTop (juce::jmin (area.getHeight(), 40)));
}

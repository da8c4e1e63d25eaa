/*
 * Runs a band with a prompt, a code field, two buttons and a message line. The account's state
 * comes in through showAccount, which sets the busy state, the message and the visibility in that
 * order; what the user does goes out through onSubmit and onCancel. The submit button's enabled
 * flag doubles as the busy flag: setBusy writes it and submit reads it.
 */
#include "SignInCodeField.h"

#include "CardStyle.h"
#include "Fonts.h"
#include "Palette.h"
#include "session/Account.h"

namespace
{
    namespace Colours = tavik::ui::palette;
} // namespace

SignInCodeField::SignInCodeField()
{
    setName ("Sign-in code");

    // Each widget is known by its role.
    promptLabel.setComponentID ("prompt");
    codeField.setComponentID ("field");
    submitButton.setComponentID ("submit");
    cancelButton.setComponentID ("cancel");
    messageLabel.setComponentID ("message");

    promptLabel.setText (prompt, juce::dontSendNotification);
    promptLabel.setFont (tavik::ui::boldFont (12.0f));
    promptLabel.setColour (juce::Label::textColourId, Colours::text);
    addAndMakeVisible (promptLabel);

    codeField.setTitle (prompt);
    tavik::ui::styleEntryField (codeField, "Code");
    codeField.onReturnKey = [this] { submit(); };
    addAndMakeVisible (codeField);

    for (auto* button : { &submitButton, &cancelButton })
    {
        tavik::ui::styleCardButton (*button);
        addAndMakeVisible (*button);
    }

    submitButton.onClick = [this] { submit(); };
    cancelButton.onClick = [this] { if (onCancel) onCancel(); };

    messageLabel.setFont (tavik::ui::boldFont (11.0f));
    messageLabel.setColour (juce::Label::textColourId, Colours::accent);
    addAndMakeVisible (messageLabel);
}

SignInCodeField::~SignInCodeField() = default;

// The busy state and the message are refreshed on every call, so a second refusal shows even while
// the band stays up.
void SignInCodeField::showAccount (const tavik::sorn::Account& account)
{
    const auto show = account.isAwaitingCode();

    setBusy (account.isExchangingCode());

    if (account.isExchangingCode())
        setMessage ("Checking the code with Freesound...", false);
    else
        setMessage (account.getSignInMessage(), true);

    // Clearing and focusing belong to the change from hidden to shown. Without this return, each
    // call during typing would wipe the half-entered code.
    if (show == isVisible())
        return;

    setVisible (show);

    if (show)
    {
        toFront (false);
        codeField.clear();

        // isVisible is only this component's own flag; isShowing also needs visible parents and a
        // window, which grabKeyboardFocus requires.
        if (isShowing())
            codeField.grabKeyboardFocus();
    }
}

void SignInCodeField::setMessage (const juce::String& text, bool isError)
{
    messageLabel.setText (text, juce::dontSendNotification);
    messageLabel.setColour (juce::Label::textColourId, isError ? Colours::accent : Colours::dimText);
    messageLabel.setTooltip (text);
}

void SignInCodeField::setBusy (bool isBusy)
{
    // Read-only rather than disabled: the field keeps the keyboard focus for the next code.
    codeField.setReadOnly (isBusy);
    submitButton.setEnabled (! isBusy);
}

void SignInCodeField::submit()
{
    // The field's Return key calls this without passing through the button, so the enabled state
    // is tested here for both routes. The text goes out as typed, untrimmed.
    if (onSubmit && submitButton.isEnabled())
        onSubmit (codeField.getText());
}

void SignInCodeField::paint (juce::Graphics& g)
{
    g.fillAll (Colours::background);
    g.setColour (Colours::frame);
    g.drawRect (getLocalBounds(), 1);
    g.setColour (Colours::accent);
    g.fillRect (0, 0, getWidth(), 2);
}

void SignInCodeField::resized()
{
    // Each slice is capped at what is left, so a small band yields empty rectangles, not negative
    // ones. At the preferred height of 96 the margins leave 80: 20 for the prompt, 4 gap, 30 for
    // the row, 4 gap and 22 for the message.
    auto area = getLocalBounds().reduced (10, 8);
    promptLabel.setBounds (area.removeFromTop (juce::jmin (area.getHeight(), 20)));
    area.removeFromTop (juce::jmin (area.getHeight(), 4));

    auto row = area.removeFromTop (juce::jmin (area.getHeight(), 30));
    cancelButton.setBounds (row.removeFromRight (juce::jmin (row.getWidth(), 76)));
    row.removeFromRight (juce::jmin (row.getWidth(), 6));
    submitButton.setBounds (row.removeFromRight (juce::jmin (row.getWidth(), 76)));
    row.removeFromRight (juce::jmin (row.getWidth(), 6));
    codeField.setBounds (row);

    area.removeFromTop (juce::jmin (area.getHeight(), 4));
    messageLabel.setBounds (area);
}

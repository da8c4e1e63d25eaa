#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/**
    The first-run card over the results list when no API key is set, and again when the user
    changes the key: what a Freesound API key is and where to get one (the address as text, with
    a button that copies it), a field to paste the key into (masked as it is typed or pasted,
    with a "SHOW" switch beside it), and what became of the last key
    entered. When credentials.json has no client id, a second field asks for it (signing in for
    original files needs it), with a line on where the key's page shows it.

    Message thread only.
*/
class ApiKeyCard final : public juce::Component
{
public:
    ApiKeyCard();
    ~ApiKeyCard() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The address of the service's API-key page, shown as text and copied by the button. */
    void setAddress (const juce::String& address);
    const juce::String& getAddress() const noexcept   { return address; }

    /** What the card says under the field: why a key was refused, or that it is being checked. */
    void setMessage (const juce::String& text, bool isError);
    juce::String getMessage() const                    { return messageLabel.getText(); }

    /** A card opened to change a key can be closed again; the first-run card cannot. */
    void setCancellable (bool canCancel);

    /** Empties the fields (after a key was taken, or when the card opens again). */
    void clearKey()                                    { keyField.clear(); clientIdField.clear(); }

    /** Shows or hides the client id's field and its line. */
    void setAsksForClientId (bool shouldAsk);
    bool isAskingForClientId() const noexcept          { return clientIdField.isVisible(); }

    /** The client id typed beside the key, as typed; empty when the card does not ask for it. */
    juce::String getClientId() const                   { return clientIdField.isVisible() ? clientIdField.getText() : juce::String(); }

    std::function<void (const juce::String& typed)> onSubmit;
    std::function<void()> onCancel;

    static constexpr const char* explanation =
        "A Freesound API key is your free pass to its search.\n"
        "Get yours at the address below, then paste it here.";

    static constexpr const char* clientIdNote =
        "Signing in for original files needs the client id: the key's page shows it beside the key.";

private:
    void submit();

    juce::String address;
    juce::Label titleLabel, explanationLabel, addressLabel, messageLabel, clientIdNoteLabel;
    juce::TextButton copyButton { "COPY" }, connectButton { "CONNECT" }, cancelButton { "CANCEL" }, showButton { "SHOW" };
    juce::TextEditor keyField, clientIdField;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ApiKeyCard)
};

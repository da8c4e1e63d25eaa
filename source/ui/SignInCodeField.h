#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tavik::sorn
{
class Account;
}

/**
    The band the window shows once signing in began: "Paste the code Freesound shows you", a
    field for the code, a button that sends it and one that gives up, and what became of the
    last code sent. It only shows and forwards; the account does the work.

    Message thread only.
*/
class SignInCodeField final : public juce::Component
{
public:
    SignInCodeField();
    ~SignInCodeField() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Shows while the account awaits a code, with what it says about the last one; the field
        takes the keyboard focus when the band appears. */
    void showAccount (const tavik::sorn::Account& account);

    /** Shows what the account says: a refusal (in the accent colour) or that the code is being
        checked; while it is checked the field and the button wait. */
    void setMessage (const juce::String& text, bool isError);
    void setBusy (bool isBusy);

    std::function<void (const juce::String& code)> onSubmit;
    std::function<void()> onCancel;


    static constexpr const char* prompt = "Paste the code Freesound shows you";

    /** The band's height in the window. */
    static constexpr int preferredHeight = 96;

private:
    void submit();

    juce::Label promptLabel, messageLabel;
    juce::TextEditor codeField;
    juce::TextButton submitButton { "SIGN IN" }, cancelButton { "CANCEL" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SignInCodeField)
};

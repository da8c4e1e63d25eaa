#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/**
    The search field: a one-line text editor whose keys go first to the window (Up and Down
    move into the results list), then to the editor's usual handling.

    Message thread only.
*/
class SearchField final : public juce::TextEditor
{
public:
    SearchField() = default;

    /** Answers true for a key it used. */
    std::function<bool (const juce::KeyPress&)> onKey;

    bool keyPressed (const juce::KeyPress& key) override
    {
        if (onKey && onKey (key))
            return true;

        return juce::TextEditor::keyPressed (key);
    }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SearchField)
};

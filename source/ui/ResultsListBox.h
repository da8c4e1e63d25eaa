#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/**
    The results list: a list box whose keys go first to the window's own keyboard audition (Up,
    Down, Space, Escape), then to the list's usual handling. Keys neither uses go on to the
    parents and, past the window, to the host.

    Message thread only.
*/
class ResultsListBox final : public juce::ListBox
{
public:
    ResultsListBox() = default;

    /** Answers true for a key it used. */
    std::function<bool (const juce::KeyPress&)> onKey;

    bool keyPressed (const juce::KeyPress& key) override
    {
        if (onKey && onKey (key))
            return true;

        return juce::ListBox::keyPressed (key);
    }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResultsListBox)
};

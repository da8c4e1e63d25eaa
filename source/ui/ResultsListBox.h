#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/**
    A component whose keys go first to the window (onKey), then to the component's usual
    handling. Keys neither uses go on to the parents and, past the window, to the host.

    Message thread only.
*/
template <typename Base>
class KeysFirst : public Base
{
public:
    KeysFirst() = default;

    /** Answers true for a key it used. */
    std::function<bool (const juce::KeyPress&)> onKey;

    bool keyPressed (const juce::KeyPress& key) override
    {
        if (onKey && onKey (key))
            return true;

        return Base::keyPressed (key);
    }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeysFirst)
};

/** The results list: its keys go first to the window's keyboard audition (Up, Down, Space,
    Escape, a typed character), then to the list's usual handling. */
using ResultsListBox = KeysFirst<juce::ListBox>;

/** The search field: its keys go first to the window (Up and Down move into the list), then to
    the text editor's usual handling. */
using SearchField = KeysFirst<juce::TextEditor>;

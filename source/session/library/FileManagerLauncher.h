#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace tavik::sorn
{

/**
    "Show in file manager": opens the file's folder with the file selected, through the
    freedesktop.org file manager interface (org.freedesktop.FileManager1.ShowItems on the
    session bus, sent with dbus-send) where a file manager offers it, and otherwise opens the
    folder with xdg-open. The programs are started through a runner that a test replaces, so
    that it sees what would be launched without launching anything.

    Threads: show() waits for the D-Bus answer (a few seconds at most), so it runs on any
    thread but the message thread; showAsync() may be called from any thread and returns at
    once. The runner is called on the thread that shows.
*/
class FileManagerLauncher final
{
public:
    /** Runs a command (program and arguments, no shell) and waits at most timeoutMs for it. With
        wait, gives its exit code, or -1 when it could not start or did not end in time (it is
        then stopped); without, gives 0 once it has started, -1 when it could not, and leaves it
        running. */
    using Runner = std::function<int (const juce::StringArray& command, bool wait, int timeoutMs)>;

    explicit FileManagerLauncher (Runner runner = runChildProcess);

    /** Shows the file in the file manager; false when nothing could be started. */
    bool show (const juce::File& file) const;

    /** show() on a thread of its own. */
    void showAsync (const juce::File& file) const;

    /** The D-Bus call that asks the file manager to show the file. */
    static juce::StringArray makeShowItemsCommand (const juce::File& file);

    /** The runner that starts real programs. */
    static int runChildProcess (const juce::StringArray& command, bool wait, int timeoutMs);

    static constexpr int dbusTimeoutMs = 3000;
    static constexpr int xdgOpenWaitMs = 10000;

private:
    Runner runner;

    JUCE_LEAK_DETECTOR (FileManagerLauncher)
};

} // namespace tavik::sorn

#include "FileManagerLauncher.h"

#include "storage/FileUri.h"

namespace tavik::sorn
{

FileManagerLauncher::FileManagerLauncher (Runner r)
    : runner (std::move (r))
{
}

juce::StringArray FileManagerLauncher::makeShowItemsCommand (const juce::File& file)
{
    // The address is escaped: a comma in a name cannot split dbus-send's array.
    return { "dbus-send", "--session", "--print-reply", "--reply-timeout=" + juce::String (dbusTimeoutMs),
             "--dest=org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
             "org.freedesktop.FileManager1.ShowItems", "array:string:" + toFileUri (file), "string:" };
}

bool FileManagerLauncher::show (const juce::File& file) const
{
    // The bus starts a file manager that offers the interface when none runs yet; an error
    // answer (or none in time) means there is none.
    if (file.exists() && runner (makeShowItemsCommand (file), true, dbusTimeoutMs + 1000) == 0)
        return true;

    const auto folder = file.isDirectory() ? file : file.getParentDirectory();
    return runner ({ "xdg-open", folder.getFullPathName() }, false, xdgOpenWaitMs) == 0;
}

void FileManagerLauncher::showAsync (const juce::File& file) const
{
    juce::Thread::launch ([launcher = *this, file] { launcher.show (file); });
}

int FileManagerLauncher::runChildProcess (const juce::StringArray& command, bool wait, int timeoutMs)
{
    juce::ChildProcess process;

    if (! process.start (command, 0))
        return -1;

    // Waited for either way, so that no ended child is left behind unreaped; a program that
    // goes on running (a file manager xdg-open started itself) is left to run.
    const auto ended = process.waitForProcessToFinish (timeoutMs);

    if (! wait)
        return 0;

    if (! ended)
    {
        process.kill();
        return -1;
    }

    return (int) process.getExitCode();
}

} // namespace tavik::sorn

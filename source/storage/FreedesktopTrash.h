#pragma once

#include <juce_core/juce_core.h>

namespace tavik::sorn
{

/**
    The desktop's trash laid out as freedesktop.org's trash rules describe it, so that a file
    moved there shows in the file manager's trash and can be put back: the file goes into
    "files", and "info" gets a "<name>.trashinfo" with its original path and the time it was
    trashed. A name already in the trash gets a number ("kick.2.mp3"). JUCE's own
    File::moveToTrash() on Linux writes no .trashinfo, so a file manager could not restore it.

    Holds only its folder: any thread may use it; two threads or processes trashing files of
    the same name at once get different names, as the .trashinfo is made exclusively first.
*/
class FreedesktopTrash final
{
public:
    /** The trash in the given folder (the folder holding "files" and "info"). */
    explicit FreedesktopTrash (const juce::File& trashFolder);

    /** The user's home trash: $XDG_DATA_HOME/Trash, or ~/.local/share/Trash when that variable
        is not an absolute path. */
    static juce::File getHomeTrashFolder();

    /** Moves the file into the trash; on success trashedFile (when given) names it there.
        Fails with "Could not move <file name> to the trash." and leaves the file where it was. */
    juce::Result moveToTrash (const juce::File& file, juce::Time deletionTime = juce::Time::getCurrentTime(),
                              juce::File* trashedFile = nullptr) const;

    /** The text of a .trashinfo: "[Trash Info]", "Path=" and the escaped absolute path,
        "DeletionDate=" and the local time as YYYY-MM-DDThh:mm:ss, each line ending in "\n". */
    static juce::String makeTrashInfo (const juce::File& original, juce::Time deletionTime);

    const juce::File& getFolder() const noexcept   { return folder; }

private:
    juce::File folder;

    JUCE_LEAK_DETECTOR (FreedesktopTrash)
};

} // namespace tavik::sorn

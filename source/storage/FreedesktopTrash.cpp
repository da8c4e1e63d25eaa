/*
 * Moves a file into a trash folder and records where it came from. For each candidate name the
 * record in "info" is created first, which reserves the name, and only then is the file moved into
 * "files". When the name turns out to be taken in either folder, the next number is tried; other
 * failures end the attempt and remove a record already made.
 */
#include "FreedesktopTrash.h"

#include "FileUri.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavik::sorn
{

namespace
{
    constexpr int maxNameAttempts = 10000;

    void createPrivateFolder (const juce::File& folder)
    {
        // Only a folder created here has its permissions set; an existing one keeps its own.
        if (! folder.isDirectory() && folder.createDirectory().wasOk())
            ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
    }

    /** "kick.mp3", then "kick.2.mp3", "kick.3.mp3" ... */
    juce::String candidateName (const juce::File& file, int attempt)
    {
        if (attempt <= 1)
            return file.getFileName();

        return file.getFileNameWithoutExtension() + "." + juce::String (attempt) + file.getFileExtension();
    }

    bool writeAll (int fd, const juce::String& text)
    {
        const auto* data = text.toRawUTF8();
        auto remaining = text.getNumBytesAsUTF8();

        while (remaining > 0)
        {
            // One call may write only part of the text or be interrupted by a signal, so the loop
            // goes on from where the last write ended.
            const auto written = ::write (fd, data, remaining);

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
                return false;

            data += written;
            remaining -= (size_t) written;
        }

        return true;
    }
} // namespace

FreedesktopTrash::FreedesktopTrash (const juce::File& trashFolder)
    : folder (trashFolder)
{
}

juce::File FreedesktopTrash::getHomeTrashFolder()
{
    if (const auto* dataHome = std::getenv ("XDG_DATA_HOME"); dataHome != nullptr && dataHome[0] == '/')
        return juce::File (juce::CharPointer_UTF8 (dataHome)).getChildFile ("Trash");

    return juce::File ("~/.local/share/Trash");
}

juce::String FreedesktopTrash::makeTrashInfo (const juce::File& original, juce::Time deletionTime)
{
    // The escaping also keeps the record's lines intact: a line feed in a file name becomes %0A.
    return "[Trash Info]\nPath=" + escapeUriPath (original.getFullPathName())
         + "\nDeletionDate=" + deletionTime.formatted ("%Y-%m-%dT%H:%M:%S") + "\n";
}

juce::Result FreedesktopTrash::moveToTrash (const juce::File& file, juce::Time deletionTime, juce::File* trashedFile) const
{
    const auto failure = juce::Result::fail ("Could not move " + file.getFileName() + " to the trash.");

    if (! file.exists())
        return failure;

    createPrivateFolder (folder);
    const auto filesFolder = folder.getChildFile ("files");
    const auto infoFolder = folder.getChildFile ("info");
    createPrivateFolder (filesFolder);
    createPrivateFolder (infoFolder);

    const auto info = makeTrashInfo (file, deletionTime);

    for (int attempt = 1; attempt <= maxNameAttempts; ++attempt)
    {
        const auto name = candidateName (file, attempt);
        const auto infoFile = infoFolder.getChildFile (name + ".trashinfo");
        const auto target = filesFolder.getChildFile (name);

        // The .trashinfo claims the name: made exclusively, so that nobody else takes it meanwhile.
        const auto fd = ::open (infoFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);

        if (fd < 0)
        {
            // Only a taken name is worth another number; an error such as a missing permission
            // ends the search.
            if (errno == EEXIST)
                continue;

            return failure;
        }

        const auto written = writeAll (fd, info);
        // Closing can report a write error that the writes did not, so its result counts too, and
        // the file is moved only after both succeed.
        const auto closed = ::close (fd) == 0;

        // A file left in "files" by something that wrote no .trashinfo keeps its name too.
        if (! written || ! closed || target.exists() || ! file.moveFileTo (target))
        {
            // The claim is withdrawn so that no record stays without its file. If "files" holds a
            // kick.mp3 that had no record, this attempt ends here and the next one claims
            // kick.2.mp3.
            infoFile.deleteFile();

            if (written && closed && target.exists())
                continue;

            return failure;
        }

        if (trashedFile != nullptr)
            *trashedFile = target;

        return juce::Result::ok();
    }

    // Reached only when all 10000 candidate names were taken.
    return failure;
}

} // namespace tavik::sorn

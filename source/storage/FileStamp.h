#pragma once

#include <juce_core/juce_core.h>

#include <sys/stat.h>

namespace tavik::sorn
{

/**
    What tells that a file changed on disk without reading it: its inode, modification time and
    size. A file that is not there has the empty stamp.

    A plain value: any thread.
*/
struct FileStamp
{
    juce::uint64 inode = 0;
    juce::int64 modifiedNs = -1, size = -1;

    bool operator== (const FileStamp& other) const noexcept
    {
        return inode == other.inode && modifiedNs == other.modifiedNs && size == other.size;
    }

    bool operator!= (const FileStamp& other) const noexcept   { return ! operator== (other); }

    static FileStamp of (const juce::File& file)
    {
        struct stat st {};

        if (::stat (file.getFullPathName().toRawUTF8(), &st) != 0)
            return {};

        return { (juce::uint64) st.st_ino, (juce::int64) st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec, (juce::int64) st.st_size };
    }
};

} // namespace tavik::sorn

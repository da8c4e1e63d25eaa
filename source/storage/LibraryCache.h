#pragma once

#include "TavikSornStorage.h"

namespace tavik::sorn
{

/**
    library.json held in memory for the browser, so that showing a row's saved state is a
    lookup. It is read when the cache is made and again only when the file changed on disk
    (another window or process saved, or this one did): a change of its inode, modification
    time or size. Saves still go through TavikSornStorage::updateLibrary(), which reads and
    writes the file under its lock.

    Threads: one thread (the browser's message thread) uses it.
*/
class LibraryCache final
{
public:
    explicit LibraryCache (const TavikSornStorage& storage);

    /** Reads the file again if it changed since the last read; true when it was read. */
    bool refreshIfChanged();

    /** The saved file of a sample, as TavikSornStorage::getDownloadedFileForSample() finds it,
        from the index in memory. */
    juce::File getSavedFile (const FreesoundSample& sample) const;

    const LibraryIndex& getIndex() const noexcept   { return index; }

    /** How many times the file has been read: a reader of getIndex() that remembers it knows
        whether the index changed since it last looked, whoever refreshed it. */
    int getGeneration() const noexcept              { return generation; }

private:
    const TavikSornStorage& storage;
    LibraryIndex index;
    FileStamp stamp;
    bool hasRead = false;
    int generation = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryCache)
};

} // namespace tavik::sorn

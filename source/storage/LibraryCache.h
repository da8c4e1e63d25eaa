#pragma once

#include "TavikSornStorage.h"

#include <memory>

namespace tavik::sorn
{

/**
    library.json held in memory for the browser, so that showing a row's saved state is a
    lookup. The index in memory is the process's: every cache of the same library file shares
    one, made with the first and gone with the last, so that a project's many instances hold it
    once. It is read when the first cache is made and again only when the file changed on disk
    (another instance or process saved, or this one did): a change of its inode, modification
    time or size. Saves still go through TavikSornStorage::updateLibrary(), which reads and
    writes the file under its lock.

    Threads: the message thread only, which every instance of the process shares.
*/
class LibraryCache final
{
public:
    explicit LibraryCache (const TavikSornStorage& storage);
    ~LibraryCache();

    /** Reads the file again if it changed since the last read. True when the index differs from
        the one this cache saw at its last call, whichever cache of the process read it. */
    bool refreshIfChanged();

    /** The saved file of a sample, as TavikSornStorage::getDownloadedFileForSample() finds it,
        from the index in memory. */
    juce::File getSavedFile (const FreesoundSample& sample) const;

    const LibraryIndex& getIndex() const noexcept;

    /** How many times the file has been read: a reader of getIndex() that remembers it knows
        whether the index changed since it last looked, whoever refreshed it. */
    int getGeneration() const noexcept;

private:
    struct Shared;

    /** The process's index of a library file, held weakly: it goes with the last cache. */
    static std::shared_ptr<Shared> sharedIndexOf (const juce::File& libraryFile);

    const TavikSornStorage& storage;
    std::shared_ptr<Shared> shared;
    int seenGeneration = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryCache)
};

} // namespace tavik::sorn

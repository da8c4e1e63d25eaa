/*
 * Keeps the parsed library index in memory, one per library path, and reloads it when the file's
 * stamp differs. The constructor refreshes at once, so lookups have an index to work on; each
 * cache then compares the shared generation with the one it last saw.
 */
#include "LibraryCache.h"

#include "model/WeakRegistry.h"

namespace tavik::sorn
{

struct LibraryCache::Shared
{
    LibraryIndex index;
    FileStamp stamp;
    bool hasRead = false;
    int generation = 0;
};

// The storage is held by reference, so it must outlive the cache.
LibraryCache::LibraryCache (const TavikSornStorage& s) :
    storage (s),
    shared (sharedIndexOf (s.getLibraryFile()))
{
    refreshIfChanged();
}

LibraryCache::~LibraryCache() = default;

bool LibraryCache::refreshIfChanged()
{
    const auto current = FileStamp::of (storage.getLibraryFile());

    if (! shared->hasRead || current != shared->stamp)
    {
        // The stamp is taken before the read: a save that lands during the read shows at the next check.
        shared->index = storage.loadLibrary();
        shared->stamp = current;
        shared->hasRead = true;
        ++shared->generation;
    }

    // When another cache has already reloaded, generation 2 against a seen 1 gives true here
    // without a read, and the next call gives false.
    const auto changed = seenGeneration != shared->generation;
    seenGeneration = shared->generation;
    return changed;
}

juce::File LibraryCache::getSavedFile (const FreesoundSample& sample) const
{
    return TavikSornStorage::findSavedFile (shared->index, storage.getSamplesFolder(), sample);
}

const LibraryIndex& LibraryCache::getIndex() const noexcept
{
    return shared->index;
}

int LibraryCache::getGeneration() const noexcept
{
    return shared->generation;
}

std::shared_ptr<LibraryCache::Shared> LibraryCache::sharedIndexOf (const juce::File& libraryFile)
{
    static WeakRegistry<Shared> indexes;
    return indexes.get (libraryFile.getFullPathName(), []
                        { return std::make_shared<Shared>(); });
}

} // namespace tavik::sorn

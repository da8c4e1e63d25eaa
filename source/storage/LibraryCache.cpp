#include "LibraryCache.h"

namespace tavik::sorn
{

LibraryCache::LibraryCache (const TavikSornStorage& s)
    : storage (s)
{
    refreshIfChanged();
}

bool LibraryCache::refreshIfChanged()
{
    const auto current = FileStamp::of (storage.getLibraryFile());

    if (hasRead && current == stamp)
        return false;

    // The stamp is taken before the read: a save that lands during the read shows at the next check.
    index = storage.loadLibrary();
    stamp = current;
    hasRead = true;
    ++generation;
    return true;
}

juce::File LibraryCache::getSavedFile (const FreesoundSample& sample) const
{
    return TavikSornStorage::findSavedFile (index, storage.getSamplesFolder(), sample);
}

} // namespace tavik::sorn

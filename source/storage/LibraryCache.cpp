#include "LibraryCache.h"

#include <sys/stat.h>

namespace tavik::sorn
{

LibraryCache::LibraryCache (const TavikSornStorage& s)
    : storage (s)
{
    refreshIfChanged();
}

LibraryCache::FileStamp LibraryCache::stampOfFile() const
{
    struct stat st {};

    if (::stat (storage.getLibraryFile().getFullPathName().toRawUTF8(), &st) != 0)
        return {};

    return { (juce::uint64) st.st_ino, (juce::int64) st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec, (juce::int64) st.st_size };
}

bool LibraryCache::refreshIfChanged()
{
    const auto current = stampOfFile();

    if (hasRead && current == stamp)
        return false;

    // The stamp is taken before the read: a save that lands during the read shows at the next check.
    index = storage.loadLibrary();
    stamp = current;
    hasRead = true;
    return true;
}

juce::File LibraryCache::getSavedFile (const FreesoundSample& sample) const
{
    return TavikSornStorage::findSavedFile (index, storage.getSamplesFolder(), sample);
}

} // namespace tavik::sorn

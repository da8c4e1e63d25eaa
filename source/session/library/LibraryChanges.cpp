#include "LibraryChanges.h"

#include "LibraryWaveforms.h"

namespace tavik::sorn
{

juce::Result LibraryChanges::removeFromLibrary (const TavikSornStorage& storage, int soundId, const juce::File& file,
                                                const FreedesktopTrash& trash)
{
    if (file != juce::File() && file.existsAsFile())
        if (const auto trashed = trash.moveToTrash (file); trashed.failed())
            return trashed;

    const auto result = storage.updateLibrary ([soundId] (LibraryIndex& index) { index.erase (soundId); });
    LibraryWaveforms::getCacheFile (getWaveformFolder (storage), soundId).deleteFile();
    return result;
}

juce::Result LibraryChanges::setFavourite (const TavikSornStorage& storage, int soundId, bool favourite)
{
    bool found = false;
    const auto result = storage.updateLibrary ([&] (LibraryIndex& index)
    {
        if (const auto entry = index.find (soundId); entry != index.end())
        {
            entry->second.favourite = favourite;
            found = true;
        }
    });

    if (result.wasOk() && ! found)
        return juce::Result::fail ("This sound is not in the library.");

    return result;
}

} // namespace tavik::sorn

/*
 * Removes a saved sound or sets its favourite mark, each through one update of the index that the
 * storage holds. A removal goes from files to index to cache: a file that cannot be trashed, or an
 * update that fails, ends it there and its result is handed back.
 */
#include "LibraryChanges.h"

#include "LibraryView.h"
#include "LibraryWaveforms.h"

namespace tavik::sorn
{

juce::Result LibraryChanges::removeFromLibrary (const TavikSornStorage& storage, int soundId, const juce::File& file,
                                                const FreedesktopTrash& trash)
{
    // The files rendered from the sound go with it, into the trash first: a render left on
    // disk after its entry has gone would be listed nowhere.
    juce::Array<juce::File> files;
    juce::StringArray renderPaths;

    // The render paths are read out before the update erases the entry that names them. A sound
    // that is not in the index has none, and only the given file is then trashed.
    if (const auto index = storage.loadLibrary(); index.count (soundId) > 0)
        for (const auto& render : index.at (soundId).renders)
            if (juce::File::isAbsolutePath (render.path))
            {
                files.add (juce::File (render.path));
                renderPaths.add (render.path);
            }

    if (file != juce::File())
        files.add (file);

    for (const auto& f : files)
        if (f.existsAsFile())
            if (const auto trashed = trash.moveToTrash (f); trashed.failed())
                return trashed;

    const auto result = storage.updateLibrary ([soundId] (LibraryIndex& index) { index.erase (soundId); });

    if (result.wasOk())
    {
        // Drawn waveforms go last, so a failed update keeps them.
        LibraryWaveforms::getCacheFile (getWaveformFolder (storage), soundId).deleteFile();

        for (const auto& path : renderPaths)
            LibraryWaveforms::getCacheFile (getWaveformFolder (storage), LibraryView::renderRowId (path)).deleteFile();
    }

    return result;
}

juce::Result LibraryChanges::setFavourite (const TavikSornStorage& storage, int soundId, bool favourite)
{
    // Set from inside the update, because an update that finds no such entry can still succeed.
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

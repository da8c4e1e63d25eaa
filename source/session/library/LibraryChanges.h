#pragma once

#include "storage/FreedesktopTrash.h"
#include "storage/TavikSornStorage.h"

namespace tavik::sorn
{

/**
    The changes the library view makes to the library, each one only when the user asks for it.
    They go through TavikSornStorage::updateLibrary(), which rewrites library.json atomically
    under its lock. Blocking but local: any thread may call them.
*/
struct LibraryChanges
{
    /** "Remove from library": moves the entry's file and the files rendered from it (those
        still on the disk) into the trash, then drops the entry and its cached waveform. When a
        file cannot be trashed the entry stays, and the result says why. */
    static juce::Result removeFromLibrary (const TavikSornStorage& storage, int soundId, const juce::File& file,
                                           const FreedesktopTrash& trash);

    /** Marks or unmarks a saved sound as a favourite; fails when it is not in the library. */
    static juce::Result setFavourite (const TavikSornStorage& storage, int soundId, bool favourite);

    /** The folder of the waveforms drawn from saved files, under the runtime folder. */
    static juce::File getWaveformFolder (const TavikSornStorage& storage)   { return storage.getRootFolder().getChildFile ("Waveforms"); }
};

} // namespace tavik::sorn

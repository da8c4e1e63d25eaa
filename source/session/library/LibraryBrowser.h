#pragma once

#include "LibraryChanges.h"
#include "LibraryDetailsFiller.h"
#include "LibraryView.h"
#include "session/Audition.h"
#include "session/Keeping.h"

namespace tavik::sorn
{

/**
    The library view without its window: the saved sounds of library.json as the LibraryView
    lists them, the selection among them, and their audition. A sound plays through an Audition
    of its own, the same path a search result takes, reading its saved file from the disk, so
    it plays with no network and no key. The audition's rows hold one sample per entry; the
    order the user moves through is the view's.

    The library view has a status line of its own (getStatus()): what its audition, its files and
    its edits have to say, else how many saved sounds it lists. The session shows it while the
    library is shown, and the search's line while the search is.

    Entries saved by an older version get what they lack from the service while the library
    is shown and a key is there (LibraryDetailsFiller), without ever holding up the list.

    A sound whose file is missing is never played or dragged: play() and canDrag() look at the
    disk again first, and the status line says why nothing happens. Files are looked at when
    their rows come into view, not all at once when the index is listed; files found missing
    are looked at again each time the view is shown and every fileRecheckIntervalMs while it
    is, so that a file put back shows as playable without library.json changing.

    Threads: message thread only.
*/
class LibraryBrowser final
{
public:
    LibraryBrowser (SessionContext& context, LibraryCache& library, Audition::Playback& playback);
    ~LibraryBrowser();

    /** The library view's status line. */
    StatusLine& getStatus() noexcept                { return own.status; }

    /** What the status line says of the listed sounds: "12 saved sounds", "3 of 12 saved sounds
        match", or that there are none yet. */
    juce::String describeList() const;

    LibraryView& getView() noexcept                 { return view; }
    const LibraryView& getView() const noexcept     { return view; }
    Audition& getAudition() noexcept                { return audition; }
    const Audition& getAudition() const noexcept    { return audition; }
    ResultRows& getRows() noexcept                  { return rows; }

    /** Called when the listed rows changed (the query, or the index read again). */
    std::function<void()> onListChanged;

    /** Called when the selection moved by itself (keys): the view follows. */
    std::function<void (int row)> onSelectionChanged;

    /** Lists the index again when library.json changed since it was last listed (or never
        was); true when it did. */
    bool refresh();

    /** Filters and orders the list: each keystroke of the find-as-you-type field comes here. */
    void setQuery (const LibraryQuery& query);

    /** The entry as a sample: what the index knows of it, with its saved file to play. */
    FreesoundSample getSample (int entry) const;

    /** What the project credits for the entry: its sound (a render's is the sound it was
        rendered from), with the entry's file. */
    FreesoundSample getCreditSample (int entry) const;

    /** A render's row dragged out: its file as it is, the project crediting its sound; the empty
        File (the status line says why) when its file is missing or the entry is no render. */
    juce::File dragRender (int entry, Keeping& keeping);

    /** The entry of a listed row, or -1. */
    int getEntryOfRow (int row) const;

    /** The row that shows the selected sound, or -1. */
    int getSelectedRow() const;

    /** Selects the row's sound (nothing plays); -1 selects nothing. */
    void selectRow (int row);

    /** Up and Down: selects the neighbouring row and, with auto-play on, plays it. */
    bool moveSelection (int delta);

    /** Space: plays the selected sound, or stops it while it plays. */
    bool playOrStopSelected();

    /** Plays the entry's file from a point (0 to 1), or stops it when it plays and fraction is
        negative; false (and the status line says why) when its file is missing. */
    bool play (int entry, double fraction = -1.0);

    /** True when the entry's file is on the disk now; otherwise the status line says it is missing. */
    bool canPlayOrDrag (int entry);

    /** Marks or unmarks the entry as a favourite in library.json, and lists it again. */
    juce::Result setFavourite (int entry, bool favourite);

    /** True when the index marks the sound (listed or not) as a favourite. */
    bool isFavourite (int soundId) const;

    /** Marks or unmarks a saved sound, a search result's say, as a favourite in library.json. */
    juce::Result setFavouriteOfSound (int soundId, bool favourite);

    /** "Remove from library": the file into the trash, then the entry out of the index (with the
        files rendered from it). A render's row is not removed on its own: it goes with its sound. */
    juce::Result remove (int entry, const FreedesktopTrash& trash);

    /** The library view was shown (switched to, or the window shown again): what was known of
        the files is forgotten, so the rows in view look at the disk again. */
    void viewShown();

    /** Follows the playing sound, library.json and files put back. */
    void tick();

    /** How often the files found missing are looked at again while the library is shown. */
    static constexpr double fileRecheckIntervalMs = 2000.0;

    /** What the status line says of an entry whose file is missing. */
    static juce::String missingFileMessage (const juce::String& name);

private:
    void listChanged();
    void showListStatus (bool evenOverAMessage);

    SessionContext& context;   // the session's: the state, the client and the search's status line
    SessionContext own;        // the same state, client and clock, with the library's status line
    LibraryCache& library;
    LibraryView view;
    ResultRows rows;
    Audition audition;
    LibraryDetailsFiller filler { context.client };
    int listedGeneration = -1;
    juce::String listStatus;   // the last description of the list the status line was given
    double lastFileRecheckMs = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryBrowser)
};

} // namespace tavik::sorn

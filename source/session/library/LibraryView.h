#pragma once

#include "model/SearchFilters.h"
#include "storage/TavikSornStorage.h"

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavik::sorn
{

/** The orders of the library view. Each has its natural direction (names and authors A to Z,
    the newest saved first, the shortest first, the slowest first); reversed turns it round.
    Entries that lack the sorted value (an old entry's tempo) come last either way. */
enum class LibrarySort : int
{
    name = 0,
    savedDate,
    duration,
    tempo,
    author
};

/** What the library view shows: find-as-you-type text, the same filters as a search, the
    favourites only, and an order. A plain value: any thread. */
struct LibraryQuery
{
    juce::String text;              // every word must occur in the name, author, tags or description
    SearchFilters filters;          // nearProjectTempo means nothing here
    bool favouritesOnly = false;
    LibrarySort sort = LibrarySort::savedDate;
    bool reversed = false;
};

/** Whether an entry's file is on the disk, as far as the view has looked. */
enum class LibraryFileState : int
{
    unchecked = 0,
    present,
    missing
};

/**
    The model of the library view: every entry of the library index, and the rows the query
    lets through, in its order. A file rendered from a sound is an entry of its own, right
    after its sound's, under an id of its own (renderRowId(), made from its file): it is found,
    filtered and sorted like any entry, and named by describeRender(). A row is an index into the entries; the rows are rebuilt by a
    plain scan on each change of the query (each keystroke), over text folded once per entry
    when the index is taken.

    Whether an entry's file is on the disk is not looked at per keystroke, nor for every entry
    when the index is loaded: checkFile() when a row comes into view, recheckMissingFiles() now
    and then while the view is shown, and again by canPlayOrDrag() just before a file is played
    or dragged. A missing file is never played or dragged.

    Threads: one thread (the window's message thread) uses it; nothing in it is shared.
*/
class LibraryView final
{
public:
    /** samplesFolder: where an entry's file is looked for under its stable name when its path
        does not lead to it. */
    explicit LibraryView (const juce::File& samplesFolder);

    /** Takes the entries of an index (in id order) and rebuilds the rows. An entry whose file
        name did not change keeps what was known of its file. */
    void setIndex (const LibraryIndex& index);

    /** Rebuilds the rows for the query. */
    void setQuery (const LibraryQuery& query);
    const LibraryQuery& getQuery() const noexcept               { return query; }

    /** The rows in order: indices into the entries. */
    const std::vector<int>& getRows() const noexcept            { return rows; }

    int getNumEntries() const noexcept                          { return (int) entries.size(); }
    const LibraryItem& getEntry (int entry) const               { return entries[(size_t) entry].item; }

    /** The entry of a sound id (or of a render's renderRowId()), or -1. */
    int findEntry (int soundId) const;

    /** True when the entry is a file rendered from a sound (its renderedFrom is the sound's id). */
    bool isRender (int entry) const                             { return entries[(size_t) entry].item.renderedFrom > 0; }

    /** The id a render's row goes by: made from its file, below zero, so that no sound has it. */
    static int renderRowId (const juce::String& path);

    /** What a render's row is called: its sound's name, then the tempo and key it was rendered
        to ("Pad · 90 BPM · C minor"), or its shift when it kept its key. */
    static juce::String describeRender (const LibraryItem& render);

    /** The entry's file as far as it is known: the file last found, else its recorded path. */
    juce::File getFile (int entry) const;

    LibraryFileState getFileState (int entry) const             { return entries[(size_t) entry].fileState; }

    /** Looks for the entry's file on the disk now: its recorded path, else its stable name in
        the samples folder. */
    LibraryFileState checkFile (int entry);

    /** checkFile() for every entry. */
    void checkAllFiles();

    /** checkFile() for the entries last found missing; true when any of them is back. */
    bool recheckMissingFiles();

    /** Forgets what was found of every file: each is looked at again when its row comes into
        view or it is played or dragged. */
    void forgetFileStates();

    /** True when the entry's file is on the disk now (checked again); only then may it be
        played or dragged. */
    bool canPlayOrDrag (int entry)                              { return checkFile (entry) == LibraryFileState::present; }

    /** The service's spelling of a key, in the spelling the filters offer ("D# minor" gives
        "Eb minor"); empty when it is no key. */
    static juce::String normaliseKey (const juce::String& tonality);

private:
    struct Entry
    {
        LibraryItem item;
        std::string nameKey, authorKey;   // folded, for the orders
        juce::File file;            // where the file was last found; empty until it is looked for
        LibraryFileState fileState = LibraryFileState::unchecked;
    };

    /** What the filters look at, packed small and kept in entry order, so that a scan reads
        memory in sequence. */
    struct Probe
    {
        float duration = 0.0f;
        int bpm = -1;
        juce::int8 key = -1;        // index in SearchFilters::getKeyNames(), -1 for none
        juce::int8 category = -1;   // index in SearchFilters::getCategoryNames(), -1 for another
        bool loopable = false, singleEvent = false, favourite = false;
    };

    /** The entries in an order's natural direction, and how many of them have its value. */
    struct Order
    {
        std::vector<int> entries;
        size_t numKnown = 0;
        bool built = false;
    };

    bool passesFilters (const Probe& probe, int wantedKey, int wantedCategory) const;
    void findWords (const std::vector<std::string>& words);
    const Order& getOrder (LibrarySort sort);
    void rebuildRows();

    juce::File samplesFolder;
    std::vector<Entry> entries;
    std::unordered_map<int, int> entryOfId;
    std::vector<Probe> probes;

    // The searched text of every entry, folded, one after the other: entry i's is
    // [textStarts[i], textStarts[i + 1]); each field ends in a line feed, which no word holds.
    std::string texts;
    std::vector<size_t> textStarts;

    std::array<Order, 5> orders;
    LibraryQuery query;
    std::vector<juce::uint8> passing;   // per entry, during a rebuild
    std::vector<int> rows;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryView)
};

} // namespace tavik::sorn

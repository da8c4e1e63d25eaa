/*
 * Lists the saved sounds of the library index, filters and selects among them, plays them, and
 * stars or removes them. refresh() takes a changed index into the view and copies its entries into
 * the rows the audition works on; tick() calls it while the library is shown. Two numberings meet
 * here: an entry is a position in the whole index, a row a position in the filtered list, and
 * getEntryOfRow() leads from one to the other. Entry numbers hold only until refresh() takes in
 * another index. Messages go to a status line separate from the session's, while the selection
 * lives in the shared state.
 */
#include "LibraryBrowser.h"

#include "model/MusicalKey.h"

#include <algorithm>

namespace tavik::sorn
{

// The context made from the session's shares its client, state and clock but has its own status
// line. The rows and the audition are built on it, so what is set through their context shows in
// the library and not under the search.
LibraryBrowser::LibraryBrowser (SessionContext& c, LibraryCache& l, Audition::Playback& playback)
    : context (c),
      own (&c),
      library (l),
      view (c.client.getStorage().getSamplesFolder()),
      rows (own, l),
      audition (own, rows, playback)
{
}

LibraryBrowser::~LibraryBrowser() = default;

juce::String LibraryBrowser::missingFileMessage (const juce::String& name)
{
    return "The file of " + name + " is missing: find it on Freesound again, or remove it from the library.";
}

// True when a changed index was listed. An unchanged generation ends it early, which makes it
// cheap enough for every tick().
bool LibraryBrowser::refresh()
{
    library.refreshIfChanged();

    if (library.getGeneration() == listedGeneration)
        return false;

    // Noted before the callbacks run, so that a refresh() called from one of them returns at once
    // unless the index has changed again.
    listedGeneration = library.getGeneration();
    view.setIndex (library.getIndex());

    // The audition's rows: one sample per entry, in the entries' order.
    std::vector<FreesoundSample> samples;
    samples.reserve ((size_t) view.getNumEntries());

    for (int entry = 0; entry < view.getNumEntries(); ++entry)
        samples.push_back (getSample (entry));

    // An id of 0 stands for nothing playing. The lookup has to follow setIndex(), since only the
    // new index tells whether the entry is gone.
    const auto playing = audition.getPlayingSampleId();

    if (playing != 0 && view.findEntry (playing) < 0)
        audition.stopPlayback();   // its entry was removed

    rows.clear();
    rows.append (samples);

    // What older entries lack is asked for in the background; the index read again shows it.
    if (! context.client.getStorage().needsApiKey())
        filler.fillIn (library.getIndex());

    showListStatus (false);
    listChanged();
    return true;
}

// Only the view is filtered. The audition's rows hold every entry whatever the query, so they need
// no rebuilding and what plays goes on.
void LibraryBrowser::setQuery (const LibraryQuery& query)
{
    view.setQuery (query);
    showListStatus (true);
    listChanged();
}

// With 12 entries of which 3 match, this gives "3 of 12 saved sounds match"; with all of them
// listed, "12 saved sounds". Renders count as entries too.
juce::String LibraryBrowser::describeList() const
{
    const auto total = view.getNumEntries();
    const auto listed = (int) view.getRows().size();

    if (total == 0)
        return "No saved sounds yet.";

    const auto sounds = juce::String (total) + (total == 1 ? " saved sound" : " saved sounds");
    return listed == total ? sounds : juce::String (listed) + " of " + sounds + " match";
}

void LibraryBrowser::showListStatus (bool evenOverAMessage)
{
    // A message (a missing file, a failed edit, what plays) stays until the list is filtered
    // anew; the index read again only updates a count.
    const auto& text = own.status.getText();

    // listStatus is the last count written here. If the line still equals it, no message has
    // replaced it and the count may be updated.
    if (evenOverAMessage || text.isEmpty() || text == listStatus)
    {
        listStatus = describeList();
        own.status.set (listStatus);
    }
}

void LibraryBrowser::listChanged()
{
    if (onListChanged)
        onListChanged();
}

// The entry must be in range: callers check it first. The file path is filled in even when the
// file is missing, so canPlayOrDrag() has to be asked before playing.
FreesoundSample LibraryBrowser::getSample (int entry) const
{
    const auto& item = view.getEntry (entry);

    FreesoundSample sample;
    sample.id = item.id;
    sample.name = item.name;
    sample.username = item.username;
    sample.license = item.license;
    sample.licenseUrl = item.licenseUrl;
    sample.duration = item.duration;
    sample.type = item.format;
    sample.pageUrl = item.pageUrl;
    sample.bpm = juce::jmax (0, item.bpm);
    sample.category = item.category;
    sample.tonality = item.tonality;
    sample.loopable = item.loopable;
    sample.singleEvent = item.singleEvent;
    sample.savedFilePath = view.getFile (entry).getFullPathName();

    if (view.isRender (entry))
    {
        // A render is heard at the tempo and in the key it was rendered to: synced again, it
        // is stretched and shifted from there, not from its sound's.
        sample.name = LibraryView::describeRender (item);
        sample.type = "wav";

        if (item.renderTempo > 0.0)
            sample.bpm = juce::roundToInt (item.renderTempo);

        // A known key replaces the sound's. With only a shift known, the sound's key no longer
        // holds and is cleared; without a shift it stays.
        if (item.renderKey >= 0)
            sample.tonality = MusicalKey::getName (item.renderKey);
        else if (item.renderShift != 0)
            sample.tonality = {};
    }

    return sample;
}

// For a render, the id, name and format are those of the sound it was made from, while the tempo,
// key and file path stay the render's. If that sound is not in the index, the type stays "wav".
FreesoundSample LibraryBrowser::getCreditSample (int entry) const
{
    auto sample = getSample (entry);

    if (view.isRender (entry))
    {
        const auto& item = view.getEntry (entry);
        sample.id = item.renderedFrom;
        sample.name = item.name;

        if (const auto sound = view.findEntry (item.renderedFrom); sound >= 0)
            sample.type = view.getEntry (sound).format;
    }

    return sample;
}

// Gives the empty File for a bad entry, a sound that is no render, or a missing file.
// canPlayOrDrag() comes last because it writes to the status line.
juce::File LibraryBrowser::dragRender (int entry, Keeping& keeping)
{
    if (entry < 0 || entry >= view.getNumEntries() || ! view.isRender (entry) || ! canPlayOrDrag (entry))
        return {};

    return keeping.renderedFileToDrag (getCreditSample (entry), view.getFile (entry), &own.status);
}

// With entries 2, 5 and 7 listed, row 1 gives 5 and row 3 gives -1.
int LibraryBrowser::getEntryOfRow (int row) const
{
    const auto& listed = view.getRows();
    return row >= 0 && row < (int) listed.size() ? listed[(size_t) row] : -1;
}

// The selection is stored as a sample id, so it outlasts filtering and a new index. It is -1 here
// when that sample is not in the library or is filtered out.
int LibraryBrowser::getSelectedRow() const
{
    const auto entry = view.findEntry (context.state.getSelectedResultId());

    if (entry < 0)
        return -1;

    const auto& listed = view.getRows();
    const auto found = std::find (listed.begin(), listed.end(), entry);
    return found != listed.end() ? (int) (found - listed.begin()) : -1;
}

// A row outside the list clears the selection, stored as id 0.
void LibraryBrowser::selectRow (int row)
{
    const auto entry = getEntryOfRow (row);
    context.state.setSelectedResultId (entry >= 0 ? view.getEntry (entry).id : 0);
}

bool LibraryBrowser::moveSelection (int delta)
{
    const auto numRows = (int) view.getRows().size();

    if (numRows == 0)
        return false;

    const auto current = getSelectedRow();
    // Without a selection, moving down starts at the first row and moving up at the last.
    // Otherwise the move stops at the ends: in 10 rows, 5 down from row 7 gives row 9.
    const auto target = current < 0 ? (delta >= 0 ? 0 : numRows - 1)
                                    : juce::jlimit (0, numRows - 1, current + delta);

    if (target == current)
        return false;

    selectRow (target);

    if (onSelectionChanged)
        onSelectionChanged (target);

    // With auto-play on, a missing file stops what played and says why.
    if (audition.isAutoPlay())
    {
        const auto entry = getEntryOfRow (target);

        if (canPlayOrDrag (entry))
            audition.play (getSample (entry));
        else
            audition.stopPlayback();
    }

    return true;
}

bool LibraryBrowser::playOrStopSelected()
{
    const auto entry = getEntryOfRow (getSelectedRow());

    if (entry < 0)
        return false;

    if (audition.getPlayingSampleId() == view.getEntry (entry).id)
        return audition.stopPlayback();

    return play (entry);
}

// A negative fraction plays without a given position; 0 and above go to playFrom().
bool LibraryBrowser::play (int entry, double fraction)
{
    if (entry < 0 || entry >= view.getNumEntries() || ! canPlayOrDrag (entry))
        return false;

    const auto sample = getSample (entry);
    audition.selectSample (sample);

    if (fraction < 0.0)
        audition.play (sample);
    else
        audition.playFrom (sample, fraction);

    return true;
}

// Not a mere question: a missing file also puts its message on the status line.
bool LibraryBrowser::canPlayOrDrag (int entry)
{
    if (entry < 0 || entry >= view.getNumEntries())
        return false;

    if (view.canPlayOrDrag (entry))
        return true;

    own.status.set (missingFileMessage (getSample (entry).name));
    return false;
}

// Asks the cache and not the view, which may lag behind while the library is not shown.
bool LibraryBrowser::isFavourite (int soundId) const
{
    const auto& index = library.getIndex();
    const auto found = index.find (soundId);
    return found != index.end() && found->second.favourite;
}

juce::Result LibraryBrowser::setFavourite (int entry, bool favourite)
{
    if (entry < 0 || entry >= view.getNumEntries())
        return juce::Result::fail ("This sound is not in the library.");

    if (view.isRender (entry))
        return juce::Result::fail ("A rendered file has no star of its own: mark its sound.");

    return setFavouriteOfSound (view.getEntry (entry).id, favourite);
}

juce::Result LibraryBrowser::setFavouriteOfSound (int soundId, bool favourite)
{
    const auto result = LibraryChanges::setFavourite (context.client.getStorage(), soundId, favourite);

    if (result.failed())
        own.status.set (result.getErrorMessage());

    // The index in memory follows at once, listed or not.
    if (context.state.getView() == BrowserState::View::library)
        refresh();
    else
        library.refreshIfChanged();

    return result;
}

juce::Result LibraryBrowser::remove (int entry, const FreedesktopTrash& trash)
{
    if (entry < 0 || entry >= view.getNumEntries())
        return juce::Result::fail ("This sound is not in the library.");

    if (view.isRender (entry))
    {
        const auto message = "A rendered file goes with its sound: remove " + view.getEntry (entry).name + " to remove it.";
        own.status.set (message);
        return juce::Result::fail (message);
    }

    // Both are copied now, because refresh() below renumbers the entries.
    const auto id = view.getEntry (entry).id;
    const auto name = view.getEntry (entry).name;

    // What plays from the file stops before the file goes.
    if (audition.getPlayingSampleId() == id)
        audition.stopPlayback();

    // Only a file found present is passed on; otherwise the empty File goes with the id.
    const auto file = view.checkFile (entry) == LibraryFileState::present ? view.getFile (entry) : juce::File();
    const auto result = LibraryChanges::removeFromLibrary (context.client.getStorage(), id, file, trash);

    // This text differs from the last count, so refresh() leaves it standing.
    own.status.set (result.wasOk() ? "Removed from the library: " + name : result.getErrorMessage());
    refresh();
    return result;
}

// Forgets what was known of the files, so that they are looked at afresh, and restarts the wait
// for the next recheck.
void LibraryBrowser::viewShown()
{
    view.forgetFileStates();
    lastFileRecheckMs = context.nowMs();
    listChanged();
}

// The audition is ticked even while the library is hidden, as a sound may still be playing.
void LibraryBrowser::tick()
{
    audition.tick();

    // The index is read and listed only while the library is shown.
    if (context.state.getView() != BrowserState::View::library)
        return;

    refresh();

    // A file put back (or a folder mounted again) shows as playable within a few seconds.
    if (const auto now = context.nowMs(); now - lastFileRecheckMs >= fileRecheckIntervalMs)
    {
        lastFileRecheckMs = now;

        if (view.recheckMissingFiles())
            listChanged();
    }
}

} // namespace tavik::sorn

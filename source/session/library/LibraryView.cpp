/*
 * Keeps the library in memory as entries that can be searched, filtered and sorted without the
 * disk. setIndex() turns each sound and each render into an entry, a small probe for the filters
 * and a stretch of folded text, all three under the same entry index. A query then runs through
 * rebuildRows(): passesFilters() marks the entries that stay in, findWords() narrows the marks,
 * and the rows are taken from the order getOrder() has sorted. What is known of the files is
 * separate, and changes on the disk show only through the check methods.
 */
#include "LibraryView.h"

#include "model/MusicalKey.h"
#include "storage/FileNaming.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace tavik::sorn
{

namespace
{
    // The stretches of text searched have no terminator of their own, so the search goes by
    // length.
    const void* find (const char* from, size_t length, const std::string& word)
    {
        return ::memmem (from, length, word.data(), word.size());
    }

    /** The index of the name in the list, ignoring case, or -1. */
    juce::int8 indexIn (const juce::StringArray& names, const juce::String& name)
    {
        for (int i = 0; i < names.size(); ++i)
            if (names[i].equalsIgnoreCase (name))
                return (juce::int8) i;

        return -1;
    }

    // Folds the query's words the way setIndex() folds the texts, so that comparing bytes ignores
    // case. A blank query gives no words, and findWords() then leaves the marks alone.
    std::vector<std::string> foldedWords (const juce::String& text)
    {
        std::vector<std::string> words;

        for (const auto& word : juce::StringArray::fromTokens (text, " \t\r\n", {}))
        {
            if (word.isEmpty())
                continue;

            std::string folded;
            appendUnicodeLowerCase (word, folded);
            words.push_back (std::move (folded));
        }

        return words;
    }

    // Ranges that meet share their end: 5.0 seconds passes both oneToFive and fiveToThirty, while
    // 0 passes only any.
    bool durationMatches (DurationFilter filter, double seconds)
    {
        // The service's ranges include both ends; an unknown length is in none of them.
        switch (filter)
        {
            case DurationFilter::any:             return true;
            case DurationFilter::underOneSecond:  return seconds > 0.0 && seconds <= 1.0;
            case DurationFilter::oneToFive:       return seconds >= 1.0 && seconds <= 5.0;
            case DurationFilter::fiveToThirty:    return seconds >= 5.0 && seconds <= 30.0;
            case DurationFilter::overThirty:      return seconds >= 30.0;
        }

        return true;
    }
} // namespace

LibraryView::LibraryView (const juce::File& folder)
    : samplesFolder (folder)
{
}

// Brings a key to the one spelling used for comparing, so that sharps and flats of the same note
// meet: "Db Minor" becomes "C# minor". Anything but a known tonic followed by major or minor gives
// an empty string.
juce::String LibraryView::normaliseKey (const juce::String& tonality)
{
    const auto words = juce::StringArray::fromTokens (tonality.trim(), " ", {});

    if (words.size() != 2)
        return {};

    static const std::map<juce::String, juce::String> spellings {
        { "c", "C" }, { "c#", "C#" }, { "db", "C#" }, { "d", "D" }, { "d#", "Eb" }, { "eb", "Eb" },
        { "e", "E" }, { "f", "F" }, { "f#", "F#" }, { "gb", "F#" }, { "g", "G" }, { "g#", "Ab" },
        { "ab", "Ab" }, { "a", "A" }, { "a#", "Bb" }, { "bb", "Bb" }, { "b", "B" }
    };

    const auto tonic = spellings.find (words[0].toLowerCase());
    const auto scale = words[1].toLowerCase();

    if (tonic == spellings.end() || (scale != "major" && scale != "minor"))
        return {};

    return tonic->second + " " + scale;
}

// The mask leaves 0 to 0x3fffffff, so the id runs from -1 down to -0x40000000 and cannot meet a
// sound id of zero or above. The same path gives the same id each time, which lets setIndex()
// recognise a render when the index is listed again.
int LibraryView::renderRowId (const juce::String& path)
{
    return -1 - (path.hashCode() & 0x3fffffff);
}

// Builds the name a render is listed, searched and sorted under. A key name takes the place of the
// shift: "Kick" with tempo 127.6, no key name and shift 3 reads "Kick · 128 BPM · +3 st", and with
// none of these "Kick · rendered".
juce::String LibraryView::describeRender (const LibraryItem& render)
{
    juce::StringArray parts { render.name };

    if (render.renderTempo > 0.0)
        parts.add (juce::String (juce::roundToInt (render.renderTempo)) + " BPM");

    if (const auto key = MusicalKey::getName (render.renderKey); key.isNotEmpty())
        parts.add (key);
    else if (render.renderShift != 0)
        parts.add ((render.renderShift > 0 ? "+" : "") + juce::String (render.renderShift) + " st");

    if (parts.size() == 1)
        parts.add ("rendered");

    return parts.joinIntoString (juce::String::fromUTF8 (" \xc2\xb7 "));
}

// Rebuilds all that is derived from the index and applies the current query to it again. Entry
// indices obtained before this call no longer hold; ids do.
void LibraryView::setIndex (const LibraryIndex& index)
{
    std::vector<Entry> old;
    old.swap (entries);
    std::unordered_map<int, int> oldEntryOfId;
    oldEntryOfId.swap (entryOfId);

    const auto keyNames = SearchFilters::getKeyNames();
    const auto categoryNames = SearchFilters::getCategoryNames();

    // A library holds a handful of keys and categories, each spelt the same way thousands of times.
    std::map<juce::String, juce::int8> keyIndices, categoryIndices;

    const auto keyIndexOf = [&] (const juce::String& tonality)
    {
        // A spelling that matches no name is remembered too, as -1, so it is not looked up again
        // either.
        auto found = keyIndices.find (tonality);

        if (found == keyIndices.end())
            found = keyIndices.emplace (tonality, indexIn (keyNames, normaliseKey (tonality))).first;

        return found->second;
    };

    const auto categoryIndexOf = [&] (const juce::String& category)
    {
        auto found = categoryIndices.find (category);

        if (found == categoryIndices.end())
            found = categoryIndices.emplace (category, indexIn (categoryNames, category.trim())).first;

        return found->second;
    };

    entries.reserve (index.size());
    probes.clear();
    probes.reserve (index.size());
    texts.clear();
    textStarts.clear();
    textStarts.reserve (index.size() + 1);

    const auto add = [&] (const LibraryItem& item, int id)
    {
        Entry entry;
        entry.item = item;
        entry.item.id = id;
        // The loop below gives each render an entry of its own, so the copy need not carry them.
        entry.item.renders.clear();
        entry.item.favourite = item.favourite && item.renderedFrom == 0;   // a render has no star of its own
        const auto start = texts.size();
        textStarts.push_back (start);

        // The name and the author are folded once, for the search and for the orders.
        appendUnicodeLowerCase (item.renderedFrom > 0 ? describeRender (item) : item.name, texts);
        entry.nameKey.assign (texts, start, texts.size() - start);
        // A line break closes each field. Query words are split at line breaks and so never
        // contain one, which keeps a match from running across two fields or two entries.
        texts.push_back ('\n');
        const auto authorStart = texts.size();
        appendUnicodeLowerCase (item.username, texts);
        entry.authorKey.assign (texts, authorStart, texts.size() - authorStart);
        texts.push_back ('\n');
        appendUnicodeLowerCase (item.description, texts);
        texts.push_back ('\n');

        for (const auto& tag : item.tags)
        {
            appendUnicodeLowerCase (tag, texts);
            texts.push_back ('\n');
        }

        // An entry whose file name did not change keeps what was known of its file; the file
        // itself is made from the path only when it is asked for.
        if (const auto before = oldEntryOfId.find (id); before != oldEntryOfId.end()
                                                         && old[(size_t) before->second].item.path == item.path)
        {
            entry.file = old[(size_t) before->second].file;
            entry.fileState = old[(size_t) before->second].fileState;
        }

        Probe probe;
        probe.duration = (float) item.duration;
        probe.bpm = item.bpm;
        // -1 stands for no key or one not recognised. A wanted key is 0 or more when it filters,
        // so such an entry never passes that filter.
        probe.key = item.tonality.isEmpty() ? (juce::int8) -1 : keyIndexOf (item.tonality);
        probe.category = item.category.isEmpty() ? (juce::int8) -1 : categoryIndexOf (item.category);
        probe.loopable = item.loopable;
        probe.singleEvent = item.singleEvent;
        probe.favourite = entry.item.favourite;
        probes.push_back (probe);

        entryOfId[id] = (int) entries.size();
        entries.push_back (std::move (entry));
    };

    for (const auto& [id, item] : index)
    {
        add (item, id);

        for (const auto& render : item.renders)
            if (entryOfId.count (renderRowId (render.path)) == 0)   // the same file listed twice shows once
                add (render, renderRowId (render.path));
    }

    // One start more than there are entries, so that textStarts[i + 1] ends the last one as well:
    // texts of 20 and 30 bytes give 0, 20, 50. findWords() relies on it.
    textStarts.push_back (texts.size());

    // The orders hold entry indices, which have just changed. They must be dropped before
    // rebuildRows() asks for one.
    for (auto& order : orders)
        order = {};

    rebuildRows();
}

// Answers without looking at the disk. A file that checkFile() found comes first, as it may lie
// under the stable name and not at the recorded path; a path that is not absolute gives the empty
// File.
juce::File LibraryView::getFile (int index) const
{
    const auto& entry = entries[(size_t) index];

    if (entry.file != juce::File())
        return entry.file;

    return juce::File::isAbsolutePath (entry.item.path) ? juce::File (entry.item.path) : juce::File();
}

void LibraryView::setQuery (const LibraryQuery& newQuery)
{
    query = newQuery;
    rebuildRows();
}

// Takes a render's row id as well as a sound's id.
int LibraryView::findEntry (int soundId) const
{
    const auto found = entryOfId.find (soundId);
    return found != entryOfId.end() ? found->second : -1;
}

// Looks at the disk for the recorded path, then for the stable name in the samples folder, and
// keeps the file it finds for getFile() to return.
LibraryFileState LibraryView::checkFile (int index)
{
    auto& entry = entries[(size_t) index];
    const auto recorded = juce::File::isAbsolutePath (entry.item.path) ? juce::File (entry.item.path) : juce::File();

    if (recorded != juce::File() && recorded.existsAsFile())
    {
        entry.file = recorded;
        entry.fileState = LibraryFileState::present;
        return entry.fileState;
    }

    // The file under its stable name, as a save would have put it (a render has none).
    if (entry.item.renderedFrom > 0)
    {
        entry.fileState = LibraryFileState::missing;
        return entry.fileState;
    }

    FreesoundSample sample;
    sample.id = entry.item.id;
    sample.name = entry.item.name;

    if (const auto stable = samplesFolder.getChildFile (makeStableDownloadFilename (sample)); stable.existsAsFile())
    {
        entry.file = stable;
        entry.fileState = LibraryFileState::present;
        return entry.fileState;
    }

    entry.fileState = LibraryFileState::missing;
    return entry.fileState;
}

void LibraryView::checkAllFiles()
{
    for (int i = 0; i < getNumEntries(); ++i)
        checkFile (i);
}

bool LibraryView::recheckMissingFiles()
{
    bool anyBack = false;

    // checkFile() stands on the left of the ||, so each missing file is looked at even after one
    // has turned up.
    for (int i = 0; i < getNumEntries(); ++i)
        if (entries[(size_t) i].fileState == LibraryFileState::missing)
            anyBack = checkFile (i) == LibraryFileState::present || anyBack;

    return anyBack;
}

// Only the states go; the files found stay, so getFile() answers as before until the next check.
void LibraryView::forgetFileStates()
{
    for (auto& entry : entries)
        entry.fileState = LibraryFileState::unchecked;
}

// Sorts on first use and keeps the result until setIndex() drops it, so a new query text costs no
// sorting.
const LibraryView::Order& LibraryView::getOrder (LibrarySort sort)
{
    auto& order = orders[(size_t) juce::jlimit (0, (int) orders.size() - 1, (int) sort)];

    if (order.built)
        return order;

    // Zero counts as unknown for the date, the length and the tempo. Names and authors are always
    // taken as known, even when empty.
    const auto hasValue = [sort] (const Entry& e)
    {
        switch (sort)
        {
            case LibrarySort::savedDate:  return e.item.savedAtMs > 0;
            case LibrarySort::duration:   return e.item.duration > 0.0;
            case LibrarySort::tempo:      return e.item.bpm > 0;
            case LibrarySort::name:
            case LibrarySort::author:     break;
        }

        return true;
    };

    const auto before = [this, sort] (int ia, int ib)
    {
        const auto& a = entries[(size_t) ia];
        const auto& b = entries[(size_t) ib];

        switch (sort)
        {
            case LibrarySort::name:
                if (a.nameKey != b.nameKey)                return a.nameKey < b.nameKey;
                break;
            case LibrarySort::savedDate:
                // The newest comes first here, whereas the other orders rise; a reversed query
                // therefore starts with the oldest.
                if (a.item.savedAtMs != b.item.savedAtMs)  return a.item.savedAtMs > b.item.savedAtMs;
                break;
            case LibrarySort::duration:
                if (a.item.duration != b.item.duration)    return a.item.duration < b.item.duration;
                break;
            case LibrarySort::tempo:
                if (a.item.bpm != b.item.bpm)              return a.item.bpm < b.item.bpm;
                break;
            case LibrarySort::author:
                if (a.authorKey != b.authorKey)            return a.authorKey < b.authorKey;
                if (a.nameKey != b.nameKey)                return a.nameKey < b.nameKey;
                break;
        }

        // Settling ties by index means no two entries compare equal, so std::sort, which is not
        // stable, still gives one repeatable order.
        return ia < ib;   // entries are in id order, each sound's renders after it
    };

    order.entries.clear();
    order.entries.reserve (entries.size());

    for (int i = 0; i < getNumEntries(); ++i)
        order.entries.push_back (i);

    // Parts the entries with a value from those without before sorting: tempos 120, 0, 90 give 0,
    // 2 and then 1, sorting the first two gives 2, 0, 1, and numKnown is 2.
    const auto firstUnknown = std::stable_partition (order.entries.begin(), order.entries.end(),
                                                     [&] (int i) { return hasValue (entries[(size_t) i]); });
    std::sort (order.entries.begin(), firstUnknown, before);   // those without the value stay in id order
    order.numKnown = (size_t) (firstUnknown - order.entries.begin());
    order.built = true;
    return order;
}

// Tests one entry against all filters but the text. A wanted key or category of -1 means that none
// was asked for.
bool LibraryView::passesFilters (const Probe& probe, int wantedKey, int wantedCategory) const
{
    const auto& filters = query.filters;

    if (query.favouritesOnly && ! probe.favourite)
        return false;

    if (! durationMatches (filters.duration, (double) probe.duration))
        return false;

    if ((filters.kind == KindFilter::oneShots && ! probe.singleEvent) || (filters.kind == KindFilter::loops && ! probe.loopable))
        return false;

    if (filters.bpmMin > 0 || filters.bpmMax > 0)
    {
        // As the search reads it: a range typed the wrong way round is the same range.
        const auto low = juce::jlimit (0, 999, filters.bpmMin), high = juce::jlimit (0, 999, filters.bpmMax);
        // An upper end of 0 means no limit, so it is never swapped: 140 and 90 become 90 to 140,
        // while 140 and 0 stay 140 upwards. An entry without a tempo fails as soon as either end
        // is set.
        const auto from = high > 0 && low > high ? high : low;
        const auto to = high > 0 && low > high ? low : high;

        if (probe.bpm <= 0 || probe.bpm < from || (to > 0 && probe.bpm > to))
            return false;
    }

    return (wantedKey < 0 || probe.key == wantedKey) && (wantedCategory < 0 || probe.category == wantedCategory);
}

// Clears the mark of an entry that lacks one of the words. Words may occur in different fields, in
// any order and inside longer words.
void LibraryView::findWords (const std::vector<std::string>& words)
{
    const auto numEntries = entries.size();

    for (size_t w = 0; w < words.size(); ++w)
    {
        const auto& word = words[w];

        // When most entries are already out (filters, or the words before), only the text of
        // those still in is searched; otherwise one pass over all the text is quicker.
        if ((size_t) std::count (passing.begin(), passing.end(), 1) * 4 < numEntries)
        {
            // Taken when fewer than a quarter are left: of 1000 entries, 249 are searched singly,
            // 250 in one pass.
            for (size_t i = 0; i < numEntries; ++i)
                if (passing[i] != 0)
                    passing[i] = find (texts.data() + textStarts[i], textStarts[i + 1] - textStarts[i], word) != nullptr ? 1 : 0;

            continue;
        }

        // One pass over all the text, from each match on to the next entry.
        std::vector<juce::uint8> found (numEntries, 0);
        size_t entry = 0, position = 0;

        while (position < texts.size())
        {
            const auto* match = static_cast<const char*> (find (texts.data() + position, texts.size() - position, word));

            if (match == nullptr)
                break;

            const auto offset = (size_t) (match - texts.data());

            // Matches come in rising order, so entry only moves forward, and the closing start
            // stops it at the last entry. With starts 0, 20, 50 a match at 27 belongs to entry 1.
            while (textStarts[entry + 1] <= offset)
                ++entry;

            found[entry] = 1;
            // One match settles an entry, so the rest of its text is skipped.
            position = textStarts[entry + 1];
        }

        // Combining with the marks keeps out what the filters or earlier words ruled out.
        for (size_t i = 0; i < numEntries; ++i)
            passing[i] &= found[i];
    }
}

// Fills rows with the indices of the entries to show, in the order to show them. They are cleared
// first, so the early return below leaves an empty list.
void LibraryView::rebuildRows()
{
    rows.clear();

    const auto& filters = query.filters;
    const auto wantedKey = filters.key.trim().isEmpty() ? -1 : (int) indexIn (SearchFilters::getKeyNames(), normaliseKey (filters.key));
    const auto wantedCategory = filters.category.trim().isEmpty() ? -1 : (int) indexIn (SearchFilters::getCategoryNames(), filters.category.trim());

    if ((filters.key.trim().isNotEmpty() && wantedKey < 0) || (filters.category.trim().isNotEmpty() && wantedCategory < 0))
        return;   // no entry has a key or category spelt like that

    passing.resize (entries.size());

    for (size_t i = 0; i < entries.size(); ++i)
        passing[i] = passesFilters (probes[i], wantedKey, wantedCategory) ? 1 : 0;

    // Runs after the filters, whose marks decide how findWords() searches.
    findWords (foldedWords (query.text));

    const auto& order = getOrder (query.sort);
    const auto take = [this] (int i)
    {
        if (passing[(size_t) i] != 0)
            rows.push_back (i);
    };

    const auto known = order.entries.begin() + (std::ptrdiff_t) order.numKnown;

    // Only the entries with a known value are turned round, walking from the last of them back to
    // the first. Those without stay at the end either way: 2, 0 and then 1 becomes 0, 2 and then
    // 1.
    if (query.reversed)
        std::for_each (std::make_reverse_iterator (known), order.entries.rend(), take);
    else
        std::for_each (order.entries.begin(), known, take);

    std::for_each (known, order.entries.end(), take);
}

} // namespace tavik::sorn

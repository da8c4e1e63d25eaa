/*
 * Checks a library of saved sounds end to end: its JSON index, the searchable view of it, the
 * trash and file manager steps, the background lookup of missing details, and the cached
 * waveforms. Index tests go from text to entries and back, while view tests build an index from
 * one shared table and compare the ids of the rows that come out, so order counts as well as
 * content. Tests that need a disk work in a temporary folder of their own, and the lookups talk to
 * a local server that makes up its answers from the request. Background work reports back through
 * the message loop, so those tests pump it until a counter or a busy flag says the work is done,
 * and only then read results.
 */
#include "ClientJobs.h"
#include "LoopbackServer.h"
#include "MessageLoop.h"
#include "TempFolder.h"

#include "session/library/FileManagerLauncher.h"
#include "session/library/LibraryChanges.h"
#include "session/library/LibraryDetailsFiller.h"
#include "session/library/LibraryView.h"
#include "session/library/LibraryWaveforms.h"
#include "model/MusicalKey.h"
#include "storage/FileUri.h"
#include "storage/FreedesktopTrash.h"
#include "storage/FileNaming.h"
#include "storage/JsonText.h"
#include "storage/LibraryJson.h"
#include "storage/TavikSornStorage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <cstdlib>
#include <set>

using namespace tavik::sorn;
using tavik::test::LoopbackServer;
using tavik::test::pumpUntil;
using tavik::test::TempFolder;

namespace
{
    // Holds the fixed input files. Tests copy what they need out of it before use, because they go
    // on to rewrite the copy or change its time stamp.
    const juce::File dataFolder (TAVIK_TEST_DATA_DIR);

    // The length is given in bytes, not characters, since non-ASCII text takes more bytes than
    // letters. Text that cannot be parsed comes back as an empty index, so callers check the size
    // before they look at entries.
    LibraryIndex parseText (const juce::String& text)
    {
        return parseLibraryJson (text.toRawUTF8(), text.getNumBytesAsUTF8()).value_or (LibraryIndex());
    }

    /** A sample as a search that asked for every field gives it. */
    FreesoundSample describedSample (int id)
    {
        // Several tests compare against these exact values, such as the tempo of 128 and the two
        // tags. singleEvent is left at its default, and the write-and-read test expects it to come
        // back false.
        FreesoundSample s;
        s.id = id;
        s.name = "Loop " + juce::String (id);
        s.username = "maker";
        s.license = "Attribution";
        s.licenseUrl = "https://creativecommons.org/licenses/by/4.0/";
        s.duration = 7.25;
        s.pageUrl = "https://site.test/people/maker/sounds/" + juce::String (id) + "/";
        s.bpm = 128;
        s.tags = { "drum", "loop" };
        s.description = "A loop.\nSecond line";
        s.category = "Music";
        s.tonality = "F# minor";
        s.loopable = true;
        return s;
    }
} // namespace

//==============================================================================
TEST (LibraryIndex, AnIndexWrittenBeforeTheDetailsLoadsWithWhatItHas)
{
    TempFolder temp;
    const TavikSornStorage storage (temp.get(), {});
    // The library file is put in place by hand before the first load, so that loadLibrary() meets
    // it exactly as stored. A copy is used because updateLibrary() below rewrites the file.
    ASSERT_TRUE (dataFolder.getChildFile ("library-before-details.json").copyFileTo (storage.getLibraryFile()));

    const auto index = storage.loadLibrary();
    ASSERT_EQ (index.size(), 2u);

    const auto& pluie = index.at (4321);
    EXPECT_EQ (pluie.name, "Pluie sur le toit");
    EXPECT_EQ (pluie.username, juce::String (juce::CharPointer_UTF8 ("\xc3\x89lodie")));
    EXPECT_EQ (pluie.license, "Creative Commons 0");
    EXPECT_TRUE (pluie.path.endsWith ("freesound-4321-pluie-sur-le-toit.mp3"));

    // What it cannot have reads as unknown, and the entry asks to be filled in.
    EXPECT_EQ (pluie.pageUrl, juce::String());
    EXPECT_EQ (pluie.savedAtMs, 0);
    // -1 is a tempo nobody has asked about, and 0 is a known absence of tempo. Keeping the two
    // apart is what lets lacksServiceDetails() pick out this entry and leave alone one that was
    // looked up and has none.
    EXPECT_EQ (pluie.bpm, -1);
    EXPECT_EQ (pluie.duration, 0.0);
    EXPECT_FALSE (pluie.favourite);
    EXPECT_TRUE (pluie.tags.isEmpty());
    EXPECT_TRUE (pluie.lacksServiceDetails());

    // Rewritten by this version (a favourite set), the old keys keep their names and values,
    // and the new ones follow them.
    ASSERT_TRUE (storage.updateLibrary ([] (LibraryIndex& i) { i.at (7).favourite = true; }).wasOk());
    const auto text = storage.getLibraryFile().loadFileAsString();
    // Entry 7 comes first although 4321 is in the same file, so the order is by id. The text pins
    // the key order, and it has neither "bpm" nor "saved_at": unknown values are left out instead
    // of being written as -1 or 0.
    EXPECT_TRUE (text.startsWith ("{\"items\": [{\"id\": 7, \"path\": \"/home/someone/.config/Tavik/Tavik Sorn/Samples/freesound-7-kick.mp3\", "
                                  "\"name\": \"Kick 909\", \"username\": \"drummer\", \"license\": \"Attribution\", \"url\": \"\", "
                                  "\"license_url\": \"\", \"format\": \"\", \"favourite\": true, \"duration\": 0.0, \"loopable\": false, "
                                  "\"single_event\": false, \"tonality\": \"\", \"category\": \"\", \"tags\": [], \"description\": \"\"}")) << text;

    // A favourite set by the user must not make the entry look complete. It is read from disk
    // again to show that the left-out tempo turns back into -1 and the entry still asks for its
    // details.
    const auto reread = storage.loadLibrary();
    EXPECT_TRUE (reread.at (7).favourite);
    EXPECT_EQ (reread.at (7).bpm, -1) << "an unknown tempo stays unknown";
    EXPECT_TRUE (reread.at (7).lacksServiceDetails());
}

TEST (LibraryIndex, EveryDetailSurvivesAWriteAndARead)
{
    LibraryIndex index;
    // juce::Time counts months from zero, so 2 is March, and the last argument reads the fields as
    // UTC, which keeps the expected text the same in any time zone. The milliseconds are 0 because
    // the stored form ends at whole seconds and a fraction would be lost.
    const auto savedAt = juce::Time (2026, 2, 1, 12, 30, 5, 0, false);   // 1 March 2026, UTC
    // The extension is in capitals on purpose: the format is taken from the file name and must
    // come out in lower case.
    recordSavedSample (index, describedSample (12), juce::File ("/lib/Samples/freesound-12-loop-12.MP3"), savedAt);

    const auto& item = index.at (12);
    EXPECT_EQ (item.format, "mp3");
    EXPECT_EQ (item.savedAtMs, savedAt.toMilliseconds());
    EXPECT_FALSE (item.lacksServiceDetails());

    const auto text = toSingleLineJson (libraryToJson (index));
    EXPECT_TRUE (text.contains ("\"saved_at\": \"2026-03-01T12:30:05Z\"")) << text;
    // The line break in the description has to be escaped for the index to stay on a single line.
    // The backslash is doubled here because the text holds a backslash and an n, not a real line
    // feed.
    EXPECT_TRUE (text.contains ("\"bpm\": 128, \"loopable\": true, \"single_event\": false, \"tonality\": \"F# minor\", "
                                "\"category\": \"Music\", \"tags\": [\"drum\", \"loop\"], \"description\": \"A loop.\\nSecond line\"")) << text;

    const auto reread = parseText (text);
    ASSERT_EQ (reread.size(), 1u);
    const auto& got = reread.at (12);
    EXPECT_EQ (got.pageUrl, item.pageUrl);
    EXPECT_EQ (got.licenseUrl, "https://creativecommons.org/licenses/by/4.0/");
    EXPECT_EQ (got.format, "mp3");
    EXPECT_EQ (got.savedAtMs, item.savedAtMs);
    EXPECT_EQ (got.duration, 7.25);
    EXPECT_EQ (got.bpm, 128);
    EXPECT_TRUE (got.loopable);
    EXPECT_FALSE (got.singleEvent);
    EXPECT_EQ (got.tonality, "F# minor");
    EXPECT_EQ (got.category, "Music");
    EXPECT_EQ (got.tags, juce::StringArray ({ "drum", "loop" }));
    EXPECT_EQ (got.description, "A loop.\nSecond line");
}

// A wrong type under one key must cost that key only. The entry, its other fields and the entries
// after it still load, each unusable value falling back to its unknown value.
TEST (LibraryIndex, LaterKeysOfAnotherTypeReadAsUnknown)
{
    // Entry 3 has a wrong type or an impossible value under nearly every key. Entry 4 has a tempo
    // far beyond an int, a date with only a year and a mixed tag list. Entries 5 and 6 repeat the
    // "tags" key, and entry 5 nests an "id" inside its name.
    const auto index = parseText ("{\"items\": [{\"id\": 3, \"name\": \"n\", \"url\": 5, \"favourite\": \"yes\", \"duration\": \"long\", "
                                  "\"bpm\": -4, \"loopable\": 1, \"tags\": \"drum\", \"saved_at\": \"yesterday\", \"description\": null}, "
                                  "{\"id\": 4, \"duration\": -2, \"bpm\": 1e300, \"tags\": [\"a\", 5, null, [\"x\"], {\"y\": \"z\"}, \"b\"], \"saved_at\": \"2026\"}, "
                                  "{\"id\": 5, \"tags\": [\"gone\"], \"tags\": {\"t\": [\"u\"]}, \"name\": {\"id\": 9}, \"format\": [\"mp3\"], \"original\": true, \"size\": 12}, "
                                  "{\"id\": 6, \"tags\": [\"old\"], \"tags\": [\"new\"], \"original\": true, \"size\": -1}]}");
    ASSERT_EQ (index.size(), 4u);

    const auto& three = index.at (3);
    EXPECT_EQ (three.name, "n");
    EXPECT_EQ (three.pageUrl, juce::String());
    EXPECT_FALSE (three.favourite);
    EXPECT_EQ (three.duration, 0.0);
    EXPECT_EQ (three.bpm, -1);
    EXPECT_FALSE (three.loopable);
    EXPECT_TRUE (three.tags.isEmpty());
    EXPECT_EQ (three.savedAtMs, 0);

    const auto& four = index.at (4);
    EXPECT_EQ (four.duration, 0.0);
    EXPECT_EQ (four.bpm, -1);
    // Only the strings directly in the list count, in their order. The number, the null and the
    // nested list and object are skipped, so "x" and "z" do not turn up as tags.
    EXPECT_EQ (four.tags, juce::StringArray ({ "a", "b" }));
    EXPECT_EQ (four.savedAtMs, 0);

    // A later key of the same name replaces the earlier one whatever it holds; what is nested
    // under a key counts for nothing.
    const auto& five = index.at (5);
    EXPECT_TRUE (five.tags.isEmpty());
    EXPECT_EQ (five.name, juce::String());
    EXPECT_EQ (five.format, juce::String());
    EXPECT_TRUE (five.original);
    EXPECT_EQ (five.size, 12);
    // The 9 stands in an object under entry 5's name. Had the reader taken it for an id, there
    // would be an entry 9, or entry 5 would have lost its own id.
    EXPECT_EQ (index.count (9), 0u);

    EXPECT_EQ (index.at (6).tags, juce::StringArray ({ "new" }));
    // A negative size falls back to 0, whereas the 12 of entry 5 is kept.
    EXPECT_EQ (index.at (6).size, 0);
}

TEST (LibraryIndex, SavedTimesReadAsJuceReadsThem)
{
    // The form this program writes, read directly, against JUCE's reader.
    juce::Random random (26);

    for (int i = 0; i < 3000; ++i)
    {
        // The cast applies before the multiplication: the random value is first cut to whole
        // seconds and then turned into milliseconds. With the order swapped, fractions of a second
        // would remain, and the text form, which has none, could not give them back.
        const auto ms = (juce::int64) (random.nextDouble() * 4102444800.0) * 1000;   // whole seconds, 1970 to 2100
        const auto text = formatSavedTime (ms);
        // The written form has a fixed length: 10 characters of date, the T, 8 of time and the Z
        // make 20.
        ASSERT_EQ (text.length(), 20) << text;
        EXPECT_EQ (parseSavedTime (text), ms) << text;
    }

    // Every other text as JUCE reads it; never before 1970, and nothing short of a full date and time.
    for (const auto* text : { "2026-02-31T00:00:00Z", "2024-02-29T23:59:59Z", "2000-01-01T00:00:00Z", "1970-01-01T00:00:00Z",
                              "2026-03-01T12:30:05.250Z", "2026-03-01T12:30:05+02:00", "2026-13-01T00:00:00Z", "2026-03-01T24:00:00Z",
                              "2026-03-01T12:3a:05Z", "1969-12-31T23:59:59Z", "2026-03-01T12:30:05z" })
        EXPECT_EQ (parseSavedTime (text), juce::jmax (juce::int64 (0), juce::Time::fromISO8601 (text).toMilliseconds())) << text;

    // These are held against a plain 0 and not against JUCE's reader, because here a date without
    // a time, or with a space where the T belongs, counts as no time at all.
    for (const auto* text : { "", "2026-03-01", "2026-03-01 12:30:05Z", "yesterday at noon!!!" })
        EXPECT_EQ (parseSavedTime (text), 0) << text;
}

// Two sources write into one entry under different rules. A search result may leave things out, so
// its empty values must not erase what is known, while a full answer about the sound may set a
// value back to none.
TEST (LibraryIndex, SavingAgainKeepsTheFavouriteTheSavedTimeAndWhatTheSearchDidNotSay)
{
    LibraryIndex index;
    const auto first = juce::Time (2025, 0, 10, 8, 0, 0, 0, false);
    recordSavedSample (index, describedSample (5), juce::File ("/lib/a.mp3"), first);
    index.at (5).favourite = true;

    // A later search without the tempo order: no bpm, and the user renamed nothing.
    auto plain = describedSample (5);
    // A tempo of 0 and an empty tag list stand for fields the search did not give. The 128 and the
    // two tags recorded above must outlive them, while the new name and path do replace the old
    // ones.
    plain.bpm = 0;
    plain.tags.clear();
    plain.name = "Loop five (edited)";
    // Saved three days after the first time. The entry keeps the first date, so saving a sound
    // again does not move it up in a list sorted by date.
    recordSavedSample (index, plain, juce::File ("/lib/b.mp3"), first + juce::RelativeTime::days (3));

    // This is a reference into the index, not a copy, so the checks after applyServiceDetails()
    // see the changed entry.
    const auto& item = index.at (5);
    EXPECT_TRUE (item.favourite);
    EXPECT_EQ (item.savedAtMs, first.toMilliseconds());
    EXPECT_EQ (item.path, "/lib/b.mp3");
    EXPECT_EQ (item.name, "Loop five (edited)");
    EXPECT_EQ (item.bpm, 128);
    EXPECT_EQ (item.tags, juce::StringArray ({ "drum", "loop" }));

    // The service's full answer says there is no tempo and it is no loop: that counts.
    auto looked = describedSample (5);
    looked.bpm = 0;
    looked.loopable = false;
    looked.singleEvent = true;
    // With true as the last argument, a 0 or a false in the answer is taken as a fact: the tempo
    // goes from 128 to 0 and the loop flag is cleared. The favourite and the path are not the
    // service's to change and stay.
    applyServiceDetails (index.at (5), looked, true);
    EXPECT_EQ (item.bpm, 0);
    EXPECT_FALSE (item.loopable);
    EXPECT_TRUE (item.singleEvent);
    EXPECT_FALSE (item.lacksServiceDetails());
    EXPECT_TRUE (item.favourite);
    EXPECT_EQ (item.path, "/lib/b.mp3");
}

//==============================================================================
namespace
{
    // One row of the table that the view tests share. Name, author, tags and description may hold
    // UTF-8 and are decoded in makeIndex(); tonality and category are assigned as plain literals
    // there, so keep those two in ASCII.
    struct Described
    {
        int id;
        const char* name;
        const char* author;
        std::vector<const char*> tags;
        const char* description;
        double duration;
        // 0 is a sound known to have no tempo and -1 one whose tempo is unknown. The view is
        // expected to treat both as having no tempo.
        int bpm;
        bool loop, oneShot;
        const char* tonality;
        const char* category;
        bool favourite;
        int savedDay;   // day of January 2026, 0: unknown
    };

    // Builds an index with each path set to the id plus ".mp3" in the given folder, without
    // creating any file. Tests that pass no folder look only at rows, never at files. A repeated
    // id would replace the earlier entry.
    LibraryIndex makeIndex (const std::vector<Described>& entries, const juce::File& samples = {})
    {
        LibraryIndex index;

        for (const auto& d : entries)
        {
            LibraryItem item { d.id, samples.getChildFile (juce::String (d.id) + ".mp3").getFullPathName(),
                               juce::String::fromUTF8 (d.name), juce::String::fromUTF8 (d.author), "Attribution" };

            for (const auto* tag : d.tags)
                item.tags.add (juce::String::fromUTF8 (tag));

            item.description = juce::String::fromUTF8 (d.description);
            item.duration = d.duration;
            item.bpm = d.bpm;
            item.loopable = d.loop;
            item.singleEvent = d.oneShot;
            item.tonality = d.tonality;
            item.category = d.category;
            item.favourite = d.favourite;
            // Noon UTC of the given January day. Day 0 becomes time 0, the value of an entry
            // without a saved date, which the sorts put last.
            item.savedAtMs = d.savedDay > 0 ? juce::Time (2026, 0, d.savedDay, 12, 0, 0, 0, false).toMilliseconds() : 0;
            index[d.id] = item;
        }

        return index;
    }

    // The expected lists below follow from these values, so a change to one row can upset several
    // tests. Some sit on an edge: entry 6 lasts exactly 1 second, and entries 4 and 5 spell the
    // same key as D# and Eb minor. Entry n is at position n - 1, so shelf[3] is entry 4.
    // "\xc3\x89" is cut off from "CLAIR" because C is a hex digit and would be read as part of the
    // escape.
    const std::vector<Described> shelf {
        { 1, "Kick 909",            "drummer",        { "kick", "909" },      "Punchy electronic kick", 0.4,  0,   false, true,  "",         "Instrument samples", false, 3 },
        { 2, "Snare",               "Drum",           { "snare" },            "",                       0.3,  0,   false, true,  "",         "Instrument samples", true,  5 },
        { 3, "\xc3\x89" "CLAIR de tonnerre", "Zo\xc3\xab", { "storm" },       "\xce\x94\xce\xa1\xce\x91\xce\x9c\xce\x91 in the sky", 12.0, 0, false, false, "", "Soundscapes", false, 0 },
        { 4, "House loop",          "maker",          { "loop", "Kick" },     "four to the floor",      8.0,  124, true,  false, "D# minor", "Music",              true,  1 },
        { 5, "Pad",                 "maker",          { "ambient" },          "slow pad in E flat",     31.0, 90,  true,  false, "Eb minor", "Music",              false, 9 },
        { 6, "Bass line",           "\xc3\xa5sa",     { "bass" },             "",                       1.0,  130, true,  false, "C major",  "music",              false, 7 },
        { 7, "Old entry",           "someone",        {},                     "",                       0.0,  -1,  false, false, "",         "",                   false, 0 },
    };

    // Rows are positions into the view's entries, already filtered and sorted, so each has to go
    // through getEntry() to become an id. The order is kept, so one comparison checks both the
    // filter and the sort.
    std::vector<int> idsOf (const LibraryView& view)
    {
        std::vector<int> ids;

        for (const auto row : view.getRows())
            ids.push_back (view.getEntry (row).id);

        return ids;
    }
} // namespace

// Each word of the query has to be found somewhere in the entry, but different words may be found
// in different fields.
TEST (LibraryView, FindAsYouTypeMatchesEveryWordInNameAuthorTagsOrDescription)
{
    LibraryView view ({});
    view.setIndex (makeIndex (shelf));

    // "kick floor" finds entry 4 through its tag "Kick" and its description "four to the floor";
    // entry 1 has the first word but not the second. "snaredrum" guards the joins between fields:
    // entry 2 is named "Snare" and its author is "Drum", so running the fields together would
    // produce a false match.
    const struct { const char* text; std::vector<int> ids; } cases[] = {
        { "",                       { 6, 4, 1, 7, 5, 2, 3 } },   // by name; "éclair" after ASCII
        { "kick",                   { 4, 1 } },                       // a name, and a tag in another case
        { "  KICK   909 ",          { 1 } },                          // every word, spaces anywhere
        { "kick floor",             { 4 } },                          // a tag and the description
        { "\xc3\xa9" "clair",       { 3 } },                          // "éclair" finds "ÉCLAIR"
        { "ZO\xc3\x8b",             { 3 } },                          // "ZOË" finds the author "Zoë"
        { "\xce\xb4\xcf\x81\xce\xb1\xce\xbc\xce\xb1", { 3 } },        // "δραμα" finds "ΔΡΑΜΑ"
        { "\xc3\x85" "SA",          { 6 } },                          // "ÅSA"
        { "snaredrum",              {} },                             // never across two fields
        { "drum",                   { 1, 2 } },                       // "drummer", and the author "Drum"
        { "maker pad",              { 5 } },
        { "nothing-like-it",        {} },
    };

    LibraryQuery query;
    // Sorting by name is set explicitly so that the expected order does not hang on the default
    // sort.
    query.sort = LibrarySort::name;

    for (const auto& c : cases)
    {
        // The bytes must be decoded as UTF-8, since a juce::String made straight from a char
        // pointer expects ASCII and the accented and Greek cases would come out wrong.
        query.text = juce::String::fromUTF8 (c.text);
        view.setQuery (query);
        EXPECT_EQ (idsOf (view), c.ids) << c.text;
    }
}

TEST (LibraryView, FiltersReadAsTheSearchReadsThem)
{
    LibraryView view ({});
    view.setIndex (makeIndex (shelf));

    // Starts from a default query sorted by name and applies one change to it. Each case gets a
    // query of its own, so no filter is carried over into the next one.
    const auto filtered = [] (auto change)
    {
        LibraryQuery query;
        query.sort = LibrarySort::name;
        change (query);
        return query;
    };

    // Entry 6, at exactly 1.0 seconds, belongs to both the first and the second duration bucket,
    // while entry 7 with length 0.0 belongs to neither. An upper tempo limit of 100 finds only
    // entry 5 with 90, because entries with a tempo of 0 or -1 are left out instead of counting as
    // slow. "H dur" is no key the view can read, and it then matches nothing instead of switching
    // the filter off.
    const struct { const char* what; LibraryQuery query; std::vector<int> ids; } cases[] = {
        { "under a second, the unknown length in no bucket", filtered ([] (auto& q) { q.filters.duration = DurationFilter::underOneSecond; }), { 6, 1, 2 } },
        { "one to five includes both ends",   filtered ([] (auto& q) { q.filters.duration = DurationFilter::oneToFive; }),    { 6 } },
        { "five to thirty",                   filtered ([] (auto& q) { q.filters.duration = DurationFilter::fiveToThirty; }), { 4, 3 } },
        { "over thirty",                      filtered ([] (auto& q) { q.filters.duration = DurationFilter::overThirty; }),   { 5 } },
        { "loops",                            filtered ([] (auto& q) { q.filters.kind = KindFilter::loops; }),                { 6, 4, 5 } },
        { "one-shots",                        filtered ([] (auto& q) { q.filters.kind = KindFilter::oneShots; }),             { 1, 2 } },
        { "tempo range, ends included",       filtered ([] (auto& q) { q.filters.bpmMin = 90; q.filters.bpmMax = 124; }),    { 4, 5 } },
        { "tempo range the wrong way round",  filtered ([] (auto& q) { q.filters.bpmMin = 124; q.filters.bpmMax = 90; }),    { 4, 5 } },
        { "tempo from, no tempo never",       filtered ([] (auto& q) { q.filters.bpmMin = 100; }),                            { 6, 4 } },
        { "tempo up to",                      filtered ([] (auto& q) { q.filters.bpmMax = 100; }),                            { 5 } },
        { "a key in either spelling",         filtered ([] (auto& q) { q.filters.key = "Eb minor"; }),                        { 4, 5 } },
        { "a key nobody has",                 filtered ([] (auto& q) { q.filters.key = "Bb major"; }),                        {} },
        { "a key that is none",               filtered ([] (auto& q) { q.filters.key = "H dur"; }),                           {} },
        { "category in any case",             filtered ([] (auto& q) { q.filters.category = "Music"; }),                      { 6, 4, 5 } },
        { "favourites",                       filtered ([] (auto& q) { q.favouritesOnly = true; }),                           { 4, 2 } },
        { "filters and text together",        filtered ([] (auto& q) { q.filters.kind = KindFilter::loops; q.text = "maker"; q.favouritesOnly = true; }), { 4 } },
        { "few left: each one's text alone",  filtered ([] (auto& q) { q.filters.kind = KindFilter::oneShots; q.favouritesOnly = true; q.text = "DRUM"; }), { 2 } },
        { "few left, never across fields",    filtered ([] (auto& q) { q.filters.kind = KindFilter::oneShots; q.favouritesOnly = true; q.text = "snaredrum"; }), {} },
    };

    for (const auto& c : cases)
    {
        view.setQuery (c.query);
        EXPECT_EQ (idsOf (view), c.ids) << c.what;
    }

    // A key is brought to one spelling per pitch, ignoring case and outer spaces: A# becomes Bb,
    // and Gb becomes F#. Comparing these forms is what lets a filter for Eb minor find an entry
    // marked D# minor. A note without major or minor gives an empty string.
    EXPECT_EQ (LibraryView::normaliseKey (" a# MAJOR "), "Bb major");
    EXPECT_EQ (LibraryView::normaliseKey ("Gb minor"), "F# minor");
    EXPECT_EQ (LibraryView::normaliseKey ("C"), juce::String());
}

// Reversing a sort turns round only the entries that have the value. Those without it stay at the
// end, in the same order both ways, so they never push real values off the top.
TEST (LibraryView, SortsPutEntriesWithoutTheValueLastEitherWay)
{
    LibraryView view ({});
    view.setIndex (makeIndex (shelf));

    // By tempo the order is 90, 124, 130, which is entries 5, 4, 6; reversed it is 6, 4, 5, and 1,
    // 2, 3, 7 follow in both cases. The date sort starts with the newest, so its unreversed order
    // runs from day 9 down to day 1. Reversing the author sort also turns round the names within
    // one author: 4, 5 becomes 5, 4.
    const struct { LibrarySort sort; bool reversed; std::vector<int> ids; } cases[] = {
        { LibrarySort::name,      false, { 6, 4, 1, 7, 5, 2, 3 } },   // folded, in code point order
        { LibrarySort::name,      true,  { 3, 2, 5, 7, 1, 4, 6 } },
        { LibrarySort::savedDate, false, { 5, 6, 2, 1, 4, 3, 7 } },   // newest first; never saved with a time: last, by id
        { LibrarySort::savedDate, true,  { 4, 1, 2, 6, 5, 3, 7 } },
        { LibrarySort::duration,  false, { 2, 1, 6, 4, 3, 5, 7 } },
        { LibrarySort::duration,  true,  { 5, 3, 4, 6, 1, 2, 7 } },
        { LibrarySort::tempo,     false, { 5, 4, 6, 1, 2, 3, 7 } },   // no tempo (0 or unknown): last
        { LibrarySort::tempo,     true,  { 6, 4, 5, 1, 2, 3, 7 } },
        { LibrarySort::author,    false, { 2, 1, 4, 5, 7, 3, 6 } },   // "drum" before "drummer"; one author's by name
        { LibrarySort::author,    true,  { 6, 3, 7, 5, 4, 1, 2 } },
    };

    for (const auto& c : cases)
    {
        LibraryQuery query;
        query.sort = c.sort;
        query.reversed = c.reversed;
        view.setQuery (query);
        // The sort is printed as a number because the case table carries no text to name a failing
        // case.
        EXPECT_EQ (idsOf (view), c.ids) << (int) c.sort << (c.reversed ? " reversed" : "");
    }
}

// What the view knows about a file is remembered, not looked up each time. The test follows that
// memory from unchecked to present or missing, through a deletion it has not noticed and through a
// new index.
TEST (LibraryView, AMissingFileShowsAsMissingAndIsNeverPlayedOrDragged)
{
    TempFolder temp;
    const auto samples = temp / "Samples";
    samples.createDirectory();

    // Positions 0, 1 and 3 of the table are entries 1, 2 and 4. Entry 3 is left out so that
    // looking it up can show the -1 of an unknown id.
    auto index = makeIndex ({ shelf[0], shelf[1], shelf[3] }, samples);
    // Only entry 1 gets a file at its own path. Entry 4 never gets one and must be reported as
    // missing.
    ASSERT_TRUE (juce::File (index.at (1).path).replaceWithText ("kick"));

    // Entry 2's path is stale, but its file is in the samples folder under its stable name.
    index.at (2).path = "/somewhere/else/2.mp3";
    FreesoundSample snare;
    snare.id = 2;
    snare.name = "Snare";
    // The name is made from the sample by the same function that names a download. The view has to
    // arrive at this file from entry 2 alone, whose recorded path leads nowhere.
    const auto stable = samples.getChildFile (makeStableDownloadFilename (snare));
    ASSERT_TRUE (stable.replaceWithText ("snare"));

    LibraryView view (samples);
    view.setIndex (index);
    // These are positions of entries, not rows on show, so they remain usable after setQuery() has
    // filtered the rows. After setIndex() the test looks them up afresh.
    const auto kick = view.findEntry (1), snareEntry = view.findEntry (2), loop = view.findEntry (4);
    ASSERT_TRUE (kick >= 0 && snareEntry >= 0 && loop >= 0);
    EXPECT_EQ (view.findEntry (3), -1);
    // Loading an index does not touch the disk: the file exists, yet its state is not known until
    // someone checks.
    EXPECT_EQ (view.getFileState (kick), LibraryFileState::unchecked);

    view.checkAllFiles();
    EXPECT_EQ (view.getFileState (kick), LibraryFileState::present);
    EXPECT_EQ (view.getFileState (snareEntry), LibraryFileState::present);
    // The view hands out the file it actually found, not the stale path of the entry, so playing
    // and dragging use the right one.
    EXPECT_EQ (view.getFile (snareEntry), stable);
    EXPECT_EQ (view.getFileState (loop), LibraryFileState::missing);
    EXPECT_FALSE (view.canPlayOrDrag (loop));
    EXPECT_TRUE (view.canPlayOrDrag (kick));

    // Deleted behind the view's back: typing does not look at the disk, playing does.
    ASSERT_TRUE (juce::File (index.at (1).path).deleteFile());
    LibraryQuery query;
    query.text = "kick";
    view.setQuery (query);
    EXPECT_EQ (view.getFileState (kick), LibraryFileState::present);
    // canPlayOrDrag() looks at the disk at this moment and also records the result. That is why
    // the state reads present just before the call and missing just after it; swapping these lines
    // would break the test.
    EXPECT_FALSE (view.canPlayOrDrag (kick));
    EXPECT_EQ (view.getFileState (kick), LibraryFileState::missing);

    // A new index keeps what is known of unchanged entries, and forgets a changed path.
    index.at (4).path = samples.getChildFile ("moved.mp3").getFullPathName();
    view.setIndex (index);
    EXPECT_EQ (view.getFileState (view.findEntry (1)), LibraryFileState::missing);
    EXPECT_EQ (view.getFileState (view.findEntry (2)), LibraryFileState::present);
    // A remembered state belongs to a path. Entry 4 was known to be missing, but its path is a new
    // one now, so it has to be checked again.
    EXPECT_EQ (view.getFileState (view.findEntry (4)), LibraryFileState::unchecked);
    // "kick" is still in force: entry 1 matches by name and entry 4 by its tag. The order here is
    // that of the default sort, since by name "House loop" would come before "Kick 909".
    EXPECT_EQ (idsOf (view), std::vector<int> ({ 1, 4 })) << "the query stays";
}

// A render is a file made from a saved sound with another tempo, key or pitch. It is stored under
// its sound's entry, and the view is expected to lay it out as a row with its own id and its own
// file state.
TEST (LibraryView, RendersAreRowsOfTheirOwnFoundFilteredAndSortedLikeAnyEntry)
{
    TempFolder temp;
    const auto samples = temp / "Samples";
    samples.createDirectory();

    auto index = makeIndex ({ shelf[0], shelf[3], shelf[4] }, samples);

    // The pad rendered twice (one file of them on the disk), the loop once.
    const auto renderOf = [&] (int id, const char* file, double tempo, const char* key, int shift)
    {
        // The render begins as a copy of its sound's entry, so it carries the same name, author,
        // flags and saved date. That is why the searches and sorts below can treat it like its
        // sound.
        LibraryItem render = index.at (id);
        render.path = samples.getChildFile (file).getFullPathName();
        render.renderedFrom = id;
        render.renderTempo = tempo;
        render.renderKey = MusicalKey::fromName (key);
        render.renderShift = shift;
        // The loop is a favourite in the table, so its copy arrives with the star and has to have
        // it taken off.
        render.favourite = false;
        index.at (id).renders.push_back (render);
        return render.path;
    };

    // A tempo of 0, an empty key and a shift of 0 each mean that this property was left as it was.
    // The described names below show only what was changed, so the shifted pad is just "+2 st".
    const auto padAt90 = renderOf (5, "pad-90.wav", 90.0, "C minor", 0);
    const auto padUp = renderOf (5, "pad-up.wav", 0.0, "", 2);
    const auto loopAt100 = renderOf (4, "loop-100.wav", 100.0, "", 0);
    // Only this render gets a file, which gives one that is present and others that are missing.
    ASSERT_TRUE (juce::File (padAt90).replaceWithText ("wav"));
    index.at (5).favourite = true;

    LibraryView view (samples);
    view.setIndex (index);
    // Three sounds and three renders make six entries.
    ASSERT_EQ (view.getNumEntries(), 6);

    const auto pad90 = view.findEntry (LibraryView::renderRowId (padAt90));
    const auto padShifted = view.findEntry (LibraryView::renderRowId (padUp));
    const auto loop100 = view.findEntry (LibraryView::renderRowId (loopAt100));
    const auto pad = view.findEntry (5);
    ASSERT_TRUE (pad90 >= 0 && padShifted >= 0 && loop100 >= 0 && pad >= 0);

    // Each has an id of its own, no sound's, and says what it is; its sound's entry stays the sound's.
    const std::set<int> ids { view.getEntry (pad90).id, view.getEntry (padShifted).id, view.getEntry (loop100).id };
    EXPECT_EQ (ids.size(), 3u);
    // A std::set is ordered, so its last element is the largest. If that one is below zero, all
    // three ids are, and none can be mistaken for the positive id of a sound.
    EXPECT_LT (*ids.rbegin(), 0);
    EXPECT_FALSE (view.isRender (pad));
    EXPECT_EQ (view.getEntry (pad).path, index.at (5).path);
    EXPECT_TRUE (view.isRender (pad90));
    EXPECT_EQ (view.getEntry (pad90).renderedFrom, 5);
    EXPECT_EQ (LibraryView::describeRender (view.getEntry (pad90)), juce::String::fromUTF8 ("Pad \xc2\xb7 90 BPM \xc2\xb7 C minor"));
    EXPECT_EQ (LibraryView::describeRender (view.getEntry (padShifted)), juce::String::fromUTF8 ("Pad \xc2\xb7 +2 st"));
    EXPECT_EQ (LibraryView::describeRender (view.getEntry (loop100)), juce::String::fromUTF8 ("House loop \xc2\xb7 100 BPM"));

    // Its own file: present or missing, never its sound's, and never looked for under the sound's name.
    view.checkAllFiles();
    EXPECT_EQ (view.getFileState (pad90), LibraryFileState::present);
    EXPECT_EQ (view.getFile (pad90).getFullPathName(), padAt90);
    // For a sound the view would also try the stable download name. For a render that could turn
    // up the unrendered sound, so a render whose own file is gone has to stay missing.
    EXPECT_EQ (view.getFileState (padShifted), LibraryFileState::missing);

    const auto idOf = [&] (const juce::String& path) { return LibraryView::renderRowId (path); };
    // A render's row id is worked out from its path alone, so it can be computed here without
    // asking the view, and it is the same again after the index has been reloaded.
    const int r90 = idOf (padAt90), rUp = idOf (padUp), r100 = idOf (loopAt100);

    // "90 bpm" finds the render by its described name, but not entry 5, whose tempo of 90 is a
    // number and not searched text, nor "Kick 909", which lacks the word bpm. In the tempo sort a
    // render counts with its sound's tempo: by its own 100 the loop's render could not stand ahead
    // of the loop with 124. By name, "+2 st" comes before "90 BPM", as + precedes 9 in code point
    // order.
    const struct { const char* what; LibraryQuery query; std::vector<int> ids; } cases[] = {
        { "by name, each render right after its sound", [] { LibraryQuery q; q.sort = LibrarySort::name; return q; }(),
          { 4, r100, 1, 5, rUp, r90 } },
        { "found by what it is called",                  [] { LibraryQuery q; q.sort = LibrarySort::name; q.text = "90 bpm"; return q; }(),
          { r90 } },
        { "and by its sound's words",                    [] { LibraryQuery q; q.sort = LibrarySort::name; q.text = "pad"; return q; }(),
          { 5, rUp, r90 } },
        { "no star of its own",                          [] { LibraryQuery q; q.sort = LibrarySort::name; q.favouritesOnly = true; return q; }(),
          { 4, 5 } },
        { "filters read its sound's details",            [] { LibraryQuery q; q.sort = LibrarySort::name; q.filters.kind = KindFilter::oneShots; return q; }(),
          { 1 } },
        { "the newest first",                            [] { LibraryQuery q; q.sort = LibrarySort::savedDate; return q; }(),
          { 5, r90, rUp, 1, 4, r100 } },
        { "the fastest first (ties turned round too)",                 [] { LibraryQuery q; q.sort = LibrarySort::tempo; q.reversed = true; return q; }(),
          { r100, 4, rUp, r90, 5, 1 } },
    };

    for (const auto& c : cases)
    {
        view.setQuery (c.query);
        EXPECT_EQ (idsOf (view), c.ids) << c.what;
    }

    // The index read again keeps what was known of each render's file.
    view.setIndex (index);
    EXPECT_EQ (view.getFileState (view.findEntry (r90)), LibraryFileState::present);
    EXPECT_EQ (view.getFileState (view.findEntry (rUp)), LibraryFileState::missing);
}

//==============================================================================
namespace
{
    /** Sets an environment variable for a scope, and puts the old value back. */
    class ScopedEnvironment final
    {
    public:
        // An empty value means that the variable is to be unset. The name is kept as a pointer and
        // used again in the destructor, so pass a literal or something else that outlives the
        // object.
        ScopedEnvironment (const char* n, const juce::String& value)
            : name (n)
        {
            // The old value has to be copied into a string before setenv() runs, because the
            // pointer from getenv() may no longer be valid once the variable changes.
            if (const auto* old = std::getenv (name))
                previous = old;

            // A variable that was set to an empty text also leaves previous empty. This flag tells
            // that case from one that was not set, so the destructor can put back the right one.
            hadValue = std::getenv (name) != nullptr;

            if (value.isEmpty())
                unsetenv (name);
            else
                setenv (name, value.toRawUTF8(), 1);
        }

        ~ScopedEnvironment()
        {
            if (hadValue)
                setenv (name, previous.c_str(), 1);
            else
                unsetenv (name);
        }

    private:
        const char* name;
        std::string previous;
        bool hadValue = false;

        // A copy would restore the variable a second time, possibly over a newer value.
        JUCE_DECLARE_NON_COPYABLE (ScopedEnvironment)
    };

    // A missing .trashinfo reads as an empty string, so a comparison with the expected text fails
    // as it should.
    juce::String trashInfoOf (const juce::File& trash, const juce::String& name)
    {
        return trash.getChildFile ("info").getChildFile (name + ".trashinfo").loadFileAsString();
    }
} // namespace

// Each case has its own braces, so the variable is back to its old value before the next one
// starts.
TEST (LibraryTrash, TheHomeTrashFollowsXdgDataHomeAndTheTestHome)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // This stops the test at once if it is not running in a private home.
    ASSERT_TRUE (home.getFileName().startsWith ("tavik-test-home-")) << "the tests run in a private home";

    {
        const ScopedEnvironment unset ("XDG_DATA_HOME", {});
        EXPECT_EQ (FreedesktopTrash::getHomeTrashFolder(), home.getChildFile (".local/share/Trash"));
    }
    {
        const ScopedEnvironment relative ("XDG_DATA_HOME", "relative/data");   // not absolute: ignored
        EXPECT_EQ (FreedesktopTrash::getHomeTrashFolder(), home.getChildFile (".local/share/Trash"));
    }
    {
        // Declared before the environment change, and so destroyed after it: the variable no
        // longer names this folder when the folder is deleted.
        TempFolder data;
        const ScopedEnvironment set ("XDG_DATA_HOME", data.get().getFullPathName());
        EXPECT_EQ (FreedesktopTrash::getHomeTrashFolder(), data / "Trash");
    }
}

// A trashed file is a pair: the file itself in files/ and a note in info/ saying where it came
// from and when. A name can be used only if both places are free of it.
TEST (LibraryTrash, AFileGoesIntoFilesWithItsTrashInfoAndNamesNeverCollide)
{
    TempFolder temp;
    // Nothing creates this folder beforehand, so the first move also has to make the trash with
    // its two subfolders.
    const auto trash = temp / "home/.local/share/Trash";
    const FreedesktopTrash bin (trash);

    const auto folder = temp / juce::String::fromUTF8 ("Sons d'\xc3\xa9t\xc3\xa9");
    folder.createDirectory();
    // The space, the comma, the percent sign and the hash must be escaped in the Path line but
    // stay as they are in the file name under files/.
    const auto first = folder.getChildFile ("a b,c%#.mp3");
    ASSERT_TRUE (first.replaceWithText ("first"));

    // Month 11 is December because juce::Time counts from zero, hence the 2026-12-16 in the
    // expected note.
    const auto when = juce::Time (2026, 11, 16, 1, 2, 3, 0, true);   // local time, as the .trashinfo holds it
    juce::File trashed;
    ASSERT_TRUE (bin.moveToTrash (first, when, &trashed).wasOk());

    EXPECT_FALSE (first.exists());
    EXPECT_EQ (trashed, trash.getChildFile ("files/a b,c%#.mp3"));
    EXPECT_EQ (trashed.loadFileAsString(), "first");

    const auto escapedFolder = tavik::sorn::escapeUriPath (folder.getFullPathName());
    // Checks the escaping against a written-out result first, because the expectations that follow
    // are built with the same function and would otherwise share a mistake with the code under
    // test. Slashes are left alone and each byte of a UTF-8 letter becomes its own %XX.
    EXPECT_TRUE (escapedFolder.endsWith ("/Sons%20d%27%C3%A9t%C3%A9")) << escapedFolder;
    EXPECT_EQ (trashInfoOf (trash, "a b,c%#.mp3"),
               "[Trash Info]\nPath=" + escapedFolder + "/a%20b%2Cc%25%23.mp3\nDeletionDate=2026-12-16T01:02:03\n");

    // The same name again, twice: numbered before the extension.
    for (const auto* expectedName : { "a b,c%#.2.mp3", "a b,c%#.3.mp3" })
    {
        // The file is recreated under its old name with the expected trash name as its content.
        // Reading that content back proves that this file, and not an earlier one, is behind the
        // numbered name.
        ASSERT_TRUE (first.replaceWithText (expectedName));
        ASSERT_TRUE (bin.moveToTrash (first, juce::Time::getCurrentTime(), &trashed).wasOk());
        EXPECT_EQ (trashed.getFileName(), expectedName);
        EXPECT_EQ (trashed.loadFileAsString(), expectedName);

        const auto lines = juce::StringArray::fromLines (trashInfoOf (trash, expectedName));
        // Three lines that each end in a line feed split into four strings, the last one empty. A
        // missing final line feed would give three.
        ASSERT_EQ (lines.size(), 4) << "three lines, each ending in a line feed";
        EXPECT_EQ (lines[0], "[Trash Info]");
        // The number belongs to the trash only. The note keeps the original name, so that a
        // restored file goes back to where it was.
        EXPECT_EQ (lines[1], "Path=" + escapedFolder + "/a%20b%2Cc%25%23.mp3");
        // The time is the current one here, so only its shape is checked. The pattern is cut into
        // pieces to keep two question marks from standing directly before a dash, which is a
        // trigraph for another character; do not join them.
        EXPECT_TRUE (lines[2].matchesWildcard ("DeletionDate=20?" "?-?" "?-?" "?T?" "?:?" "?:?" "?", false)) << lines[2];
        EXPECT_EQ (lines[3], juce::String());
    }

    // A name left in files/ without a .trashinfo is not overwritten either.
    const auto other = folder.getChildFile ("kick.mp3");
    ASSERT_TRUE (other.replaceWithText ("new"));
    ASSERT_TRUE (trash.getChildFile ("files/kick.mp3").replaceWithText ("stray"));
    ASSERT_TRUE (bin.moveToTrash (other, when, &trashed).wasOk());
    EXPECT_EQ (trashed.getFileName(), "kick.2.mp3");
    EXPECT_EQ (trash.getChildFile ("files/kick.mp3").loadFileAsString(), "stray");
    // The note for the new file is filed under kick.2.mp3. None may be left under the plain name,
    // where it would describe the stray file with a wrong origin.
    EXPECT_FALSE (trash.getChildFile ("info/kick.mp3.trashinfo").exists());

    EXPECT_TRUE (bin.moveToTrash (folder.getChildFile ("not there.mp3")).failed());
}

// Removing a sound takes its file, the files rendered from it, the cached waveforms of both and
// the index entry. The entry has to go last: as long as a file could not be moved, the library
// must still know about it.
TEST (LibraryTrash, RemoveFromLibraryTrashesTheFileThenDropsTheEntry)
{
    TempFolder temp;
    const TavikSornStorage storage (temp / "root", {});
    const FreedesktopTrash trash (temp / "home/.local/share/Trash");

    auto sample = describedSample (7);
    const auto file = storage.getSamplesFolder().getChildFile (makeStableDownloadFilename (sample));
    ASSERT_TRUE (file.replaceWithText ("mp3 bytes"));
    // The cache file is found by id, so the test can plant one by hand and see later that it was
    // deleted along with the sound.
    const auto waveform = LibraryWaveforms::getCacheFile (LibraryChanges::getWaveformFolder (storage), 7);
    ASSERT_TRUE (waveform.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (waveform.replaceWithText ("peaks"));

    ASSERT_TRUE (storage.updateLibrary ([&] (LibraryIndex& index)
    {
        // Three sounds for three outcomes: 7 has its file, 8 names a file that is never created,
        // and 9 gets its file only near the end, for the failing trash.
        recordSavedSample (index, sample, file);
        recordSavedSample (index, describedSample (8), storage.getSamplesFolder().getChildFile ("gone.mp3"));
        recordSavedSample (index, describedSample (9), storage.getSamplesFolder().getChildFile ("kept.mp3"));
    }).wasOk());

    ASSERT_TRUE (LibraryChanges::setFavourite (storage, 9, true).wasOk());
    // An id that is not in the index makes the change fail. No entry is created for it.
    EXPECT_TRUE (LibraryChanges::setFavourite (storage, 99, true).failed());

    // A file rendered from sound 7 goes into the trash with it; one rendered from 9 stays.
    const auto render = storage.getSamplesFolder().getChildFile ("freesound-7-90bpm-Cmin.wav");
    const auto otherRender = storage.getSamplesFolder().getChildFile ("freesound-9-90bpm.wav");
    ASSERT_TRUE (render.replaceWithText ("wav bytes"));
    ASSERT_TRUE (otherRender.replaceWithText ("other wav"));
    ASSERT_TRUE (storage.updateLibrary ([&] (LibraryIndex& index)
    {
        for (const auto& [from, rendered] : { std::pair (7, render), std::pair (9, otherRender) })
        {
            LibraryItem item;
            item.path = rendered.getFullPathName();
            item.renderedFrom = from;
            item.renderTempo = 90.0;
            // Inside this lambda ASSERT_TRUE returns from the lambda only, not from the test. The
            // failure is still recorded, but the code after updateLibrary() goes on. The sounds 7
            // and 9 are already in the index from the update above.
            ASSERT_TRUE (recordRenderedFile (index, item));
        }
    }).wasOk());

    // A render's waveform is cached under its row id instead of its sound's id, so removing the
    // sound has to work out this name from the render's path as well.
    const auto renderWaveform = LibraryWaveforms::getCacheFile (LibraryChanges::getWaveformFolder (storage),
                                                                LibraryView::renderRowId (render.getFullPathName()));
    ASSERT_TRUE (renderWaveform.replaceWithText ("render peaks"));

    // One call for sound 7 must account for four files: the sound and its render go to the trash,
    // and the two waveform files are deleted. Sound 9 and its render must not be touched.
    ASSERT_TRUE (LibraryChanges::removeFromLibrary (storage, 7, file, trash).wasOk());
    EXPECT_FALSE (file.exists());
    EXPECT_EQ (trash.getFolder().getChildFile ("files").getChildFile (file.getFileName()).loadFileAsString(), "mp3 bytes");
    EXPECT_TRUE (trashInfoOf (trash.getFolder(), file.getFileName()).startsWith ("[Trash Info]\nPath=" + tavik::sorn::escapeUriPath (file.getFullPathName()) + "\n"));
    EXPECT_FALSE (waveform.exists());
    EXPECT_FALSE (render.exists());
    EXPECT_EQ (trash.getFolder().getChildFile ("files").getChildFile (render.getFileName()).loadFileAsString(), "wav bytes");
    EXPECT_TRUE (trashInfoOf (trash.getFolder(), render.getFileName()).startsWith ("[Trash Info]\nPath=" + tavik::sorn::escapeUriPath (render.getFullPathName()) + "\n"));
    EXPECT_TRUE (otherRender.existsAsFile());
    EXPECT_FALSE (renderWaveform.exists());

    // Its file already gone: the entry goes, nothing is trashed.
    ASSERT_TRUE (LibraryChanges::removeFromLibrary (storage, 8, storage.getSamplesFolder().getChildFile ("gone.mp3"), trash).wasOk());
    // The two are the file of sound 7 and its render. Sound 8 had no file to move, and that does
    // not count as a failure.
    EXPECT_EQ (trash.getFolder().getChildFile ("files").getNumberOfChildFiles (juce::File::findFiles), 2);

    const auto index = storage.loadLibrary();
    ASSERT_EQ (index.size(), 1u);
    EXPECT_TRUE (index.at (9).favourite);

    // A trash that cannot be made: the file and the entry stay.
    const auto kept = storage.getSamplesFolder().getChildFile ("kept.mp3");
    ASSERT_TRUE (kept.replaceWithText ("kept"));
    // A plain file takes the place of the parent folder, so creating "blocked/Trash" has to fail.
    ASSERT_TRUE ((temp / "blocked").replaceWithText ("a file where the trash would be"));
    const auto failed = LibraryChanges::removeFromLibrary (storage, 9, kept, FreedesktopTrash (temp / "blocked/Trash"));
    // The message names the render, not the sound, which shows that renders are moved first.
    // Because the first failure ends the removal, kept.mp3 is still in its place.
    EXPECT_EQ (failed.getErrorMessage(), "Could not move freesound-9-90bpm.wav to the trash.");
    EXPECT_TRUE (kept.existsAsFile());
    EXPECT_TRUE (otherRender.existsAsFile());
    EXPECT_EQ (storage.loadLibrary().count (9), 1u);
}

// The launcher gets a function that records commands in place of one that runs them, so the test
// sees the exact arguments and chooses the exit code, and no program is started.
TEST (LibraryFileManager, ShowItemsFirstAndTheFolderWhenNoFileManagerAnswers)
{
    TempFolder temp;
    const auto file = temp / "a b,c.mp3";
    ASSERT_TRUE (file.replaceWithText ("x"));

    // 0 is a file manager that answered. Both other values must lead to the second command, which
    // opens the containing folder.
    for (const auto dbusExitCode : { 0, 1, -1 })
    {
        std::vector<juce::StringArray> launched;
        const FileManagerLauncher launcher ([&] (const juce::StringArray& command, bool wait, int)
        {
            launched.push_back (command);
            EXPECT_EQ (wait, command[0] == "dbus-send") << "only the D-Bus answer is waited for";
            return command[0] == "dbus-send" ? dbusExitCode : 0;
        });

        EXPECT_TRUE (launcher.show (file));
        ASSERT_EQ (launched.size(), dbusExitCode == 0 ? 1u : 2u);
        // dbus-send separates the elements of an array with commas, so the comma in the file name
        // has to be sent as %2C or it would split one address into two. The empty string at the
        // end is the second argument of ShowItems.
        EXPECT_EQ (launched[0].joinIntoString ("|"),
                   "dbus-send|--session|--print-reply|--reply-timeout=3000|--dest=org.freedesktop.FileManager1|/org/freedesktop/FileManager1|"
                   "org.freedesktop.FileManager1.ShowItems|array:string:file://" + tavik::sorn::escapeUriPath (temp.get().getFullPathName())
                   + "/a%20b%2Cc.mp3|string:");

        if (dbusExitCode != 0)
        {
            EXPECT_EQ (launched[1].joinIntoString ("|"), "xdg-open|" + temp.get().getFullPathName());
        }
    }

    // A missing file: its folder, without asking the bus.
    std::vector<juce::StringArray> launched;
    const FileManagerLauncher launcher ([&] (const juce::StringArray& command, bool, int) { launched.push_back (command); return -1; });
    // The result is false because the recorded command returns -1 and there is nothing left to
    // try. In the loop above it was true, since xdg-open was given 0.
    EXPECT_FALSE (launcher.show (temp / "gone.mp3"));
    ASSERT_EQ (launched.size(), 1u);
    EXPECT_EQ (launched[0].joinIntoString ("|"), "xdg-open|" + temp.get().getFullPathName());
}

//==============================================================================
namespace
{
    /** The ids a lookup asks for, from its filter's "id:(1 OR 2 ...)". */
    std::vector<int> idsAskedFor (const LoopbackServer::Request& request)
    {
        // The licence part of the filter has parentheses and an OR of its own, so the search
        // begins at "id:(" and ends at the next closing bracket. "id:(1 OR 2)" leaves "1 OR 2",
        // which gives 1 and 2.
        const auto filter = request.getQueryValue ("filter");
        std::vector<int> ids;

        for (const auto& term : juce::StringArray::fromTokens (filter.fromFirstOccurrenceOf ("id:(", false, false).upToFirstOccurrenceOf (")", false, false), " ", {}))
            if (term != "OR")
                ids.push_back (term.getIntValue());

        return ids;
    }

    /** The service's answer for the ids: each but those the service no longer has, and one
        that nobody asked for. */
    juce::String lookupAnswer (const std::vector<int>& ids, const std::set<int>& gone)
    {
        // The answer is made from the ids so that tests can predict it: an even id gets a tempo of
        // 100, an odd one has no "bpm" at all, and the only tag is "t" plus the id. The unasked
        // 999999 is added each time, so the code under test always has something to ignore.
        juce::StringArray results;

        for (const auto id : ids)
            if (gone.count (id) == 0)
                results.add ("{\"id\": " + juce::String (id) + ", \"name\": \"Sound " + juce::String (id) + "\", \"username\": \"u\", "
                             "\"license\": \"https://creativecommons.org/licenses/by/4.0/\", \"url\": \"https://site.test/s/" + juce::String (id) + "/\", "
                             "\"duration\": 2.5, \"tags\": [\"t" + juce::String (id) + "\"], \"single_event\": true"
                             + (id % 2 == 0 ? ", \"bpm\": 100" : "") + "}");

        results.add ("{\"id\": 999999, \"name\": \"not asked\", \"license\": \"https://creativecommons.org/licenses/by/4.0/\"}");
        return "{\"count\": " + juce::String (results.size()) + ", \"next\": null, \"results\": [" + results.joinIntoString (", ") + "]}";
    }

    // The order of the members matters. The client is built from the server's address and the
    // folder, and the server's answers read gone and throttleFirst. Declared this way, each is
    // ready before it is needed, and on the way out the client goes first and the folder last.
    struct FillFixture
    {
        explicit FillFixture (int numOld)
            : server ([this] (const LoopbackServer::Request& r) { return answer (r); }),
              client (server.getOrigin(), root.get())
        {
            // EXPECT is used here because the ASSERT macros return from the function, which a
            // constructor does not allow.
            EXPECT_TRUE (TavikSornStorage::writeJsonFile (client.getStorage().getCredentialsFile(),
                                                          juce::JSON::parse ("{\"client_id\": \"c\", \"api_key\": \"testkey\"}")).wasOk());
            EXPECT_TRUE (client.getStorage().updateLibrary ([numOld] (LibraryIndex& index)
            {
                // Only id, path, name, author and licence are filled in, like an entry from before
                // the details were stored. That makes each of them lack service details, in
                // contrast to 5000 below.
                for (int id = 1; id <= numOld; ++id)
                    index[id] = { id, "/lib/" + juce::String (id) + ".mp3", "old " + juce::String (id), "u", "Attribution" };

                recordSavedSample (index, describedSample (5000), juce::File ("/lib/5000.mp3"));   // has everything
            }).wasOk());
            tavik::test::holdEarlierJobsMarkers (server);
        }

        LoopbackServer::Response answer (const LoopbackServer::Request& r)
        {
            // exchange() reads and clears the flag in one step, so just one request is refused
            // even if two arrive together.
            if (throttleFirst.exchange (false))
            {
                auto throttled = LoopbackServer::Response::text (429, "{\"detail\": \"Request was throttled.\"}");
                // The value is in seconds by the HTTP standard, so the test with the refusal
                // includes a short wait.
                throttled.headers.set ("Retry-After", "1");
                return throttled;
            }

            return LoopbackServer::Response::text (200, lookupAnswer (idsAskedFor (r), gone));
        }

        TempFolder root;
        // Sound 17 is left out of the answers. It matters only to a fixture with at least 17 old
        // entries.
        std::set<int> gone { 17 };
        std::atomic<bool> throttleFirst { false };
        LoopbackServer server;
        FreesoundClient client;
    };
} // namespace

// With 320 old entries, batches of at most 150 make three requests: 150, 150 and 20.
TEST (LibraryFillIn, OldEntriesAreLookedUpInBatchesOf150AndWrittenIn)
{
    FillFixture f (320);
    LibraryDetailsFiller filler (f.client, 20);
    int changes = 0;
    filler.onIndexChanged = [&] { ++changes; };

    filler.fillIn (f.client.getStorage().loadLibrary());
    EXPECT_TRUE (filler.isBusy()) << "the lookups run in the background";
    ASSERT_TRUE (pumpUntil ([&] { return ! filler.isBusy(); }, 30000));

    const auto requests = f.server.getRequests();
    ASSERT_EQ (requests.size(), 3u);
    std::set<int> askedFor;

    for (const auto& request : requests)
    {
        // The checks hold for each request by itself, and the ids are collected in a set, so it
        // does not matter in which order the batches arrive.
        const auto ids = idsAskedFor (request);
        EXPECT_LE (ids.size(), 150u);
        EXPECT_EQ (request.path, "/apiv2/search/");
        // The page is as large as the batch, so the whole answer fits on one page and no second
        // request is needed for the rest.
        EXPECT_EQ (request.getQueryValue ("page_size"), juce::String ((int) ids.size()));
        EXPECT_TRUE (request.getQueryValue ("filter").startsWith ("license:(\"Attribution\" OR \"Creative Commons 0\") id:("));
        EXPECT_TRUE (request.getQueryValue ("fields").contains (",tags,") && request.getQueryValue ("fields").endsWith (",bpm"));
        EXPECT_EQ (request.getHeader ("Authorization"), "Token testkey");
        askedFor.insert (ids.begin(), ids.end());
    }

    EXPECT_EQ (askedFor.size(), 320u) << "every old entry once, and never the one that has everything";
    EXPECT_EQ (askedFor.count (5000), 0u);
    // One notice for each batch written, not one for each entry.
    EXPECT_EQ (changes, 3);

    const auto index = f.client.getStorage().loadLibrary();
    // The 320 old entries and number 5000. The extra result in each answer has not become an
    // entry.
    ASSERT_EQ (index.size(), 321u);
    EXPECT_EQ (index.at (4).pageUrl, "https://site.test/s/4/");
    EXPECT_EQ (index.at (4).bpm, 100);
    // The tempo moved from -1 to 0, and this is what marks the entry as looked up. Had it stayed
    // at -1, the entry would go on asking for something the service does not have.
    EXPECT_EQ (index.at (3).bpm, 0) << "asked for, and the service has none";
    EXPECT_EQ (index.at (3).tags, juce::StringArray ({ "t3" }));
    EXPECT_TRUE (index.at (3).singleEvent);
    EXPECT_EQ (index.at (3).path, "/lib/3.mp3");
    EXPECT_EQ (index.at (3).licenseUrl, "https://creativecommons.org/licenses/by/4.0/");
    EXPECT_TRUE (index.at (17).lacksServiceDetails()) << "gone from the service: left as it was";
    EXPECT_EQ (index.count (999999), 0u) << "an answer nobody asked for adds nothing";

    // Once asked, never again in this session.
    filler.fillIn (index);
    EXPECT_FALSE (filler.isBusy());
    // The count is read only after earlier work has finished, so that a request on its way is not
    // overlooked.
    ASSERT_TRUE (tavik::test::waitForEarlierJobs (f.client, f.server));
    EXPECT_EQ (f.server.getNumRequests(), 3u);
}

TEST (LibraryFillIn, AThrottledLookupWaitsAndAsksAgainAndAFailureLeavesTheRestForLater)
{
    FillFixture f (10);
    // Set before fillIn(), so the refusal hits the first request. Ten entries fit in one batch,
    // and a second request can therefore only be the repeat of it.
    f.throttleFirst = true;
    LibraryDetailsFiller filler (f.client, 20);
    filler.fillIn (f.client.getStorage().loadLibrary());
    ASSERT_TRUE (pumpUntil ([&] { return ! filler.isBusy(); }, 30000));

    const auto requests = f.server.getRequests();
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (requests[0].rawQuery, requests[1].rawQuery) << "the same batch again";
    EXPECT_FALSE (f.client.getStorage().loadLibrary().at (1).lacksServiceDetails());

    // No key: nothing is written, and a later call asks again.
    FillFixture offline (3);
    ASSERT_TRUE (offline.client.getStorage().storeApiKey ({}).wasOk());
    LibraryDetailsFiller later (offline.client, 20);
    later.fillIn (offline.client.getStorage().loadLibrary());
    ASSERT_TRUE (pumpUntil ([&] { return ! later.isBusy(); }, 30000));
    // Without a key the lookup ends before anything is sent, and the filler still has to become
    // idle again, or the wait above would time out.
    EXPECT_EQ (offline.server.getNumRequests(), 0u);
    EXPECT_TRUE (offline.client.getStorage().loadLibrary().at (1).lacksServiceDetails());

    ASSERT_TRUE (offline.client.getStorage().storeApiKey ("testkey").wasOk());
    // The same filler object is used, so this also shows that a failed batch does not count as
    // asked. Only an answer from the service does, as with entry 17 in the test above.
    later.fillIn (offline.client.getStorage().loadLibrary());
    ASSERT_TRUE (pumpUntil ([&] { return ! later.isBusy(); }, 30000));
    EXPECT_EQ (offline.server.getNumRequests(), 1u);
    EXPECT_FALSE (offline.client.getStorage().loadLibrary().at (1).lacksServiceDetails());
}

//==============================================================================
TEST (LibraryWaveform, DrawnFromTheFileOnceAndKeptWhileTheFileStaysTheSame)
{
    TempFolder temp;
    const auto file = temp / "saved.mp3";
    ASSERT_TRUE (dataFolder.getChildFile ("stereo-48000.mp3").copyFileTo (file));
    // This folder is not created by the test. Writing the first cache file has to create it.
    const auto cacheFolder = temp / "Waveforms";

    std::shared_ptr<const WaveformPeaks> first;
    {
        LibraryWaveforms waveforms (cacheFolder);
        int calls = 0;
        // The callback writes to local variables by reference, so the loop is pumped until it has
        // run, before this scope ends. The shared pointer keeps the peaks alive after the
        // LibraryWaveforms object is gone.
        waveforms.request (3, file, [&] (int id, std::shared_ptr<const WaveformPeaks> peaks) { EXPECT_EQ (id, 3); first = peaks; ++calls; });
        ASSERT_TRUE (pumpUntil ([&] { return calls == 1; }, 20000));
    }

    ASSERT_NE (first, nullptr);
    ASSERT_EQ (first->size(), (size_t) LibraryWaveforms::columns);
    // A peak above 0.05 rules out a result that has the right size but holds nothing but silence.
    EXPECT_GT (*std::max_element (first->begin(), first->end()), 0.05f);
    EXPECT_TRUE (std::all_of (first->begin(), first->end(), [] (float p) { return p >= 0.0f && p <= 1.0f; }));

    // What was decoded is what the cache holds, and the same as decoding again.
    const auto cacheFile = LibraryWaveforms::getCacheFile (cacheFolder, 3);
    const auto cached = LibraryWaveforms::readCache (cacheFile, file);
    ASSERT_NE (cached, nullptr);
    // The values are compared exactly, so they must pass through the cache without any rounding
    // between what the caller received and what is read back.
    EXPECT_EQ (*cached, *first);
    EXPECT_EQ (*LibraryWaveforms::decodePeaks (file), *first);

    // A changed file makes the cache stale; a damaged cache is no waveform.
    ASSERT_TRUE (file.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::hours (1)));
    EXPECT_EQ (LibraryWaveforms::readCache (cacheFile, file), nullptr);
    // The cache is written anew for the changed file, so that it is valid again. Otherwise the
    // damage done below would prove nothing, as the reader would already refuse it for its age.
    ASSERT_TRUE (LibraryWaveforms::writeCache (cacheFile, file, *first));
    EXPECT_NE (LibraryWaveforms::readCache (cacheFile, file), nullptr);

    juce::MemoryBlock bytes;
    ASSERT_TRUE (cacheFile.loadFileAsData (bytes));
    // Two bytes off the end leave the beginning intact, so the reader has to notice that the data
    // is shorter than it should be.
    bytes.setSize (bytes.getSize() - 2);
    ASSERT_TRUE (cacheFile.replaceWithData (bytes.getData(), bytes.getSize()));
    EXPECT_EQ (LibraryWaveforms::readCache (cacheFile, file), nullptr);

    // A file that is no audio, or none at all: no waveform, and nothing cached.
    const auto text = temp / "text.mp3";
    // Twenty thousand characters, so the file is not turned down merely for being tiny.
    ASSERT_TRUE (text.replaceWithText (juce::String::repeatedString ("not audio ", 2000)));
    LibraryWaveforms waveforms (cacheFolder);
    int calls = 0;

    // The callbacks run after the loop is over, when id no longer exists, so its value is copied
    // into expected. A request that fails still calls back, with a null pointer, and so the
    // counter reaches 2.
    for (const auto& [id, source] : { std::pair<int, juce::File> { 4, text }, { 5, temp / "missing.mp3" } })
        waveforms.request (id, source, [&, expected = id] (int got, std::shared_ptr<const WaveformPeaks> peaks)
        {
            EXPECT_EQ (got, expected);
            EXPECT_EQ (peaks, nullptr);
            ++calls;
        });

    ASSERT_TRUE (pumpUntil ([&] { return calls == 2; }, 20000));
    // A failure leaves no file behind, so it cannot later be taken for a stored waveform.
    EXPECT_FALSE (LibraryWaveforms::getCacheFile (cacheFolder, 4).exists());
}

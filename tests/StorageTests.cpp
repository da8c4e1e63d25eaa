/*
 * Checks the storage layer against real files in temporary folders. Most storage tests build a
 * storage on an empty folder, change its files from outside or through its own update call, then
 * compare what is read back with what is left on disk. Damaged text falls back to a default key or
 * an empty index on a read, while the bytes on disk stay as they were or are set aside. Later
 * groups check the names made for downloads and previews, the trimming of the preview folder by
 * age, updates from several threads and a second process, and file addresses. Permissions and file
 * times go through POSIX calls, so the tests need such a platform.
 */
#include "TempFolder.h"

#include "storage/FileNaming.h"
#include "storage/FileUri.h"
#include "storage/JsonReader.h"
#include "storage/JsonText.h"
#include "storage/LibraryCache.h"
#include "storage/LibraryJson.h"
#include "storage/TavikSornStorage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tavik::sorn;
using tavik::test::ScopedUnprivilegedFileAccess;
using tavik::test::TempFolder;

namespace
{
    // The default key handed to the storages. In the tests that put other text into
    // credentials.json, getting this value back means the fallback was taken and nothing was read
    // from the file.
    const juce::String testKey ("abcdefghijABCDEFGHIJ0123456789klmnopqrst");

    // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type,
    // so a result compares directly with an octal mode. The struct starts zeroed: a path that
    // cannot be looked up gives 0, which matches none of the modes expected here.
    mode_t modeOf (const juce::File& f)
    {
        struct stat st {};
        stat (f.getFullPathName().toRawUTF8(), &st);
        return st.st_mode & 07777;
    }

    /** Writes the bytes of the text exactly (no line-ending conversion). */
    void writeRaw (const juce::File& file, const juce::String& text)
    {
        // The two false arguments mean UTF-8 without a byte-order mark. A failed ASSERT leaves
        // only this helper, so the calling test records the failure but runs on.
        ASSERT_TRUE (file.replaceWithText (text, false, false, nullptr));
    }

    /** The index the reader gives for the text, empty when the text cannot be read at all. */
    LibraryIndex parseOrEmpty (const char* text, size_t numBytes)
    {
        // This hides the difference between refused text and a valid index without entries; tests
        // that need to tell them apart ask parseLibraryJson for has_value() themselves.
        return parseLibraryJson (text, numBytes).value_or (LibraryIndex());
    }
} // namespace

//==============================================================================
TEST (Storage, FirstStartCreatesTheTreeAndTheDefaultFiles)
{
    // Runs once without a built-in key and once with one, because the default credentials file
    // contains whatever key the storage was given.
    for (const auto& key : { juce::String(), testKey })
    {
        TempFolder temp;
        const auto root = temp.get().getChildFile ("Vendor").getChildFile ("Tavik Sorn");   // parents missing too
        // Constructing the storage is the only step before the checks, so the constructor itself
        // has to create the folders and both files.
        const TavikSornStorage storage (root, key);

        for (const auto* name : { "Samples", "PreviewCache", "Auth", "Index" })
            EXPECT_TRUE (root.getChildFile (name).isDirectory()) << name;

        // The whole text is compared, so spacing and key order are part of what is fixed here, not
        // just the values.
        EXPECT_EQ (storage.getCredentialsFile().loadFileAsString(), "{\"client_id\": \"\", \"api_key\": \"" + key + "\"}");
        EXPECT_EQ (storage.getLibraryFile().loadFileAsString(), "{\"items\": []}");

        // The secret is the owner's alone.
        EXPECT_EQ (modeOf (storage.getAuthFolder()), 0700u);
        // A mode of 0600 has to be set on purpose: under the common umask of 022 a new file would
        // come out as 0644 and be readable by others.
        EXPECT_EQ (modeOf (storage.getCredentialsFile()), 0600u);

        const auto credentials = storage.loadCredentials();
        EXPECT_EQ (credentials.clientId, juce::String());
        EXPECT_EQ (credentials.apiKey, key);
        EXPECT_TRUE (storage.loadLibrary().empty());

        // No temporary files are left behind.
        EXPECT_EQ (storage.getAuthFolder().getNumberOfChildFiles (juce::File::findFiles), 1);
        // One file means library.json alone; a temporary file that outlived the write would make
        // it two.
        EXPECT_EQ (storage.getIndexFolder().getNumberOfChildFiles (juce::File::findFiles), 1);
    }
}

// Folder and file exist before the storage is built, so the constructor meets them as a user's
// own. Their modes, 0750 and 0640, differ from the 0700 and 0600 that the storage gives to what it
// creates, so a reset would show.
TEST (Storage, FilesAndFoldersTheUserMadeKeepTheirPermissionsAndContent)
{
    TempFolder temp;
    const auto auth = temp / "Auth";
    auth.createDirectory();
    chmod (auth.getFullPathName().toRawUTF8(), 0750);
    const auto credentials = auth.getChildFile ("credentials.json");
    credentials.replaceWithText ("{\"api_key\":\"mine\"}");
    chmod (credentials.getFullPathName().toRawUTF8(), 0640);

    // From here on the storage has had its chance to create defaults; finding "mine" shows that it
    // did not write over the existing file.
    const TavikSornStorage storage (temp.get(), testKey);
    EXPECT_EQ (storage.loadCredentials().apiKey, "mine");
    EXPECT_EQ (credentials.loadFileAsString(), "{\"api_key\":\"mine\"}");
    EXPECT_EQ (modeOf (auth), 0750u);
    EXPECT_EQ (modeOf (credentials), 0640u);

    // Rewriting a file keeps its permissions.
    chmod (storage.getLibraryFile().getFullPathName().toRawUTF8(), 0604);
    // 0604 is a mode that no usual umask produces. If the write puts a new file in place of the
    // old one, the mode has to be carried across, or this comparison fails.
    ASSERT_TRUE (TavikSornStorage::writeJsonFile (storage.getLibraryFile(), libraryToJson ({})).wasOk());
    EXPECT_EQ (modeOf (storage.getLibraryFile()), 0604u);
}

TEST (Storage, CredentialsAreReadTolerantlyAndNeverRewritten)
{
    // A null apiKey stands for "expect the default key"; clientId has no such fallback and is
    // simply empty. Values are trimmed, so " KEY " gives "KEY", and a number counts as its text,
    // so 12345 gives "12345". Arrays and objects count as absent. Text that breaks off, as in the
    // row without a closing brace, yields nothing even though its key was complete before the end.
    const struct { const char* content; const char* clientId; const char* apiKey; } cases[] = {
        { "{\"client_id\": \" id \", \"api_key\": \" KEY \"}",        "id", "KEY" },
        { "{\n  \"api_key\" : \"k\",\n  \"other\": [1, 2]\n}",            "",   "k" },
        { "{\"api_key\": 12345}",                                         "",   "12345" },
        { "{\"client_id\": null, \"api_key\": \"k\"}",                    "",   "k" },
        { "{\"client_id\": {\"a\": 1}, \"api_key\": {\"k\": \"v\"}}",      "",   nullptr },   // no object address as a key
        { "{\"client_id\": [\"id\"], \"api_key\": [\"k\"]}",                "",   nullptr },
        { "{\"client_id\": \"id\", \"api_key\": \"    \"}",               "id", nullptr },   // blank: default key
        { "{\"client_id\": \"id\"}",                                      "id", nullptr },
        { "[\"api_key\", \"k\"]",                                         "",   nullptr },
        { "plain text",                                                   "",   nullptr },
        { "",                                                             "",   nullptr },
        { "{\"api_key\": \"k\"",                                          "",   nullptr },
        { "\"just a string\"",                                            "",   nullptr },
    };

    for (const auto& c : cases)
    {
        // A new folder for each row keeps a parsed result of the row before from being served
        // again.
        TempFolder temp;
        const TavikSornStorage storage (temp.get(), testKey);
        // The constructor has already written the default file, so the row's content has to be put
        // in afterwards.
        writeRaw (storage.getCredentialsFile(), c.content);

        const auto credentials = storage.loadCredentials();
        EXPECT_EQ (credentials.clientId, juce::String (c.clientId)) << c.content;
        EXPECT_EQ (credentials.apiKey, c.apiKey != nullptr ? juce::String (c.apiKey) : testKey) << c.content;
        // Loading must not repair or reformat the file, even where its content could not be used.
        EXPECT_EQ (storage.getCredentialsFile().loadFileAsString(), juce::String (c.content)) << c.content;
    }
}

// The path exists but is not a file. The storage has to answer with the default key and leave the
// folder alone.
TEST (Storage, CredentialsFileReplacedByAFolderIsTreatedAsMissing)
{
    TempFolder temp;
    const TavikSornStorage storage (temp.get(), testKey);
    storage.getCredentialsFile().deleteFile();
    storage.getCredentialsFile().createDirectory();
    // With something inside, the folder cannot be removed by a plain delete, and losing it would
    // mean losing a user's file.
    writeRaw (storage.getCredentialsFile().getChildFile ("inside.txt"), "x");

    // This call creates missing files, so it is the one that could try to put credentials.json
    // where the folder stands.
    storage.ensureRuntimeFilesExist();
    EXPECT_EQ (storage.loadCredentials().apiKey, testKey);
    EXPECT_TRUE (storage.getCredentialsFile().isDirectory());
}

// Every request asks for the key: credentials.json is parsed at the first ask and again only
// when it changed on disk, so a hand edit while the plug-in runs still shows at once.
TEST (Storage, CredentialsAreParsedAgainOnlyWhenTheFileChanged)
{
    TempFolder temp;
    const TavikSornStorage storage (temp.get(), testKey);
    const auto file = storage.getCredentialsFile();
    writeRaw (file, "{\"api_key\": \"First1\"}");
    // This first ask fills the remembered result that the rest of the test relies on.
    EXPECT_EQ (storage.loadCredentials().apiKey, "First1");

    // Other bytes of the same length, written in place with the old modification time put back:
    // the file looks unchanged, so what was parsed before is what a copy of the storage gets.
    struct stat before {};
    // The times are taken before the file is touched, with their nanoseconds, so that they can be
    // put back exactly.
    ASSERT_EQ (stat (file.getFullPathName().toRawUTF8(), &before), 0);
    {
        // A juce::FileOutputStream on an existing file starts at its end, hence the step back to 0
        // and the truncation before writing. Writing in place also keeps the inode, whereas
        // replaceWithText would move a new file over the old one.
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        out.setPosition (0);
        out.truncate();
        out.writeText ("{\"api_key\": \"Other2\"}", false, false, nullptr);
    }
    // The stream has to be closed by now, since a later flush would set a new modification time.
    // Only the access and modification times can be restored; the status change time moves on, so
    // a check that used it would see a change here.
    const struct timespec times[2] = { before.st_atim, before.st_mtim };
    ASSERT_EQ (utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), times, 0), 0);

    const TavikSornStorage copy (storage);
    // The copy returns "First1" although the file now says "Other2": size and modification time
    // match, and the copy uses what the original parsed.
    EXPECT_EQ (copy.loadCredentials().apiKey, "First1") << "parsed again although the file did not change";

    // A hand edit (a new modification time) is read at the next ask; so is a file that went.
    writeRaw (file, "{\"api_key\": \"Edited3\"}");
    // The new text differs in length as well as in time, so the change is visible even if both
    // writes fall within one tick of the file system's clock.
    EXPECT_EQ (storage.loadCredentials().apiKey, "Edited3");
    file.deleteFile();
    // Asked through the copy, whose last answer was "First1": neither that nor the "Edited3" read
    // by the other object may outlive the file.
    EXPECT_EQ (copy.loadCredentials().apiKey, testKey);
}

// The storage object outlives its folders. A read has to rebuild them first and then answer as on
// a first start.
TEST (Storage, TreeDeletedWhileRunningComesBackAtTheNextRead)
{
    TempFolder temp;
    const TavikSornStorage storage (temp.get(), testKey);
    temp.get().deleteRecursively();

    // This read comes before anything else, so the checks on the folders below show that reading
    // the library restores the whole tree and not only the Index folder.
    EXPECT_TRUE (storage.loadLibrary().empty());
    EXPECT_TRUE (storage.getSamplesFolder().isDirectory());
    EXPECT_TRUE (storage.getPreviewCacheFolder().isDirectory());
    EXPECT_EQ (storage.getLibraryFile().loadFileAsString(), "{\"items\": []}");
    EXPECT_EQ (storage.loadCredentials().apiKey, testKey);
    // The owner-only mode has to hold for a recreated file too, not just for the one made by the
    // constructor.
    EXPECT_EQ (modeOf (storage.getCredentialsFile()), 0600u);
}

TEST (Storage, LibraryIsReadTolerantly)
{
    // Expected entries are listed by ascending id, the order in which the index is walked. A name
    // keeps its spaces, unlike the credentials values. Of two entries with id 7 the later one
    // wins. Zero, negative, missing and text ids are skipped with their entry, and the rest of the
    // list still counts: of nine elements in the third row only id 9 remains.
    const struct { const char* content; std::vector<std::pair<int, const char*>> expected; } cases[] = {
        { "{\"items\": [{\"id\": 3, \"path\": \"/a/x.mp3\", \"name\": \" Kick \", \"username\": \"u\", \"license\": \"Attribution\"}]}",
          { { 3, " Kick " } } },
        { "{\"items\": [{\"id\": 7, \"name\": \"first\"}, {\"id\": 7, \"name\": \"second\"}, {\"id\": 2, \"name\": \"two\"}]}",
          { { 2, "two" }, { 7, "second" } } },
        { "{\"items\": [{\"id\": 0}, {\"id\": -3}, {\"name\": \"no id\"}, {\"id\": \"5\"}, \"a string\", 17, null, [1], {\"id\": 9}]}",
          { { 9, "" } } },
        { "{\"items\": {\"id\": 1}}",   {} },
        { "{\"other\": []}",            {} },
        { "[{\"id\": 1}]",              {} },
        { "{\"items\": [",              {} },
        { "",                           {} },
    };

    for (const auto& c : cases)
    {
        TempFolder temp;
        const TavikSornStorage storage (temp.get(), testKey);
        writeRaw (storage.getLibraryFile(), c.content);

        const auto index = storage.loadLibrary();
        // The sizes must match before the walk below, since the expected iterator moves in step
        // with the index and would otherwise run past its end.
        ASSERT_EQ (index.size(), c.expected.size()) << c.content;

        auto expected = c.expected.begin();

        for (const auto& [id, item] : index)
        {
            EXPECT_EQ (id, expected->first) << c.content;
            // The id is held twice, as the map key and inside the item, and both must agree.
            EXPECT_EQ (item.id, id) << c.content;
            EXPECT_EQ (item.name, juce::String (expected->second)) << c.content;
            ++expected;
        }

        EXPECT_EQ (storage.getLibraryFile().loadFileAsString(), juce::String (c.content)) << "left untouched";
    }
}

// An update reads, changes and writes the whole index. Starting from an unreadable file as if it
// were empty would wipe out every entry, so the old bytes have to be put aside before the new
// index is written.
TEST (Storage, AnUnreadableLibraryIsKeptAsideAndNeverOverwritten)
{
    TempFolder temp;
    const TavikSornStorage storage (temp.get(), testKey);

    LibraryIndex three;

    for (int id = 1; id <= 3; ++id)
        three[id] = { id, "/s/" + juce::String (id) + ".mp3", "n", "u", "Attribution" };

    const auto whole = toSingleLineJson (libraryToJson (three));
    // Half of the text lacks its closing brackets, as after an interrupted copy, so it is no
    // longer valid JSON.
    const auto cut = whole.substring (0, whole.length() / 2);
    writeRaw (storage.getLibraryFile(), cut);
    // readLibrary() reports the failure as no value, while loadLibrary() would give an empty index
    // for the same file. An update needs that difference to know that there is something to keep.
    EXPECT_FALSE (storage.readLibrary().has_value());

    juce::String notice;
    // The callback is given an empty index, so id 4 is the only entry afterwards. The notice comes
    // back through the optional second argument, while the update itself counts as a success.
    ASSERT_TRUE (storage.updateLibrary ([] (LibraryIndex& index) { index[4] = { 4, "/s/4.mp3", "n", "u", "Attribution" }; }, &notice).wasOk());

    // The kept file stays in the Index folder; the pattern matches on the part of its name that
    // does not vary.
    const auto kept = storage.getIndexFolder().findChildFiles (juce::File::findFiles, false, "library.json.unreadable-*");
    ASSERT_EQ (kept.size(), 1);
    EXPECT_EQ (kept[0].loadFileAsString(), cut) << "every byte of the unreadable index is kept";
    EXPECT_EQ (notice, "library.json could not be read: it was kept as " + kept[0].getFileName() + " and a new library index was started.");

    const auto fresh = storage.loadLibrary();
    // Entries 1 to 3 are not salvaged from the readable half: the new index starts from nothing.
    ASSERT_EQ (fresh.size(), 1u);
    EXPECT_EQ (fresh.begin()->first, 4);

    // Said once: the next save finds a readable index.
    notice.clear();
    // The notice was emptied just before, so text in it now could come only from this save.
    ASSERT_TRUE (storage.updateLibrary ([] (LibraryIndex& index) { index[5] = { 5, "/s/5.mp3", "n", "u", "Attribution" }; }, &notice).wasOk());
    EXPECT_TRUE (notice.isEmpty());
    EXPECT_EQ (storage.loadLibrary().size(), 2u);
    EXPECT_EQ (storage.getIndexFolder().findChildFiles (juce::File::findFiles, false, "library.json.unreadable-*").size(), 1);

    // A second unreadable index within the same second gets a name of its own.
    writeRaw (storage.getLibraryFile(), "{\"items\": [");
    // No notice pointer is passed, which is allowed, and the callback changes nothing, yet the
    // broken file still has to be set aside. Without a distinct name the second file would replace
    // the first and the count below would stay at 1.
    ASSERT_TRUE (storage.updateLibrary ([] (LibraryIndex&) {}).wasOk());
    EXPECT_EQ (storage.getIndexFolder().findChildFiles (juce::File::findFiles, false, "library.json.unreadable-*").size(), 2);
}

TEST (Storage, TheLibraryCacheReadsTheFileAgainOnlyWhenItChanged)
{
    TempFolder temp;
    const TavikSornStorage storage (temp.get(), testKey);
    // The cache reads the index as it is built, which is why the first refresh below finds nothing
    // new.
    LibraryCache cache (storage);

    FreesoundSample sample;
    sample.id = 5;
    sample.name = "Kick";
    // The file lies outside the Samples folder under a name unrelated to the sample, so only an
    // index entry can lead to it.
    const auto saved = temp.get().getChildFile ("elsewhere.mp3");
    ASSERT_TRUE (saved.replaceWithText ("mp3"));

    EXPECT_FALSE (cache.refreshIfChanged());
    // An id that the index does not hold gives the empty File.
    EXPECT_EQ (cache.getSavedFile (sample), juce::File());

    // Another window or process saves.
    const TavikSornStorage other (temp.get(), testKey);
    // This goes through a separate storage object, so the cache can learn of it only from the file
    // on disk.
    ASSERT_TRUE (other.updateLibrary ([&] (LibraryIndex& index) { index[5] = { 5, saved.getFullPathName(), "Kick", "u", "Attribution" }; }).wasOk());

    // Lookups work from memory alone. A caller sees another writer's change only after
    // refreshIfChanged().
    EXPECT_EQ (cache.getSavedFile (sample), juce::File()) << "nothing is read between checks";
    EXPECT_TRUE (cache.refreshIfChanged());
    EXPECT_EQ (cache.getSavedFile (sample), saved);
    // A change is reported once; the refresh above has already taken note of the file's new state.
    EXPECT_FALSE (cache.refreshIfChanged());

    // The same bytes written again are a new file all the same.
    ASSERT_TRUE (other.updateLibrary ([] (LibraryIndex&) {}).wasOk());
    // The empty callback still leads to a write, and the cache goes by the state of the file and
    // not by its content. A needless reload is the harmless side of that choice.
    EXPECT_TRUE (cache.refreshIfChanged());

    // The saved file's own existence is checked at each lookup.
    saved.deleteFile();
    // The index still lists id 5, so a lookup that trusted the entry alone would return a path
    // with nothing behind it.
    EXPECT_EQ (cache.getSavedFile (sample), juce::File());
}

// The instances of a process hold one index of a library in memory: each sees a change that
// another read, and the last to go takes the index with it.
TEST (Storage, TheCachesOfOneLibraryShareOneIndexInMemory)
{
    TempFolder temp;
    const TavikSornStorage storage (temp.get(), testKey);
    const auto saved = temp.get().getChildFile ("kick.mp3");
    ASSERT_TRUE (saved.replaceWithText ("mp3"));

    FreesoundSample sample;
    sample.id = 5;
    sample.name = "Kick";

    // Held by pointer so that it can be destroyed by hand further down, before another cache is
    // built.
    auto first = std::make_unique<LibraryCache> (storage);
    {
        // A second storage object on the same folder: sharing has to go by the library's location,
        // not by the identity of the storage.
        const TavikSornStorage sameFolder (temp.get(), testKey);
        LibraryCache second (sameFolder);
        // Comparing addresses proves that it is one object, where equal content would also fit two
        // copies.
        EXPECT_EQ (&first->getIndex(), &second.getIndex());

        ASSERT_TRUE (storage.updateLibrary ([&] (LibraryIndex& index) { index[5] = { 5, saved.getFullPathName(), "Kick", "u", "Attribution" }; }).wasOk());

        // Taken before the first refresh, so that the number of reads can be counted from it.
        const auto generation = first->getGeneration();
        EXPECT_TRUE (first->refreshIfChanged());
        // The first cache has already loaded the change, so the file itself looks unchanged by
        // now. Each cache therefore has to remember which generation it last reported, and not
        // just ask whether a read took place.
        EXPECT_TRUE (second.refreshIfChanged()) << "the change another cache read is news to this one";
        EXPECT_FALSE (second.refreshIfChanged());
        EXPECT_EQ (second.getGeneration(), generation + 1) << "the file was read once for both";
        EXPECT_EQ (second.getSavedFile (sample), saved);

        // Another library is another index.
        TempFolder otherTemp;
        // Same default key but another root folder, so nothing except the location tells the two
        // libraries apart.
        const TavikSornStorage otherStorage (otherTemp.get(), testKey);
        LibraryCache other (otherStorage);
        EXPECT_NE (&other.getIndex(), &first->getIndex());
        EXPECT_EQ (other.getSavedFile (sample), juce::File());
    }

    // With every cache gone, the next reads the file afresh.
    first.reset();
    // The second cache ended with its block and the first was just reset, so no cache is alive
    // while entry 5 is removed. An index left behind in memory would still contain it.
    ASSERT_TRUE (storage.updateLibrary ([] (LibraryIndex& index) { index.erase (5); }).wasOk());
    LibraryCache again (storage);
    EXPECT_EQ (again.getSavedFile (sample), juce::File());
    // The counter starts again at 1, which shows a newly made index and not the earlier one
    // brought up to date.
    EXPECT_EQ (again.getGeneration(), 1);
}

TEST (Storage, LibraryReaderHandlesAnyValidLayoutAndRefusesInvalidText)
{
    // Only the top-level "items" counts, and the last one if it is repeated, even when it is not
    // an array. Ids are cut to whole numbers, so 7.9 becomes 7. 4294967297 is 2^32 + 1 and would
    // wrap to 1 in 32 bits, so it is refused, while 2147483647, the largest int, is accepted. A
    // syntax fault discards the entire text, including entries that came before it.
    const struct { std::string content; std::vector<std::pair<int, juce::String>> expected; } cases[] = {
        // Escapes, including a surrogate pair, and numbers as names.
        { R"({"items": [{"id": 1, "name": "caf\u00e9 \ud83c\udfb5 \"q\" \/ \t"}, {"id": 2, "name": 5}, {"id": 3, "name": -1.5e3}]})",
          { { 1, juce::CharPointer_UTF8 ("caf\xc3\xa9 \xf0\x9f\x8e\xb5 \"q\" / \t") }, { 2, "5" }, { 3, "-1500.0" } } },
        // Whitespace everywhere, keys in any order, unknown keys and a later "items" winning.
        { " \r\n{ \"x\" : {\"items\": [{\"id\": 9}]},\t\"items\" : [ { \"name\" : \"b\" , \"id\" : 4 } ] } \n", { { 4, "b" } } },
        { R"({"items": [{"id": 1}], "items": [{"id": 2}]})", { { 2, "" } } },
        { R"({"items": [{"id": 1}], "items": "no"})",       {} },
        // Ids: truncated like a number cast, refused when they could wrap onto another id.
        { R"({"items": [{"id": 7.9}, {"id": 4294967297}, {"id": 2147483648}, {"id": 2147483647}, {"id": -1e300}, {"id": true}]})",
          { { 7, "" }, { 2147483647, "" } } },
        // A UTF-8 byte-order mark is skipped.
        { "\xef\xbb\xbf{\"items\": [{\"id\": 1}]}", { { 1, "" } } },
        // Not valid JSON: an empty library, whatever came before the fault.
        { R"({"items": [{"id": 1},]})",          {} },
        { R"({"items": [{"id": 1}]} trailing)",  {} },
        { R"({'items': [{'id': 1}]})",           {} },
        { R"({"items": [{"id": 007}]})",         {} },
        { R"({"items": [{"id": NaN}]})",         {} },
        { R"({"items": [{"id": 1e400}]})",       {} },   // beyond any double: the parser refuses the text
        { R"({"items": [{"id": 1, "name": "unterminated}]})", {} },
        { "{\"items\": [{\"id\": 1, \"name\": \"raw\ttab\"}]}", {} },
        { std::string (5000, '[') + std::string (5000, ']'), {} },
        { "{\"items\": [" + std::string (5000, '[') + std::string (5000, ']') + "]}", {} },
    };

    for (const auto& c : cases)
    {
        // Data and length are passed separately, so the reader has to stop at the given count of
        // bytes.
        const auto index = parseOrEmpty (c.content.data(), c.content.size());
        // The message is cut to 200 bytes because the deeply nested rows are 10000 brackets long.
        ASSERT_EQ (index.size(), c.expected.size()) << c.content.substr (0, 200);

        auto expected = c.expected.begin();

        for (const auto& [id, item] : index)
        {
            EXPECT_EQ (id, expected->first) << c.content.substr (0, 200);
            EXPECT_EQ (item.name, expected->second) << c.content.substr (0, 200);
            ++expected;
        }
    }
}

TEST (Storage, LibraryReaderAgreesWithJuceJsonOnWrittenAndReformattedFiles)
{
    // A fixed seed makes every run go through the same texts, so a failure can be repeated.
    juce::Random random (99);

    auto randomText = [&random]
    {
        // Each piece is one whole character, so any mix is valid UTF-8. The pieces include what
        // needs escaping and what looks like JSON structure inside a string.
        const char* pieces[] = { "a", "Z", " ", "\"", "\\", "/", "\t", "\n", "\xc3\xa9", "\xe6\x9d\xb1", "\xf0\x9f\x8e\xb5", "{", "]", ":", "," };
        juce::String text;

        // The start value is drawn once and counted down, which gives 0 to 11 pieces; empty texts
        // are therefore covered too.
        for (int i = random.nextInt (12); --i >= 0;)
            text += juce::String (juce::CharPointer_UTF8 (pieces[random.nextInt ((int) std::size (pieces))]));

        return text;
    };

    for (int round = 0; round < 50; ++round)
    {
        LibraryIndex index;

        for (int i = random.nextInt (20); --i >= 0;)
        {
            // The 1 keeps ids in the accepted range, as 0 would be skipped on reading. A number
            // drawn twice overwrites its entry, so comparisons use the size of the index and not
            // the count of draws.
            const auto id = 1 + random.nextInt (1000000);
            index[id] = { id, "/s/" + randomText() + ".mp3", randomText(), randomText(), randomText() };
        }

        const auto value = libraryToJson (index);

        // The same value in two layouts: the project's single line, and JUCE's indented form as
        // another program might leave it.
        for (const auto& text : { toSingleLineJson (value), juce::JSON::toString (value, false) })
        {
            const auto parsed = parseOrEmpty (text.toRawUTF8(), text.getNumBytesAsUTF8());
            ASSERT_EQ (parsed.size(), index.size()) << text;

            for (const auto& [id, item] : index)
            {
                // Checked before at(), which would throw for a missing id and end the test without
                // showing the text.
                ASSERT_EQ (parsed.count (id), 1u) << text;
                const auto& got = parsed.at (id);
                EXPECT_EQ (got.path, item.path);
                EXPECT_EQ (got.name, item.name);
                EXPECT_EQ (got.username, item.username);
                EXPECT_EQ (got.license, item.license);
            }
        }
    }
}

TEST (Storage, LibraryTextThatIsNotUtf8ReadsAsReplacementCharacters)
{
    // A file saved in another encoding, or damaged: each byte that is not part of a well-formed
    // UTF-8 sequence becomes U+FFFD, so no juce::String ever holds bytes its functions would
    // read past the end of, and what is written back reads the same.
    const juce::String r (juce::CharPointer_UTF8 ("\xef\xbf\xbd"));

    // The number of replacements equals the number of bad bytes, not of bad sequences. "\xe6\x9d"
    // is the start of a three-byte character, but the closing quote comes where its third byte
    // should be: that gives two replacements, and the quote still ends the string.
    const struct { std::string name; juce::String expected; } cases[] = {
        { "caf\xe9",                 "caf" + r },                                          // Latin-1
        { "\xdc\xdc x",              r + r + " x" },                                       // lead bytes without continuation
        { "\xc1\xb6",                r + r },                                              // overlong form
        { "\xed\xa0\x80",            r + r + r },                                          // surrogate
        { "\xf4\x90\x80\x80",        r + r + r + r },                                      // above U+10FFFF
        { "ab\xe6\x9d",              "ab" + r + r },                                       // cut short by the quote
        { "\xe6\x9d\xb1 \xf0\x9f\x8e\xb5", juce::CharPointer_UTF8 ("\xe6\x9d\xb1 \xf0\x9f\x8e\xb5") },  // well-formed: kept
    };

    for (const auto& c : cases)
    {
        // Built as a std::string because the bytes are not valid UTF-8 and must reach the reader
        // unchanged.
        const auto text = "{\"items\": [{\"id\": 1, \"name\": \"" + c.name + "\"}]}";
        const auto index = parseOrEmpty (text.data(), text.size());
        ASSERT_EQ (index.size(), 1u) << text;
        EXPECT_EQ (index.at (1).name, c.expected) << text;

        // U+FFFD is itself well-formed, so a second pass must leave it alone. If it did not, names
        // would grow with every save.
        const auto written = toSingleLineJson (libraryToJson (index));
        const auto reread = parseOrEmpty (written.toRawUTF8(), written.getNumBytesAsUTF8());
        ASSERT_EQ (reread.size(), 1u) << text;
        EXPECT_EQ (reread.at (1).name, c.expected) << text;
    }
}

TEST (Storage, EveryControlCharacterInALibraryNameSurvivesAWriteAndARead)
{
    // Goes through 1 to 31, jumps to 127 and then stops at 128. Zero is left out because it ends a
    // juce::String.
    for (juce::juce_wchar c = 1; c < 128; c = (c == 31 ? 127 : c + 1))
    {
        LibraryIndex index;
        // The letters on both sides show whether a neighbour was swallowed along with the control
        // character.
        index[1] = { 1, "/s/a.mp3", "a" + juce::String::charToString (c) + "b", "u", "Attribution" };

        const auto written = toSingleLineJson (libraryToJson (index));
        const auto reread = parseOrEmpty (written.toRawUTF8(), written.getNumBytesAsUTF8());

        ASSERT_EQ (reread.size(), 1u) << "character " << (int) c << ": " << written;
        EXPECT_EQ (reread.at (1).name, index[1].name) << "character " << (int) c;
    }
}

TEST (Storage, EveryJsonReaderKeepsToItsDepthAndSizeBounds)
{
    // nested (3) gives [[[1]]]: the depth counts the brackets around the inner value.
    const auto nested = [] (int depth, const juce::String& inner = "1")
    {
        return juce::String::repeatedString ("[", depth) + inner + juce::String::repeatedString ("]", depth);
    };

    // The deepest text each reader takes, and one level more, for each of the three readers.
    for (const auto limits : { jsonLimits::searchAnswer, jsonLimits::credentials, jsonLimits::libraryIndex })
    {
        // Exactly maxDepth levels are accepted, so the limit is inclusive.
        const auto deepest = nested (limits.maxDepth);
        EXPECT_TRUE (parseBoundedJson (deepest, limits).has_value());
        EXPECT_FALSE (parseBoundedJson (nested (limits.maxDepth + 1), limits).has_value());
        // The outer object uses up one level itself, so an array of maxDepth levels inside it is
        // one too deep.
        EXPECT_FALSE (parseBoundedJson ("{\"a\": " + nested (limits.maxDepth) + ", \"b\": 2}", limits).has_value())
            << "a too deep value anywhere makes the whole text unreadable";
        // A reader that went down one call per bracket without a bound could use up the stack on
        // this text.
        EXPECT_FALSE (parseBoundedJson (nested (200000), limits).has_value());
    }

    // The size bound counts the bytes after a byte-order mark.
    const JsonLimits tiny { 8, 4 };
    EXPECT_TRUE (parseBoundedJson ("[1,2,34]", tiny).has_value());
    EXPECT_TRUE (parseBoundedJson ("\xef\xbb\xbf[1,2,34]", 11, tiny).has_value());
    EXPECT_FALSE (parseBoundedJson ("[1,2,345]", tiny).has_value());

    // Strict JSON: what JUCE's reader used to let through is refused, and so is a number too
    // large for a double.
    for (const char* text : { "{\"a\": 1} trailing", "{'a': 1}", "[01]", "[1,]", "", "  ", "[1e400]" })
        EXPECT_FALSE (parseBoundedJson (juce::String (text), jsonLimits::searchAnswer).has_value()) << text;

    // The three readers with a deep text: each refuses it in its own way.
    const auto deepInside = "{\"count\": 1, \"api_key\": \"k\", \"items\": [], \"x\": " + nested (100) + "}";
    // The key "k" stands before the deep value and is still not used. The result is empty and not
    // the default key, because this static function knows of none; loadCredentials() is where the
    // default comes in.
    EXPECT_EQ (TavikSornStorage::parseCredentialsJson (deepInside).apiKey, juce::String());
    // No value, as opposed to an empty index, although "items" is a valid empty array here. That
    // is what makes an update set such a file aside.
    EXPECT_FALSE (parseLibraryJson (deepInside.toRawUTF8(), deepInside.getNumBytesAsUTF8()).has_value());
}

TEST (Storage, JsonScalarsReadAsJuceValues)
{
    // Whole numbers take the smallest fitting type: 2147483648 is one above the largest int and
    // becomes an int64, so neither flag is set. 18446744073709551615 does not fit an int64 and
    // becomes a double, losing its last digits. Booleans read as "1", while null, arrays and
    // objects read as empty text.
    const struct { const char* json; const char* text; bool isInt; bool isDouble; } cases[] = {
        { "\"text\"",                  "text",                 false, false },
        { "\"a\\u0000b\"",             "a",                    false, false },   // a text ends at NUL
        { "12345",                      "12345",                true,  false },
        { "-7",                         "-7",                   true,  false },
        { "2147483648",                 "2147483648",           false, false },   // int64
        { "-9223372036854775808",       "-9223372036854775808", false, false },
        { "18446744073709551615",       "1.844674407370955e19", false, true },
        { "1.5",                        "1.5",                  false, true },
        { "true",                       "1",                    false, false },
        { "null",                       "",                     false, false },
        { "[1]",                        "",                     false, false },
        { "{\"a\": 1}",                 "",                     false, false },
    };

    for (const auto& c : cases)
    {
        // Wrapped in an array so that each value is parsed the same way and can be fetched at
        // index 0.
        const auto parsed = parseBoundedJson (juce::String ("[") + c.json + "]", jsonLimits::searchAnswer);
        ASSERT_TRUE (parsed.has_value()) << c.json;

        const auto value = jsonScalarToVar ((*parsed)[0]);
        EXPECT_EQ (value.toString(), juce::String (c.text)) << c.json;
        EXPECT_EQ (value.isInt(), c.isInt) << c.json;
        EXPECT_EQ (value.isDouble(), c.isDouble) << c.json;
    }

    const auto object = parseBoundedJson (juce::String ("{\"k\": \"v\", \"o\": {}}"), jsonLimits::credentials);
    ASSERT_TRUE (object.has_value());
    EXPECT_EQ (getJsonField (*object, "k").toString(), "v");
    EXPECT_TRUE (getJsonField (*object, "o").isVoid());
    EXPECT_TRUE (getJsonField (*object, "missing").isVoid());
    // Asking a text value for a field gives void as well, so callers need not check for an object
    // first.
    EXPECT_TRUE (getJsonField ((*object)["k"], "k").isVoid());
}

TEST (Storage, JsonIsWrittenOnOneLineWithUtf8Text)
{
    TempFolder temp;
    // No storage has been built on this folder yet, so Index does not exist and writeJsonFile has
    // to create it.
    const auto target = temp.get().getChildFile ("Index").getChildFile ("library.json");

    LibraryIndex index;
    // Id 42 goes in before 5, but the file lists 5 first, since entries are written in id order.
    // The last literal is split before "code" because a "c" right after \xaf would be read as
    // another hex digit.
    index[42] = { 42, juce::CharPointer_UTF8 ("/samples/caf\xc3\xa9.mp3"), juce::CharPointer_UTF8 ("Caf\xc3\xa9 \"\xe6\x9d\xb1\xe4\xba\xac\" \\ drums"),
                  juce::CharPointer_UTF8 ("\xc3\xbcn\xc3\xaf" "code"), "Attribution" };
    index[5] = { 5, "/x/b.mp3", "tab\there", "u", "Creative Commons 0" };

    ASSERT_TRUE (TavikSornStorage::writeJsonFile (target, libraryToJson (index)).wasOk());

    // The keys entries gained later, as an entry that has none of their values writes them.
    const std::string laterKeys (", \"url\": \"\", \"license_url\": \"\", \"format\": \"\", \"favourite\": false, \"duration\": 0.0, "
                                 "\"loopable\": false, \"single_event\": false, \"tonality\": \"\", \"category\": \"\", \"tags\": [], \"description\": \"\"");

    // Loaded as raw bytes, so the comparison covers the encoding actually written and does not
    // depend on how a text loader would detect it.
    juce::MemoryBlock bytes;
    target.loadFileAsData (bytes);
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());

    EXPECT_EQ (text,
               juce::String::fromUTF8 ((std::string ("{\"items\": [{\"id\": 5, \"path\": \"/x/b.mp3\", \"name\": \"tab\\there\", \"username\": \"u\", \"license\": \"Creative Commons 0\"") + laterKeys + "}, "
                                       "{\"id\": 42, \"path\": \"/samples/caf\xc3\xa9.mp3\", \"name\": \"Caf\xc3\xa9 \\\"\xe6\x9d\xb1\xe4\xba\xac\\\" \\\\ drums\", "
                                       "\"username\": \"\xc3\xbcn\xc3\xaf" "code\", \"license\": \"Attribution\"" + laterKeys + "}]}").c_str()));

    // Numbers, nesting and empty containers.
    auto object = std::make_unique<juce::DynamicObject>();
    // The properties are written in the order in which they are set here, which the expected text
    // depends on.
    object->setProperty ("n", 1.5);
    object->setProperty ("big", (juce::int64) 1234567890123);
    object->setProperty ("yes", true);
    object->setProperty ("none", juce::var());
    object->setProperty ("empty", juce::Array<juce::var>());
    object->setProperty ("obj", new juce::DynamicObject());
    object->setProperty ("ctl", juce::String::charToString (1));
    // release() gives up the raw pointer to the juce::var made for the argument. DynamicObject is
    // reference counted, so that var then owns it and deletes it.
    EXPECT_EQ (toSingleLineJson (object.release()),
               "{\"n\": 1.5, \"big\": 1234567890123, \"yes\": true, \"none\": null, \"empty\": [], \"obj\": {}, \"ctl\": \"\\u0001\"}");

    // What was written reads back the same.
    const TavikSornStorage storage (temp.get(), testKey);
    // The storage was built over an existing library.json. Finding both entries also shows that
    // its constructor did not put the empty default in their place.
    const auto loaded = storage.loadLibrary();
    ASSERT_EQ (loaded.size(), 2u);
    EXPECT_EQ (loaded.at (42).name, index[42].name);
    EXPECT_EQ (loaded.at (42).path, index[42].path);
    EXPECT_EQ (loaded.at (5).license, "Creative Commons 0");
}

// A failed write has to leave the previous index complete, since it is the only record of what was
// saved.
TEST (Storage, WriteIntoAFolderThatCannotBeWrittenFailsAndKeepsTheOldFile)
{
    TempFolder temp;
    const auto folder = temp / "locked";
    folder.createDirectory();
    const auto target = folder.getChildFile ("library.json");
    target.replaceWithText ("{\"items\": [{\"id\": 1}]}");
    // Without write permission on the folder no file can be created or renamed in it, although
    // library.json itself is still writable. Writing straight into the old file would therefore
    // succeed, and the failure expected below rules that out.
    chmod (folder.getFullPathName().toRawUTF8(), 0555);

    juce::Result result = juce::Result::ok();

    {
        // Permission bits do not hold back a process running as root, so the write runs under this
        // guard. Its block ends before the permissions are put back.
        const ScopedUnprivilegedFileAccess unprivileged;
        result = TavikSornStorage::writeJsonFile (target, libraryToJson ({}));
    }

    // Restored before the checks, so that the temporary folder can be emptied even if one of them
    // fails.
    chmod (folder.getFullPathName().toRawUTF8(), 0755);

    EXPECT_TRUE (result.failed());
    EXPECT_EQ (result.getErrorMessage(), "Could not write library.json");
    EXPECT_EQ (target.loadFileAsString(), "{\"items\": [{\"id\": 1}]}");
    // Only the old file is there: the failed attempt left nothing behind.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1);
}

//==============================================================================
TEST (FileNaming, SanitizeFileComponent)
{
    // 1200 characters with a trailing space. That space is dropped, which leaves 300 times "abc"
    // with 299 dashes between. The function itself sets no limit on length; the cut happens where
    // whole file names are made.
    const juce::String longName = juce::String::repeatedString ("abc ", 300);

    // Spaces and path characters turn into dashes, runs shrink to one, and dashes and underscores
    // at the ends go. Dots, quotes, brackets and tabs vanish without a dash. "../../etc/passwd"
    // loses its dots, its slashes become dashes, the leading ones are trimmed, and "etc-passwd" is
    // left, so a name cannot climb out of its folder. If nothing remains, the result is "sample".
    const struct { juce::String input; juce::String expected; } cases[] = {
        { " Kick  Drum 01.wav ",            "kick-drum-01wav" },
        { "a/b:c",                          "a-b-c" },
        { "-_-_x_-_-",                      "x" },
        { "???",                            "sample" },
        { "",                               "sample" },
        { "-_-__--",                        "sample" },
        { "a\\b*c?d\"e<f>g|h",              "a-b-c-d-e-f-g-h" },
        { "../../etc/passwd",               "etc-passwd" },
        { "...",                            "sample" },
        { "it's (my) [take]\t2",            "its-my-take2" },
        { "snake_case_Name",                "snake_case_name" },
        { juce::CharPointer_UTF8 ("Caf\xc3\xa9 \xc3\x91" "and\xc3\xba"), juce::CharPointer_UTF8 ("caf\xc3\xa9-\xc3\xb1" "and\xc3\xba") },
        { juce::CharPointer_UTF8 ("\xe6\x9d\xb1\xe4\xba\xac Drums"),        juce::CharPointer_UTF8 ("\xe6\x9d\xb1\xe4\xba\xac-drums") },
        { juce::CharPointer_UTF8 ("\xd0\x93\xd0\xa0\xd0\x9e\xd0\x9c"),      juce::CharPointer_UTF8 ("\xd0\xb3\xd1\x80\xd0\xbe\xd0\xbc") },
        { juce::CharPointer_UTF8 ("\xf0\x9f\x8e\xb5 beat \xf0\x9f\x8e\xb5"), "beat" },
        { longName,                         juce::String::repeatedString ("abc-", 299) + "abc" },
    };

    // The same names in every process, whatever its locale.
    for (const auto* locale : { "C", "C.UTF-8" })
    {
        // setlocale returns null for a locale that is not installed; the test stops there instead
        // of passing without having tried it.
        ASSERT_NE (std::setlocale (LC_ALL, locale), nullptr) << locale;

        for (const auto& c : cases)
            EXPECT_EQ (sanitizeFileComponent (c.input), c.expected) << "locale " << locale << ", input '" << c.input << "'";
    }

    // The locale belongs to the whole process, so it is set back to the one a C program starts
    // with before other tests run.
    std::setlocale (LC_ALL, "C");
}

TEST (FileNaming, StableDownloadAndPreviewNames)
{
    // The original file name is preferred and the sample's name is used when it is empty. Only the
    // last path part counts, and only its last extension is removed: "archive.tar.gz" becomes
    // "archive.tar", and without its dot "archivetar". ".wav" is a name without an extension, so
    // it stays as "wav". The result ends in .mp3 whatever the original type was.
    const struct { int id; const char* name; const char* originalFilename; const char* expected; } cases[] = {
        { 123, "Snare", "",                         "freesound-123-snare.mp3" },
        { 123, "Snare", "Snare Hit.WAV",            "freesound-123-snare-hit.mp3" },
        { 123, "Snare", ".wav",                     "freesound-123-wav.mp3" },
        { 7,   "x",     "folder/sub/Loop 1.aiff",   "freesound-7-loop-1.mp3" },
        { 7,   "x",     "folder/sub/",              "freesound-7-sub.mp3" },
        { 7,   "x",     "archive.tar.gz",           "freesound-7-archivetar.mp3" },
        { 9,   "???",   "",                         "freesound-9-sample.mp3" },
    };

    for (const auto& c : cases)
    {
        FreesoundSample sample;
        sample.id = c.id;
        sample.name = c.name;
        sample.originalFilename = c.originalFilename;
        EXPECT_EQ (makeStableDownloadFilename (sample), c.expected) << c.originalFilename;
    }

    FreesoundSample sample;
    sample.id = 55;
    sample.name = "Rain On Roof";
    sample.originalFilename = "ignored.wav";
    // Preview names use the sample's name and ignore the original file name, unlike download
    // names.
    EXPECT_EQ (makePreviewCacheFilename (sample), "preview-55-rain-on-roof.mp3");
}

TEST (FileNaming, LongNamesAreCutAtACharacterBoundaryAndStillMakeAFile)
{
    const juce::String cjk (juce::CharPointer_UTF8 ("\xe6\x9d\xb1"));   // three bytes of UTF-8

    // The name part is limited to 200 bytes, not characters. A three-byte character fits 66 times,
    // 198 bytes, as a 67th would need 201; with the "x" in front it is 199. In the fourth row the
    // cleaned name has 201 bytes, the cut after 200 leaves a dash at the end, and that dash goes
    // too.
    const struct { juce::String name; juce::String expectedPart; } cases[] = {
        { juce::String::repeatedString ("a", 300),              juce::String::repeatedString ("a", 200) },
        { juce::String::repeatedString (cjk, 100),              juce::String::repeatedString (cjk, 66) },
        { "x" + juce::String::repeatedString (cjk, 100),        "x" + juce::String::repeatedString (cjk, 66) },
        { juce::String::repeatedString ("a", 199) + " b",       juce::String::repeatedString ("a", 199) },   // no "-" left at the cut
        { juce::String::repeatedString ("a", 200),              juce::String::repeatedString ("a", 200) },   // fits: unchanged
    };

    TempFolder temp;

    for (const auto& c : cases)
    {
        FreesoundSample sample;
        // The largest int has ten digits, the most an id can take, so this is the longest a name
        // can get.
        sample.id = std::numeric_limits<int>::max();
        sample.name = c.name;

        const auto library = makeStableDownloadFilename (sample);
        const auto preview = makePreviewCacheFilename (sample);
        EXPECT_EQ (library, "freesound-2147483647-" + c.expectedPart + ".mp3");
        EXPECT_EQ (preview, "preview-2147483647-" + c.expectedPart + ".mp3");
        EXPECT_EQ (makeStableDownloadFilename (sample), library) << "the same input gives the same name";

        // The partial file of a download can be made under either name.
        for (const auto& name : { library, preview })
        {
            // The longest case is 21 bytes of prefix and id, 200 of name, 4 for ".mp3" and 5 for
            // ".part": 230 in all, below the 255 bytes that common file systems allow.
            const auto partial = temp.get().getChildFile (name + ".part");
            EXPECT_LE (partial.getFileName().getNumBytesAsUTF8(), 255u);
            // Really creating the file also shows that the cut left no broken name that the file
            // system would refuse.
            EXPECT_TRUE (partial.create().wasOk()) << name;
        }
    }
}

TEST (FileNaming, DownloadedFileLookupOrder)
{
    TempFolder temp;
    const TavikSornStorage storage (temp.get(), testKey);

    FreesoundSample sample;
    sample.id = 77;
    sample.name = "Clap";
    // The name that makeStableDownloadFilename gives for this sample, spelled out so that the
    // lookup is checked against a fixed text.
    const auto patternFile = storage.getSamplesFolder().getChildFile ("freesound-77-clap.mp3");
    const auto movedFile = temp.get().getChildFile ("moved").getChildFile ("my clap.mp3");

    // Changes the entry through a normal update, so each lookup afterwards has to see the new
    // path.
    auto indexPointsTo = [&] (const juce::String& path)
    {
        ASSERT_TRUE (storage.updateLibrary ([&] (LibraryIndex& index) { index[77] = { 77, path, "Clap", "u", "Attribution" }; }).wasOk());
    };

    // Neither: the empty File.
    EXPECT_EQ (storage.getDownloadedFileForSample (sample), juce::File());

    // Only the pattern name.
    patternFile.replaceWithText ("mp3");
    EXPECT_EQ (storage.getDownloadedFileForSample (sample), patternFile);

    // The index entry wins while its file exists...
    movedFile.create();
    indexPointsTo (movedFile.getFullPathName());
    EXPECT_EQ (storage.getDownloadedFileForSample (sample), movedFile);

    // ...and falls through to the pattern name when it does not, or is a folder, or not a path.
    movedFile.deleteFile();
    EXPECT_EQ (storage.getDownloadedFileForSample (sample), patternFile);
    // This path exists but is a folder, so a check for mere existence would wrongly accept it.
    indexPointsTo (temp.get().getFullPathName());
    EXPECT_EQ (storage.getDownloadedFileForSample (sample), patternFile);
    // juce::File expects an absolute path, so such an entry must be rejected before a File is made
    // from it.
    indexPointsTo ("relative/path.mp3");
    EXPECT_EQ (storage.getDownloadedFileForSample (sample), patternFile);

    patternFile.deleteFile();
    // The entry is still in the index, now without a usable path, and the pattern file is gone as
    // well, so both steps come up empty.
    EXPECT_EQ (storage.getDownloadedFileForSample (sample), juce::File());
}

//==============================================================================
namespace
{
    /** A cache file of the given size (sparse, so large sizes cost nothing) and age. */
    void makeCacheFile (const juce::File& file, juce::int64 size, juce::int64 modifiedMs)
    {
        // Creates missing parent folders too, so a caller may name a file in a folder that does
        // not exist yet.
        file.create();
        ASSERT_TRUE (juce::FileOutputStream (file).openedOk());
        // truncate also extends: the file reports the full size while no blocks are written for
        // it.
        ASSERT_EQ (truncate (file.getFullPathName().toRawUTF8(), size), 0);
        // Comes last, because changing the size would set the modification time to now.
        ASSERT_TRUE (file.setLastModificationTime (juce::Time (modifiedMs)));
    }

    // Milliseconds since 1970, a fixed moment, so the ages do not depend on when the test runs.
    constexpr juce::int64 baseTime = 1700000000000;
} // namespace

TEST (PreviewCache, PrunesTheOldestFilesDownToTheLimit)
{
    constexpr juce::int64 MiB = 1 << 20;

    TempFolder temp;
    const TavikSornStorage storage (temp.get(), testKey);
    const auto& cache = storage.getPreviewCacheFolder();

    // Created in shuffled order, so only the times decide.
    juce::Random random (7);
    // Every number is inserted at a random place among those before it, which yields a shuffled
    // list of 0 to 599 without repeats.
    juce::Array<int> order;

    for (int i = 0; i < 600; ++i)
        order.insert (random.nextInt (order.size() + 1), i);

    // The times are one second apart, so even a file system that stores whole seconds keeps their
    // order.
    for (const auto i : order)
        makeCacheFile (cache.getChildFile ("preview-" + juce::String (i) + "-x.mp3"), MiB, baseTime + i * 1000);

    // 600 files of 1 MiB against a limit of 512 MiB: the 88 oldest, numbers 0 to 87, have to go.
    storage.prunePreviewCache (512 * MiB);

    juce::int64 total = 0;

    for (int i = 0; i < 600; ++i)
    {
        const auto f = cache.getChildFile ("preview-" + juce::String (i) + "-x.mp3");
        EXPECT_EQ (f.existsAsFile(), i >= 88) << i;
        // A deleted file has size 0 in JUCE, so the sum covers just the files that are left.
        total += f.getSize();
    }

    EXPECT_EQ (total, 512 * MiB);
}

// The boundaries of the size rule: equal to the limit, one byte above it, a single file that is
// too large, and nothing to delete.
TEST (PreviewCache, EdgeCases)
{
    TempFolder temp;
    const TavikSornStorage storage (temp.get(), testKey);
    const auto& cache = storage.getPreviewCacheFolder();

    // Exactly at the limit: nothing goes.
    makeCacheFile (cache.getChildFile ("a.mp3"), 600, baseTime);
    // 600 and 400 bytes add up to exactly 1000, the limit passed below.
    makeCacheFile (cache.getChildFile ("b.mp3.part"), 400, baseTime + 1000);
    storage.prunePreviewCache (1000);
    EXPECT_EQ (cache.getNumberOfChildFiles (juce::File::findFiles), 2);

    // One byte over: the oldest goes; partial and hidden files count like previews; subfolders
    // and what is in them do not.
    makeCacheFile (cache.getChildFile (".hidden"), 1, baseTime + 2000);
    cache.getChildFile ("sub").createDirectory();
    // This is both the oldest and the largest file. Were it counted, the total would be 6001 and
    // it would be the first to go.
    makeCacheFile (cache.getChildFile ("sub").getChildFile ("deep.mp3"), 5000, baseTime - 5000);
    // The total is 1001. Removing a.mp3 brings it down to 401, so pruning stops and the two newer
    // files stay.
    storage.prunePreviewCache (1000);
    EXPECT_FALSE (cache.getChildFile ("a.mp3").exists());
    EXPECT_TRUE (cache.getChildFile ("b.mp3.part").exists());
    EXPECT_TRUE (cache.getChildFile (".hidden").exists());
    EXPECT_TRUE (cache.getChildFile ("sub").getChildFile ("deep.mp3").exists());

    // A single file over the limit goes right away.
    TempFolder other;
    const TavikSornStorage single (other.get(), testKey);
    makeCacheFile (single.getPreviewCacheFolder().getChildFile ("big.mp3"), 2000, baseTime);
    // The newest file gets no exemption: 2000 bytes exceed 1000 even though nothing else is there
    // to delete.
    single.prunePreviewCache (1000);
    EXPECT_EQ (single.getPreviewCacheFolder().getNumberOfChildFiles (juce::File::findFiles), 0);

    // An empty or missing folder: nothing happens.
    single.prunePreviewCache (0);
    single.getPreviewCacheFolder().deleteRecursively();
    single.prunePreviewCache (0);
    // Pruning must not bring the folder back; the read calls are the ones that do.
    EXPECT_FALSE (single.getPreviewCacheFolder().exists());
}

//==============================================================================
TEST (Storage, ConcurrentLibraryUpdatesFromObjectsAndProcessesLoseNothing)
{
    TempFolder temp;
    const TavikSornStorage first (temp.get(), testKey);
    const TavikSornStorage second (temp.get(), testKey);
    // Three writers add 50 ids each, in separate ranges: 1 to 50, 51 to 100, and 101 to 150 from
    // the other process. Since no id is written twice, a missing one can only be a lost update.
    constexpr int perWriter = 50;

    // A second process writes too (this test program, started in its writer mode).
    juce::ChildProcess otherProcess;
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    // The child gets the shared folder, its first id, 101, and the number of entries, 50. It
    // starts before the threads so that their writing can overlap.
    ASSERT_TRUE (otherProcess.start (juce::StringArray { self, "--library-writer", temp.get().getFullPathName(),
                                                         juce::String (2 * perWriter + 1), juce::String (perWriter) }));

    std::atomic<bool> writing { true };
    std::atomic<int> unparsable { 0 };

    // Every round reads the whole index, adds one entry and writes it back. If another writer got
    // in between the read and the write, its entry would be lost, so updateLibrary has to shut out
    // other objects and other processes for the entire step.
    auto writer = [] (const TavikSornStorage& storage, int firstId)
    {
        for (int id = firstId; id < firstId + perWriter; ++id)
            EXPECT_TRUE (storage.updateLibrary ([id] (LibraryIndex& index)
            {
                index[id] = { id, "/samples/" + juce::String (id) + ".mp3", "n", "u", "Attribution" };
            }).wasOk());
    };

    // Reads without taking part in any locking, as another program might. A file rewritten in
    // place could be caught empty or half written here.
    std::thread reader ([&]
    {
        while (writing.load())
        {
            juce::var value;

            // The object check also counts a text that parses but is not the index.
            if (juce::JSON::parse (first.getLibraryFile().loadFileAsString(), value).failed() || ! value.isObject())
                unparsable.fetch_add (1);
        }
    });

    // std::thread copies its arguments, so std::cref is needed to make the threads work on these
    // two separate objects.
    std::thread a (writer, std::cref (first), 1);
    std::thread b (writer, std::cref (second), perWriter + 1);
    a.join();
    b.join();

    // Blocks until the child has closed its output, which it does at the latest when it ends, and
    // keeps its text for the failure message. The reader goes on meanwhile.
    const auto output = otherProcess.readAllProcessOutput();
    EXPECT_EQ (otherProcess.getExitCode(), 0u) << output;

    // Cleared only after all three writers are done, so the file was under watch throughout; the
    // join then makes the count final.
    writing.store (false);
    reader.join();

    EXPECT_EQ (unparsable.load(), 0);

    const auto index = first.loadLibrary();
    EXPECT_EQ (index.size(), (size_t) (3 * perWriter));

    for (int id = 1; id <= 3 * perWriter; ++id)
        EXPECT_EQ (index.count (id), 1u) << id;
}

// A file's address as a drag hands it to a DAW (text/uri-list): every byte a strict reader could
// misread is escaped, and the address reads back as the path.
TEST (FileUri, AFilesAddressEscapesWhatAStrictReaderWouldMisreadAndReadsBackAsThePath)
{
    // Letters, digits, "-", ".", "_", "~" and "/" stay, and every other byte becomes "%" with two
    // capital hex digits. A character beyond ASCII is escaped byte by byte, so the two UTF-8 bytes
    // of "é" give %C3%A9. Without this, "#" would start a fragment, "?" a query, and a plain "%"
    // would look like the start of an escape.
    const struct { const char* path; const char* uri; } cases[] = {
        { "/home/u/.config/Tavik/Tavik Sorn/Samples/kick.mp3", "file:///home/u/.config/Tavik/Tavik%20Sorn/Samples/kick.mp3" },
        { "/s/caf\xc3\xa9 \xe9\x9f\xb3.mp3",                    "file:///s/caf%C3%A9%20%E9%9F%B3.mp3" },
        { "/s/50%#1?a=b&c;d,e+f'g(h).wav",                     "file:///s/50%25%231%3Fa%3Db%26c%3Bd%2Ce%2Bf%27g%28h%29.wav" },
        { "/s/a-b_c.d~e",                                      "file:///s/a-b_c.d~e" },
    };

    for (const auto& c : cases)
    {
        // fromUTF8 is needed because juce::String takes a plain char pointer to be ASCII.
        const auto path = juce::String::fromUTF8 (c.path);
        const auto uri = toFileUri (juce::File (path));
        EXPECT_EQ (uri, c.uri) << c.path;
        EXPECT_EQ (juce::URL::removeEscapeChars (uri.fromFirstOccurrenceOf ("file://", false, false)), path) << c.path;
        // The colon is in this list for the scheme.
        EXPECT_TRUE (uri.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~/:%")) << uri;
    }
}

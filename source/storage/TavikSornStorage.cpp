/*
 * Keeps the program's folders, the Freesound credentials and the library index on disk, and
 * converts saved times and library entries to their JSON form. Both JSON files are written through
 * writeTextAtomically(), which fills a temporary file and moves it over the target, so
 * loadLibrary() can read without taking a lock. Changes to the library go through updateLibrary(),
 * which holds a file lock while it reads the index, lets the caller change it and writes it back.
 * Credentials are cached behind a mutex and parsed again when the file's stamp differs. Methods
 * that touch these files first call ensureRuntimeFilesExist(), so a folder deleted while the
 * program runs is made again.
 */
#include "TavikSornStorage.h"

#include "FileNaming.h"
#include "JsonReader.h"
#include "JsonText.h"
#include "LibraryJson.h"
#include "model/BuildSettings.h"

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tavik::sorn
{

namespace
{
    constexpr mode_t ownerOnlyFolder = 0700;
    constexpr mode_t ownerOnlyFile = 0600;

    /** Creates a folder; when this call made it, gives it the mode. */
    void createFolder (const juce::File& folder, mode_t modeIfCreated = 0)
    {
        // A folder that already exists keeps the permissions it has, even when a mode was asked
        // for.
        if (folder.isDirectory())
            return;

        if (folder.createDirectory().wasOk() && modeIfCreated != 0)
            chmod (folder.getFullPathName().toRawUTF8(), modeIfCreated);
    }

    /** Writes the text through a hidden temporary file next to the target, then moves it into
        place. The temporary file gets the target's permissions (or newFileMode, for a new
        target or when forced) before anything is written into it. */
    juce::Result writeTextAtomically (const juce::File& target, const juce::String& text, mode_t newFileMode, bool forceMode = false)
    {
        // One failure result serves every step below. On an early return the TemporaryFile's
        // destructor removes what was written so far, and the target is left as it was.
        const auto failure = juce::Result::fail ("Could not write " + target.getFileName());

        // Never replace a folder that happens to have the file's name.
        if (target.isDirectory())
            return failure;

        target.getParentDirectory().createDirectory();

        struct stat existing {};
        const auto targetExists = stat (target.getFullPathName().toRawUTF8(), &existing) == 0 && S_ISREG (existing.st_mode);
        // Only the permission bits are taken over, without the file type that st_mode also holds.
        // For example, a target the user set to 0640 stays 0640 unless the mode is forced. A
        // newFileMode of 0 asks for the system's usual permissions.
        const auto mode = targetExists && ! forceMode ? (existing.st_mode & 07777) : newFileMode;

        juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
        const auto tempPath = temp.getFile().getFullPathName();

        // Create the file empty with its final permissions, so a secret is never readable by others.
        const auto fd = ::open (tempPath.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode == 0 ? 0644 : mode);

        if (fd < 0)
            return failure;

        // The mode given to open() is reduced by the process's umask, and fchmod() sets it
        // exactly. For mode 0 this is left out, so that 0644 less the umask stands.
        if (mode != 0)
            fchmod (fd, mode);

        ::close (fd);

        {
            // This block ends before the size check and the move, so the stream is closed and its
            // buffer written out by then.
            juce::FileOutputStream out (temp.getFile());

            if (! out.openedOk())
                return failure;

            // JUCE opens an existing file for appending, so the stream is put back to the start
            // and cut there before the text goes in.
            out.setPosition (0);
            out.truncate();

            // The arguments ask for UTF-8 without a byte-order mark and with line endings left
            // alone, which makes the byte count compared below the exact one.
            if (! out.writeText (text, false, false, nullptr))
                return failure;

            out.flush();

            if (out.getStatus().failed())
                return failure;
        }

        // A full disk can cut the buffered write short without any error from the stream: only
        // a file that holds every byte may replace the target.
        if (temp.getFile().getSize() != static_cast<juce::int64> (text.getNumBytesAsUTF8()))
            return failure;

        return temp.overwriteTargetFileWithTemporary() ? juce::Result::ok() : failure;
    }

    juce::var credentialsToJson (const FreesoundCredentials& credentials)
    {
        auto object = std::make_unique<juce::DynamicObject>();
        object->setProperty ("client_id", credentials.clientId);
        object->setProperty ("api_key", credentials.apiKey);
        // The var takes a reference to the object and deletes it with the last one, so the
        // unique_ptr has to give it up here.
        return object.release();
    }

    /** Holds an exclusive lock on a file for its lifetime. flock() locks belong to the open file,
        so this serialises threads of one process as well as separate processes. */
    class ScopedFileLock final
    {
    public:
        explicit ScopedFileLock (const juce::File& lockFile)
        {
            lockFile.getParentDirectory().createDirectory();
            // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor, which
            // would hold the lock on after this object is gone. The lock file itself is never
            // deleted here: a newly created one would be a different file, and two holders could
            // then each lock their own.
            fd = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);

            // The call waits until the lock is free. A signal can interrupt that wait, in which
            // case it starts again.
            if (fd >= 0)
                while (flock (fd, LOCK_EX) != 0 && errno == EINTR) {}
        }

        ~ScopedFileLock()
        {
            if (fd >= 0)
            {
                flock (fd, LOCK_UN);
                ::close (fd);
            }
        }

        bool isLocked() const noexcept   { return fd >= 0; }

    private:
        int fd = -1;

        JUCE_DECLARE_NON_COPYABLE (ScopedFileLock)
    };
} // namespace

//==============================================================================
juce::var libraryToJson (const LibraryIndex& index)
{
    // The list is flat: each sound is followed by its renders. A render carries "renderedFrom"
    // with the sound's id and has no "id" of its own.
    juce::Array<juce::var> items;

    for (const auto& [id, item] : index)
    {
        auto entry = std::make_unique<juce::DynamicObject>();
        entry->setProperty ("id", item.id);
        entry->setProperty ("path", item.path);
        entry->setProperty ("name", item.name);
        entry->setProperty ("username", item.username);
        entry->setProperty ("license", item.license);
        entry->setProperty ("url", item.pageUrl);
        entry->setProperty ("license_url", item.licenseUrl);
        entry->setProperty ("format", item.format);

        // The size is written only for an original, so an entry without "original" has no "size"
        // either.
        if (item.original)
        {
            entry->setProperty ("size", item.size);
            entry->setProperty ("original", true);
        }

        // A time of 0 or less means that none is known, and the key is then left out instead of
        // holding an empty string.
        if (item.savedAtMs > 0)
            entry->setProperty ("saved_at", formatSavedTime (item.savedAtMs));

        entry->setProperty ("favourite", item.favourite);
        entry->setProperty ("duration", item.duration);

        // A negative tempo is left out. 0 is written, because applyServiceDetails() stores it when
        // a complete answer names no tempo.
        if (item.bpm >= 0)
            entry->setProperty ("bpm", item.bpm);

        entry->setProperty ("loopable", item.loopable);
        entry->setProperty ("single_event", item.singleEvent);
        entry->setProperty ("tonality", item.tonality);
        entry->setProperty ("category", item.category);
        entry->setProperty ("tags", item.tags);
        entry->setProperty ("description", item.description);
        items.add (entry.release());

        for (const auto& render : item.renders)
        {
            auto rendered = std::make_unique<juce::DynamicObject>();
            rendered->setProperty ("renderedFrom", item.id);
            rendered->setProperty ("path", render.path);
            rendered->setProperty ("name", render.name);
            rendered->setProperty ("username", render.username);
            rendered->setProperty ("license", render.license);
            rendered->setProperty ("url", render.pageUrl);
            rendered->setProperty ("license_url", render.licenseUrl);
            rendered->setProperty ("format", render.format);

            if (render.savedAtMs > 0)
                rendered->setProperty ("saved_at", formatSavedTime (render.savedAtMs));

            rendered->setProperty ("duration", render.duration);
            rendered->setProperty ("renderTempo", render.renderTempo);
            rendered->setProperty ("renderKey", render.renderKey);
            rendered->setProperty ("renderShift", render.renderShift);
            items.add (rendered.release());
        }
    }

    auto root = std::make_unique<juce::DynamicObject>();
    root->setProperty ("items", items);
    return root.release();
}

// Writes UTC in whole seconds and drops the milliseconds: 1999 gives "1970-01-01T00:00:01Z". Times
// of 0 or less give an empty string, as do those that cannot be converted.
juce::String formatSavedTime (juce::int64 msSinceEpoch)
{
    if (msSinceEpoch <= 0)
        return {};

    const auto seconds = static_cast<std::time_t> (msSinceEpoch / 1000);
    std::tm utc {};
    char text[32] {};

    if (gmtime_r (&seconds, &utc) == nullptr || std::strftime (text, sizeof (text), "%Y-%m-%dT%H:%M:%SZ", &utc) == 0)
        return {};

    return text;
}

juce::int64 parseSavedTime (const juce::String& text)
{
    // The form formatSavedTime() writes, "2026-03-01T12:30:05Z", is read directly from its
    // bytes: a library holds thousands of them and is read at every start.
    const auto* raw = text.toRawUTF8();

    // The length is compared first, which keeps every fixed position used here and in number()
    // inside the text.
    if (text.getNumBytesAsUTF8() == 20 && raw[4] == '-' && raw[7] == '-' && raw[10] == 'T' && raw[13] == ':'
        && raw[16] == ':' && raw[19] == 'Z')
    {
        // Returns -1 when a character is no digit. The range checks below then turn the whole text
        // down, since none of them lets a negative value through.
        const auto number = [raw] (int start, int length)
        {
            int value = 0;

            for (int i = start; i < start + length; ++i)
            {
                if (raw[i] < '0' || raw[i] > '9')
                    return -1;

                value = value * 10 + (int) (raw[i] - '0');
            }

            return value;
        };

        const auto year = number (0, 4), month = number (5, 2), day = number (8, 2);
        const auto hours = number (11, 2), minutes = number (14, 2), seconds = number (17, 2);

        // A text that has the right form but fails one of these ranges is not refused yet: it goes
        // on to the general reader at the end.
        if (year >= 1970 && month >= 1 && month <= 12 && day >= 1 && day <= 31 && hours >= 0 && hours <= 23
            && minutes >= 0 && minutes <= 59 && seconds >= 0 && seconds <= 59)
        {
            // Days since 1970-01-01 of a date in the proleptic Gregorian calendar (the civil
            // calendar's usual formula, with the year starting in March).
            const auto y = (juce::int64) year - (month <= 2 ? 1 : 0);
            // For 2026-03-01 the era is 5, the year of the era 26 and the day of the year 0, as
            // March comes first. That makes 26 * 365 + 6 - 0 + 0 = 9496 days in the era, and 5 *
            // 146097 + 9496 - 719468 = 20513 days since 1970.
            const auto era = y / 400;
            const auto yearOfEra = y - era * 400;
            const auto dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
            const auto dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
            const auto days = era * 146097 + dayOfEra - 719468;
            // With those 20513 days, 12:30:05 adds up to 29539470 minutes, and so to 1772368205000
            // milliseconds.
            return ((days * 24 + hours) * 60 + minutes) * 60000 + (juce::int64) seconds * 1000;
        }
    }

    // fromISO8601 reads what it can of anything; only a full date and time counts.
    if (text.length() < 20 || text[4] != '-' || text[10] != 'T')
        return 0;

    // A date before 1970 becomes 0, the value that stands for no known time in the rest of the
    // code.
    return juce::jmax (juce::int64 (0), juce::Time::fromISO8601 (text).toMilliseconds());
}

// Merges what the service told of a sound into its entry. Empty texts, empty tags and a duration
// of 0 leave the stored values alone in either case; complete only decides whether a missing tempo
// or an unset flag counts as an answer.
void applyServiceDetails (LibraryItem& item, const FreesoundSample& sample, bool complete)
{
    const auto keepOr = [] (juce::String& field, const juce::String& given)
    {
        if (given.isNotEmpty())
            field = given;
    };

    keepOr (item.name, sample.name);
    keepOr (item.username, sample.username);
    keepOr (item.license, normalizeLicense (sample.license));
    keepOr (item.pageUrl, sample.pageUrl);
    keepOr (item.licenseUrl, sample.licenseUrl);
    keepOr (item.tonality, sample.tonality);
    keepOr (item.category, sample.category);
    keepOr (item.description, sample.description);

    if (! sample.tags.isEmpty())
        item.tags = sample.tags;

    if (sample.duration > 0.0)
        item.duration = sample.duration;

    // A complete answer without a tempo sets 0, while a partial one keeps the tempo that is
    // stored.
    if (complete || sample.bpm > 0)
        item.bpm = juce::jmax (0, sample.bpm);

    // A partial answer can switch the flags on but not off: with loopable stored as true and false
    // in the sample, it stays true unless complete is set.
    item.loopable = sample.loopable || (! complete && item.loopable);
    item.singleEvent = sample.singleEvent || (! complete && item.singleEvent);
}

void recordSavedSample (LibraryIndex& index, const FreesoundSample& sample, const juce::File& savedFile, juce::Time savedAt)
{
    // operator[] adds an empty entry for an id that is not there yet. The check below recognises
    // it by its differing id and gives it the right one.
    auto& item = index[sample.id];

    if (item.id != sample.id)
        item = LibraryItem { sample.id, {}, {}, {}, {} };

    item.path = savedFile.getFullPathName();
    // The format is the extension without its dot and in lower case, so "kick.WAV" gives "wav".
    item.format = savedFile.getFileExtension().trimCharactersAtStart (".").toLowerCase();

    // Saving the same sound again changes its path and format but keeps the time of the first
    // save.
    if (item.savedAtMs <= 0)
        item.savedAtMs = savedAt.toMilliseconds();

    // Passed as not complete, so that saving a sound cannot wipe out its tempo or flags when the
    // sample at hand lacks them.
    applyServiceDetails (item, sample, false);
}

// Attaches a rendered file to the sound it was made from. It returns false and leaves the index
// alone when that sound is not in it, so the sound has to be recorded first.
bool recordRenderedFile (LibraryIndex& index, const LibraryItem& render, juce::Time savedAt)
{
    const auto sound = index.find (render.renderedFrom);

    if (render.renderedFrom <= 0 || sound == index.end())
        return false;

    // The file, its length and how it was rendered are the render's; the credit and what the
    // service told of the sound are the sound's.
    auto entry = render;
    const auto& source = sound->second;
    entry.id = source.id;
    entry.tags = source.tags;
    // A render holds no renders of its own, so a list that came along with the copied item is
    // dropped.
    entry.renders.clear();
    entry.savedAtMs = savedAt.toMilliseconds();

    // The loop goes over pointers to members, so each of these texts is copied from the sound by
    // the same line, empty ones included.
    for (const auto text : { &LibraryItem::name, &LibraryItem::username, &LibraryItem::license, &LibraryItem::pageUrl,
                        &LibraryItem::licenseUrl, &LibraryItem::tonality, &LibraryItem::category, &LibraryItem::description })
        entry.*text = source.*text;

    auto& renders = sound->second.renders;
    const auto same = std::find_if (renders.begin(), renders.end(), [&] (const LibraryItem& r) { return r.path == entry.path; });

    // The path identifies a render: rendering to the same file again replaces its entry, where
    // appending would list one file twice.
    if (same != renders.end())
        *same = std::move (entry);
    else
        renders.push_back (std::move (entry));

    return true;
}

//==============================================================================
TavikSornStorage::TavikSornStorage()
    : TavikSornStorage (getDefaultRootFolder())
{
}

TavikSornStorage::TavikSornStorage (const juce::File& root, const juce::String& defaultKey)
    : rootFolder (root),
      samplesFolder (root.getChildFile ("Samples")),
      previewCacheFolder (root.getChildFile ("PreviewCache")),
      authFolder (root.getChildFile ("Auth")),
      indexFolder (root.getChildFile ("Index")),
      defaultApiKey (defaultKey)
{
    if (! rootFolder.isDirectory())
        rootFolder.createDirectory();

    ensureRuntimeFilesExist();
}

juce::File TavikSornStorage::getDefaultRootFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile (BuildSettings::getVendorFolderName())
        .getChildFile ("Tavik Sorn");
}

// Creates only what is missing and does not rewrite existing files. It runs before each load or
// store, so its usual cost is a handful of checks on the disk.
void TavikSornStorage::ensureRuntimeFilesExist() const
{
    createFolder (rootFolder);
    createFolder (samplesFolder);
    createFolder (previewCacheFolder);
    createFolder (authFolder, ownerOnlyFolder);
    createFolder (indexFolder);

    // The first credentials file holds an empty client id and the default key, and from the start
    // only its owner can read it.
    if (const auto credentialsFile = getCredentialsFile(); ! credentialsFile.existsAsFile())
        writeTextAtomically (credentialsFile,
                             toSingleLineJson (credentialsToJson ({ {}, defaultApiKey })),
                             ownerOnlyFile);

    if (const auto libraryFile = getLibraryFile(); ! libraryFile.existsAsFile())
        writeJsonFile (libraryFile, libraryToJson ({}));
}

// Passes mode 0, so an existing file keeps its permissions and a new one gets the usual ones. Text
// that holds a secret belongs in writeOwnerOnlyFile() instead.
juce::Result TavikSornStorage::writeJsonFile (const juce::File& target, const juce::var& value)
{
    return writeTextAtomically (target, toSingleLineJson (value), 0);
}

juce::Result TavikSornStorage::writeOwnerOnlyFile (const juce::File& target, const juce::String& text)
{
    return writeTextAtomically (target, text, ownerOnlyFile, true);
}

// Text that cannot be parsed, or whose root is not an object, gives empty credentials and no
// error.
FreesoundCredentials TavikSornStorage::parseCredentialsJson (const juce::String& text)
{
    FreesoundCredentials credentials;

    if (const auto root = parseBoundedJson (text, jsonLimits::credentials); root.has_value() && root->is_object())
    {
        credentials.clientId = getJsonField (*root, "client_id").toString().trim();
        credentials.apiKey = getJsonField (*root, "api_key").toString().trim();
    }

    return credentials;
}

FreesoundCredentials TavikSornStorage::loadCredentials() const
{
    ensureRuntimeFilesExist();

    // Parsed at the first call and again only when the file changed on disk (a hand edit, or
    // another instance storing a key): every request asks for the key.
    const auto file = getCredentialsFile();
    const auto stamp = FileStamp::of (file);
    FreesoundCredentials credentials;

    {
        // The lock covers the comparison, the parse and the copy, so another thread cannot replace
        // the cached strings while they are being copied.
        const std::lock_guard<std::mutex> lock (credentialsCache->mutex);

        if (! credentialsCache->parsed || stamp != credentialsCache->stamp)
        {
            // The stamp is taken before the read: a write that lands during it shows at the next call.
            credentialsCache->credentials = file.existsAsFile() ? parseCredentialsJson (file.loadFileAsString()) : FreesoundCredentials();
            credentialsCache->stamp = stamp;
            credentialsCache->parsed = true;
        }

        credentials = credentialsCache->credentials;
    }

    // The default key is put into the returned copy alone. The cache keeps what the file really
    // holds.
    if (credentials.apiKey.isEmpty())
        credentials.apiKey = defaultApiKey;

    return credentials;
}

// trimmedKey is set even when the check fails. Spaces around a pasted key are accepted, while
// those inside it are not.
juce::Result TavikSornStorage::validateApiKey (const juce::String& typed, juce::String& trimmedKey)
{
    trimmedKey = typed.trim();

    if (trimmedKey.isEmpty())
        return juce::Result::fail ("Paste your Freesound API key first.");

    if (! trimmedKey.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"))
        return juce::Result::fail ("A Freesound API key has only letters and digits.");

    return juce::Result::ok();
}

juce::Result TavikSornStorage::storeApiKey (const juce::String& key) const
{
    ensureRuntimeFilesExist();

    const auto file = getCredentialsFile();
    // Read from the file again so that the client id stored there is written back along with the
    // new key.
    const auto current = file.existsAsFile() ? parseCredentialsJson (file.loadFileAsString()) : FreesoundCredentials();
    // Owner-only even when the user had opened the file up to others: it is about to hold a key.
    return writeTextAtomically (file, toSingleLineJson (credentialsToJson ({ current.clientId, key })), ownerOnlyFile, true);
}

juce::Result TavikSornStorage::validateClientId (const juce::String& typed, juce::String& trimmedId)
{
    trimmedId = typed.trim();

    // An empty id passes, unlike an empty key, because containsOnly() is true for an empty string.
    // 128 characters are still accepted and 129 are not.
    if (trimmedId.length() > 128 || ! trimmedId.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"))
        return juce::Result::fail ("A Freesound client id has only letters and digits: copy it from the key's page.");

    return juce::Result::ok();
}

juce::Result TavikSornStorage::storeClientId (const juce::String& clientId) const
{
    ensureRuntimeFilesExist();

    const auto file = getCredentialsFile();
    // loadCredentials() would not do here: it fills in the default key when the file has none, and
    // that key would then be written into the file as if the user had entered it.
    const auto current = file.existsAsFile() ? parseCredentialsJson (file.loadFileAsString()) : FreesoundCredentials();
    return writeTextAtomically (file, toSingleLineJson (credentialsToJson ({ clientId, current.apiKey })), ownerOnlyFile, true);
}

// An empty optional means that the file's bytes were read but are not valid JSON, and a file of
// zero bytes is such a case. A missing file gives an empty index instead, so updateLibrary() does
// not try to set it aside.
std::optional<LibraryIndex> TavikSornStorage::readLibrary() const
{
    ensureRuntimeFilesExist();

    juce::MemoryBlock bytes;

    if (const auto file = getLibraryFile(); ! file.existsAsFile() || ! file.loadFileAsData (bytes))
        return LibraryIndex();

    return parseLibraryJson (static_cast<const char*> (bytes.getData()), bytes.getSize());
}

LibraryIndex TavikSornStorage::loadLibrary() const
{
    // For a reader an unreadable library looks empty and the file stays where it is. Only
    // updateLibrary() moves it away.
    return readLibrary().value_or (LibraryIndex());
}

// The callback runs while the lock is held, so it must not call updateLibrary() itself: the second
// call would open the lock file anew and wait forever for the first. Returning ok means that the
// changed index has reached its place.
juce::Result TavikSornStorage::updateLibrary (const std::function<void (LibraryIndex&)>& change, juce::String* notice) const
{
    ensureRuntimeFilesExist();

    const auto failure = juce::Result::fail ("Could not write " + getLibraryFile().getFileName());
    // The lock sits on a file of its own because each write replaces the library file. A lock on
    // that one would stay with the replaced file, and the next caller would lock the new one
    // without waiting.
    const ScopedFileLock lock (indexFolder.getChildFile (".library.lock"));

    if (! lock.isLocked())
        return failure;

    // Read only once the lock is held. Two callers that read before it could start from the same
    // index, and the later write would undo the earlier change.
    auto index = readLibrary();

    if (! index.has_value())
    {
        // Whatever the file holds stays on the disk under a name that says what happened.
        const auto stamp = juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
        auto keptAs = indexFolder.getChildFile (getLibraryFile().getFileName() + ".unreadable-" + stamp);

        // moveFileTo() deletes a file that already has the new name, so a free one is looked for.
        // A second unreadable file within the same second gets "-2" at the end, the next one "-3".
        for (int n = 2; keptAs.exists(); ++n)
            keptAs = indexFolder.getChildFile (getLibraryFile().getFileName() + ".unreadable-" + stamp + "-" + juce::String (n));

        // If the file cannot be set aside, the update stops before the callback runs, because
        // writing now would overwrite the only copy.
        if (! getLibraryFile().moveFileTo (keptAs))
            return failure;

        // The notice is written in this case alone and keeps its old value otherwise. It is set
        // before the new index is written, so it can be filled even when the result is a failure.
        if (notice != nullptr)
            *notice = getLibraryFile().getFileName() + " could not be read: it was kept as " + keptAs.getFileName()
                    + " and a new library index was started.";

        index = LibraryIndex();
    }

    change (*index);
    return writeJsonFile (getLibraryFile(), libraryToJson (*index));
}

juce::File TavikSornStorage::getDownloadedFileForSample (const FreesoundSample& sample) const
{
    // Reads the whole library on every call. With many samples to look up, load the index once and
    // call findSavedFile() for each.
    return findSavedFile (loadLibrary(), samplesFolder, sample);
}

// The path in the index goes first, as it also finds files saved outside the samples folder. The
// file name derived from the sample is the fallback for a sound that is not in the index or whose
// file has moved. When neither exists, the result is an empty File.
juce::File TavikSornStorage::findSavedFile (const LibraryIndex& index, const juce::File& samples, const FreesoundSample& sample)
{
    if (const auto entry = index.find (sample.id); entry != index.end())
    {
        const auto& path = entry->second.path;

        // Checked first because juce::File expects an absolute path, and an entry's path may be
        // empty.
        if (juce::File::isAbsolutePath (path))
            if (const juce::File file (path); file.existsAsFile())
                return file;
    }

    if (const auto file = samples.getChildFile (makeStableDownloadFilename (sample)); file.existsAsFile())
        return file;

    return {};
}

void TavikSornStorage::prunePreviewCache (juce::int64 limitBytes, const std::function<bool (const juce::File&)>& isInUse) const
{
    struct CachedFile
    {
        juce::File file;
        juce::int64 modified;
        juce::int64 size;
    };

    std::vector<CachedFile> files;
    juce::int64 total = 0;

    // Looks at the files directly in the folder; the false keeps it out of subfolders.
    for (const auto& entry : juce::RangedDirectoryIterator (previewCacheFolder, false, "*", juce::File::findFiles))
    {
        files.push_back ({ entry.getFile(), entry.getModificationTime().toMilliseconds(), entry.getFileSize() });
        total += entry.getFileSize();
    }

    if (total <= limitBytes)
        return;

    // Oldest modification first, so the files written last are the ones that survive.
    std::sort (files.begin(), files.end(), [] (const CachedFile& a, const CachedFile& b) { return a.modified < b.modified; });

    for (const auto& cached : files)
    {
        // A file in use is kept but still counts towards the total, so the cache can remain above
        // the limit when much of it is in use. An empty isInUse means that no file is held back.
        if (isInUse && isInUse (cached.file))
            continue;

        cached.file.deleteFile();
        total -= cached.size;

        // Stops as soon as the rest fits. With a limit of 100 and files of 50, 40 and 30 from
        // oldest to newest, the total of 120 falls to 70 after the first, and the other two stay.
        if (total <= limitBytes)
            break;
    }
}

} // namespace tavik::sorn

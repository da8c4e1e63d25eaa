#pragma once

#include "FileStamp.h"
#include "model/BuildSettings.h"
#include "model/SampleModel.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tavik::sorn
{

/** What credentials.json holds. */
struct FreesoundCredentials
{
    juce::String clientId;
    juce::String apiKey;
};

/** One entry of library.json: a sample saved into the library. The fields after license came
    later: an index written before them reads with their defaults, and the keys they are stored
    under are only ever added to, never renamed or dropped. */
struct LibraryItem
{
    int id = 0;
    juce::String path;
    juce::String name;
    juce::String username;
    juce::String license;

    juce::String pageUrl {};        // "url": the sound's page at the service
    juce::String licenseUrl {};     // "license_url": the licence deed's address
    juce::String format {};         // "format": the saved file's format, e.g. "mp3"
    juce::int64 size = 0;           // "size": an original's size in bytes (written for originals only)
    bool original = false;          // "original": true when the file is the uploaded original, not the preview
    juce::int64 savedAtMs = 0;      // "saved_at" (ISO 8601, UTC); 0 when unknown
    bool favourite = false;         // "favourite"
    double duration = 0.0;          // "duration" in seconds; 0 when unknown
    int bpm = -1;                   // "bpm": -1 unknown (no key), 0 when the service gives none
    bool loopable = false;          // "loopable"
    bool singleEvent = false;       // "single_event"
    juce::String tonality {};       // "tonality", e.g. "F# major"
    juce::String category {};       // "category", e.g. "Instrument samples"
    juce::StringArray tags {};      // "tags"
    juce::String description {};    // "description"

    // A file rendered from a sound (stretched to a project's tempo, shifted in pitch) has an
    // entry of its own, after its sound's and without an "id", so that a reader that does not
    // know these keys leaves it out instead of taking it for the sound. Its credit keys (name,
    // username, licence, addresses) are its sound's.
    int renderedFrom = 0;           // "renderedFrom": the sound's id; 0 for a sound's own file
    double renderTempo = 0.0;       // "renderTempo": the tempo rendered to; 0 when it kept its own
    int renderKey = -1;             // "renderKey": the key rendered to (MusicalKey's numbers), -1 unknown
    int renderShift = 0;            // "renderShift": the shift in semitones

    /** The files rendered from this sound (entries with renderedFrom), in the index's order. */
    std::vector<LibraryItem> renders {};

    /** True when the entry has what only the service can tell (written by an older version, or
        saved from a search that did not ask for the tempo): a lookup can fill it in. */
    bool lacksServiceDetails() const   { return pageUrl.isEmpty() || bpm < 0; }
};

using LibraryIndex = std::map<int, LibraryItem>;

/** Records a sample saved into the file: a new entry saved now, or an existing one brought up
    to date. An existing entry keeps its favourite flag and saved time, and every detail the
    sample does not give. Any thread may call this. */
void recordSavedSample (LibraryIndex& index, const FreesoundSample& sample, const juce::File& savedFile,
                        juce::Time savedAt = juce::Time::getCurrentTime());

/** Records a file rendered from a sound in the index: in its sound's renders, replacing one with
    the same path, with the sound's credit (name, username, licence, addresses) and the render's
    tempo, key and shift as given. False, with nothing changed, when the sound has no entry. Any
    thread may call this. */
bool recordRenderedFile (LibraryIndex& index, const LibraryItem& render, juce::Time savedAt = juce::Time::getCurrentTime());

/** Brings an entry's details up to date from the service's record of the sound: what the
    sample gives replaces what the entry has; the path, favourite flag and saved time stay.
    complete: the sample is an answer that asked for every field the entry records, so its tempo
    (0: none) and its loop and one-shot flags count even when they say nothing. */
void applyServiceDetails (LibraryItem& item, const FreesoundSample& sample, bool complete);

/** "2026-03-01T12:30:05Z", or empty for 0; and back (0 when the text is not such a time). */
juce::String formatSavedTime (juce::int64 msSinceEpoch);
juce::int64 parseSavedTime (const juce::String& text);

/** The JSON value library.json holds for an index: {"items": [...]} in ascending id order,
    each sound's rendered files right after it. */
juce::var libraryToJson (const LibraryIndex& index);

/**
    The per-user runtime folder: saved samples, cached previews, credentials.json and
    library.json. It holds only its folder paths and goes to the disk on every call, so any
    thread may use it at any time; every process and every object that shares a root folder
    serialises its library.json updates through updateLibrary().
*/
class TavikSornStorage final
{
public:
    /** Uses the user application-data folder, the vendor folder, then "Tavik Sorn". */
    TavikSornStorage();

    /** Uses the given root folder (tests give a temporary one) and, when credentials.json gives
        no key, the given default key. */
    explicit TavikSornStorage (const juce::File& rootFolder,
                               const juce::String& defaultApiKey = BuildSettings::getDefaultApiKey());

    /** The root folder used when none is given. */
    static juce::File getDefaultRootFolder();

    /** Creates the missing folders and default files; never rewrites an existing file. */
    void ensureRuntimeFilesExist() const;

    /** Writes the value as single-line JSON, replacing the target atomically. Fails with
        "Could not write <file name>", leaving the old file intact. A replaced file keeps its
        permissions. */
    static juce::Result writeJsonFile (const juce::File& target, const juce::var& value);

    /** Writes the text into the target, replacing it atomically, readable and writable by its
        owner only (0600) whatever the old file's mode was. Fails with "Could not write <file
        name>", leaving the old file intact. For secrets: the text is never logged. */
    static juce::Result writeOwnerOnlyFile (const juce::File& target, const juce::String& text);

    /** The credentials in credentials.json, with the default key when the file gives none. */
    FreesoundCredentials loadCredentials() const;

    /** Reads the text of a credentials.json: "client_id" and "api_key" as trimmed text, both
        empty when the text is not a JSON object. No default key is filled in. Any thread may
        call this. */
    static FreesoundCredentials parseCredentialsJson (const juce::String& text);

    /** Checks a key as the user typed it: spaces around it are dropped; an empty key, or one
        with anything but ASCII letters and digits, fails with a sentence for the user. */
    static juce::Result validateApiKey (const juce::String& typed, juce::String& trimmedKey);

    /** Puts the key into credentials.json (empty: removes it), keeping its client_id: written
        atomically in the file's own format and readable by its owner only. The key is never
        logged. */
    juce::Result storeApiKey (const juce::String& key) const;

    /** Checks a client id as the user typed it, like a key: spaces around it are dropped; one
        with anything but ASCII letters and digits fails with a sentence for the user. An empty
        id passes (it is not needed for previews). */
    static juce::Result validateClientId (const juce::String& typed, juce::String& trimmedId);

    /** Puts the client id (which signing in needs) into credentials.json, keeping its key:
        written as storeApiKey() writes. */
    juce::Result storeClientId (const juce::String& clientId) const;

    /** True when the file gives no key and the build has no default: a search cannot run. */
    bool needsApiKey() const   { return loadCredentials().apiKey.isEmpty(); }

    /** The index in library.json: empty when the file is missing, nothing when it holds text
        that cannot be read as an index. */
    std::optional<LibraryIndex> readLibrary() const;

    /** The index in library.json, empty when it is missing or cannot be read. */
    LibraryIndex loadLibrary() const;

    /** Reads library.json, applies the change and writes it back, holding a lock that every
        storage object and every process with this root folder respects. An index that cannot
        be read is never overwritten: it is kept as "library.json.unreadable-<date>-<time>" and
        the change applies to a new, empty index; the notice then says so, for the user. */
    juce::Result updateLibrary (const std::function<void (LibraryIndex&)>& change, juce::String* notice = nullptr) const;

    /** The saved file of a sample: its index entry's file if that exists, else its file under
        the stable name in Samples, else the empty File. */
    juce::File getDownloadedFileForSample (const FreesoundSample& sample) const;

    /** The saved file of a sample in the given index and Samples folder, by the rule above. */
    static juce::File findSavedFile (const LibraryIndex& index, const juce::File& samplesFolder, const FreesoundSample& sample);

    /** Deletes the oldest files of the preview cache until it holds at most limitBytes. Files
        for which isInUse answers true (a preview playing or downloading) are kept, though they
        count towards the total. */
    void prunePreviewCache (juce::int64 limitBytes, const std::function<bool (const juce::File&)>& isInUse = {}) const;

    const juce::File& getRootFolder() const noexcept          { return rootFolder; }
    const juce::File& getSamplesFolder() const noexcept       { return samplesFolder; }
    const juce::File& getPreviewCacheFolder() const noexcept  { return previewCacheFolder; }
    const juce::File& getAuthFolder() const noexcept          { return authFolder; }
    const juce::File& getIndexFolder() const noexcept         { return indexFolder; }

    juce::File getCredentialsFile() const   { return authFolder.getChildFile ("credentials.json"); }
    juce::File getLibraryFile() const       { return indexFolder.getChildFile ("library.json"); }

private:
    juce::File rootFolder, samplesFolder, previewCacheFolder, authFolder, indexFolder;
    juce::String defaultApiKey;

    /** credentials.json as last parsed, with the stamp it had then; shared by the copies of
        this storage, read and written under its mutex. */
    struct CredentialsCache
    {
        std::mutex mutex;
        FileStamp stamp;
        bool parsed = false;
        FreesoundCredentials credentials;
    };

    std::shared_ptr<CredentialsCache> credentialsCache = std::make_shared<CredentialsCache>();

    JUCE_LEAK_DETECTOR (TavikSornStorage)
};

} // namespace tavik::sorn

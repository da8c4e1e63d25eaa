#pragma once

#include "model/BuildSettings.h"
#include "model/SampleModel.h"

#include <functional>
#include <map>
#include <optional>

namespace tavik::sorn
{

/** What credentials.json holds. */
struct FreesoundCredentials
{
    juce::String clientId;
    juce::String apiKey;
};

/** One entry of library.json: a sample saved into the library. */
struct LibraryItem
{
    int id = 0;
    juce::String path;
    juce::String name;
    juce::String username;
    juce::String license;
    juce::String format {};     // for an original: the service's file type (wav, flac, ...)
    juce::int64 size = 0;       // for an original: its size in bytes
    bool original = false;      // true when the file is the uploaded original, not the preview
};

using LibraryIndex = std::map<int, LibraryItem>;

/** The JSON value library.json holds for an index: {"items": [...]} in ascending id order. */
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

    JUCE_LEAK_DETECTOR (TavikSornStorage)
};

} // namespace tavik::sorn

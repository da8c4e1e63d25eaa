#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace tavik::sorn
{

/** One sound of the Freesound service, as listed by a search. A plain value, copied freely
    between threads. */
struct FreesoundSample
{
    int id = 0;
    juce::String name;
    juce::String username;
    juce::String license;          // already passed through normalizeLicense
    juce::String licenseUrl;       // the licence deed's address as the service gave it, or empty
    double duration = 0.0;         // seconds
    juce::String type;
    juce::int64 filesize = 0;      // bytes of the original file when the service gave them, else 0
    juce::String originalFilename;
    juce::String previewUrl;
    juce::String downloadUrl;
    int numDownloads = 0;
    juce::String pageUrl;
    juce::String waveformUrl;      // the service's small waveform image (PNG), or empty
    int bpm = 0;                   // beats per minute when the service gave one, else 0

    // What the library records of a sound besides the above, when the service gave it.
    juce::StringArray tags;
    juce::String description;
    juce::String category;         // the Broad Sound Taxonomy's top level, e.g. "Instrument samples"
    juce::String tonality;         // "C minor", "F# major"
    bool loopable = false;
    bool singleEvent = false;

    // A sound listed from the library: the saved file its audition reads instead of the
    // preview's address. Only the library fills it in, never an answer of the service.
    juce::String savedFilePath;
};

/** Sort orders of a search; the sort box uses value + 1 as its item id. */
enum class SearchSort : int
{
    relevant = 0,
    popular  = 1,
    shortest = 2,
    longest  = 3,
    newest   = 4
};

/** One page of search results, handed from a worker thread to the message thread. */
struct SearchPage
{
    std::vector<FreesoundSample> results;
    int totalCount = 0;
    int page = 1;
    int pageSize = 30;
    bool hasMore = false;
    juce::String errorMessage;     // empty on success
    int statusCode = 0;            // the service's HTTP status, 0 when no answer came
    int retryAfterSeconds = -1;    // the answer's Retry-After in seconds, -1 when it gave none
};

/** What the browser shows for one listed sample. */
enum class SampleState : int
{
    Idle    = 0,
    Loading = 1,
    Playing = 2,
    Saving  = 3,
    Saved   = 4,
    Failed  = 5
};

// The functions below are pure and may be called from any thread.

/** Reads a stored sort name tolerantly (trimmed, any case); unknown names give relevant. */
SearchSort searchSortFromStoredValue (const juce::String& storedValue);

/** The "sort" query value of a sort order; anything out of range gives "score". */
const char* toApiSortString (SearchSort sort) noexcept;

/** Maps a licence name or licence URL onto its display name. Idempotent. */
juce::String normalizeLicense (const juce::String& license);

/** True for licences that allow commercial use: Creative Commons 0 and Attribution. */
bool isCommercialSafeLicense (const juce::String& license);

/** The address of the licence's deed: the Creative Commons address the service gave (as https),
    or else the current deed of the licence's display name; empty for a licence without one. */
juce::String getLicenceDeedUrl (const juce::String& licenseUrl, const juce::String& license);

/** The sound's page on the site, e.g. https://freesound.org/s/1/. */
juce::String getSoundPageUrl (int soundId);

/** The one-line credit for a sample, with the sound's page and the licence deed, e.g.
    "Kick" by someone on freesound.org (ID 1, license: Attribution): https://freesound.org/s/1/ - https://creativecommons.org/licenses/by/4.0/ */
juce::String makeCreditText (const FreesoundSample& sample);

} // namespace tavik::sorn

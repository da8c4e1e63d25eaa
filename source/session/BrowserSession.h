#pragma once

#include "Clock.h"
#include "freesound/FreesoundClient.h"
#include "freesound/WaveformFetcher.h"
#include "model/ProjectCredits.h"
#include "storage/LibraryCache.h"

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace tavik::sorn
{

/**
    The browser without its window: the Freesound client, the search with its debounce, paging
    and back-off, the per-sample row states, the library index and the row actions' logic. A
    window shows what it holds, forwards the user's input, calls tick() from its timer and
    redraws when one of the change functions is called.

    Threads: message thread only. Answers of the client arrive through the message loop; an
    answer for a session that is gone is dropped.
*/
class BrowserSession final
{
public:
    /** Where previews play. */
    class Playback
    {
    public:
        virtual ~Playback() = default;
        virtual void startPreview (std::shared_ptr<PreviewStream> stream) = 0;
        virtual void stopPreview() = 0;
        virtual bool isPreviewPlaying() const = 0;

        /** The preview in the slot (playing, ended or stopped), or nullptr. */
        virtual std::shared_ptr<PreviewStream> getPreviewStream() const = 0;

        /** How many audio blocks have been rendered so far: it stands still while no audio
            runs (no output device, or a host that has stopped calling the plug-in). */
        virtual juce::uint64 getNumAudioBlocksRendered() const = 0;

        /** True where the user picks the audio device in the window's Options menu (the
            Standalone); a plug-in's audio is the host's to run. */
        virtual bool choosesItsOwnAudioDevice() const   { return false; }
    };

    /** How long a playing preview may go without an audio block before the session says that
        no audio runs and returns its row to rest. */
    static constexpr double noAudioTimeoutMs = 500.0;

    /** What the status line says then. */
    static constexpr const char* noAudioDeviceMessage = "No audio output: choose a device in Options > Audio/MIDI Settings...";
    static constexpr const char* noAudioFromHostMessage = "No audio output: the host is not running the plug-in's audio.";

    /** What is going on with one sample. */
    struct RowState
    {
        SampleState state = SampleState::Idle;
        juce::String message;
        juce::File file;
    };

    BrowserSession (const juce::String& siteOrigin, const juce::File& storageRoot, Playback& playback);
    ~BrowserSession();

    /** Reads the time from this clock from now on (tests move one by hand). It must outlive the session. */
    void setClock (Clock& newClock) noexcept   { clock = &newClock; }

    //==============================================================================
    // Called when something the window shows has changed.
    std::function<void()> onResultsChanged;          // the list of results (or the busy state with it)
    std::function<void (int index)> onRowChanged;    // one row's state
    std::function<void()> onStatusChanged;           // the status line
    std::function<void()> onBusyChanged;             // whether a search is awaited

    //==============================================================================
    /** Sets the query and sort order without searching. */
    void setSearch (const juce::String& query, SearchSort sort);

    /** The query was edited: a search starts once it has rested for a moment. */
    void queryEdited (const juce::String& query);

    /** Searches for the current query now, from its first page. */
    void searchNow();

    /** Changes the sort order and searches again. */
    void setSort (SearchSort sort);

    /** Takes the filters without searching (a window restoring its state). */
    void setFiltersWithoutSearching (const SearchFilters& newFilters)   { filters = newFilters; }

    /** Changes the filters and, when they differ, searches again. */
    void setFilters (const SearchFilters& newFilters);
    const SearchFilters& getFilters() const noexcept   { return filters; }

    /** The host's tempo in BPM (0: none), for the order by closeness to it; read by the next search. */
    void setProjectTempo (double bpm) noexcept          { projectTempo = bpm > 0.0 ? bpm : 0.0; }
    double getProjectTempo() const noexcept             { return projectTempo; }

    /** Lists the sounds like this one, in the order of their likeness, until the query is
        edited or leaveSimilar() is called. */
    void findSimilar (const FreesoundSample& sample);
    void leaveSimilar();
    bool isShowingSimilar() const noexcept              { return similarTo.id > 0; }

    /** "Similar to: <name>" while similar sounds are listed, else empty. */
    juce::String getSimilarCaption() const;

    /** The search the next page request would send. */
    SearchRequest makeRequest() const;

    /** The rows the window shows; a view near the end of the list asks for the next page. */
    void viewShows (int firstRow, int numRows);

    /** Runs the timing: the debounce, the back-off, the end of a preview, library changes. */
    void tick();

    //==============================================================================
    // The API key, entered in the window.

    /** Called when the key card's state changed: a check began or ended, a key was stored or removed. */
    std::function<void()> onApiKeyChanged;

    /** True when credentials.json gives no key and the build has none: the window asks for one. */
    bool needsApiKey() const    { return client.getStorage().needsApiKey(); }

    /** Checks the key the user pasted with one search request and, unless Freesound refuses it,
        stores it in credentials.json and runs the typed query. Input that cannot be a key is
        refused at once and nothing is stored. */
    void submitApiKey (const juce::String& typed);

    /** Takes the key out of credentials.json (the build's default key, if any, applies again). */
    void removeApiKey();

    bool isCheckingApiKey() const noexcept              { return keyCheckGeneration != 0; }

    /** What the card says about the last key entered: why it was refused, or empty. */
    const juce::String& getApiKeyMessage() const noexcept   { return apiKeyMessage; }

    /** The last four characters of the key in use, the most of it ever shown; empty without one. */
    juce::String getApiKeyEnding() const;

    //==============================================================================
    // The selection and the keyboard's audition.

    /** Called when the selection moved by itself (keys, a restored selection): the view follows. */
    std::function<void (int index)> onSelectionChanged;

    /** Selects a row, as a click does; nothing plays. -1 selects nothing. */
    void select (int index);
    int getSelectedIndex() const;

    /** Up and Down: selects the neighbouring row and, with auto-play on, plays it at once. A
        load still awaited for the row left behind is cancelled, transfer and all. False when
        there is no row to move to. */
    bool moveSelection (int delta);

    /** Space: plays the selected sound, or stops it while it plays. False with nothing selected. */
    bool playOrStopSelected();

    /** Escape: stops the preview and calls off a load still awaited. False when nothing played or loaded. */
    bool stopPlayback();

    void setAutoPlay (bool shouldAutoPlay) noexcept   { autoPlay = shouldAutoPlay; }
    bool isAutoPlay() const noexcept                   { return autoPlay; }

    //==============================================================================
    void play (const FreesoundSample& sample);
    void save (const FreesoundSample& sample);

    /** Plays the sample from a point, given as a fraction of its length (0 to 1): the playing
        preview moves there; any other sample starts playing from there. */
    void playFrom (const FreesoundSample& sample, double fraction);

    /** How far the playing preview has got, as a fraction of its length (0 to 1), or -1 when
        nothing plays or its length is unknown. */
    double getPlayheadFraction() const;

    /** How far a preview load or a save of the sample has got (0 to 1), once it has taken
        longer than half a second and the service announced the length; else -1. */
    double getProgress (const FreesoundSample& sample) const;

    /** The rows whose preview loads or whose save runs, with getProgress() of each. */
    std::vector<std::pair<int, double>> getRowProgress() const;

    /** The waveform of a listed sample once it has been fetched, else nullptr. Rows in view
        have theirs fetched (see viewShows); onRowChanged tells when one arrives. */
    std::shared_ptr<const WaveformPeaks> getWaveform (int sampleId) const;

    /** The sample's file in the library to drag, or the empty File when there is none. A
        sample whose preview is in the cache is saved from there first, at once; any other
        starts its save and the status line asks for another drag once it is saved. A file
        handed out is credited to the project. */
    juce::File fileToDrag (const FreesoundSample& sample);

    /** The sample's file in the library whose path is copied, or the empty File; a file handed
        out is credited to the project. */
    juce::File fileForPathCopy (const FreesoundSample& sample);

    /** Where the sounds handed to the project are listed (the plug-in instance's credits), or
        nullptr. It must outlive the session. */
    void setProjectCredits (ProjectCredits* credits) noexcept   { projectCredits = credits; }

    /** The sample's file in the library as it is now, or the empty File. */
    juce::File getSavedFile (const FreesoundSample& sample);

    RowState getRowState (const FreesoundSample& sample) const;
    void setRowState (const FreesoundSample& sample, SampleState state, juce::String message, juce::File file);

    //==============================================================================
    const std::vector<FreesoundSample>& getResults() const noexcept  { return results; }
    int findResultIndex (int sampleId) const;
    std::vector<int> getSavingRows() const;

    const juce::String& getStatusText() const noexcept   { return statusText; }
    void setStatusText (juce::String text);

    /** True while a search is awaited: asked for, or waiting for the query to rest. */
    bool isSearching() const noexcept          { return searchInFlight || searchPending; }
    int getPlayingSampleId() const noexcept    { return playingSampleId; }
    FreesoundClient& getClient() noexcept      { return client; }

private:
    void beginFreshSearch();
    bool hasSomethingToSearch() const;
    void fetchPage (int page, bool fresh);
    void backOffAfterFailedPage (const SearchPage& answer);
    void checkForNextPage();
    void reconcileWithLibrary (const FreesoundSample& sample);
    void reconcileAllWithLibrary();
    bool audioHasStalled();
    void setRestingState (const FreesoundSample& sample);
    void startPlaying (const FreesoundSample& sample, double fromFraction);
    void fetchVisibleWaveforms();
    void cancelPendingLoad();
    void changed (const std::function<void()>& what) const   { if (what) what(); }

    FreesoundClient client;
    LibraryCache library { client.getStorage() };
    Playback& playback;
    WaveformFetcher waveformFetcher { client };
    std::map<int, std::shared_ptr<const WaveformPeaks>> waveforms;   // fetched or asked for (nullptr)
    ProjectCredits* projectCredits = nullptr;
    Clock* clock = &Clock::system();

    juce::String query;
    SearchSort sort = SearchSort::relevant;
    SearchFilters filters;
    FreesoundSample similarTo;          // id 0: a text search
    double projectTempo = 0.0;
    std::vector<FreesoundSample> results;
    std::map<int, RowState> rowStates;
    std::map<int, double> busySinceMs;   // when a sample's load or save began
    int searchGeneration = 0;
    int nextPage = 1;
    int previewGeneration = 0;
    int playingSampleId = 0;
    int loadingSampleId = 0;            // the sample of the preview request still awaited; 0 = none
    std::shared_ptr<FreesoundClient::PreviewLoad> pendingLoad;   // that request, to call it off
    int selectedSampleId = 0;           // 0: nothing selected
    int keyCheckGeneration = 0;         // the key check awaited; 0 = none
    int keyChecksStarted = 0;
    juce::String apiKeyMessage;
    bool autoPlay = true;
    juce::String playingStatus;         // the status text the playing preview put up
    juce::uint64 audioBlocksSeen = 0;   // the playback's block count when it last moved...
    double audioBlocksSeenMs = 0.0;     // ...and when that was
    bool hasMorePages = false;
    int failedPageAttempts = 0;         // follow-up pages failed in a row, for the back-off
    double nextPageNotBeforeMs = 0.0;   // no follow-up page is asked for before then
    bool searchInFlight = false;
    bool searchPending = false;
    double lastQueryEditMs = 0.0;
    int firstVisibleRow = 0, numVisibleRows = 1;
    juce::String statusText;

    JUCE_DECLARE_WEAK_REFERENCEABLE (BrowserSession)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrowserSession)
};

} // namespace tavik::sorn

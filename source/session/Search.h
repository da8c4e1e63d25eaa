#pragma once

#include "ResultRows.h"
#include "freesound/WaveformFetcher.h"

#include <map>
#include <memory>

namespace tavik::sorn
{

/**
    The search: the query with its debounce, the sort order, the filters, the similar-sounds
    mode, the pages with their back-off, and the results list with the waveforms of the rows
    in view. The query, sort order and filters are read from the stored state and edits are
    written there; the similar-to sound and the project's tempo live here.

    Threads: message thread only. Answers of the client arrive through the message loop; an
    answer for a search that was superseded, or for a Search that is gone, is dropped.
*/
class Search final
{
public:
    Search (SessionContext& context, ResultRows& rows);
    ~Search();

    // Called when something the window shows has changed.
    std::function<void()> onResultsChanged;   // the list of results
    std::function<void()> onBusyChanged;      // whether a search is awaited
    std::function<void()> onNewList;          // the list was emptied for a new search

    juce::String getQuery() const             { return context.state.getQuery(); }
    SearchSort getSort() const                { return context.state.getSort(); }
    SearchFilters getFilters() const          { return context.state.getFilters(); }

    /** The query was edited: it is stored, and a search starts once it has rested for a moment. */
    void queryEdited (const juce::String& query);

    /** Searches for the current query now, from its first page. */
    void searchNow();

    /** Stores the sort order and searches again. */
    void setSort (SearchSort sort);

    /** Stores the filters and, when they differ, searches again. */
    void setFilters (const SearchFilters& filters);

    /** Where each search reads the host's tempo from, in BPM (0: none), for the order by
        closeness to it. Without one, no tempo is known. */
    void setProjectTempoSource (std::function<double()> source)   { projectTempoSource = std::move (source); }

    /** Lists the sounds like this one, in the order of their likeness, until the query is
        edited or leaveSimilar() is called. */
    void findSimilar (const FreesoundSample& sample);
    void leaveSimilar();
    bool isShowingSimilar() const noexcept              { return similarTo.id > 0; }

    /** "Similar to: <name>" while similar sounds are listed, else empty. */
    juce::String getSimilarCaption() const;

    /** The search the next page request would send. */
    SearchRequest makeRequest() const;
    bool hasSomethingToSearch() const;

    /** The rows the window shows; a view near the end of the list asks for the next page. */
    void viewShows (int firstRow, int numRows);

    /** Where the window's list is scrolled to, in its own units, kept for the next window of
        this instance; a new list starts at 0. */
    void setListScroll (double position) noexcept   { listScroll = position; }
    double getListScroll() const noexcept           { return listScroll; }

    /** True once a search has been started: the list shown is the session's, not yet to be made. */
    bool hasSearched() const noexcept               { return searchGeneration > 0; }

    /** Runs the debounce and the back-off. */
    void tick();

    /** True while tick() has something to do: a query resting before its search, or a page
        that waits out its back-off. */
    bool needsTicks() const;

    /** True while a search is awaited: asked for, or waiting for the query to rest. */
    bool isSearching() const noexcept          { return searchInFlight || searchPending; }

    /** What a key check makes of the first page's answer: true to show it as the results. */
    using KeyCheck = std::function<bool (const SearchPage& answer)>;

    /** Starts a fresh search with a key not yet stored; its answer goes to the check first.
        With nothing to search the check still asks for a first page, which is not shown. */
    void searchWithKey (const juce::String& apiKey, KeyCheck check);

    /** The waveform of a listed sample once it has been fetched, else nullptr. Rows in view
        have theirs fetched; ResultRows::onRowChanged tells when one arrives. */
    std::shared_ptr<const WaveformPeaks> getWaveform (int sampleId) const;

    /** Starts again from what the stored state says (a host restored it). */
    void stateRestored();

private:
    void beginFreshSearch (const juce::String& apiKey = {}, KeyCheck check = {});
    void fetchPage (int page, bool fresh, const juce::String& apiKey, KeyCheck check);
    void backOffAfterFailedPage (const SearchPage& answer);
    void checkForNextPage();
    void fetchVisibleWaveforms();
    void changed (const std::function<void()>& what) const   { if (what) what(); }

    SessionContext& context;
    ResultRows& rows;
    WaveformFetcher waveformFetcher { context.client };
    std::map<int, std::shared_ptr<const WaveformPeaks>> waveforms;   // fetched or asked for (nullptr)

    FreesoundSample similarTo;          // id 0: a text search
    std::function<double()> projectTempoSource;
    int searchGeneration = 0;
    int nextPage = 1;
    bool hasMorePages = false;
    int failedPageAttempts = 0;         // follow-up pages failed in a row, for the back-off
    double nextPageNotBeforeMs = 0.0;   // no follow-up page is asked for before then
    bool searchInFlight = false;
    bool searchPending = false;
    double lastQueryEditMs = 0.0;
    int firstVisibleRow = 0, numVisibleRows = 1;
    double listScroll = 0.0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (Search)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Search)
};

} // namespace tavik::sorn

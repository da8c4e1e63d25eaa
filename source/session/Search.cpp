#include "Search.h"

#include "freesound/ServiceMessages.h"

#include <cmath>

namespace tavik::sorn
{

namespace
{
    constexpr double debounceMs = 325.0;
    constexpr int rowsBeforeTheEndThatAskForMore = 4;
} // namespace

Search::Search (SessionContext& c, ResultRows& r)
    : context (c), rows (r)
{
}

Search::~Search()
{
    masterReference.clear();
}

//==============================================================================
void Search::queryEdited (const juce::String& newQuery)
{
    // Typing leaves the similar sounds for a text search.
    similarTo = {};
    context.state.setQuery (newQuery);
    searchPending = true;
    lastQueryEditMs = context.nowMs();
    changed (onBusyChanged);
}

void Search::searchNow()
{
    searchPending = false;
    changed (onBusyChanged);
    beginFreshSearch();
}

void Search::setSort (SearchSort newSort)
{
    context.state.setSort (newSort);
    beginFreshSearch();
}

void Search::setFilters (const SearchFilters& newFilters)
{
    if (newFilters == getFilters())
        return;

    context.state.setFilters (newFilters);
    beginFreshSearch();
}

void Search::stateRestored()
{
    similarTo = {};
    searchPending = false;
    beginFreshSearch();
}

void Search::findSimilar (const FreesoundSample& sample)
{
    if (sample.id <= 0)
        return;

    similarTo = sample;
    searchPending = false;
    beginFreshSearch();
}

void Search::leaveSimilar()
{
    if (similarTo.id <= 0)
        return;

    similarTo = {};
    beginFreshSearch();
}

juce::String Search::getSimilarCaption() const
{
    return similarTo.id > 0 ? "Similar to: " + similarTo.name : juce::String();
}

SearchRequest Search::makeRequest() const
{
    SearchRequest request;
    request.query = getQuery().trim();
    request.similarToId = similarTo.id;
    request.sort = getSort();
    request.filters = getFilters();
    request.projectTempo = projectTempoSource != nullptr ? juce::jmax (0.0, projectTempoSource()) : 0.0;
    return request;
}

bool Search::hasSomethingToSearch() const
{
    return similarTo.id > 0 || getQuery().trim().isNotEmpty();
}

//==============================================================================
void Search::viewShows (int firstRow, int numRows)
{
    firstVisibleRow = firstRow;
    numVisibleRows = juce::jmax (1, numRows);
    checkForNextPage();
    fetchVisibleWaveforms();
}

void Search::fetchVisibleWaveforms()
{
    const auto& results = rows.getResults();

    // The row partly shown below the last whole one counts as in view.
    const auto last = juce::jmin ((int) results.size(), firstVisibleRow + numVisibleRows + 1);

    for (auto index = juce::jmax (0, firstVisibleRow); index < last; ++index)
    {
        const auto& sample = results[(size_t) index];

        if (sample.waveformUrl.isEmpty() || waveforms.count (sample.id) > 0)
            continue;

        waveforms[sample.id] = nullptr;   // asked for once; a failure leaves it empty

        waveformFetcher.fetch (sample, [weakThis = juce::WeakReference<Search> (this)] (int id, std::shared_ptr<const WaveformPeaks> peaks)
        {
            auto* search = weakThis.get();

            if (search == nullptr || peaks == nullptr)
                return;

            search->waveforms[id] = std::move (peaks);

            if (const auto row = search->rows.findResultIndex (id); row >= 0 && search->rows.onRowChanged)
                search->rows.onRowChanged (row);
        });
    }
}

std::shared_ptr<const WaveformPeaks> Search::getWaveform (int sampleId) const
{
    const auto found = waveforms.find (sampleId);
    return found != waveforms.end() ? found->second : nullptr;
}

//==============================================================================
void Search::searchWithKey (const juce::String& apiKey, KeyCheck check)
{
    searchPending = false;

    if (hasSomethingToSearch())
    {
        beginFreshSearch (apiKey, std::move (check));
        return;
    }

    // Nothing typed: the check is a first page that nobody is shown.
    context.client.searchSamples (makeRequest(), 1, 0, [weakThis = juce::WeakReference<Search> (this), check] (int, SearchPage answer)
    {
        if (weakThis != nullptr)
            check (answer);
    }, apiKey);
}

void Search::beginFreshSearch (const juce::String& apiKey, KeyCheck check)
{
    rows.clear();
    changed (onNewList);

    // Kept for the sounds a new search lists again, but not without bound.
    if (waveforms.size() > 2000)
        waveforms.clear();

    nextPage = 1;
    hasMorePages = false;
    failedPageAttempts = 0;
    nextPageNotBeforeMs = 0.0;

    // A fresh list is shown from its top: where an earlier list was scrolled to says nothing
    // about when this one needs its next page.
    firstVisibleRow = 0;
    listScroll = 0.0;
    ++searchGeneration;

    // Nothing of an earlier search is outstanding any more: its answer will be ignored.
    searchInFlight = false;
    changed (onResultsChanged);
    changed (onBusyChanged);

    if (hasSomethingToSearch())
        fetchPage (1, true, apiKey, std::move (check));
    else
        context.status.set ("Type a search to browse Freesound.");
}

void Search::fetchPage (int page, bool fresh, const juce::String& apiKey, KeyCheck check)
{
    if (! hasSomethingToSearch())
        return;

    searchInFlight = true;
    changed (onBusyChanged);

    // A page asked for again after a failure leaves that failure on the status line.
    if (fresh || failedPageAttempts == 0)
        context.status.set (fresh ? "Searching Freesound..." : "Loading more results...");

    const auto generation = searchGeneration;

    context.client.searchSamples (makeRequest(), page, generation,
                                  [weakThis = juce::WeakReference<Search> (this), fresh, page, check] (int requestId, SearchPage answer)
    {
        auto* search = weakThis.get();

        if (search == nullptr)
            return;

        // A key's check hears its answer even when a later search superseded it.
        const auto current = requestId == search->searchGeneration;
        const auto show = check == nullptr || check (answer);

        if (! current)
            return;

        search->searchInFlight = false;

        if (! show || answer.errorMessage.isNotEmpty())
        {
            auto message = answer.errorMessage;

            if (show && ! fresh)
            {
                search->backOffAfterFailedPage (answer);
                message = ServiceMessages::withRetry (message, search->nextPageNotBeforeMs - search->context.nowMs());
            }

            search->changed (search->onBusyChanged);

            if (show)
                search->context.status.set (message);

            return;
        }

        search->failedPageAttempts = 0;
        search->rows.append (answer.results);
        search->hasMorePages = answer.hasMore;
        search->nextPage = page + 1;

        search->changed (search->onResultsChanged);
        search->changed (search->onBusyChanged);
        search->context.status.set (ServiceMessages::describeShownResults ((int) search->rows.getResults().size(), answer.totalCount));
    }, apiKey);
}

void Search::backOffAfterFailedPage (const SearchPage& answer)
{
    // 2 s after the first failure, doubling up to a minute. The service allows 60 requests a
    // minute per key: after a 429 it waits a minute, or as long as the service asked.
    constexpr double firstDelayMs = 2000.0, longestDelayMs = 60000.0;

    auto delayMs = juce::jmin (longestDelayMs, firstDelayMs * std::pow (2.0, (double) juce::jmin (failedPageAttempts, 16)));
    ++failedPageAttempts;

    if (answer.statusCode == 429)
        delayMs = juce::jmax (delayMs, answer.retryAfterSeconds >= 0 ? 1000.0 * answer.retryAfterSeconds : longestDelayMs);

    nextPageNotBeforeMs = context.nowMs() + delayMs;
}

void Search::checkForNextPage()
{
    const auto numResults = (int) rows.getResults().size();

    if (! hasMorePages || searchInFlight || numResults == 0 || context.nowMs() < nextPageNotBeforeMs)
        return;

    if (firstVisibleRow + numVisibleRows >= numResults - rowsBeforeTheEndThatAskForMore)
        fetchPage (nextPage, false, {}, {});
}

void Search::tick()
{
    if (searchPending && context.nowMs() - lastQueryEditMs > debounceMs)
    {
        searchPending = false;
        beginFreshSearch();
    }

    checkForNextPage();
}

bool Search::needsTicks() const
{
    return searchPending || (hasMorePages && ! searchInFlight && context.nowMs() < nextPageNotBeforeMs);
}

} // namespace tavik::sorn

#include "BrowserSession.h"

#include "freesound/ServiceMessages.h"

#include <cmath>

namespace tavik::sorn
{

namespace
{
    /** What the status line says while a playing preview waits for data. */
    juce::String bufferingStatus()
    {
        return juce::String::fromUTF8 ("Buffering\xe2\x80\xa6");
    }

    bool fileExists (const juce::File& f)
    {
        return f != juce::File() && f.existsAsFile();
    }

    constexpr double debounceMs = 325.0;
    constexpr int rowsBeforeTheEndThatAskForMore = 4;
} // namespace

BrowserSession::BrowserSession (const juce::String& siteOrigin, const juce::File& storageRoot, Playback& p)
    : client (siteOrigin, storageRoot), playback (p)
{
}

BrowserSession::~BrowserSession()
{
    masterReference.clear();
}

//==============================================================================
void BrowserSession::setSearch (const juce::String& newQuery, SearchSort newSort)
{
    query = newQuery;
    sort = newSort;
}

void BrowserSession::queryEdited (const juce::String& newQuery)
{
    // Typing leaves the similar sounds for a text search.
    similarTo = {};
    query = newQuery;
    searchPending = true;
    lastQueryEditMs = clock->nowMs();
    changed (onBusyChanged);
}

void BrowserSession::searchNow()
{
    searchPending = false;
    changed (onBusyChanged);
    beginFreshSearch();
}

void BrowserSession::setSort (SearchSort newSort)
{
    sort = newSort;
    beginFreshSearch();
}

void BrowserSession::setFilters (const SearchFilters& newFilters)
{
    if (newFilters == filters)
        return;

    filters = newFilters;
    beginFreshSearch();
}

void BrowserSession::findSimilar (const FreesoundSample& sample)
{
    if (sample.id <= 0)
        return;

    similarTo = sample;
    searchPending = false;
    beginFreshSearch();
}

void BrowserSession::leaveSimilar()
{
    if (similarTo.id <= 0)
        return;

    similarTo = {};
    beginFreshSearch();
}

juce::String BrowserSession::getSimilarCaption() const
{
    return similarTo.id > 0 ? "Similar to: " + similarTo.name : juce::String();
}

SearchRequest BrowserSession::makeRequest() const
{
    SearchRequest request;
    request.query = query.trim();
    request.similarToId = similarTo.id;
    request.sort = sort;
    request.filters = filters;
    request.projectTempo = projectTempo;
    return request;
}

bool BrowserSession::hasSomethingToSearch() const
{
    return similarTo.id > 0 || query.trim().isNotEmpty();
}

void BrowserSession::viewShows (int firstRow, int numRows)
{
    firstVisibleRow = firstRow;
    numVisibleRows = juce::jmax (1, numRows);
    checkForNextPage();
    fetchVisibleWaveforms();
}

void BrowserSession::fetchVisibleWaveforms()
{
    // The row partly shown below the last whole one counts as in view.
    const auto last = juce::jmin ((int) results.size(), firstVisibleRow + numVisibleRows + 1);

    for (auto index = juce::jmax (0, firstVisibleRow); index < last; ++index)
    {
        const auto& sample = results[(size_t) index];

        if (sample.waveformUrl.isEmpty() || waveforms.count (sample.id) > 0)
            continue;

        waveforms[sample.id] = nullptr;   // asked for once; a failure leaves it empty

        waveformFetcher.fetch (sample, [weakThis = juce::WeakReference<BrowserSession> (this)] (int id, std::shared_ptr<const WaveformPeaks> peaks)
        {
            auto* session = weakThis.get();

            if (session == nullptr || peaks == nullptr)
                return;

            session->waveforms[id] = std::move (peaks);

            if (const auto row = session->findResultIndex (id); row >= 0)
                if (session->onRowChanged)
                    session->onRowChanged (row);
        });
    }
}

std::shared_ptr<const WaveformPeaks> BrowserSession::getWaveform (int sampleId) const
{
    const auto found = waveforms.find (sampleId);
    return found != waveforms.end() ? found->second : nullptr;
}

void BrowserSession::setStatusText (juce::String text)
{
    statusText = std::move (text);
    changed (onStatusChanged);
}

//==============================================================================
void BrowserSession::beginFreshSearch()
{
    results.clear();
    rowStates.clear();
    busySinceMs.clear();

    // Kept for the sounds a new search lists again, but not without bound.
    if (waveforms.size() > 2000)
        waveforms.clear();

    nextPage = 1;
    hasMorePages = false;
    failedPageAttempts = 0;
    nextPageNotBeforeMs = 0.0;
    playingSampleId = 0;
    loadingSampleId = 0;
    playingStatus.clear();
    ++searchGeneration;

    // Nothing of an earlier search is outstanding any more: its answer will be ignored.
    searchInFlight = false;
    changed (onResultsChanged);
    changed (onBusyChanged);

    if (hasSomethingToSearch())
        fetchPage (1, true);
    else
        setStatusText ("Type a search to browse Freesound.");
}

void BrowserSession::fetchPage (int page, bool fresh)
{
    if (! hasSomethingToSearch())
        return;

    searchInFlight = true;
    changed (onBusyChanged);

    // A page asked for again after a failure leaves that failure on the status line.
    if (fresh || failedPageAttempts == 0)
        setStatusText (fresh ? "Searching Freesound..." : "Loading more results...");

    client.searchSamples (makeRequest(), page, searchGeneration,
                          [weakThis = juce::WeakReference<BrowserSession> (this), fresh, page] (int requestId, SearchPage answer)
    {
        auto* session = weakThis.get();

        if (session == nullptr || requestId != session->searchGeneration)
            return;

        session->searchInFlight = false;

        if (answer.errorMessage.isNotEmpty())
        {
            auto message = answer.errorMessage;

            if (! fresh)
            {
                session->backOffAfterFailedPage (answer);
                message = ServiceMessages::withRetry (message, session->nextPageNotBeforeMs - session->clock->nowMs());
            }

            session->changed (session->onBusyChanged);
            session->setStatusText (message);
            return;
        }

        session->failedPageAttempts = 0;

        if (fresh)
            session->results = std::move (answer.results);
        else
            session->results.insert (session->results.end(), answer.results.begin(), answer.results.end());

        session->hasMorePages = answer.hasMore;
        session->nextPage = page + 1;

        session->library.refreshIfChanged();
        session->reconcileAllWithLibrary();

        session->changed (session->onResultsChanged);
        session->changed (session->onBusyChanged);
        session->setStatusText (ServiceMessages::describeShownResults ((int) session->results.size(), answer.totalCount));
    });
}

void BrowserSession::backOffAfterFailedPage (const SearchPage& answer)
{
    // 2 s after the first failure, doubling up to a minute. The service allows 60 requests a
    // minute per key: after a 429 it waits a minute, or as long as the service asked.
    constexpr double firstDelayMs = 2000.0, longestDelayMs = 60000.0;

    auto delayMs = juce::jmin (longestDelayMs, firstDelayMs * std::pow (2.0, (double) juce::jmin (failedPageAttempts, 16)));
    ++failedPageAttempts;

    if (answer.statusCode == 429)
        delayMs = juce::jmax (delayMs, answer.retryAfterSeconds >= 0 ? 1000.0 * answer.retryAfterSeconds : longestDelayMs);

    nextPageNotBeforeMs = clock->nowMs() + delayMs;
}

void BrowserSession::checkForNextPage()
{
    if (! hasMorePages || searchInFlight || results.empty() || clock->nowMs() < nextPageNotBeforeMs)
        return;

    if (firstVisibleRow + numVisibleRows >= (int) results.size() - rowsBeforeTheEndThatAskForMore)
        fetchPage (nextPage, false);
}

void BrowserSession::tick()
{
    if (searchPending && clock->nowMs() - lastQueryEditMs > debounceMs)
    {
        searchPending = false;
        beginFreshSearch();
    }

    // Another window or process saved into the library: the rows follow.
    if (library.refreshIfChanged())
        reconcileAllWithLibrary();

    // A preview that has played to its end returns its row to rest, and the status line stops
    // saying that it plays.
    if (playingSampleId != 0 && ! playback.isPreviewPlaying())
    {
        // A preview whose download failed, or whose later frames are damaged, ends with why.
        const auto stream = playback.getPreviewStream();
        const auto error = stream != nullptr && stream->hasEnded() ? stream->getErrorMessage() : juce::String();
        const auto index = findResultIndex (playingSampleId);

        if (index >= 0 && error.isEmpty())
            setRestingState (results[(size_t) index]);
        else if (index >= 0)
            setRowState (results[(size_t) index], SampleState::Failed, error, {});

        playingSampleId = 0;

        if (error.isNotEmpty())
            statusText = error;
        else if (playingStatus.isNotEmpty() && (statusText == playingStatus || statusText == bufferingStatus()))
            statusText.clear();

        playingStatus.clear();
        changed (onStatusChanged);
    }
    else if (playingSampleId != 0 && audioHasStalled())
    {
        // Nothing renders the preview: say so rather than claim that it plays.
        playback.stopPreview();

        if (const auto index = findResultIndex (playingSampleId); index >= 0)
            setRestingState (results[(size_t) index]);

        playingSampleId = 0;
        playingStatus.clear();
        setStatusText (playback.choosesItsOwnAudioDevice() ? noAudioDeviceMessage : noAudioFromHostMessage);
    }
    else if (playingSampleId != 0 && playingStatus.isNotEmpty())
    {
        // The network is slower than playback: say so while the preview waits for data.
        const auto stream = playback.getPreviewStream();
        const auto waiting = stream != nullptr && stream->isBuffering();

        if (waiting && statusText == playingStatus)
            setStatusText (bufferingStatus());
        else if (! waiting && statusText == bufferingStatus())
            setStatusText (playingStatus);
    }

    checkForNextPage();
}

//==============================================================================
int BrowserSession::findResultIndex (int sampleId) const
{
    for (size_t i = 0; i < results.size(); ++i)
        if (results[i].id == sampleId)
            return (int) i;

    return -1;
}

std::vector<int> BrowserSession::getSavingRows() const
{
    std::vector<int> rows;

    for (const auto& [id, state] : rowStates)
        if (state.state == SampleState::Saving)
            if (const auto index = findResultIndex (id); index >= 0)
                rows.push_back (index);

    return rows;
}

double BrowserSession::getProgress (const FreesoundSample& sample) const
{
    // Quick loads and saves show only their spinner.
    constexpr double showAfterMs = 500.0;

    const auto since = busySinceMs.find (sample.id);

    if (since == busySinceMs.end() || clock->nowMs() - since->second < showAfterMs)
        return -1.0;

    const auto state = getRowState (sample).state;
    TransferProgress::Bytes bytes;

    if (state == SampleState::Loading && client.getProgress().get (sample.id, TransferProgress::Kind::preview, bytes))
        return bytes.fraction();

    if (state == SampleState::Saving && client.getProgress().get (sample.id, TransferProgress::Kind::save, bytes))
        return bytes.fraction();

    return -1.0;
}

std::vector<std::pair<int, double>> BrowserSession::getRowProgress() const
{
    std::vector<std::pair<int, double>> rows;

    for (const auto& entry : busySinceMs)
        if (const auto index = findResultIndex (entry.first); index >= 0)
            rows.emplace_back (index, getProgress (results[(size_t) index]));

    return rows;
}

BrowserSession::RowState BrowserSession::getRowState (const FreesoundSample& sample) const
{
    if (const auto entry = rowStates.find (sample.id); entry != rowStates.end())
        return entry->second;

    RowState fromDisk;
    fromDisk.file = library.getSavedFile (sample);
    fromDisk.state = fileExists (fromDisk.file) ? SampleState::Saved : SampleState::Idle;
    return fromDisk;
}

void BrowserSession::setRowState (const FreesoundSample& sample, SampleState state, juce::String message, juce::File file)
{
    auto& entry = rowStates[sample.id];

    if (state == SampleState::Loading || state == SampleState::Saving)
    {
        if (entry.state != state || busySinceMs.count (sample.id) == 0)
            busySinceMs[sample.id] = clock->nowMs();
    }
    else
    {
        busySinceMs.erase (sample.id);
    }

    entry.state = state;
    entry.message = std::move (message);

    if (fileExists (file))
        entry.file = file;
    else if (! fileExists (entry.file))
        entry.file = library.getSavedFile (sample);

    if (const auto index = findResultIndex (sample.id); index >= 0 && onRowChanged)
        onRowChanged (index);
}

void BrowserSession::setRestingState (const FreesoundSample& sample)
{
    setRowState (sample, fileExists (getRowState (sample).file) ? SampleState::Saved : SampleState::Idle, {}, {});
}

void BrowserSession::reconcileAllWithLibrary()
{
    for (const auto& sample : results)
        reconcileWithLibrary (sample);
}

void BrowserSession::reconcileWithLibrary (const FreesoundSample& sample)
{
    const auto file = library.getSavedFile (sample);
    const auto current = getRowState (sample);

    if (fileExists (file))
    {
        if (current.state == SampleState::Loading || current.state == SampleState::Playing || current.state == SampleState::Saving)
            rowStates[sample.id] = { current.state, current.message, file };
        else
            setRowState (sample, SampleState::Saved, {}, file);
    }
    else if (current.state == SampleState::Saved)
    {
        setRowState (sample, SampleState::Idle, {}, {});
    }
}

//==============================================================================
bool BrowserSession::audioHasStalled()
{
    const auto now = clock->nowMs();

    if (const auto blocks = playback.getNumAudioBlocksRendered(); blocks != audioBlocksSeen)
    {
        audioBlocksSeen = blocks;
        audioBlocksSeenMs = now;
        return false;
    }

    return now - audioBlocksSeenMs >= noAudioTimeoutMs;
}

//==============================================================================
void BrowserSession::submitApiKey (const juce::String& typed)
{
    juce::String key;

    if (const auto valid = TavikSornStorage::validateApiKey (typed, key); valid.failed())
    {
        keyCheckGeneration = 0;
        apiKeyMessage = valid.getErrorMessage();
        changed (onApiKeyChanged);
        return;
    }

    const auto generation = keyCheckGeneration = ++keyChecksStarted;
    apiKeyMessage.clear();
    changed (onApiKeyChanged);
    setStatusText ("Checking the key with Freesound...");

    auto request = makeRequest();
    request.similarToId = 0;

    client.searchSamples (request, 1, generation, [weakThis = juce::WeakReference<BrowserSession> (this), key] (int id, SearchPage answer)
    {
        auto* session = weakThis.get();

        if (session == nullptr || id != session->keyCheckGeneration)
            return;

        session->keyCheckGeneration = 0;

        if (answer.statusCode == 401)
        {
            session->apiKeyMessage = ServiceMessages::refusedKey();
            session->changed (session->onApiKeyChanged);
            session->setStatusText (session->apiKeyMessage);
            return;
        }

        // Any other outcome says nothing against the key: it is kept, and a failure is reported.
        if (const auto stored = session->client.getStorage().storeApiKey (key); stored.failed())
        {
            session->apiKeyMessage = stored.getErrorMessage();
            session->changed (session->onApiKeyChanged);
            session->setStatusText (session->apiKeyMessage);
            return;
        }

        session->changed (session->onApiKeyChanged);

        if (answer.errorMessage.isNotEmpty())
            session->setStatusText ("The key is saved, but Freesound could not be asked about it: " + answer.errorMessage);
        else if (session->hasSomethingToSearch())
            session->beginFreshSearch();
        else
            session->setStatusText ("The key is saved.");
    }, key);
}

void BrowserSession::removeApiKey()
{
    keyCheckGeneration = 0;
    apiKeyMessage.clear();

    if (const auto result = client.getStorage().storeApiKey ({}); result.failed())
        setStatusText (result.getErrorMessage());
    else
        setStatusText ("The API key was removed.");

    changed (onApiKeyChanged);
}

juce::String BrowserSession::getApiKeyEnding() const
{
    const auto key = client.getStorage().loadCredentials().apiKey;
    return key.substring (juce::jmax (0, key.length() - 4));
}

//==============================================================================
void BrowserSession::select (int index)
{
    selectedSampleId = index >= 0 && index < (int) results.size() ? results[(size_t) index].id : 0;
}

int BrowserSession::getSelectedIndex() const
{
    return selectedSampleId != 0 ? findResultIndex (selectedSampleId) : -1;
}

bool BrowserSession::moveSelection (int delta)
{
    if (results.empty())
        return false;

    const auto current = getSelectedIndex();
    const auto target = current < 0 ? (delta >= 0 ? 0 : (int) results.size() - 1)
                                    : juce::jlimit (0, (int) results.size() - 1, current + delta);

    if (target == current)
        return false;

    select (target);

    if (onSelectionChanged)
        onSelectionChanged (target);

    if (autoPlay)
        play (results[(size_t) target]);

    return true;
}

bool BrowserSession::playOrStopSelected()
{
    const auto index = getSelectedIndex();

    if (index < 0)
        return false;

    const auto& sample = results[(size_t) index];

    // A load of this sample still awaited counts as playing: Space calls it off.
    if (loadingSampleId == sample.id)
        return stopPlayback();

    play (sample);
    return true;
}

bool BrowserSession::stopPlayback()
{
    const auto wasLoading = loadingSampleId;
    const auto wasPlaying = playingSampleId != 0 && playback.isPreviewPlaying();

    if (wasLoading == 0 && ! wasPlaying)
        return false;

    cancelPendingLoad();
    ++previewGeneration;   // an answer still on its way is not played

    if (wasLoading != 0)
        if (const auto index = findResultIndex (wasLoading); index >= 0)
            setRestingState (results[(size_t) index]);

    if (playingSampleId != 0)
    {
        playback.stopPreview();

        if (const auto index = findResultIndex (playingSampleId); index >= 0)
            setRestingState (results[(size_t) index]);

        playingSampleId = 0;
    }

    playingStatus.clear();
    setStatusText ("Preview stopped.");
    return true;
}

void BrowserSession::cancelPendingLoad()
{
    // Its answer, when it comes, is not played either.
    if (pendingLoad != nullptr)
    {
        pendingLoad->cancel();
        ++previewGeneration;
    }

    pendingLoad.reset();
    loadingSampleId = 0;
}

void BrowserSession::play (const FreesoundSample& sample)
{
    startPlaying (sample, 0.0);
}

void BrowserSession::playFrom (const FreesoundSample& sample, double fraction)
{
    fraction = juce::jlimit (0.0, 1.0, std::isfinite (fraction) ? fraction : 0.0);

    if (playingSampleId == sample.id && playback.isPreviewPlaying())
    {
        if (const auto stream = playback.getPreviewStream())
        {
            const auto length = stream->getLengthInFrames() > 0 ? (double) stream->getLengthInFrames()
                                                                : sample.duration * stream->getSampleRate();
            stream->seek ((juce::int64) (fraction * juce::jmax (0.0, length)));
        }

        return;
    }

    startPlaying (sample, fraction);
}

double BrowserSession::getPlayheadFraction() const
{
    if (playingSampleId == 0)
        return -1.0;

    const auto stream = playback.getPreviewStream();
    const auto index = findResultIndex (playingSampleId);

    if (stream == nullptr)
        return -1.0;

    const auto length = stream->getLengthInFrames() > 0 ? (double) stream->getLengthInFrames()
                                                        : (index >= 0 ? results[(size_t) index].duration * stream->getSampleRate() : 0.0);

    return length > 0.0 ? juce::jlimit (0.0, 1.0, stream->getPosition() / length) : -1.0;
}

void BrowserSession::startPlaying (const FreesoundSample& sample, double fromFraction)
{
    if (playingSampleId == sample.id && playback.isPreviewPlaying())
    {
        playback.stopPreview();
        playingSampleId = 0;
        playingStatus.clear();
        setRestingState (sample);
        setStatusText ("Preview stopped.");
        return;
    }

    // The preview handed over earlier rests its row; its audio goes on until the new clip arrives.
    if (playingSampleId != 0)
        if (const auto index = findResultIndex (playingSampleId); index >= 0)
            setRestingState (results[(size_t) index]);

    // A request still awaited for another sample is superseded: nobody waits for it any more,
    // so its row must not go on spinning.
    if (loadingSampleId != 0 && loadingSampleId != sample.id)
        if (const auto index = findResultIndex (loadingSampleId); index >= 0)
            if (getRowState (results[(size_t) index]).state == SampleState::Loading)
                setRestingState (results[(size_t) index]);

    // Its download is stopped, not left to run beside the new one.
    cancelPendingLoad();

    const auto generation = ++previewGeneration;
    loadingSampleId = sample.id;

    setRowState (sample, SampleState::Loading, "Loading...", {});
    setStatusText ("Loading preview...");

    pendingLoad = client.loadPreview (sample, [weakThis = juce::WeakReference<BrowserSession> (this), generation, fromFraction]
                                (const FreesoundSample& s, juce::Result result, std::shared_ptr<PreviewStream> stream, juce::File)
    {
        auto* session = weakThis.get();

        if (session == nullptr || generation != session->previewGeneration)
            return;

        session->loadingSampleId = 0;
        session->pendingLoad.reset();

        if (result.wasOk() && stream != nullptr)
        {
            // A click on the waveform starts where it was clicked.
            if (fromFraction > 0.0)
            {
                const auto length = stream->getLengthInFrames() > 0 ? (double) stream->getLengthInFrames()
                                                                    : s.duration * stream->getSampleRate();
                stream->seek ((juce::int64) (fromFraction * juce::jmax (0.0, length)));
            }

            session->playback.startPreview (std::move (stream));
            session->playingSampleId = s.id;
            session->audioBlocksSeen = session->playback.getNumAudioBlocksRendered();
            session->audioBlocksSeenMs = session->clock->nowMs();
            session->setRowState (s, SampleState::Playing, "Playing", {});
            session->playingStatus = "Playing: " + s.name;
            session->setStatusText (session->playingStatus);
        }
        else
        {
            session->setRowState (s, SampleState::Failed, result.getErrorMessage(), {});
            session->setStatusText (result.getErrorMessage());
        }
    });
}

void BrowserSession::save (const FreesoundSample& sample)
{
    setRowState (sample, SampleState::Saving, "Saving...", {});
    setStatusText ("Saving MP3...");

    client.savePreviewMp3 (sample, [weakThis = juce::WeakReference<BrowserSession> (this)]
                                   (const FreesoundSample& s, juce::Result result, juce::File file)
    {
        auto* session = weakThis.get();

        if (session == nullptr)
            return;

        if (result.failed())
        {
            session->setRowState (s, SampleState::Failed, result.getErrorMessage(), {});
            session->setStatusText (result.getErrorMessage());
        }
        else
        {
            session->library.refreshIfChanged();
            session->setRowState (s, SampleState::Saved, "Ready", file);

            const auto notice = session->client.takeLibraryNotice();
            session->setStatusText ((notice.isNotEmpty() ? notice + " " : juce::String()) + "Saved to library.");
        }
    });
}

juce::File BrowserSession::getSavedFile (const FreesoundSample& sample)
{
    library.refreshIfChanged();
    const auto file = library.getSavedFile (sample);
    return fileExists (file) ? file : juce::File();
}

juce::File BrowserSession::fileToDrag (const FreesoundSample& sample)
{
    auto file = getSavedFile (sample);
    const auto saving = getRowState (sample).state == SampleState::Saving;

    // A save under way is left to finish (it may hold the library file while it downloads).
    if (file == juce::File() && ! saving && client.getCachedPreviewFile (sample) != juce::File())
    {
        // What the user just heard is on the disk already: it is saved from there, at once.
        const auto result = client.saveFromCache (sample, file);
        library.refreshIfChanged();

        if (result.failed())
        {
            setRowState (sample, SampleState::Failed, result.getErrorMessage(), {});
            setStatusText (result.getErrorMessage());
            return {};
        }

        const auto current = getRowState (sample).state;
        const auto busy = current == SampleState::Loading || current == SampleState::Playing;
        setRowState (sample, busy ? current : SampleState::Saved, busy ? getRowState (sample).message : juce::String ("Ready"), file);
    }

    if (file == juce::File())
    {
        if (! saving)
            save (sample);

        if (isCommercialSafeLicense (sample.license))
            setStatusText (juce::String::fromUTF8 ("Saving\xe2\x80\xa6 drag again when it is saved"));

        return {};
    }

    if (projectCredits != nullptr)
        projectCredits->add (sample);

    setStatusText ("Dragging: " + sample.name);
    return file;
}

juce::File BrowserSession::fileForPathCopy (const FreesoundSample& sample)
{
    const auto file = getSavedFile (sample);

    if (file != juce::File() && projectCredits != nullptr)
        projectCredits->add (sample);

    return file;
}

} // namespace tavik::sorn

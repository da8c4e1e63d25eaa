#include "FreesoundClient.h"

#include "model/BuildSettings.h"
#include "HttpStream.h"
#include "SearchResponse.h"
#include "ServiceMessages.h"
#include "storage/FileNaming.h"

#include "playback/AudioFileDecoder.h"
#include "playback/Mpg123Decoder.h"

#include <array>
#include <cmath>
#include <utility>
#include <limits>

namespace tavik::sorn
{

namespace
{
    constexpr const char* supersededMessage = "A newer preview was asked for.";

    juce::String describeMiB (juce::int64 bytes)
    {
        return juce::String (bytes / (1 << 20)) + " MiB";
    }

    /** Why a transfer failed before or during its answer, when it was refused or stopped. */
    juce::String describeStoppedTransfer (const HttpStream& stream, const HttpStream::Settings& settings)
    {
        if (stream.getRefusedAddress().isNotEmpty())
            return "Could not load " + stream.getRefusedAddress() + ": only Freesound's own https addresses are allowed.";

        if (stream.wasCancelled())
            return "The transfer was cancelled.";

        if (stream.wasStalled())
            return "The transfer stalled: less than " + juce::String (settings.minBytesPerSecond) + " bytes a second for "
                   + juce::String (settings.stallSeconds) + " seconds.";

        return {};
    }

    /** Serialises work on one target file within the process, so two jobs never write the same
        partial file at once. Striped: a path always maps to the same mutex. */
    std::mutex& lockForTarget (const juce::File& target)
    {
        static std::array<std::mutex, 64> stripes;
        return stripes[(size_t) (target.getFullPathName().hashCode64() & 63)];
    }

    /** A GET with the service's settings, not yet connected. */
    std::unique_ptr<HttpStream> makeGetStream (const juce::URL& url, const juce::String& extraHeaders,
                                               const ServiceHosts& hosts, const HttpStream::Settings& settings)
    {
        return std::make_unique<HttpStream> (url, extraHeaders, hosts, settings);
    }

    /** Lists a saved preview in the index, unless the sound's original is kept there: the
        original stays the sound's file in the library. */
    void recordSavedPreview (LibraryIndex& index, const FreesoundSample& sample, const juce::File& file)
    {
        if (const auto entry = index.find (sample.id);
            entry != index.end() && entry->second.original && juce::File::isAbsolutePath (entry->second.path)
            && juce::File (entry->second.path).existsAsFile())
            return;

        recordSavedSample (index, sample, file);
        index[sample.id].original = false;   // an original listed before has gone from the disk
        index[sample.id].size = 0;
    }

    template <typename Callback, typename... Args>
    void postToMessageThread (Callback&& callback, Args&&... args)
    {
        juce::MessageManager::callAsync ([cb = std::forward<Callback> (callback),
                                          values = std::make_tuple (std::forward<Args> (args)...)] () mutable
        {
            if (cb)
                std::apply ([&cb] (auto&&... v) { cb (std::move (v)...); }, std::move (values));
        });
    }
} // namespace

//==============================================================================
void FreesoundClient::Transfers::cancelAll()
{
    const std::lock_guard<std::mutex> guard (lock);
    cancelled = true;

    for (auto* stream : open)
        stream->cancel();
}

bool FreesoundClient::Transfers::isCancelled() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return cancelled;
}

FreesoundClient::Transfers::Scope::Scope (Transfers* owner, HttpStream& s)
    : transfers (owner), stream (s)
{
    if (transfers == nullptr)
        return;

    const std::lock_guard<std::mutex> guard (transfers->lock);
    transfers->open.insert (&stream);

    if (transfers->cancelled)
        stream.cancel();
}

FreesoundClient::Transfers::Scope::~Scope()
{
    if (transfers == nullptr)
        return;

    const std::lock_guard<std::mutex> guard (transfers->lock);
    transfers->open.erase (&stream);
}

//==============================================================================
FreesoundClient::FunctionJob::FunctionJob (const juce::String& name, std::function<void()> work, FailureFunction onFailure)
    : juce::ThreadPoolJob (name), function (std::move (work)), failure (std::move (onFailure))
{
}

juce::ThreadPoolJob::JobStatus FreesoundClient::FunctionJob::runJob()
{
    // JUCE's pool would swallow an exception silently, and the job's caller would wait for ever.
    juce::String reason;

    try
    {
        if (function)
            function();

        return jobHasFinished;
    }
    catch (const std::bad_alloc&)
    {
        reason = "not enough memory";
    }
    catch (const std::exception& e)
    {
        reason = juce::String (e.what()).trim();
    }
    catch (...)
    {
    }

    if (reason.isEmpty())
        reason = "an unexpected error";

    try
    {
        if (failure)
            failure (reason);
    }
    catch (...)
    {
        // Nothing more can be done for this job.
    }

    return jobHasFinished;
}

//==============================================================================
FreesoundClient::FreesoundClient()
    : FreesoundClient (BuildSettings::getFreesoundOrigin(), TavikSornStorage::getDefaultRootFolder())
{
}

FreesoundClient::FreesoundClient (const juce::String& origin, const juce::File& storageRoot, const HttpStream::Settings& settings)
    : storage (storageRoot), siteOrigin (origin.trimCharactersAtEnd ("/")), hosts (siteOrigin), transferSettings (settings),
      engine (FreesoundEngine::forSite (siteOrigin, storageRoot))
{
}

FreesoundClient::~FreesoundClient()
{
    // Queued jobs are dropped without their callbacks, before anything is cancelled: a worker
    // freed by a cancelled transfer must not pick up one of them. Searches and previews are for
    // the instance that is going: their transfers are cancelled at once.
    auto& pool = engine->getPool();
    pool.removeAllJobs (false, 0, nullptr, this);
    transfers.cancelAll();

    // A save already under way was asked for by the user and usually lands within moments, so it
    // gets a short grace before it is cancelled too. A cancelled save never reaches the library.
    struct SavesOnly final : WorkerPool::JobSelector
    {
        bool isJobSuitable (juce::ThreadPoolJob* job) override   { return job->getJobName() == saveJobName; }
    } savesOnly;

    pool.removeAllJobs (false, saveGraceOnCloseMs, &savesOnly, this);
    saveTransfers.cancelAll();
    pool.removeAllJobs (true, 4000, nullptr, this);
}

void FreesoundClient::addJob (const juce::String& name, std::function<void()> work, FunctionJob::FailureFunction onFailure)
{
    engine->getPool().addJob (new FunctionJob (name, std::move (work), std::move (onFailure)), true, this);
}

juce::String FreesoundClient::takeLibraryNotice()
{
    const std::lock_guard<std::mutex> guard (noticeLock);
    return std::exchange (libraryNotice, {});
}

bool FreesoundClient::mayCarryApiKey (const juce::URL& url)
{
    return HttpStream::isSecureOrLocal (url);
}

//==============================================================================
void FreesoundClient::searchSamples (juce::String query, SearchSort sort, int page, int requestId, SearchCallback onComplete)
{
    SearchRequest request;
    request.query = std::move (query);
    request.sort = sort;
    searchSamples (std::move (request), page, requestId, std::move (onComplete));
}

juce::URL FreesoundClient::makeSearchUrl (const SearchRequest& request, int page) const
{
    // The current endpoint: the older "/apiv2/search/text/" only redirects here. The licence rule
    // goes to the service too, so that a page comes back full rather than thinned out after.
    auto url = juce::URL (siteOrigin + "/apiv2/search/");

    if (request.similarToId > 0)
        url = url.withParameter ("similar_to", juce::String (request.similarToId));
    else
        url = url.withParameter ("query", request.getQueryValue());

    url = url.withParameter ("filter", request.getFilterValue())
              .withParameter ("fields", searchFields)
              .withParameter ("page", juce::String (page))
              .withParameter ("page_size", "30");

    // Sounds like another one come in the order of their likeness.
    if (request.similarToId <= 0)
        url = url.withParameter ("sort", request.getSortValue());

    return url;
}

void FreesoundClient::searchSamples (SearchRequest request, int page, int requestId, SearchCallback onComplete, juce::String givenKey)
{
    startSearch (makeSearchUrl (request, page), page, requestId, std::move (onComplete), std::move (givenKey), false);
}

juce::URL FreesoundClient::makeLookupUrl (const std::vector<int>& ids) const
{
    juce::StringArray terms;

    for (const auto id : ids)
        if (id > 0 && terms.size() < maxLookupIds)
            terms.add (juce::String (id));

    return juce::URL (siteOrigin + "/apiv2/search/")
        .withParameter ("filter", juce::String (commercialSafeLicenceFilter) + " id:(" + terms.joinIntoString (" OR ") + ")")
        .withParameter ("fields", searchFields)
        .withParameter ("page_size", juce::String (juce::jmax (1, terms.size())));
}

void FreesoundClient::lookUpSounds (const std::vector<int>& ids, int requestId, SearchCallback onComplete)
{
    startSearch (makeLookupUrl (ids), 1, requestId, std::move (onComplete), {}, true);
}

void FreesoundClient::startSearch (juce::URL url, int page, int requestId, SearchCallback onComplete, juce::String givenKey, bool inBackground)
{
    // The callback is shared with the failure path, which hands over a page with the reason.
    auto callback = std::make_shared<SearchCallback> (std::move (onComplete));

    addJob ("tavik-sorn-search", [this, url, givenKey = givenKey.trim(), page, requestId, callback, inBackground]
    {
        SearchPage result;
        result.page = page;
        result.pageSize = 30;

        const auto apiKey = givenKey.isNotEmpty() ? givenKey : storage.loadCredentials().apiKey;

        if (apiKey.isEmpty())
        {
            result.errorMessage = "Missing Freesound api_key in Auth/credentials.json";
        }
        else if (! mayCarryApiKey (url))
        {
            result.errorMessage = "Refusing to send the Freesound API key over an unencrypted connection to " + url.getDomain() + ".";
        }
        else if (const auto waitMs = inBackground ? engine->getBudget().millisecondsUntilAllowed (apiKey) : 0.0; waitMs > 0.0)
        {
            // The service throttled this key, for this instance or another: work the user did not
            // ask for waits, as the service asked, rather than spend the key on another 429.
            // What the user asks for by hand is sent: the service decides.
            result.statusCode = 429;
            result.retryAfterSeconds = (int) std::ceil (waitMs / 1000.0);
            result.errorMessage = ServiceMessages::describeFailedAnswer (429, {});
        }
        else
        {
            engine->getBudget().noteSent (apiKey);
            auto stream = makeGetStream (url, "Authorization: Token " + apiKey + "\r\nAccept: application/json\r\n", hosts, transferSettings);
            const Transfers::Scope scope (&transfers, *stream);
            const auto tooLarge = "The Freesound search answer is larger than " + describeMiB (maxSearchAnswerBytes) + ".";

            stream->limitBodySize (maxSearchAnswerBytes);

            if (! stream->connect() || stream->isError())
            {
                result.errorMessage = stream->wasBodyTooLarge() ? tooLarge : describeStoppedTransfer (*stream, transferSettings);

                if (result.errorMessage.isEmpty())
                    result.errorMessage = ServiceMessages::noConnection();
            }
            else
            {
                const auto status = stream->getStatusCode();

                if (status < 200 || status > 299)
                {
                    result.errorMessage = ServiceMessages::describeFailedAnswer (status, stream->readErrorBody());
                }
                else
                {
                    const auto body = stream->readEntireStreamAsString();

                    if (stream->wasBodyTooLarge())
                        result.errorMessage = tooLarge;
                    else if (stream->isError())
                        result.errorMessage = stream->wasStalled() ? describeStoppedTransfer (*stream, transferSettings)
                                                                   : "The connection to Freesound was lost before the whole answer arrived.";
                    else
                        result = parseSearchResponse (body, page, siteOrigin);

                    // A 2xx answer that is not a search result (an HTML page, a cut-off body)
                    // reads as the same words as any other unusable answer.
                    if (result.errorMessage.isNotEmpty() && ! stream->wasBodyTooLarge() && ! stream->isError())
                        result.errorMessage = ServiceMessages::describeFailedAnswer (status, body);
                }

                result.statusCode = status;
                result.retryAfterSeconds = stream->getRetryAfterSeconds();

                if (status == 429)
                    engine->getBudget().noteThrottled (apiKey, result.retryAfterSeconds);
            }
        }

        postToMessageThread (std::move (*callback), requestId, std::move (result));
    },
    [callback, requestId, page] (const juce::String& reason)
    {
        SearchPage failed;
        failed.page = page;
        failed.errorMessage = "The search failed: " + reason + ".";
        postToMessageThread (std::move (*callback), requestId, std::move (failed));
    });
}

std::shared_ptr<FreesoundClient::PreviewLoad> FreesoundClient::loadPreview (const FreesoundSample& sample, PreviewCallback onComplete)
{
    auto callback = std::make_shared<PreviewCallback> (std::move (onComplete));
    auto load = std::make_shared<PreviewLoad>();

    addJob ("tavik-sorn-preview", [this, sample, callback, load]
    {
        const auto cacheFile = storage.getPreviewCacheFolder().getChildFile (makePreviewCacheFilename (sample));
        auto result = juce::Result::ok();
        std::shared_ptr<PreviewStream> stream;

        const auto shouldStop = [this, load] { return transfers.isCancelled() || load->isCancelled(); };

        const juce::File savedFile (sample.savedFilePath.isNotEmpty() && juce::File::isAbsolutePath (sample.savedFilePath)
                                        ? juce::File (sample.savedFilePath) : juce::File());

        if (load->isCancelled())
        {
            result = juce::Result::fail (supersededMessage);
        }
        else if (sample.savedFilePath.isNotEmpty() && ! savedFile.existsAsFile())
        {
            result = juce::Result::fail ("The saved file of this sound is missing.");
        }
        else if (sample.savedFilePath.isEmpty() && sample.previewUrl.isEmpty())
        {
            result = juce::Result::fail ("This result does not include a preview file.");
        }
        else
        {
            // A sound from the library plays its saved file, with no network at all, in whatever
            // format it was saved; a preview comes from the cache or the service as an MP3.
            juce::String error;
            std::unique_ptr<PreviewDecoder> decoder;
            Mpg123Decoder* streamingDecoder = nullptr;

            if (savedFile.existsAsFile())
            {
                decoder = AudioFileDecoder::openSavedFile (savedFile, error, shouldStop);
            }
            else
            {
                std::shared_ptr<PreviewBytes> bytes;

                {
                    const std::lock_guard<std::mutex> targetLock (lockForTarget (cacheFile));

                    if (cacheFile.existsAsFile())
                        bytes = PreviewBytes::forCompleteFile (cacheFile);
                    else
                        bytes = startPreviewDownload (juce::URL (sample.previewUrl), cacheFile, storage, hosts, transferSettings,
                                                      progress, sample.id);
                }

                // Decoding starts with what has arrived; this job waits only for the first frames,
                // and gives up when the window closes meanwhile.
                auto mp3 = Mpg123Decoder::open (std::move (bytes), error, shouldStop);
                streamingDecoder = mp3.get();
                decoder = std::move (mp3);
            }

            if (decoder == nullptr)
            {
                result = juce::Result::fail (load->isCancelled() ? juce::String (supersededMessage) : error);
            }
            else
            {
                stream = std::make_shared<PreviewStream> (std::move (decoder));

                if (stream->prime (PreviewStream::startFrames) == 0 || load->isCancelled())
                {
                    const auto message = stream->getErrorMessage();
                    result = juce::Result::fail (load->isCancelled() ? juce::String (supersededMessage)
                                                 : message.isNotEmpty() ? message : juce::String (Mpg123Decoder::decodeFailureMessage));
                    stream.reset();   // the last reader of a download that nobody wants any more stops it
                }
                else if (streamingDecoder != nullptr)
                {
                    // From now on only the stream stops it. Its decoding thread starts when it is
                    // played, once the device's rate is known.
                    streamingDecoder->setStopCheck ({});
                }
            }
        }

        postToMessageThread (std::move (*callback), sample, result, std::move (stream), cacheFile);
    },
    [callback, sample] (const juce::String& reason)
    {
        postToMessageThread (std::move (*callback), sample, juce::Result::fail ("Could not load the preview: " + reason + "."),
                             std::shared_ptr<PreviewStream>(), juce::File());
    });

    return load;
}

std::shared_ptr<PreviewBytes> FreesoundClient::startPreviewDownload (const juce::URL& url, const juce::File& cacheFile,
                                                                      const TavikSornStorage& storage, const ServiceHosts& hosts,
                                                                      const HttpStream::Settings& settings,
                                                                      std::shared_ptr<TransferProgress> board, int sampleId)
{
    // Its own transfers: the download lives as long as a stream reads it, not as long as the client.
    auto own = std::make_shared<Transfers>();

    return PreviewBytes::startFilling (cacheFile, [url, cacheFile, own, storage, hosts, settings, board, sampleId] (PreviewBytes& bytes)
    {
        const auto result = downloadToFile (url, {}, cacheFile, hosts, own.get(), [&bytes, &board, sampleId] (juce::int64 written, juce::int64 expected)
        {
            bytes.setExpectedLength (expected);
            bytes.bytesArrived (written);
            board->update (sampleId, TransferProgress::Kind::preview, written, expected);
        }, maxPreviewBytes, settings);

        board->finish (sampleId, TransferProgress::Kind::preview);

        if (result.wasOk())
            storage.prunePreviewCache (previewCacheLimit, [] (const juce::File& f) { return PreviewBytes::isInUse (f); });

        return result;
    },
    [own] { own->cancelAll(); });
}

void FreesoundClient::savePreviewMp3 (const FreesoundSample& sample, SaveCallback onComplete)
{
    auto callback = std::make_shared<SaveCallback> (std::move (onComplete));

    addJob (saveJobName, [this, sample, callback]
    {
        const auto libraryFile = storage.getSamplesFolder().getChildFile (makeStableDownloadFilename (sample));
        auto result = juce::Result::ok();

        if (! isCommercialSafeLicense (sample.license))
            result = juce::Result::fail ("Only commercial-safe Freesound licenses are enabled in Tavik Sorn.");
        else if (storage.loadCredentials().apiKey.isEmpty())
            result = juce::Result::fail ("Add api_key to Auth/credentials.json to save preview MP3 files.");
        else if (sample.previewUrl.isEmpty())
            result = juce::Result::fail ("This result does not provide a preview MP3 file.");

        if (result.wasOk())
        {
            {
                const std::lock_guard<std::mutex> targetLock (lockForTarget (libraryFile));

                if (! libraryFile.existsAsFile())
                {
                    result = downloadToFile (juce::URL (sample.previewUrl), {}, libraryFile, hosts, &saveTransfers,
                                             [this, id = sample.id] (juce::int64 written, juce::int64 expected)
                                             {
                                                 progress->update (id, TransferProgress::Kind::save, written, expected);
                                             },
                                             maxDownloadBytes, transferSettings);
                    progress->finish (sample.id, TransferProgress::Kind::save);
                }
            }

            if (result.wasOk())
            {
                juce::String notice;
                result = storage.updateLibrary ([&] (LibraryIndex& index) { recordSavedPreview (index, sample, libraryFile); }, &notice);

                if (notice.isNotEmpty())
                {
                    const std::lock_guard<std::mutex> guard (noticeLock);
                    libraryNotice = notice;
                }
            }
        }

        postToMessageThread (std::move (*callback), sample, result, libraryFile);
    },
    [callback, sample] (const juce::String& reason)
    {
        postToMessageThread (std::move (*callback), sample, juce::Result::fail ("Could not save the MP3: " + reason + "."), juce::File());
    });
}

juce::File FreesoundClient::getCachedPreviewFile (const FreesoundSample& sample) const
{
    const auto cacheFile = storage.getPreviewCacheFolder().getChildFile (makePreviewCacheFilename (sample));
    return cacheFile.existsAsFile() && cacheFile.getSize() > 0 ? cacheFile : juce::File();
}

juce::Result FreesoundClient::saveFromCache (const FreesoundSample& sample, juce::File& savedFile)
{
    savedFile = juce::File();

    if (! isCommercialSafeLicense (sample.license))
        return juce::Result::fail ("Only commercial-safe Freesound licenses are enabled in Tavik Sorn.");

    const auto cacheFile = getCachedPreviewFile (sample);

    if (cacheFile == juce::File())
        return juce::Result::fail ("The preview is not in the cache.");

    const auto libraryFile = storage.getSamplesFolder().getChildFile (makeStableDownloadFilename (sample));

    {
        const std::lock_guard<std::mutex> targetLock (lockForTarget (libraryFile));

        if (! libraryFile.existsAsFile())
        {
            // Through a ".part", so that nobody sees half a file under the library's name.
            const auto partial = libraryFile.getSiblingFile (libraryFile.getFileName() + ".part");
            libraryFile.getParentDirectory().createDirectory();
            partial.deleteFile();

            if (! cacheFile.copyFileTo (partial) || partial.getSize() != cacheFile.getSize() || ! partial.moveFileTo (libraryFile))
            {
                partial.deleteFile();
                return juce::Result::fail ("Could not copy the cached preview into the library.");
            }
        }
    }

    juce::String notice;
    const auto result = storage.updateLibrary ([&] (LibraryIndex& index) { recordSavedPreview (index, sample, libraryFile); }, &notice);

    if (notice.isNotEmpty())
    {
        const std::lock_guard<std::mutex> guard (noticeLock);
        libraryNotice = notice;
    }

    if (result.wasOk())
        savedFile = libraryFile;

    return result;
}

//==============================================================================
juce::Result FreesoundClient::downloadToFile (const juce::URL& url, const juce::String& extraHeaders,
                                              const juce::File& target, const ServiceHosts& hosts, Transfers* transfers,
                                              const ProgressCallback& onProgress, juce::int64 maxBytes,
                                              const HttpStream::Settings& settings)
{
    target.getParentDirectory().createDirectory();

    auto stream = makeGetStream (url, extraHeaders, hosts, settings);
    const Transfers::Scope scope (transfers, *stream);
    stream->limitBodySize (maxBytes);
    const auto tooLarge = "The file is larger than " + describeMiB (maxBytes) + ".";

    if (! stream->connect() || stream->isError())
    {
        if (stream->wasBodyTooLarge())
            return juce::Result::fail (tooLarge);

        const auto stopped = describeStoppedTransfer (*stream, settings);
        return juce::Result::fail (stopped.isNotEmpty() ? stopped : ServiceMessages::noConnection());
    }

    const auto status = stream->getStatusCode();

    if (status < 200 || status > 299)
        return juce::Result::fail (ServiceMessages::describeFailedAnswer (status, stream->readErrorBody()));

    const auto partial = target.getSiblingFile (target.getFileName() + ".part");
    partial.deleteFile();

    auto out = std::make_unique<juce::FileOutputStream> (partial, 32768);

    if (! out->openedOk())
        return juce::Result::fail ("Could not create " + partial.getFileName());

    const auto expectedLength = stream->getTotalLength();
    juce::int64 written = 0;
    bool writeFailed = false;

    for (char buffer[16384];;)
    {
        const auto numRead = stream->read (buffer, (int) sizeof (buffer));

        if (numRead <= 0)
            break;

        if (! out->write (buffer, (size_t) numRead))
        {
            writeFailed = true;
            break;
        }

        written += numRead;

        if (onProgress)
        {
            out->flush();

            if (out->getStatus().failed())
            {
                writeFailed = true;
                break;
            }

            onProgress (written, expectedLength);
        }
    }

    out->flush();
    writeFailed = writeFailed || out->getStatus().failed();
    out.reset();

    // Only a complete body may take the target's name. A full disk can cut the buffered file
    // short without any error from the stream, so what reached the disk is measured; a body cut
    // off or cancelled part-way shows in the web stream's error or a short count. A truncated
    // preview would otherwise stay in the cache, or in the library, for good.
    if (writeFailed || partial.getSize() != written)
        return juce::Result::fail ("Could not write download data to disk.");

    // A transfer dropped for its size or its pace leaves nothing behind.
    const auto dropped = [&partial] (const juce::String& message)
    {
        partial.deleteFile();
        return juce::Result::fail (message);
    };

    if (stream->wasBodyTooLarge())
        return dropped (tooLarge);

    if (stream->wasCancelled() || (transfers != nullptr && transfers->isCancelled()))
        return juce::Result::fail ("The download was cancelled.");

    if (stream->wasStalled())
        return dropped (describeStoppedTransfer (*stream, settings));

    if (stream->isError() || (expectedLength >= 0 && written != expectedLength))
        return juce::Result::fail ("The connection was lost before the whole file arrived.");

    if (target.exists())
        target.deleteFile();

    if (! partial.moveFileTo (target))
        return juce::Result::fail ("Could not move download into the library.");

    return juce::Result::ok();
}

} // namespace tavik::sorn

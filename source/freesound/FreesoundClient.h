#pragma once

#include "model/SampleModel.h"
#include "model/SearchFilters.h"
#include "playback/PreviewBytes.h"
#include "playback/PreviewStream.h"
#include "storage/TavikSornStorage.h"
#include "FreesoundEngine.h"
#include "HttpStream.h"
#include "ServiceHosts.h"
#include "TransferProgress.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

namespace tavik::sorn
{

/**
    One instance's way to the Freesound web service and the runtime folder. Each request
    operation copies its arguments into a job for the worker threads that every instance of the
    process shares (FreesoundEngine: three for all of them) and returns at once; the job's result
    comes back through the callback on the message thread, exactly once per job that runs and
    never from inside the call.

    Threads: construct, call the request operations and destroy on the message thread. The
    destructor drops this client's queued jobs (their callbacks never run) and cancels its
    transfers still running, so it returns promptly even while the service stalls; a save that
    is already running gets a short grace first, so that a file the user asked for still lands.
    Other instances' jobs go on.
*/
class FreesoundClient final
{
public:
    using SearchCallback = std::function<void (int requestId, SearchPage page)>;
    using PreviewCallback = std::function<void (const FreesoundSample&, juce::Result, std::shared_ptr<PreviewStream>, juce::File)>;
    using SaveCallback = std::function<void (const FreesoundSample&, juce::Result, juce::File)>;

    /** Uses the built-in Freesound site and the user's runtime folder. */
    FreesoundClient();

    /** Uses the given site origin (scheme and host) and runtime root folder; every transfer
        keeps to the given settings (its connection timeout and its least progress). */
    FreesoundClient (const juce::String& siteOrigin, const juce::File& storageRoot,
                     const HttpStream::Settings& transferSettings = {});

    ~FreesoundClient();

    void searchSamples (juce::String query, SearchSort sort, int page, int requestId, SearchCallback onComplete);

    /** Asks for one page of a search. With an API key given, that key is sent instead of the one
        in credentials.json (to check a key before it is stored). */
    void searchSamples (SearchRequest request, int page, int requestId, SearchCallback onComplete, juce::String apiKey = {});

    /** The address of one page of a search at this site: "/apiv2/search/" with query (or
        similar_to), filter, fields, page, page_size and sort, in that order. */
    juce::URL makeSearchUrl (const SearchRequest& request, int page) const;

    /** Asks for the sounds with the given ids (at most maxLookupIds; more are left out) with
        every field the library records, the tempo included: one search with
        filter=id:(... OR ...) and as many results a page as ids. A look-up is background work:
        while the key is throttled, for this instance or another, it is answered as a 429 with the
        wait left, unsent. */
    void lookUpSounds (const std::vector<int>& ids, int requestId, SearchCallback onComplete);

    /** The address of that search: "/apiv2/search/" with filter, fields and page_size. */
    juce::URL makeLookupUrl (const std::vector<int>& ids) const;

    /** The most results the service gives on one page, and so the most ids one lookup asks for. */
    static constexpr int maxLookupIds = 150;
    /** One preview load, so that a newer one can call it off: a load not yet begun then never
        reaches the network, and one still waiting for its first frames stops waiting and drops
        its download, which stops that transfer. Its callback still runs, with a failure.
        Thread-safe. */
    class PreviewLoad final
    {
    public:
        PreviewLoad() = default;
        void cancel() noexcept                  { cancelled.store (true); }
        bool isCancelled() const noexcept       { return cancelled.load(); }

    private:
        std::atomic<bool> cancelled { false };

        JUCE_DECLARE_NON_COPYABLE (PreviewLoad)
    };

    /** Finds the preview in the cache, or starts downloading it there, and hands back a stream
        that plays as soon as its first frames are decoded; an uncached preview plays while it
        downloads. The download belongs to the stream, not to this client: it goes on while
        anybody plays the stream, after this client has gone too. */
    std::shared_ptr<PreviewLoad> loadPreview (const FreesoundSample& sample, PreviewCallback onComplete);
    void savePreviewMp3 (const FreesoundSample& sample, SaveCallback onComplete);

    /** The sample's preview in the cache when it is there whole (a download still under way
        does not count), else the empty File. Any thread. */
    juce::File getCachedPreviewFile (const FreesoundSample& sample) const;

    /** Saves the sample from its cached preview without a transfer: copies the cache file into
        Samples under its stable name and records it in library.json, as a save would. Only for
        commercial-safe sounds. Blocking, but local: the message thread may call it when a drag
        needs the file now. */
    juce::Result saveFromCache (const FreesoundSample& sample, juce::File& savedFile);

    /** What a save had to tell the user about the library besides its own result (that an
        unreadable library.json was set aside, for one), or empty. Taking it clears it; a save's
        notice is there by the time its callback runs. Any thread. */
    juce::String takeLibraryNotice();

    /** How far the previews and saves this client started have got. */
    const TransferProgress& getProgress() const noexcept    { return *progress; }
    TransferProgress& getProgress() noexcept                { return *progress; }

    TavikSornStorage& getStorage() noexcept                 { return storage; }
    const TavikSornStorage& getStorage() const noexcept     { return storage; }
    const juce::String& getSiteOrigin() const noexcept      { return siteOrigin; }

    /** The process's engine for this site and folder, whose threads run this client's jobs. */
    const std::shared_ptr<FreesoundEngine>& getEngine() const noexcept   { return engine; }

    /** Where this client may connect: the service's hosts and its own site origin. */
    const ServiceHosts& getHosts() const noexcept           { return hosts; }

    /** The connection timeout and least progress every transfer keeps to. */
    const HttpStream::Settings& getTransferSettings() const noexcept   { return transferSettings; }

    /** The open transfers of one client, so that they can be cancelled together. Thread-safe. */
    class Transfers final
    {
    public:
        Transfers() = default;

        /** Cancels every open transfer, and every transfer opened from now on. */
        void cancelAll();
        bool isCancelled() const;

        /** Keeps a stream registered while it lives. */
        class Scope final
        {
        public:
            Scope (Transfers* owner, HttpStream& stream);
            ~Scope();

        private:
            Transfers* transfers;
            HttpStream& stream;

            JUCE_DECLARE_NON_COPYABLE (Scope)
        };

    private:
        mutable std::mutex lock;
        std::set<HttpStream*> open;
        bool cancelled = false;

        JUCE_DECLARE_NON_COPYABLE (Transfers)
    };

    /** Told how many bytes of the body are on the disk so far, and the announced length (-1
        when none): after each piece written and flushed. */
    using ProgressCallback = std::function<void (juce::int64 written, juce::int64 expected)>;

    /** Fetches the address into the target through "<target>.part", moved into place once the
        whole body is in; the address and every redirect must pass the hosts' rule. Blocking;
        worker threads only. With a Transfers set the transfer can be cancelled, and a cancelled
        transfer never reaches the target. A body larger than maxBytes, or a transfer that
        stalls, fails the download and leaves no partial file. */
    static juce::Result downloadToFile (const juce::URL& url, const juce::String& extraHeaders,
                                        const juce::File& target, const ServiceHosts& hosts,
                                        Transfers* transfers = nullptr,
                                        const ProgressCallback& onProgress = {},
                                        juce::int64 maxBytes = maxDownloadBytes,
                                        const HttpStream::Settings& settings = {});

    /** What the preview cache may hold (previews and waveform images): 512 MiB. */
    static constexpr juce::int64 previewCacheLimit = juce::int64 (512) << 20;

    /** The largest file a save accepts: the preview cache's limit, since a larger file could
        never be kept there either. */
    static constexpr juce::int64 maxDownloadBytes = previewCacheLimit;

    /** The largest preview an audition downloads: 64 MiB. The service's previews run at about
        128 kbit/s, so an hour of preview is 3600 s x 16000 bytes/s = 57.6 MB (54.9 MiB); the
        rest is room for a higher variable bit rate. */
    static constexpr juce::int64 maxPreviewBytes = juce::int64 (64) << 20;

    /** The largest search answer accepted: 4 MiB, some fifty times a full page of results. */
    static constexpr juce::int64 maxSearchAnswerBytes = juce::int64 (4) << 20;

    /** True when the API key may be sent to this address: https, or http to this machine. */
    static bool mayCarryApiKey (const juce::URL& url);

    /** Runs one function on a pool thread. Whatever the function throws is caught, and the
        failure function is called with a short reason instead ("not enough memory", the
        exception's text, or "an unexpected error"), so that a job always ends. */
    class FunctionJob final : public juce::ThreadPoolJob
    {
    public:
        using FailureFunction = std::function<void (const juce::String& reason)>;

        FunctionJob (const juce::String& name, std::function<void()> work, FailureFunction onFailure);
        JobStatus runJob() override;

    private:
        std::function<void()> function;
        FailureFunction failure;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FunctionJob)
    };

private:
    void addJob (const juce::String& name, std::function<void()> work, FunctionJob::FailureFunction onFailure);

    /** Sends one search and hands its page to the callback on the message thread. Every search
        counts against its key in the engine's budget. One in the background (a look-up the user
        did not ask for) is answered as a 429 at once, unsent, while the key is throttled. */
    void startSearch (juce::URL url, int page, int requestId, SearchCallback onComplete, juce::String apiKey, bool inBackground);

    /** Starts downloading a preview into the cache on a thread of the bytes' own; prunes the
        cache once it is in, sparing every preview in use. */
    static std::shared_ptr<PreviewBytes> startPreviewDownload (const juce::URL& url, const juce::File& cacheFile,
                                                               const TavikSornStorage& storage, const ServiceHosts& hosts,
                                                               const HttpStream::Settings& settings,
                                                               std::shared_ptr<TransferProgress> board, int sampleId);

    static constexpr const char* saveJobName = "tavik-sorn-download";
    static constexpr int saveGraceOnCloseMs = 750;

    TavikSornStorage storage;
    juce::String siteOrigin;
    ServiceHosts hosts;
    HttpStream::Settings transferSettings;
    std::mutex noticeLock;
    juce::String libraryNotice;
    std::shared_ptr<TransferProgress> progress = std::make_shared<TransferProgress>();   // shared with downloads that outlive the client
    Transfers transfers;       // searches and previews
    Transfers saveTransfers;   // saves into the library
    std::shared_ptr<FreesoundEngine> engine;   // the process's threads, which run this client's jobs

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FreesoundClient)
};

} // namespace tavik::sorn

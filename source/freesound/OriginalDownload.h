#pragma once

#include "FreesoundAuth.h"
#include "FreesoundClient.h"
#include "model/WorkerPool.h"
#include "model/SampleModel.h"
#include "storage/TavikSornStorage.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace tavik::sorn
{

/**
    Keeps a sound's original file in the library: fetches "/apiv2/sounds/<id>/download/" with
    the signed-in user's token, follows the service's redirect to its file store without the
    token (a redirect anywhere outside the service is refused), and streams the body into
    "<name>.part" beside its final name in Samples, with flat memory whatever the size. The
    complete, checked file is moved into place and listed in library.json as the original.

    Limits and faults: at most 2 GiB per file; the library's free space is checked against the
    size first; a transfer cut off leaves its ".part" for the next save, which asks only for the
    rest (Range) and starts over when the server sends the whole file instead; a body larger
    than the sound's size is stopped; a file that cannot be written, a cancelled transfer and a
    body that turned out wrong leave no ".part". A 401 renews the sign-in once; a second signs
    out. A 429 holds every download for as long as the service asks, up to an hour.

    Threads: construct and destroy on the message thread; start() and cancel() there too, with
    the result posted back to it. save() blocks, on worker threads only. The destructor cancels
    every download and waits for them; destroy it before the FreesoundAuth it uses (after
    calling that one's cancelAll() when both go, so that a renewal under way ends at once).
*/
/** A file's size for the user: "640 kB", "12.3 MB". */
juce::String describeFileSize (juce::int64 bytes);

class OriginalDownloader final
{
public:
    /** Told the bytes of the file on the disk so far and its whole size (-1 when not known). */
    using ProgressCallback = std::function<void (juce::int64 written, juce::int64 total)>;

    /** The bytes free on the disk that holds the folder. */
    using FreeSpace = std::function<juce::int64 (const juce::File& folder)>;

    struct Outcome
    {
        juce::Result result = juce::Result::ok();
        juce::File file;               // the original in the library, when the result is ok
        bool signedOut = false;        // the service ended the sign-in
        bool partKept = false;         // a ".part" waits for the next save to resume
        bool cancelled = false;        // cancel() stopped it
        int retryAfterSeconds = 0;     // after a 429: how long downloads wait
        juce::String libraryNotice;    // what updating library.json had to tell the user, or empty
    };

    using DoneCallback = std::function<void (const FreesoundSample&, Outcome)>;

    OriginalDownloader (FreesoundAuth& auth, const TavikSornStorage& storage, FreeSpace freeSpace = {});
    ~OriginalDownloader();

    /** Downloads the sample's original; blocking. With a Transfers set, cancelling it stops the
        download. The progress callback runs on this thread. */
    Outcome save (const FreesoundSample& sample, FreesoundClient::Transfers* transfers = nullptr,
                  const ProgressCallback& onProgress = {});

    /** Runs save() on a worker thread; onDone gets the outcome on the message thread, exactly
        once, unless this object is destroyed first. The progress callback runs on the worker.
        A sample whose download is already running is not started twice (false). */
    bool start (const FreesoundSample& sample, ProgressCallback onProgress, DoneCallback onDone);

    /** Stops the running download of the sample, if any. */
    void cancel (int sampleId);

    bool isRunning (int sampleId) const;

    static constexpr juce::int64 maxOriginalBytes = juce::int64 (2) << 30;
    static constexpr int maxRetryAfterSeconds = 3600;
    static constexpr int defaultRetryAfterSeconds = 60;

private:
    struct Attempt;
    int attempt (Attempt&, const juce::String& token);

    FreesoundAuth& auth;
    TavikSornStorage storage;
    FreeSpace freeSpace;
    std::atomic<juce::int64> holdUntilMs { 0 };

    mutable std::mutex runningLock;
    std::map<int, std::shared_ptr<FreesoundClient::Transfers>> running;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    WorkerPool pool { 2 };   // last: destroyed first, while everything its jobs use lives

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OriginalDownloader)
};

} // namespace tavik::sorn

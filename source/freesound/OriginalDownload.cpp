/*
 * Fetches one sound's original in two layers. save() holds everything that is independent of the
 * token: the refusals, the lock on the target file, the disk check and the library entry.
 * attempt() makes the HTTP requests with one token and fills the ".part" file, and
 * auth.runAuthorised() may call it again after a 401. Both work on one Attempt, whose outcome
 * becomes the answer. start() wraps save() in a pool job and tracks it in the running map under
 * runningLock, so cancel() and the destructor can reach its transfers.
 */
#include "OriginalDownload.h"

#include "HttpStream.h"
#include "ServiceHosts.h"
#include "ServiceAddress.h"
#include "storage/FileNaming.h"

#include <array>

namespace tavik::sorn
{

namespace
{
    constexpr int connectTimeoutMs = 15000;
    // Counts redirects, not requests: hops 0 to 4 are allowed, so the first request and four
    // redirects pass and a fifth redirect fails.
    constexpr int maxHops = 4;
    constexpr juce::int64 progressStepBytes = juce::int64 (1) << 20;
    constexpr int bufferBytes = 65536;

    // What a file needs on the disk besides its bytes (the file system's own records).
    constexpr juce::int64 freeSpaceMargin = juce::int64 (1) << 20;

    /** Serialises the downloads of one file within the process. */
    std::mutex& lockFor (const juce::File& file)
    {
        // A fixed set of locks needs no clean-up as file names come and go. Two files whose hashes
        // share the low five bits share a lock too, which only makes one wait for the other; one
        // path gives the same lock each time.
        static std::array<std::mutex, 32> locks;
        return locks[(size_t) (file.getFullPathName().hashCode64() & 31)];
    }

    /** The first and whole length of "bytes <first>-<last>/<whole>"; whole is -1 for "*". */
    bool readContentRange (const juce::String& header, juce::int64& first, juce::int64& whole)
    {
        const auto value = header.trim();

        if (! value.startsWithIgnoreCase ("bytes "))
            return false;

        const auto range = value.substring (6).upToFirstOccurrenceOf ("/", false, false).trim();
        const auto total = value.fromFirstOccurrenceOf ("/", false, false).trim();
        const auto firstText = range.upToFirstOccurrenceOf ("-", false, false);

        // At most 15 digits, so the number fits a 64-bit integer without overflow.
        if (firstText.isEmpty() || firstText.length() > 15 || ! firstText.containsOnly ("0123456789"))
            return false;

        first = firstText.getLargeIntValue();
        // -2 marks a total that is neither "*" nor a plain number, and the return below turns it
        // into a failure. The caller must use first and whole only when the result is true.
        whole = total == "*" ? -1 : (total.isNotEmpty() && total.length() <= 15 && total.containsOnly ("0123456789") ? total.getLargeIntValue() : -2);
        return whole >= -1;
    }
} // namespace

//==============================================================================
juce::String describeFileSize (juce::int64 bytes)
{
    // Units are decimal and kB rounds up: 1,500 bytes read "2 kB", and 0 bytes still read "1 kB".
    // From 1,000,000 bytes on, one decimal is shown, so 12,345,678 reads "12.3 MB".
    if (bytes < 1000 * 1000)
        return juce::String (juce::jmax (juce::int64 (1), (bytes + 999) / 1000)) + " kB";

    return juce::String ((double) bytes / 1.0e6, 1) + " MB";
}

//==============================================================================
struct OriginalDownloader::Attempt
{
    FreesoundSample sample;
    juce::File target, part;
    FreesoundClient::Transfers* transfers = nullptr;
    // Points at save()'s own argument, so an Attempt must not outlive that call.
    const ProgressCallback* onProgress = nullptr;
    // Shared by repeated attempts: a 401 on the first request returns without touching it, so the
    // next attempt finds it as it was.
    Outcome outcome;
    bool done = false;   // the download ended, well or not: the outcome says how
};

// An empty FreeSpace falls back to asking JUCE for the free bytes of the volume; another function
// can be passed in its place.
OriginalDownloader::OriginalDownloader (FreesoundAuth& a, const TavikSornStorage& s, FreeSpace space)
    : auth (a), storage (s),
      freeSpace (space ? std::move (space) : FreeSpace ([] (const juce::File& folder) { return folder.getBytesFreeOnVolume(); }))
{
}

OriginalDownloader::~OriginalDownloader()
{
    // Cleared first, so that a result already posted to the message thread finds the flag down and
    // does not call onDone.
    alive->store (false);

    {
        // The lock is held for the cancelling only. Each worker takes it to remove its entry from
        // the map, so waiting for the jobs with it held would deadlock.
        const std::lock_guard<std::mutex> guard (runningLock);

        for (auto& [id, transfers] : running)
            transfers->cancelAll();
    }

    pool.removeAllJobs (true, 10000);
}

//==============================================================================
OriginalDownloader::Outcome OriginalDownloader::save (const FreesoundSample& sample, FreesoundClient::Transfers* transfers,
                                                      const ProgressCallback& onProgress)
{
    const auto fail = [] (const juce::String& message)
    {
        Outcome outcome;
        outcome.result = juce::Result::fail (message);
        return outcome;
    };

    // The checks from here to the Attempt need neither network nor disk, and each returns before
    // the lock on the file is taken.
    const auto fileName = makeOriginalFilename (sample);

    if (sample.id < 1)
        return fail ("This result is not a Freesound sound.");

    if (! isCommercialSafeLicense (sample.license))
        return fail ("Only commercial-safe Freesound licenses are enabled in Tavik Sorn.");

    if (fileName.isEmpty())
        return fail ("Freesound does not say what kind of file this sound's original is.");

    if (sample.filesize > maxOriginalBytes)
        return fail ("The original is " + describeFileSize (sample.filesize) + ": files above 2 GiB are not kept.");

    // The hold belongs to the downloader, not to one sound, so a 429 for one sound refuses the
    // next save of another. Seconds round up: 1,500 ms left reads 2 s, and 1 ms left reads 1 s.
    if (const auto waitMs = holdUntilMs.load() - auth.nowMs(); waitMs > 0)
    {
        auto outcome = fail ("Freesound asked to wait before more downloads: try again in "
                             + juce::String ((waitMs + 999) / 1000) + " s.");
        outcome.retryAfterSeconds = (int) ((waitMs + 999) / 1000);
        return outcome;
    }

    Attempt a;
    a.sample = sample;
    a.target = storage.getSamplesFolder().getChildFile (fileName);
    a.part = a.target.getSiblingFile (fileName + ".part");
    a.transfers = transfers;
    a.onProgress = &onProgress;

    // Held until save() returns, since two downloads of one file would write the same ".part". A
    // second save of the same sound waits here, then finds the finished file below and only lists
    // it.
    const std::lock_guard<std::mutex> fileLock (lockFor (a.target));
    storage.getSamplesFolder().createDirectory();

    // Records the saved sample first, then sets the format, size and original flag on the same
    // entry. The outcome takes its result from the library update, so a file that is on the disk
    // but could not be listed counts as a failure.
    const auto listInLibrary = [this, &a] (juce::int64 size)
    {
        a.outcome.file = a.target;
        a.outcome.result = storage.updateLibrary ([&] (LibraryIndex& index)
        {
            recordSavedSample (index, a.sample, a.target);
            auto& item = index[a.sample.id];
            item.format = getOriginalFileExtension (a.sample.type);
            item.size = size;
            item.original = true;
        }, &a.outcome.libraryNotice);
    };

    // Kept already (and whole, where the size is known): listed again, nothing fetched.
    if (a.target.existsAsFile() && (sample.filesize <= 0 || a.target.getSize() == sample.filesize))
    {
        listInLibrary (a.target.getSize());
        return a.outcome;
    }

    if (sample.filesize > 0)
    {
        // Only the bytes still to come need space: an original of 50 MB with 20 MB in its ".part"
        // needs 30 MB. A ".part" at least as large as the original counts as 0 needed, because
        // attempt() deletes it first and so frees its space.
        const auto needed = sample.filesize - (a.part.existsAsFile() ? juce::jmin (a.part.getSize(), sample.filesize) : 0);

        if (const auto free = freeSpace (a.target.getParentDirectory()); free < needed + freeSpaceMargin)
            return fail ("Not enough free space on the library's disk: the original needs " + describeFileSize (needed)
                         + " and " + describeFileSize (juce::jmax (juce::int64 (0), free)) + " are free.");
    }

    const auto access = auth.runAuthorised ([this, &a] (const juce::String& token) { return attempt (a, token); });

    // Replaces whatever attempt() reported with the sign-in's own error when no usable access was
    // had.
    if (! access.ok())
    {
        a.outcome.result = juce::Result::fail (access.error);
        a.outcome.signedOut = access.signedOut;
        return a.outcome;
    }

    if (a.outcome.result.wasOk())
        listInLibrary (a.target.getSize());

    return a.outcome;
}

// Returns the HTTP status for runAuthorised() to judge, while the user's message goes into the
// outcome. 0 stands for a failure that is not an answer about the token, such as no connection or
// a cancelled transfer.
int OriginalDownloader::attempt (Attempt& a, const juce::String& token)
{
    auto& outcome = a.outcome;
    const auto siteOrigin = auth.getSiteOrigin();
    const auto fail = [&outcome] (const juce::String& message, int status)
    {
        outcome.result = juce::Result::fail (message);
        return status;
    };

    auto offset = a.part.existsAsFile() ? a.part.getSize() : juce::int64 (0);

    // A ".part" as long as the original leaves no byte to ask for: with 1,000 of 1,000 bytes
    // there, a range from 1000 would lie past the end. It was not moved into place either, so it
    // is fetched anew.
    if (offset >= maxOriginalBytes || (a.sample.filesize > 0 && offset >= a.sample.filesize))
    {
        a.part.deleteFile();
        offset = 0;
    }

    auto address = siteOrigin + "/apiv2/sounds/" + juce::String (a.sample.id) + "/download/";
    auto authorisation = "Authorization: Bearer " + token + "\r\n";
    bool rangeRefused = false;
    std::unique_ptr<HttpStream> stream;
    int status = 0;

    // Each pass makes one request. It ends in a return, in another pass after a redirect or a
    // refused range, or in the break with the final answer in stream and status.
    for (int hop = 0;; ++hop)
    {
        if (hop > maxHops)
            return fail ("Freesound's download went through too many redirects.", 0);

        // Built anew on each hop: the range must reach the server that finally sends the bytes,
        // while the token line is empty after the first redirect. With 400 bytes kept it asks for
        // "bytes=400-".
        const auto headers = authorisation + (offset > 0 ? "Range: bytes=" + juce::String (offset) + "-\r\n" : juce::String());
        HttpStream::Settings settings;
        settings.connectTimeoutMs = connectTimeoutMs;
        settings.maxRedirects = 0;   // followed below, each checked, without the token
        stream = std::make_unique<HttpStream> (juce::URL (address), headers, ServiceHosts (siteOrigin), settings);
        // Lets cancelAll() reach this stream while it connects. The scope ends with the pass,
        // before the next one replaces the stream, so reading the body needs a scope of its own
        // further down.
        const FreesoundClient::Transfers::Scope scope (a.transfers, *stream);
        stream->limitBodySize (a.sample.filesize > 0 ? a.sample.filesize : maxOriginalBytes);

        if (! stream->connect() || stream->isError())
        {
            // Asked before the general failure, because a cancelled transfer deletes the ".part"
            // and a lost connection keeps it for the next save.
            if (stream->wasCancelled())
            {
                a.part.deleteFile();
                outcome.cancelled = true;
                return fail ("The download was cancelled.", 0);
            }

            if (stream->wasBodyTooLarge())
            {
                a.part.deleteFile();
                return fail ("Freesound sent more than the original's size: the download was stopped.", 0);
            }

            outcome.partKept = a.part.existsAsFile();
            return fail ("Could not reach Freesound for the original. Saving again tries once more.", 0);
        }

        status = stream->getStatusCode();

        if (status >= 300 && status < 400)
        {
            // Resolved against the current address, so a relative Location works too. The check
            // comes before the address is taken over, so no request goes to a refused host.
            const auto next = resolveRedirect (address, stream->getResponseHeader ("Location"));

            if (next.isEmpty() || ! isServiceAddress (next, siteOrigin))
                return fail ("Refusing to follow the download to " + (next.isNotEmpty() ? juce::URL (next).getDomain() : juce::String ("an unreadable address"))
                             + ": it is not a Freesound address.", status);

            // The token goes to the service's own address only, never to its file store.
            address = next;
            authorisation.clear();
            continue;
        }

        if (status == 401 && hop == 0)
            return status;   // the caller renews the token and comes back

        if (status == 416 && offset > 0 && ! rangeRefused)
        {
            // The rest asked for does not exist (the file changed?): the whole file, once more.
            rangeRefused = true;
            a.part.deleteFile();
            offset = 0;
            // The repeat is not a redirect: the loop's increment brings back the same hop number.
            // On the first hop this also keeps a 401 going back for a new token. It happens once
            // at most, since the offset is now 0.
            --hop;
            continue;
        }

        break;
    }

    if (status == 429)
    {
        // A wait of 0 becomes 1 s, 7,200 s becomes 3,600 s, and a negative value, meaning no wait
        // was given, becomes 60 s.
        const auto wait = stream->getRetryAfterSeconds() >= 0 ? juce::jlimit (1, maxRetryAfterSeconds, stream->getRetryAfterSeconds())
                                                              : defaultRetryAfterSeconds;
        holdUntilMs.store (auth.nowMs() + (juce::int64) wait * 1000);
        outcome.retryAfterSeconds = wait;
        outcome.partKept = a.part.existsAsFile();
        return fail ("Freesound asked to wait before more downloads: try again in " + juce::String (wait) + " s.", status);
    }

    if (status == 403)
        return fail ("Freesound does not allow this account to download this sound's original.", status);

    if (status == 404)
        return fail ("Freesound has no original file for this sound.", status);

    if (status != 200 && status != 206)
    {
        outcome.partKept = a.part.existsAsFile();
        // The file store's 401 is not about the token: no renewal for it.
        return fail ("Freesound could not send the original just now (" + juce::String (status) + "); try again later.", status == 401 ? 0 : status);
    }

    // Where the body starts in the file, and how long the whole file is (-1: not known).
    auto whole = a.sample.filesize > 0 ? a.sample.filesize : juce::int64 (-1);
    juce::int64 announced = -1;

    if (status == 206)
    {
        juce::int64 first = -1, rangeWhole = -1;

        // Appending a body that starts elsewhere than at the end of the ".part" would give a file
        // of the right length with wrong contents, so the start must match exactly.
        if (! readContentRange (stream->getResponseHeader ("Content-Range"), first, rangeWhole) || first != offset)
        {
            a.part.deleteFile();
            return fail ("Freesound sent another part of the file than the one asked for; saving again starts over.", status);
        }

        // The length of a 206 covers only the part sent: 400 bytes kept and 600 to come announce
        // 1,000. The total from Content-Range, when given, takes precedence.
        if (const auto length = stream->getTotalLength(); length >= 0)
            announced = offset + length;

        if (rangeWhole >= 0)
            announced = rangeWhole;
    }
    else
    {
        offset = 0;   // the whole file came: start over
        announced = stream->getTotalLength();
    }

    if (announced >= 0 && ((whole > 0 && announced > whole) || announced > maxOriginalBytes))
    {
        a.part.deleteFile();
        return fail ("Freesound sent more than the original's size: the download was stopped.", status);
    }

    if (whole < 0)
        whole = announced;

    // save() could not check the space for a sample without a size. The answer's length now stands
    // in for it, before anything is written.
    if (whole > 0 && a.sample.filesize <= 0)
        if (const auto free = freeSpace (a.target.getParentDirectory()); free < whole - offset + freeSpaceMargin)
            return fail ("Not enough free space on the library's disk: the original needs " + describeFileSize (whole - offset)
                         + " and " + describeFileSize (juce::jmax (juce::int64 (0), free)) + " are free.", status);

    const FreesoundClient::Transfers::Scope scope (a.transfers, *stream);
    // JUCE opens an existing file at its end, so a resumed download appends to the ".part" as it
    // is.
    auto out = std::make_unique<juce::FileOutputStream> (a.part, bufferBytes);

    if (! out->openedOk())
        return fail ("Could not create " + a.part.getFileName() + " in the library.", status);

    // Without the truncation a new start would append to the old bytes.
    if (offset == 0)
    {
        out->setPosition (0);
        out->truncate();
    }

    const auto limit = whole > 0 ? whole : maxOriginalBytes;
    auto written = offset;
    // Holds the position of the last report; the next one is due progressStepBytes further on.
    auto nextReport = written;
    bool writeFailed = false, tooLarge = false;
    std::vector<char> buffer ((size_t) bufferBytes);

    const auto report = [&]
    {
        if (*a.onProgress != nullptr)
            (*a.onProgress) (written, whole);
    };

    report();

    for (;;)
    {
        const auto numRead = stream->read (buffer.data(), bufferBytes);

        if (numRead <= 0)
            break;

        // Tested before writing, so the ".part" does not grow past the limit. It counts the kept
        // bytes as well, which the stream's own body limit does not.
        if (written + numRead > limit)
        {
            tooLarge = true;
            stream->cancel();
            break;
        }

        if (! out->write (buffer.data(), (size_t) numRead))
        {
            writeFailed = true;
            break;
        }

        written += numRead;

        if (written >= nextReport + progressStepBytes)
        {
            // Flushed before reporting, so the number told has been handed to the disk and a write
            // error shows within about 1 MiB rather than at the end.
            out->flush();

            if (out->getStatus().failed())
            {
                writeFailed = true;
                break;
            }

            nextReport = written;
            report();
        }
    }

    out->flush();
    writeFailed = writeFailed || out->getStatus().failed();
    // Closed before the file is measured, deleted or moved.
    out.reset();

    // A full disk can cut a buffered file short without any error from the stream: what
    // reached the disk is measured.
    if (writeFailed || a.part.getSize() != written)
    {
        a.part.deleteFile();
        return fail ("Could not write the original into the library: its disk is full or cannot be written.", status);
    }

    // Must come before the question about cancelling: the read loop cancels the stream itself when
    // the body is too large, and that would otherwise be reported as the user's cancel.
    if (tooLarge || stream->wasBodyTooLarge())
    {
        a.part.deleteFile();
        return fail ("Freesound sent more than the original's size of " + describeFileSize (limit) + ": the download was stopped.", status);
    }

    // Asking the transfers as well catches a cancel that came between the two scopes, when no
    // stream was tied to them. It precedes the error check so that a cancelled ".part" is deleted,
    // not kept.
    if (stream->wasCancelled() || (a.transfers != nullptr && a.transfers->isCancelled()))
    {
        a.part.deleteFile();
        outcome.cancelled = true;
        return fail ("The download was cancelled.", status);
    }

    // A connection can end early without an error, so the count is compared too: 700 of 1,000
    // bytes is a loss, and the next save asks from 700. With no known length only the stream's
    // error can tell.
    if (stream->isError() || (whole >= 0 && written < whole))
    {
        outcome.partKept = true;
        return fail ("The connection was lost after " + describeFileSize (written)
                     + (whole > 0 ? " of " + describeFileSize (whole) : juce::String())
                     + ". Saving again goes on from there.", status);
    }

    if (written == 0)
    {
        a.part.deleteFile();
        return fail ("Freesound sent an empty file.", status);
    }

    report();
    // Reached only with a complete ".part", so an older file of another size stays in place until
    // its replacement is ready.
    a.target.deleteFile();

    if (! a.part.moveFileTo (a.target))
        return fail ("Could not move the original into the library.", status);

    outcome.result = juce::Result::ok();
    return status;
}

//==============================================================================
bool OriginalDownloader::start (const FreesoundSample& sample, ProgressCallback onProgress, DoneCallback onDone)
{
    auto transfers = std::make_shared<FreesoundClient::Transfers>();

    {
        const std::lock_guard<std::mutex> guard (runningLock);

        // Entered before the job is queued, so a second start() for the same id is refused even
        // while the first waits for a free worker.
        if (! running.emplace (sample.id, transfers).second)
            return false;
    }

    pool.addJob (new FreesoundClient::FunctionJob ("tavik-sorn-original", [this, sample, transfers, onProgress, onDone, stillAlive = alive]
    {
        auto outcome = save (sample, transfers.get(), onProgress);

        {
            // Removed before the result is posted, so onDone can already start the same sample
            // again.
            const std::lock_guard<std::mutex> guard (runningLock);
            running.erase (sample.id);
        }

        juce::MessageManager::callAsync ([sample, onDone, stillAlive, result = std::move (outcome)]
        {
            // The callback may run after the downloader is gone, so it uses its own captures and
            // the shared flag, not this. Destruction and callback both happen on the message
            // thread, so the flag cannot change between the test and the call.
            if (stillAlive->load() && onDone)
                onDone (sample, result);
        });
    },
    [this, sample, onDone, stillAlive = alive] (const juce::String& reason)
    {
        {
            // The failure path must clear the entry too, or the sample would count as running for
            // good and could not be started again.
            const std::lock_guard<std::mutex> guard (runningLock);
            running.erase (sample.id);
        }

        juce::MessageManager::callAsync ([sample, onDone, stillAlive, reason]
        {
            Outcome failed;
            failed.result = juce::Result::fail ("Could not keep the original: " + reason + ".");

            if (stillAlive->load() && onDone)
                onDone (sample, failed);
        });
    }), true);

    return true;
}

void OriginalDownloader::cancel (int sampleId)
{
    const std::lock_guard<std::mutex> guard (runningLock);

    // Only signals: the entry stays until the worker's save() has returned, so isRunning() remains
    // true and start() refuses the sample for that moment.
    if (const auto found = running.find (sampleId); found != running.end())
        found->second->cancelAll();
}

bool OriginalDownloader::isRunning (int sampleId) const
{
    const std::lock_guard<std::mutex> guard (runningLock);
    return running.count (sampleId) > 0;
}

} // namespace tavik::sorn

/*
 * Runs one HTTP transfer by driving a libcurl multi handle from the reader's own calls: the
 * network advances while connect(), read() or a method built on read() is inside pumpUntil. There
 * libcurl calls headerCallback and writeCallback on that same thread; the first settles status,
 * redirects and declared size, the second fills pending, which read() empties. A redirect ends the
 * current transfer, and the pump vets its target and starts the next request on the same easy
 * handle. Call connect() first, then check the status, then read. Once failed is set it stays set,
 * and nothing more is pumped.
 */
#include "HttpStream.h"

#include <curl/curl.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

namespace tavik::sorn
{

namespace
{
    void initialiseCurlOnce()
    {
        // Streams may be constructed on several worker threads at once; call_once makes the others
        // wait until libcurl's global setup has finished.
        static std::once_flag once;
        std::call_once (once, [] { curl_global_init (CURL_GLOBAL_DEFAULT); });
    }

    /** A redirect's Location read against the address that answered; empty when unreadable. */
    juce::String resolveLocation (const juce::String& base, const juce::String& location)
    {
        struct UrlDeleter
        {
            void operator() (CURLU* handle) const noexcept   { curl_url_cleanup (handle); }
        };

        // Setting a second URL on a handle that already holds one resolves it against the first: a
        // base path of "/a/b" and a Location of "c" give "/a/c", while an absolute Location
        // replaces the base.
        std::unique_ptr<CURLU, UrlDeleter> handle (curl_url());
        char* text = nullptr;

        if (handle == nullptr
            || curl_url_set (handle.get(), CURLUPART_URL, base.toRawUTF8(), 0) != CURLUE_OK
            || curl_url_set (handle.get(), CURLUPART_URL, location.toRawUTF8(), 0) != CURLUE_OK
            || curl_url_get (handle.get(), CURLUPART_URL, &text, 0) != CURLUE_OK
            || text == nullptr)
            return {};

        // The text belongs to libcurl, so it is copied into the String before curl_free releases
        // it.
        const auto result = juce::String (juce::CharPointer_UTF8 (text));
        curl_free (text);
        return result;
    }
} // namespace

//==============================================================================
HttpStream::HttpStream (const juce::URL& url, const juce::String& extraHeaders, const ServiceHosts& h, const Settings& s)
    : hosts (h), settings (s)
{
    // A constructor that cannot finish sets failed instead of throwing, and connect() then returns
    // false. On success the request is merely queued; nothing is sent until connect() pumps.
    initialiseCurlOnce();
    redirectsLeft = juce::jmax (0, settings.maxRedirects);

    auto* handle = curl_easy_init();
    easy = handle;
    multi = curl_multi_init();

    if (handle == nullptr || multi == nullptr)
    {
        failed = true;
        return;
    }

    // Trimming also matters to startRequest, which recognises the credentials line by how it
    // starts; a leading space would hide it from that test.
    for (const auto& line : juce::StringArray::fromLines (extraHeaders))
        if (line.trim().isNotEmpty())
            headerLines.add (line.trim());

    if (settings.formBody.isNotEmpty())
        headerLines.add ("Content-Type: application/x-www-form-urlencoded");

    const auto vetted = hosts.vet (url.toString (true));

    if (vetted.isEmpty())
    {
        refusedAddress = url.toString (false);
        failed = true;
        return;
    }

    const auto userAgent = juce::String ("curl/") + curl_version_info (CURLVERSION_NOW)->version;

    // NOSIGNAL keeps libcurl's timeouts from raising signals in a multi-threaded host. A time
    // setting of zero or less leaves libcurl's default in place. The body size is set before
    // COPYPOSTFIELDS, because libcurl uses that size to decide how many bytes to copy.
    const auto ok = curl_easy_setopt (handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK
                 && curl_easy_setopt (handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
                 && curl_easy_setopt (handle, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK
                 && curl_easy_setopt (handle, CURLOPT_USERAGENT, userAgent.toRawUTF8()) == CURLE_OK
                 && curl_easy_setopt (handle, CURLOPT_WRITEFUNCTION, &HttpStream::writeCallback) == CURLE_OK
                 && curl_easy_setopt (handle, CURLOPT_WRITEDATA, this) == CURLE_OK
                 && curl_easy_setopt (handle, CURLOPT_HEADERFUNCTION, &HttpStream::headerCallback) == CURLE_OK
                 && curl_easy_setopt (handle, CURLOPT_HEADERDATA, this) == CURLE_OK
                 && (settings.connectTimeoutMs <= 0
                     || curl_easy_setopt (handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long> (settings.connectTimeoutMs)) == CURLE_OK)
                 && (settings.stallSeconds <= 0
                     || (curl_easy_setopt (handle, CURLOPT_LOW_SPEED_LIMIT, static_cast<long> (juce::jmax (1, settings.minBytesPerSecond))) == CURLE_OK
                         && curl_easy_setopt (handle, CURLOPT_LOW_SPEED_TIME, static_cast<long> (settings.stallSeconds)) == CURLE_OK))
                 && (settings.totalTimeoutMs <= 0
                     || curl_easy_setopt (handle, CURLOPT_TIMEOUT_MS, static_cast<long> (settings.totalTimeoutMs)) == CURLE_OK)
                 && (settings.formBody.isEmpty()
                     || (curl_easy_setopt (handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t> (settings.formBody.getNumBytesAsUTF8())) == CURLE_OK
                         && curl_easy_setopt (handle, CURLOPT_COPYPOSTFIELDS, settings.formBody.toRawUTF8()) == CURLE_OK));

    if (! ok || ! startRequest (vetted))
        failed = true;
}

HttpStream::~HttpStream()
{
    // The easy handle has to leave the multi handle before either is cleaned up. The header list
    // goes last, since libcurl keeps a pointer to it and not a copy.
    if (addedToMulti)
        curl_multi_remove_handle (static_cast<CURLM*> (multi), static_cast<CURL*> (easy));

    if (easy != nullptr)
        curl_easy_cleanup (static_cast<CURL*> (easy));

    if (multi != nullptr)
        curl_multi_cleanup (static_cast<CURLM*> (multi));

    curl_slist_free_all (static_cast<curl_slist*> (headerList));
}

// Used for the first request and again for each redirect. The handle is taken out of the multi
// handle first, so that the old header list is no longer in use when freed and the handle can be
// added again, which starts a new transfer.
bool HttpStream::startRequest (const juce::String& address)
{
    auto* handle = static_cast<CURL*> (easy);
    auto* m = static_cast<CURLM*> (multi);

    if (addedToMulti)
    {
        curl_multi_remove_handle (m, handle);
        addedToMulti = false;
    }

    // Credentials are for the site origin alone, never for a host a redirect names.
    curl_slist_free_all (static_cast<curl_slist*> (headerList));
    headerList = nullptr;
    // Decided afresh for each address from the full headerLines, so a redirect away from the site
    // drops the Authorization line and one back to it carries the line again.
    const auto toOrigin = hosts.isSiteOrigin (address);

    for (const auto& line : headerLines)
        if (toOrigin || ! line.startsWithIgnoreCase ("authorization:"))
            headerList = curl_slist_append (static_cast<curl_slist*> (headerList), line.toRawUTF8());

    // Clears what the previous answer left behind. An old redirectTarget would make pumpUntil take
    // the end of the new transfer for another redirect, and an old statusCode would pass for the
    // new answer's.
    currentAddress = address;
    redirectTarget.clear();
    location.clear();
    answerHasLocation = false;
    statusCode = 0;
    retryAfterSeconds = -1;
    bodyBytes = 0;
    headersComplete = false;
    finished = false;

    if (curl_easy_setopt (handle, CURLOPT_URL, address.toRawUTF8()) != CURLE_OK
        || curl_easy_setopt (handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*> (headerList)) != CURLE_OK
        || curl_multi_add_handle (m, handle) != CURLM_OK)
        return false;

    addedToMulti = true;
    return true;
}

bool HttpStream::isSecureOrLocal (const juce::URL& url)
{
    const auto address = url.toString (false);

    if (address.startsWithIgnoreCase ("https://"))
        return true;

    if (! address.startsWithIgnoreCase ("http://"))
        return false;

    const auto host = url.getDomain().toLowerCase();
    // The digits-and-dots test keeps out host names that merely begin like a loopback address,
    // such as "127.0.0.1.example".
    return host == "localhost" || host == "[::1]" || host == "::1"
        || (host.startsWith ("127.") && host.containsOnly ("0123456789."));
}

// With a limit of 3600, "120" gives 120, while "7200" and "soon" give -1. A date 90 seconds after
// nowSeconds gives 90; one already behind it is raised to 0.
int HttpStream::parseRetryAfter (const juce::String& text, juce::int64 nowSeconds)
{
    const auto value = text.trim();

    if (value.isEmpty())
        return -1;

    juce::int64 delay = -1;

    if (value.containsOnly ("0123456789"))
    {
        // Anything longer than the hour's digits is beyond the limit anyway.
        if (value.length() <= 5)
            delay = value.getLargeIntValue();
    }
    else
    {
        // An HTTP date: only a real one, as libcurl reads dates, counts.
        const auto when = curl_getdate (value.toRawUTF8(), nullptr);

        if (when != -1)
            delay = juce::jmax<juce::int64> (0, static_cast<juce::int64> (when) - nowSeconds);
    }

    return delay >= 0 && delay <= maxRetryAfterSeconds ? static_cast<int> (delay) : -1;
}

void HttpStream::limitBodySize (juce::int64 maxBytes)
{
    maxBodyBytes = maxBytes;
}

juce::String HttpStream::getResponseHeader (const juce::String& name) const
{
    for (const auto& line : responseHeaders)
        if (line.upToFirstOccurrenceOf (":", false, false).trim().equalsIgnoreCase (name))
            return line.fromFirstOccurrenceOf (":", false, false).trim();

    return {};
}

void HttpStream::cancel()
{
    // The flag is set before the wakeup, so the pumping thread finds it when it wakes. A wakeup
    // sent just before the poll begins is not lost: the next poll returns at once.
    cancelled.store (true);

    if (multi != nullptr)
        curl_multi_wakeup (static_cast<CURLM*> (multi));
}

//==============================================================================
size_t HttpStream::writeCallback (char* data, size_t size, size_t count, void* userData)
{
    // Returning fewer bytes than were offered makes libcurl end the transfer with a write error;
    // the flags set beforehand tell pumpUntil and the caller why.
    auto& self = *static_cast<HttpStream*> (userData);

    if (self.cancelled.load())
        return 0;   // ends the transfer with a write error

    const auto numBytes = size * count;
    self.headersComplete = true;

    // An error answer is read only as far as its reason goes; then the connection is closed.
    if (! self.isSuccess())
    {
        // With 60000 bytes already held and 16384 offered, room is 65536 - 60000 = 5536: that much
        // is kept and the transfer stops. errorBodyFull then keeps pumpUntil from counting the
        // stop as a failure.
        const auto room = static_cast<size_t> (juce::jmax<juce::int64> (0, maxErrorBodyBytes - self.bodyBytes));
        const auto taken = juce::jmin (room, numBytes);
        self.pending.insert (self.pending.end(), data, data + taken);
        self.bodyBytes += static_cast<juce::int64> (taken);

        if (taken < numBytes)
        {
            self.errorBodyFull = true;
            return 0;
        }

        return numBytes;
    }

    // Counts what really arrives, which covers answers that declare no length; headersEnded has
    // already turned away those that declare too much. A negative maxBodyBytes means no limit.
    if (self.maxBodyBytes >= 0 && self.bodyBytes + static_cast<juce::int64> (numBytes) > self.maxBodyBytes)
    {
        self.bodyTooLarge = true;
        return 0;
    }

    self.bodyBytes += static_cast<juce::int64> (numBytes);
    self.pending.insert (self.pending.end(), data, data + numBytes);
    return numBytes;
}

size_t HttpStream::headerCallback (char* data, size_t size, size_t count, void* userData)
{
    auto& self = *static_cast<HttpStream*> (userData);
    const auto numBytes = size * count;

    if (self.cancelled.load())
        return 0;

    const juce::String line (juce::CharPointer_UTF8 (data), juce::CharPointer_UTF8 (data + numBytes));

    // A status line opens a new answer, so headers from an interim answer or an earlier redirect
    // are dropped and do not mix with the final ones.
    if (line.startsWithIgnoreCase ("HTTP/"))
    {
        self.answerHasLocation = false;
        self.location.clear();
        self.responseHeaders.clear();
        self.retryAfterSeconds = -1;
    }
    else if (line.startsWithIgnoreCase ("location:"))
    {
        self.answerHasLocation = true;
        self.location = line.fromFirstOccurrenceOf (":", false, false).trim();
    }
    else if (line.startsWithIgnoreCase ("retry-after:"))
    {
        self.retryAfterSeconds = parseRetryAfter (line.fromFirstOccurrenceOf (":", false, false),
                                                  static_cast<juce::int64> (std::time (nullptr)));
    }

    // Kept for getResponseHeader(); curl bounds the headers' total size.
    if (line.trim().isNotEmpty() && ! line.startsWithIgnoreCase ("HTTP/"))
        self.responseHeaders.add (line.trim());

    // The blank line ends one answer's headers.
    if (line.trim().isEmpty() && ! self.headersEnded())
        return 0;   // ends the transfer before any of the body is read

    return numBytes;
}

// Sorts the answer into interim, redirect or final. statusCode is set for a final answer alone,
// before its body arrives, because writeCallback relies on it to tell a success from an error.
bool HttpStream::headersEnded()
{
    long code = 0;
    curl_easy_getinfo (static_cast<CURL*> (easy), CURLINFO_RESPONSE_CODE, &code);

    if (code < 200)
        return true;   // an interim answer; the real one follows

    // A 3xx answer without a Location, or one that comes when no redirects are left, falls through
    // and becomes the final answer, with its body read as an error's.
    if (code >= 300 && code < 400 && answerHasLocation && redirectsLeft > 0)
    {
        // Followed in pumpUntil, once this transfer has ended: its body is never read.
        redirectTarget = resolveLocation (currentAddress, location);

        // The raw text stands in when it cannot be resolved: pumpUntil knows a redirect by a
        // non-empty redirectTarget, and the host rule then judges that text.
        if (redirectTarget.isEmpty())
            redirectTarget = location;

        return false;
    }

    statusCode = static_cast<int> (code);
    headersComplete = true;

    if (isSuccess() && maxBodyBytes >= 0)
    {
        // An unknown length is reported as -1, which never exceeds the limit, so such an answer
        // goes on to be counted in writeCallback.
        curl_off_t length = -1;

        if (curl_easy_getinfo (static_cast<CURL*> (easy), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK
            && static_cast<juce::int64> (length) > maxBodyBytes)
        {
            bodyTooLarge = true;
            return false;
        }
    }

    return true;
}

template <typename Condition>
void HttpStream::pumpUntil (Condition&& enough)
{
    auto* m = static_cast<CURLM*> (multi);

    while (! finished && ! failed && ! enough())
    {
        if (cancelled.load())
        {
            failed = true;
            return;
        }

        int running = 0;

        if (curl_multi_perform (m, &running) != CURLM_OK)
        {
            failed = true;
            return;
        }

        int messagesLeft = 0;
        bool redirected = false;

        while (auto* message = curl_multi_info_read (m, &messagesLeft))
        {
            if (message->msg != CURLMSG_DONE)
                continue;

            // The transfer was cut short on purpose in headersEnded, so its write error is
            // expected and its result is ignored.
            if (redirectTarget.isNotEmpty())
            {
                redirected = true;
                continue;
            }

            finished = true;
            const auto result = message->data.result;

            // An error answer cut off at its limit has given all that is wanted of it.
            if (result != CURLE_OK && ! errorBodyFull)
                failed = true;

            // libcurl gives this one code for the connection timeout, the low-speed limit and the
            // total time limit, so stalled is set for all three.
            if (result == CURLE_OPERATION_TIMEDOUT)
                stalled = true;
        }

        if (redirected)
        {
            --redirectsLeft;
            // The address returned by vet is the one requested, not the raw target, since vetting
            // may change http to https.
            const auto next = hosts.vet (redirectTarget);

            if (next.isEmpty())
            {
                refusedAddress = redirectTarget;
                failed = true;
                return;
            }

            if (! startRequest (next))
            {
                failed = true;
                return;
            }

            continue;
        }

        // Checked again before sleeping, so that headers or bytes just delivered reach the caller
        // without waiting on the poll.
        if (finished || enough())
            break;

        // Sleeps until the network has something, a second has passed, or cancel() wakes it.
        if (curl_multi_poll (m, nullptr, 0, 1000, nullptr) != CURLM_OK)
        {
            failed = true;
            return;
        }
    }

    if (cancelled.load())
        failed = true;

    if (finished && statusCode == 0 && ! failed)
    {
        long code = 0;
        curl_easy_getinfo (static_cast<CURL*> (easy), CURLINFO_RESPONSE_CODE, &code);
        statusCode = static_cast<int> (code);
    }
}

// An error status such as 404 still returns true, so the caller has to look at getStatusCode().
// Body bytes that came in along with the headers stay in pending for the first read().
bool HttpStream::connect()
{
    if (failed)
        return false;

    pumpUntil ([this] { return headersComplete; });

    if (statusCode == 0 && ! failed)
    {
        long code = 0;
        curl_easy_getinfo (static_cast<CURL*> (easy), CURLINFO_RESPONSE_CODE, &code);
        statusCode = static_cast<int> (code);
    }

    return ! failed && statusCode > 0;
}

juce::String HttpStream::readErrorBody()
{
    juce::MemoryOutputStream body;
    char buffer[8192];

    while ((int) body.getDataSize() < maxErrorBodyBytes)
    {
        const auto numRead = read (buffer, (int) sizeof (buffer));

        if (numRead <= 0)
            break;

        body.write (buffer, (size_t) numRead);
    }

    // Whatever more the answer holds is not read: the connection goes.
    if (addedToMulti)
    {
        curl_multi_remove_handle (static_cast<CURLM*> (multi), static_cast<CURL*> (easy));
        addedToMulti = false;
    }

    // With the handle removed there is nothing left to pump; marking the transfer finished makes
    // later reads return 0 instead of polling.
    finished = true;
    return body.toString();
}

juce::int64 HttpStream::getTotalLength()
{
    curl_off_t length = -1;

    if (easy == nullptr || curl_easy_getinfo (static_cast<CURL*> (easy), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
        return -1;

    return length >= 0 ? static_cast<juce::int64> (length) : -1;
}

bool HttpStream::isExhausted()
{
    return pendingStart >= pending.size() && (finished || failed);
}

// Pumps only when pending is empty, so a slow reader holds the network back. Reads may be short:
// with 10000 bytes pending and 8192 asked for, the first call returns 8192, the second 1808, and
// the third waits for more.
int HttpStream::read (void* destBuffer, int maxBytesToRead)
{
    if (maxBytesToRead <= 0 || easy == nullptr)
        return 0;

    if (pendingStart >= pending.size())
    {
        pending.clear();
        pendingStart = 0;

        if (failed || finished)
            return 0;

        pumpUntil ([this] { return ! pending.empty(); });

        // Bytes that arrived before a failure are still handed out; the failure shows in isError().
        if (pending.empty())
            return 0;
    }

    const auto numBytes = juce::jmin (static_cast<size_t> (maxBytesToRead), pending.size() - pendingStart);
    std::memcpy (destBuffer, pending.data() + pendingStart, numBytes);
    pendingStart += numBytes;
    position += static_cast<juce::int64> (numBytes);
    return static_cast<int> (numBytes);
}

bool HttpStream::setPosition (juce::int64 newPosition)
{
    // Forward only: skips what lies between.
    if (newPosition < position)
        return false;

    char scratch[4096];

    // Going from 1000 to 10000 reads 4096, 4096 and then 808 bytes. If the stream ends on the way,
    // the result is false and position stays where the data stopped.
    while (position < newPosition)
        if (read (scratch, static_cast<int> (juce::jmin<juce::int64> ((juce::int64) sizeof (scratch), newPosition - position))) <= 0)
            return false;

    return true;
}

} // namespace tavik::sorn

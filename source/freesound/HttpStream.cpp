#include "HttpStream.h"

#include <curl/curl.h>

#include <cstring>
#include <mutex>

namespace tavik::sorn
{

namespace
{
    void initialiseCurlOnce()
    {
        static std::once_flag once;
        std::call_once (once, [] { curl_global_init (CURL_GLOBAL_DEFAULT); });
    }

    constexpr int lowSpeedLimitBytesPerSecond = 100;
} // namespace

//==============================================================================
HttpStream::HttpStream (const juce::URL& url, const juce::String& extraHeaders, int timeoutMs, int maxRedirects)
{
    initialiseCurlOnce();
    followsRedirects = maxRedirects > 0;

    auto* handle = curl_easy_init();
    easy = handle;
    multi = curl_multi_init();

    if (handle == nullptr || multi == nullptr)
    {
        failed = true;
        return;
    }

    for (const auto& line : juce::StringArray::fromLines (extraHeaders))
        if (line.trim().isNotEmpty())
            headerList = curl_slist_append (static_cast<curl_slist*> (headerList), line.trim().toRawUTF8());

    const auto timeoutSeconds = static_cast<long> ((juce::jmax (0, timeoutMs) + 999) / 1000);
    const auto userAgent = juce::String ("curl/") + curl_version_info (CURLVERSION_NOW)->version;

    if (! isSecureOrLocal (url))
    {
        refusedAddress = url.toString (false);
        failed = true;
        return;
    }

    const auto ok = curl_easy_setopt (handle, CURLOPT_URL, url.toString (true).toRawUTF8()) == CURLE_OK
                 && curl_easy_setopt (handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK
                 && curl_easy_setopt (handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK
                 && curl_easy_setopt (handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
                 && curl_easy_setopt (handle, CURLOPT_FOLLOWLOCATION, maxRedirects > 0 ? 1L : 0L) == CURLE_OK
                 && curl_easy_setopt (handle, CURLOPT_MAXREDIRS, static_cast<long> (maxRedirects)) == CURLE_OK
                 && curl_easy_setopt (handle, CURLOPT_USERAGENT, userAgent.toRawUTF8()) == CURLE_OK
                 && curl_easy_setopt (handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*> (headerList)) == CURLE_OK
                 && curl_easy_setopt (handle, CURLOPT_WRITEFUNCTION, &HttpStream::writeCallback) == CURLE_OK
                 && curl_easy_setopt (handle, CURLOPT_WRITEDATA, this) == CURLE_OK
                 && curl_easy_setopt (handle, CURLOPT_HEADERFUNCTION, &HttpStream::headerCallback) == CURLE_OK
                 && curl_easy_setopt (handle, CURLOPT_HEADERDATA, this) == CURLE_OK
                 && (timeoutSeconds <= 0
                     || (curl_easy_setopt (handle, CURLOPT_CONNECTTIMEOUT, timeoutSeconds) == CURLE_OK
                         && curl_easy_setopt (handle, CURLOPT_LOW_SPEED_LIMIT, static_cast<long> (lowSpeedLimitBytesPerSecond)) == CURLE_OK
                         && curl_easy_setopt (handle, CURLOPT_LOW_SPEED_TIME, timeoutSeconds) == CURLE_OK))
                 && curl_multi_add_handle (static_cast<CURLM*> (multi), handle) == CURLM_OK;

    if (! ok)
        failed = true;
}

HttpStream::~HttpStream()
{
    if (multi != nullptr && easy != nullptr)
        curl_multi_remove_handle (static_cast<CURLM*> (multi), static_cast<CURL*> (easy));

    if (easy != nullptr)
        curl_easy_cleanup (static_cast<CURL*> (easy));

    if (multi != nullptr)
        curl_multi_cleanup (static_cast<CURLM*> (multi));

    curl_slist_free_all (static_cast<curl_slist*> (headerList));
}

bool HttpStream::isSecureOrLocal (const juce::URL& url)
{
    const auto address = url.toString (false);

    if (address.startsWithIgnoreCase ("https://"))
        return true;

    if (! address.startsWithIgnoreCase ("http://"))
        return false;

    const auto host = url.getDomain().toLowerCase();
    return host == "localhost" || host == "[::1]" || host == "::1"
        || (host.startsWith ("127.") && host.containsOnly ("0123456789."));
}

void HttpStream::limitBodySize (juce::int64 maxBytes)
{
    maxBodyBytes = maxBytes;

    // A declared length above the limit fails at once; a body without one is counted as it comes.
    if (easy != nullptr && maxBytes >= 0)
        curl_easy_setopt (static_cast<CURL*> (easy), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t> (maxBytes));
}

void HttpStream::setFormPost (const juce::String& formBody)
{
    if (easy == nullptr || failed)
        return;

    auto* handle = static_cast<CURL*> (easy);
    headerList = curl_slist_append (static_cast<curl_slist*> (headerList), "Content-Type: application/x-www-form-urlencoded");

    const auto ok = curl_easy_setopt (handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*> (headerList)) == CURLE_OK
                 && curl_easy_setopt (handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t> (formBody.getNumBytesAsUTF8())) == CURLE_OK
                 && curl_easy_setopt (handle, CURLOPT_COPYPOSTFIELDS, formBody.toRawUTF8()) == CURLE_OK;

    if (! ok)
        failed = true;
}

void HttpStream::setTotalTimeout (int timeoutMs)
{
    if (easy != nullptr && timeoutMs > 0)
        curl_easy_setopt (static_cast<CURL*> (easy), CURLOPT_TIMEOUT_MS, static_cast<long> (timeoutMs));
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
    cancelled.store (true);

    if (multi != nullptr)
        curl_multi_wakeup (static_cast<CURLM*> (multi));
}

//==============================================================================
size_t HttpStream::writeCallback (char* data, size_t size, size_t count, void* userData)
{
    auto& self = *static_cast<HttpStream*> (userData);

    if (self.cancelled.load())
        return 0;   // ends the transfer with a write error

    const auto numBytes = size * count;

    if (self.maxBodyBytes >= 0 && self.bodyBytes + static_cast<juce::int64> (numBytes) > self.maxBodyBytes)
    {
        self.bodyTooLarge = true;
        return 0;
    }

    self.bodyBytes += static_cast<juce::int64> (numBytes);
    self.pending.insert (self.pending.end(), data, data + numBytes);
    self.headersComplete = true;
    return numBytes;
}

size_t HttpStream::headerCallback (char* data, size_t size, size_t count, void* userData)
{
    auto& self = *static_cast<HttpStream*> (userData);
    const auto numBytes = size * count;

    if (self.cancelled.load())
        return 0;

    const juce::String line (juce::CharPointer_UTF8 (data), juce::CharPointer_UTF8 (data + numBytes));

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
        // Only the delay in seconds is used; a date gives the caller's own back-off.
        const auto value = line.fromFirstOccurrenceOf (":", false, false).trim();

        if (value.isNotEmpty() && value.length() <= 9 && value.containsOnly ("0123456789"))
            self.retryAfterSeconds = value.getIntValue();
    }

    // Kept for getResponseHeader(); curl bounds the headers' total size.
    if (line.trim().isNotEmpty() && ! line.startsWithIgnoreCase ("HTTP/"))
        self.responseHeaders.add (line.trim());

    // The blank line ends one answer's headers. An answer that curl follows to another address
    // is not the final one.
    if (line.trim().isEmpty())
    {
        long code = 0;
        curl_easy_getinfo (static_cast<CURL*> (self.easy), CURLINFO_RESPONSE_CODE, &code);

        const auto followed = self.followsRedirects && code >= 300 && code < 400 && self.answerHasLocation;

        // A location with a scheme of its own must keep to the rule; any other stays on the
        // scheme and host already allowed.
        const auto schemeEnd = self.location.indexOfChar (':');
        const auto hasScheme = schemeEnd > 0 && self.location.substring (0, schemeEnd)
                                                    .containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.");

        if (followed && hasScheme && ! isSecureOrLocal (juce::URL (self.location)))
        {
            self.refusedAddress = self.location;
            return 0;   // ends the transfer
        }

        if (! followed && code >= 200)
        {
            self.statusCode = static_cast<int> (code);
            self.headersComplete = true;
        }
    }

    return numBytes;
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

        while (auto* message = curl_multi_info_read (m, &messagesLeft))
        {
            if (message->msg == CURLMSG_DONE)
            {
                finished = true;

                if (message->data.result != CURLE_OK)
                    failed = true;

                if (message->data.result == CURLE_FILESIZE_EXCEEDED)
                    bodyTooLarge = true;
            }
        }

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

int HttpStream::read (void* destBuffer, int maxBytesToRead)
{
    if (maxBytesToRead <= 0 || easy == nullptr)
        return 0;

    if (pendingStart >= pending.size())
    {
        pending.clear();
        pendingStart = 0;

        if (failed)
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

    while (position < newPosition)
        if (read (scratch, static_cast<int> (juce::jmin<juce::int64> ((juce::int64) sizeof (scratch), newPosition - position))) <= 0)
            return false;

    return true;
}

} // namespace tavik::sorn

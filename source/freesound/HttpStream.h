#pragma once

#include "ServiceHosts.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <vector>

namespace tavik::sorn
{

/**
    One HTTP GET (or form POST, Settings::formBody) through libcurl, read as a stream: the body arrives as it is read.

    Every address, the first and each redirect's, must pass the ServiceHosts rule (an http
    address on the service's hosts is fetched over https); a refused one fails the transfer.
    Redirects are followed here, not by libcurl, so that each is checked before anything is sent
    to it, an Authorization line goes only to the site origin, and a redirect's body is never
    read. An answer outside 2xx is read to at most maxErrorBodyBytes and the connection is then
    closed; a successful body beyond the limit given fails the transfer. A connection that
    cannot be made within the connection timeout, or a transfer that delivers less than the
    least progress for the stall time, fails.

    Unlike JUCE's web stream, which waits in one-second slices, a transfer waits on the network
    in a way that cancel() wakes at once, so a window can be closed while the service stalls
    without waiting for it.

    Threads: one worker thread drives the stream (connect, read); cancel() may be called from any
    thread while it does, but not after the stream has been destroyed.
*/
class HttpStream final : public juce::InputStream
{
public:
    struct Settings
    {
        int connectTimeoutMs = 15000;
        int maxRedirects = 5;

        /** A transfer that delivers less than minBytesPerSecond for stallSeconds is dropped. */
        int minBytesPerSecond = 1024;
        int stallSeconds = 15;

        /** The whole transfer fails once it has taken this long, however the data flows (0: no
            such limit). */
        int totalTimeoutMs = 0;

        /** When not empty, sent as the body of a POST (application/x-www-form-urlencoded)
            instead of a GET. */
        juce::String formBody;
    };

    HttpStream (const juce::URL& url, const juce::String& extraHeaders, const ServiceHosts& hosts, const Settings& settings);
    ~HttpStream() override;

    /** The most of an error answer's body that is read. */
    static constexpr int maxErrorBodyBytes = 64 << 10;

    /** The longest Retry-After delay honoured: an hour. */
    static constexpr int maxRetryAfterSeconds = 3600;

    /** True for https addresses, and for http to a loopback address. Any thread. */
    static bool isSecureOrLocal (const juce::URL& url);

    /** A Retry-After value as a delay in seconds from nowSeconds (seconds since 1970): a count
        of seconds or an HTTP date, up to maxRetryAfterSeconds; -1 when it is malformed, in the
        past or longer. Any thread. */
    static int parseRetryAfter (const juce::String& value, juce::int64 nowSeconds);

    /** Fails the transfer once a successful body would grow beyond this many bytes. Call
        before connect(). */
    void limitBodySize (juce::int64 maxBytes);

    /** A header of the final answer (the first of that name), trimmed, or empty. */
    juce::String getResponseHeader (const juce::String& name) const;

    /** True when the transfer failed because the body was larger than the limit. */
    bool wasBodyTooLarge() const noexcept           { return bodyTooLarge; }

    /** True when the transfer was dropped for delivering too little for too long. */
    bool wasStalled() const noexcept                { return stalled; }

    /** The address that was refused by the ServiceHosts rule, or empty. */
    const juce::String& getRefusedAddress() const noexcept   { return refusedAddress; }

    /** True once cancel() has been called. */
    bool wasCancelled() const noexcept              { return cancelled.load(); }

    /** Sends the request and waits for the headers of the final answer. False when no answer
        came (no connection, closed without a reply, refused, cancelled). */
    bool connect();

    /** True once the transfer has failed or been cancelled, including a body cut off part-way. */
    bool isError() const noexcept           { return failed; }

    /** The final answer's status, or 0 before one has arrived. */
    int getStatusCode() const noexcept      { return statusCode; }

    /** The final answer's Retry-After delay in seconds (see parseRetryAfter), or -1. */
    int getRetryAfterSeconds() const noexcept   { return retryAfterSeconds; }

    /** For an answer outside 2xx: reads what the body allows (at most maxErrorBodyBytes), closes
        the connection, and returns that much of the body as text, for ServiceMessages to put in
        words. */
    juce::String readErrorBody();

    /** Ends the transfer as soon as possible; reads return nothing more. Any thread. */
    void cancel();

    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override      { return position; }
    bool setPosition (juce::int64 newPosition) override;

private:
    static size_t writeCallback (char* data, size_t size, size_t count, void* userData);
    static size_t headerCallback (char* data, size_t size, size_t count, void* userData);

    /** Points the handle at the address (already vetted) and starts the request. */
    bool startRequest (const juce::String& address);

    /** Called at the end of one answer's headers; false ends the transfer. */
    bool headersEnded();

    /** Runs the transfer until `enough` holds, it ends, or it is cancelled. */
    template <typename Condition>
    void pumpUntil (Condition&& enough);

    bool isSuccess() const noexcept     { return statusCode >= 200 && statusCode <= 299; }

    void* easy = nullptr;     // CURL*
    void* multi = nullptr;    // CURLM*
    void* headerList = nullptr;

    ServiceHosts hosts;
    Settings settings;
    juce::StringArray headerLines;
    juce::StringArray responseHeaders;   // of the answer being received
    juce::String currentAddress, redirectTarget;
    int redirectsLeft = 0;

    std::vector<char> pending;   // received and not yet read
    size_t pendingStart = 0;
    juce::int64 position = 0;
    int statusCode = 0;
    int retryAfterSeconds = -1;
    juce::int64 maxBodyBytes = -1, bodyBytes = 0;
    bool bodyTooLarge = false, stalled = false, errorBodyFull = false;
    juce::String refusedAddress, location;
    bool headersComplete = false, finished = false, failed = false;
    bool answerHasLocation = false, addedToMulti = false;
    std::atomic<bool> cancelled { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HttpStream)
};

} // namespace tavik::sorn

#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <vector>

namespace tavik::sorn
{

/**
    One HTTP GET (or form POST, setFormPost()) through libcurl, read as a stream: the body arrives as it is read. Only https is
    spoken, and plain http to this machine (isSecureOrLocal()); redirects are followed under the
    same rule, and one to any other address fails the transfer. A connection that cannot be made within the timeout, or that delivers less than
    100 bytes a second for as long, fails.

    Unlike JUCE's web stream, which waits in one-second slices, a transfer waits on the network
    in a way that cancel() wakes at once, so a window can be closed while the service stalls
    without waiting for it.

    Threads: one worker thread drives the stream (connect, read); cancel() may be called from any
    thread while it does, but not after the stream has been destroyed.
*/
class HttpStream final : public juce::InputStream
{
public:
    HttpStream (const juce::URL& url, const juce::String& extraHeaders, int timeoutMs, int maxRedirects);
    ~HttpStream() override;

    /** True for https addresses, and for http to a loopback address. Any thread. */
    static bool isSecureOrLocal (const juce::URL& url);

    /** Fails the transfer once the body would grow beyond this many bytes. Call before connect(). */
    void limitBodySize (juce::int64 maxBytes);

    /** Sends the text as the body of a POST (application/x-www-form-urlencoded) instead of a GET.
        Call before connect(). */
    void setFormPost (const juce::String& formBody);

    /** Fails the whole transfer once it has taken this long, however the data flows. Call
        before connect(). */
    void setTotalTimeout (int timeoutMs);

    /** A header of the final answer (the first of that name), trimmed, or empty. */
    juce::String getResponseHeader (const juce::String& name) const;

    /** True when the transfer failed because the body was larger than the limit. */
    bool wasBodyTooLarge() const noexcept           { return bodyTooLarge; }

    /** The address that was refused because it is neither https nor local, or empty. */
    const juce::String& getRefusedAddress() const noexcept   { return refusedAddress; }

    /** True once cancel() has been called. */
    bool wasCancelled() const noexcept              { return cancelled.load(); }

    /** Sends the request and waits for the headers of the final answer. False when no answer
        came (no connection, closed without a reply, cancelled). */
    bool connect();

    /** True once the transfer has failed or been cancelled, including a body cut off part-way. */
    bool isError() const noexcept           { return failed; }

    /** The final answer's status, or 0 before one has arrived. */
    int getStatusCode() const noexcept      { return statusCode; }

    /** The final answer's Retry-After delay in seconds, or -1 when it gave none in seconds. */
    int getRetryAfterSeconds() const noexcept   { return retryAfterSeconds; }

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

    /** Runs the transfer until `enough` holds, it ends, or it is cancelled. */
    template <typename Condition>
    void pumpUntil (Condition&& enough);

    void* easy = nullptr;     // CURL*
    void* multi = nullptr;    // CURLM*
    void* headerList = nullptr;

    std::vector<char> pending;   // received and not yet read
    size_t pendingStart = 0;
    juce::int64 position = 0;
    int statusCode = 0;
    int retryAfterSeconds = -1;
    juce::int64 maxBodyBytes = -1, bodyBytes = 0;
    bool bodyTooLarge = false;
    juce::String refusedAddress, location;
    juce::StringArray responseHeaders;
    bool headersComplete = false, finished = false, failed = false;
    bool followsRedirects = false, answerHasLocation = false;
    std::atomic<bool> cancelled { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HttpStream)
};

} // namespace tavik::sorn

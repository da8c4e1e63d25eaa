#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <vector>

namespace tavik::sorn
{

/**
    One HTTP GET through libcurl, read as a stream: the body arrives as it is read. Redirects are
    followed; a connection that cannot be made within the timeout, or that delivers less than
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

    /** Sends the request and waits for the headers of the final answer. False when no answer
        came (no connection, closed without a reply, cancelled). */
    bool connect();

    /** True once the transfer has failed or been cancelled, including a body cut off part-way. */
    bool isError() const noexcept           { return failed; }

    /** The final answer's status, or 0 before one has arrived. */
    int getStatusCode() const noexcept      { return statusCode; }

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
    bool headersComplete = false, finished = false, failed = false;
    bool followsRedirects = false, answerHasLocation = false;
    std::atomic<bool> cancelled { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HttpStream)
};

} // namespace tavik::sorn

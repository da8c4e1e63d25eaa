#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavik::test
{

/**
    A real HTTP/1.1 server on 127.0.0.1 (a port the system picks), for the network tests. It
    records every request and answers each from a script. One thread per connection; every
    answer closes its connection.
*/
class LoopbackServer final
{
public:
    struct Request
    {
        juce::String method, path, rawQuery;   // rawQuery: what follows "?", still escaped
        juce::StringArray headerLines;         // as received, without the line ends
        juce::String body;                     // as received (up to 1 MiB, per Content-Length)
        juce::String getHeader (const juce::String& name) const;

        /** The value of a query key, unescaped. */
        juce::String getQueryValue (const juce::String& key) const;
    };

    struct Response
    {
        int status = 200;
        juce::String reason = "OK";
        juce::StringPairArray headers;
        juce::MemoryBlock body;
        int delayMs = 0;               // before anything is sent
        int cutAfterBytes = -1;        // close 300 ms after this many body bytes (Content-Length stays)
        bool closeWithoutAnswer = false;
        bool omitContentLength = false;   // the body ends when the connection closes
        bool stall = false;            // accept, read the request, then send nothing until stopped or the client hangs up
        double bytesPerSecond = 0.0;   // above 0: the body goes out no faster than this
        int pieceBytes = 0;            // above 0: the body goes out in pieces of this size

        /** A body made while it is sent, never held whole: when bodySourceLength is 0 or more,
            the body has that many bytes and fill() writes the bytes from an offset. */
        juce::int64 bodySourceLength = -1;
        std::function<void (juce::int64 offset, char* destination, int numBytes)> fill;

        /** 0 or more: the body is this many bytes of filler made as they are sent, never held
            whole (for answers far larger than memory should hold); `body` is then ignored. */
        juce::int64 generatedBodyBytes = -1;

        static Response text (int status, const juce::String& text, const juce::String& contentType = "application/json");
        static Response file (const juce::File& file, const juce::String& contentType = "audio/mpeg");
        static Response redirect (const juce::String& location);
    };

    using Handler = std::function<Response (const Request&)>;

    explicit LoopbackServer (Handler handler);
    ~LoopbackServer();

    int getPort() const noexcept   { return port; }
    juce::String getOrigin() const { return "http://127.0.0.1:" + juce::String (port); }

    std::vector<Request> getRequests() const;
    size_t getNumRequests() const;

    /** The highest number of requests that were being answered at the same moment. */
    int getMaxConcurrent() const noexcept   { return maxConcurrent.load(); }

    /** How many requests are being answered now (a connection counts until the server notices
        that the client has gone, at its next write). */
    int getNumAnswering() const noexcept     { return concurrent.load(); }

    /** The paths whose answers went out whole, in the order they were finished. */
    juce::StringArray getPathsAnsweredInFull() const;

    /** The body bytes the server has handed to the network, over all answers so far: what a
        client read before it closed, plus what the two sockets' buffers held. */
    juce::int64 getBodyBytesSent() const noexcept   { return bodyBytesSent.load(); }

    /** Waits (without pumping messages) until no answer is being sent any more. */
    bool waitUntilIdle (int timeoutMs) const;

    /** Waits (without pumping messages) until at least n requests have arrived. */
    bool waitForRequests (size_t n, int timeoutMs) const;

    void setHandler (Handler newHandler);

    /** From now on (in place of any set before) the requests the function picks are kept apart
        from the rest: they are not recorded, counted or handed to the handler. Each waits until
        groupSize of them wait together; then the group is let go, each answered 404 with no
        body (one that waits 30 s in vain is answered 503). A group sent through a client's pool
        of groupSize workers holds every worker at once, which happens only once every job
        queued before the group has ended: a test learns from it that nothing queued earlier is
        still to come. */
    void holdInGroups (std::function<bool (const Request&)> picks, int groupSize);

    /** The groups let go so far. */
    int getNumGroupsLetGo() const;

    /** Waits (without pumping messages) until at least n groups in all have been let go. */
    bool waitForGroupsLetGo (int n, int timeoutMs) const;

private:
    void acceptLoop();
    void serve (int fd);
    bool serveHeldGroupMember (int fd, const Request& request);

    int listenFd = -1;
    int port = 0;
    std::atomic<bool> stopping { false };
    std::atomic<int> concurrent { 0 }, maxConcurrent { 0 };
    std::atomic<juce::int64> bodyBytesSent { 0 };

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    Handler handler;
    std::vector<Request> requests;
    juce::StringArray answeredInFull;
    std::function<bool (const Request&)> groupPicks;
    int heldGroupSize = 1, heldArrivals = 0;
    static constexpr int heldGroupTimeoutMs = 30000;
    std::vector<std::thread> connections;
    std::thread acceptor;

    JUCE_DECLARE_NON_COPYABLE (LoopbackServer)
};

/**
    Holds an answer part way until the test opens it: a handler's fill() calls wait() before the
    piece that must not go out yet. The handler shares it; a test opens it before its server
    goes (a juce::ScopeGuard declared after the server), so that a test that stops early does
    not leave a connection waiting. Any thread.
*/
class AnswerGate final
{
public:
    void open()
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            isOpen = true;
        }

        changed.notify_all();
    }

    void wait()
    {
        std::unique_lock<std::mutex> guard (lock);
        changed.wait (guard, [this] { return isOpen; });
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool isOpen = false;
};

} // namespace tavik::test

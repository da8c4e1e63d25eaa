#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavik::test
{

juce::String LoopbackServer::Request::getHeader (const juce::String& name) const
{
    for (const auto& line : headerLines)
        if (line.upToFirstOccurrenceOf (":", false, false).trim().equalsIgnoreCase (name))
            return line.fromFirstOccurrenceOf (":", false, false).trim();

    return {};
}

juce::String LoopbackServer::Request::getQueryValue (const juce::String& key) const
{
    for (const auto& pair : juce::StringArray::fromTokens (rawQuery, "&", {}))
        if (pair.upToFirstOccurrenceOf ("=", false, false) == key)
            return juce::URL::removeEscapeChars (pair.fromFirstOccurrenceOf ("=", false, false));

    return {};
}

LoopbackServer::Response LoopbackServer::Response::text (int status, const juce::String& text, const juce::String& contentType)
{
    Response r;
    r.status = status;
    r.reason = status == 200 ? "OK" : "Status";
    r.headers.set ("Content-Type", contentType);
    r.body.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    return r;
}

LoopbackServer::Response LoopbackServer::Response::file (const juce::File& f, const juce::String& contentType)
{
    Response r;
    r.headers.set ("Content-Type", contentType);
    f.loadFileAsData (r.body);
    return r;
}

LoopbackServer::Response LoopbackServer::Response::redirect (const juce::String& location)
{
    Response r;
    r.status = 302;
    r.reason = "Found";
    r.headers.set ("Location", location);
    return r;
}

LoopbackServer::LoopbackServer (Handler h)
    : handler (std::move (h))
{
    listenFd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt (listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = 0;

    if (::bind (listenFd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0 && ::listen (listenFd, 64) == 0)
    {
        socklen_t length = sizeof (address);
        getsockname (listenFd, reinterpret_cast<sockaddr*> (&address), &length);
        port = ntohs (address.sin_port);
    }

    acceptor = std::thread ([this] { acceptLoop(); });
}

LoopbackServer::~LoopbackServer()
{
    stopping.store (true);
    changed.notify_all();
    ::shutdown (listenFd, SHUT_RDWR);
    acceptor.join();
    ::close (listenFd);

    std::vector<std::thread> toJoin;

    {
        const std::lock_guard<std::mutex> guard (lock);
        toJoin.swap (connections);
    }

    for (auto& t : toJoin)
        t.join();
}

void LoopbackServer::holdInGroups (std::function<bool (const Request&)> picks, int groupSize)
{
    const std::lock_guard<std::mutex> guard (lock);
    groupPicks = std::move (picks);
    heldGroupSize = juce::jmax (1, groupSize);
}

int LoopbackServer::getNumGroupsLetGo() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return heldArrivals / heldGroupSize;
}

bool LoopbackServer::waitForGroupsLetGo (int n, int timeoutMs) const
{
    std::unique_lock<std::mutex> guard (lock);
    return changed.wait_for (guard, std::chrono::milliseconds (timeoutMs), [&] { return heldArrivals / heldGroupSize >= n; });
}

bool LoopbackServer::serveHeldGroupMember (int fd, const Request& request)
{
    bool complete = false;

    {
        std::unique_lock<std::mutex> guard (lock);

        if (groupPicks == nullptr || ! groupPicks (request))
            return false;

        // This request belongs to the group that its arrival fills; it waits until that group is whole.
        const auto group = heldArrivals / heldGroupSize;
        ++heldArrivals;
        changed.notify_all();

        complete = changed.wait_for (guard, std::chrono::milliseconds (heldGroupTimeoutMs),
                                     [&] { return stopping.load() || heldArrivals >= (group + 1) * heldGroupSize; })
                   && ! stopping.load();
    }

    const std::string answer (complete ? "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                                       : "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    ::send (fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::shutdown (fd, SHUT_RDWR);
    ::close (fd);
    return true;
}

void LoopbackServer::setHandler (Handler newHandler)
{
    const std::lock_guard<std::mutex> guard (lock);
    handler = std::move (newHandler);
}

std::vector<LoopbackServer::Request> LoopbackServer::getRequests() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return requests;
}

size_t LoopbackServer::getNumRequests() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return requests.size();
}

juce::StringArray LoopbackServer::getPathsAnsweredInFull() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return answeredInFull;
}

bool LoopbackServer::waitForRequests (size_t n, int timeoutMs) const
{
    std::unique_lock<std::mutex> guard (lock);
    return changed.wait_for (guard, std::chrono::milliseconds (timeoutMs), [&] { return requests.size() >= n; });
}

bool LoopbackServer::waitUntilIdle (int timeoutMs) const
{
    std::unique_lock<std::mutex> guard (lock);
    return changed.wait_for (guard, std::chrono::milliseconds (timeoutMs), [&] { return concurrent.load() == 0; });
}

void LoopbackServer::acceptLoop()
{
    while (! stopping.load())
    {
        pollfd p { listenFd, POLLIN, 0 };

        if (::poll (&p, 1, 50) <= 0)
            continue;

        const auto fd = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);

        if (fd < 0)
            continue;

        const std::lock_guard<std::mutex> guard (lock);
        connections.emplace_back ([this, fd] { serve (fd); });
    }
}

void LoopbackServer::serve (int fd)
{
    // Reads into the text until it is complete, the client has gone or the server stops.
    const auto receiveUntil = [this, fd] (std::string& text, const std::function<bool()>& complete)
    {
        char buffer[4096];

        while (! complete() && ! stopping.load())
        {
            pollfd p { fd, POLLIN, 0 };

            if (::poll (&p, 1, 50) <= 0)
                continue;

            const auto n = ::recv (fd, buffer, sizeof (buffer), 0);

            if (n <= 0)
                break;

            text.append (buffer, (size_t) n);
        }
    };

    // Read the request head.
    std::string head;
    receiveUntil (head, [&head] { return head.find ("\r\n\r\n") != std::string::npos; });

    const auto headEnd = head.find ("\r\n\r\n");
    std::string body = headEnd != std::string::npos ? head.substr (headEnd + 4) : std::string();
    head.resize (headEnd != std::string::npos ? headEnd + 4 : head.size());

    const auto lines = juce::StringArray::fromLines (juce::String::fromUTF8 (head.data(), (int) head.size()));

    if (lines.isEmpty() || lines[0].isEmpty())
    {
        ::close (fd);
        return;
    }

    Request request;
    const auto requestLine = juce::StringArray::fromTokens (lines[0], " ", {});
    request.method = requestLine[0];
    request.path = requestLine[1].upToFirstOccurrenceOf ("?", false, false);
    request.rawQuery = requestLine[1].fromFirstOccurrenceOf ("?", false, false);

    for (int i = 1; i < lines.size() && lines[i].isNotEmpty(); ++i)
        request.headerLines.add (lines[i]);

    // The body the request announces, up to 1 MiB.
    const auto announcedBody = (size_t) juce::jlimit (0, 1 << 20, request.getHeader ("Content-Length").getIntValue());

    receiveUntil (body, [&body, announcedBody] { return body.size() >= announcedBody; });

    request.body = juce::String::fromUTF8 (body.data(), (int) juce::jmin (body.size(), announcedBody));

    if (serveHeldGroupMember (fd, request))
        return;

    Handler current;

    {
        const std::lock_guard<std::mutex> guard (lock);
        requests.push_back (request);
        current = handler;
    }

    changed.notify_all();

    const auto now = ++concurrent;
    for (auto seen = maxConcurrent.load(); now > seen && ! maxConcurrent.compare_exchange_weak (seen, now);) {}

    const auto response = current (request);

    auto waitUnlessStopping = [this] (int ms)
    {
        std::unique_lock<std::mutex> guard (lock);
        changed.wait_for (guard, std::chrono::milliseconds (ms), [this] { return stopping.load(); });
    };

    // A delayed answer is not sent to a client that has gone meanwhile.
    auto clientHasGone = [fd]
    {
        pollfd p { fd, POLLRDHUP, 0 };
        return ::poll (&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    };

    bool gone = false;

    if (response.stall)
    {
        // Nothing is sent; the connection ends when the client hangs up or the server stops.
        while (! stopping.load() && ! (gone = clientHasGone()))
        {
            pollfd p { fd, POLLRDHUP, 0 };
            ::poll (&p, 1, 50);
        }
    }
    else if (response.delayMs > 0)
    {
        const auto due = juce::Time::getMillisecondCounterHiRes() + response.delayMs;

        while (! stopping.load() && ! (gone = clientHasGone()) && juce::Time::getMillisecondCounterHiRes() < due)
            waitUnlessStopping (juce::jmin (10, juce::jmax (1, (int) (due - juce::Time::getMillisecondCounterHiRes()))));
    }

    if (response.generatedBodyBytes >= 0 && ! response.closeWithoutAnswer && ! response.stall && ! gone && ! stopping.load())
    {
        // Small socket buffers, so that what was sent is close to what the client read.
        const int bufferBytes = 64 << 10;
        ::setsockopt (fd, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof (bufferBytes));

        juce::String out;
        out << "HTTP/1.1 " << response.status << " " << response.reason << "\r\n";

        for (int i = 0; i < response.headers.size(); ++i)
            out << response.headers.getAllKeys()[i] << ": " << response.headers.getAllValues()[i] << "\r\n";

        out << "Content-Length: " << response.generatedBodyBytes << "\r\nConnection: close\r\n\r\n";
        const std::string answerHead (out.toRawUTF8());
        bool ok = ::send (fd, answerHead.data(), answerHead.size(), MSG_NOSIGNAL) == (ssize_t) answerHead.size();

        std::string filler;

        while (filler.size() < (size_t) (64 << 10))
            filler += "<p>Service Unavailable</p>\n";

        juce::int64 left = response.generatedBodyBytes;

        while (ok && left > 0 && ! stopping.load())
        {
            const auto n = ::send (fd, filler.data(), (size_t) juce::jmin<juce::int64> (left, (juce::int64) filler.size()), MSG_NOSIGNAL);

            if (n <= 0)
                break;

            left -= n;
            bodyBytesSent += n;
        }

        if (left == 0)
        {
            const std::lock_guard<std::mutex> guard (lock);
            answeredInFull.add (request.path);
        }
    }
    else if (! response.closeWithoutAnswer && ! response.stall && ! gone && ! stopping.load())
    {
        juce::String out;
        out << "HTTP/1.1 " << response.status << " " << response.reason << "\r\n";

        for (int i = 0; i < response.headers.size(); ++i)
            out << response.headers.getAllKeys()[i] << ": " << response.headers.getAllValues()[i] << "\r\n";

        const auto fromSource = response.bodySourceLength >= 0;
        const auto bodyLength = fromSource ? response.bodySourceLength : (juce::int64) response.body.getSize();
        if (! response.omitContentLength)
            out << "Content-Length: " << bodyLength << "\r\n";

        out << "Connection: close\r\n\r\n";

        const auto bodyBytes = response.cutAfterBytes >= 0 ? juce::jmin ((juce::int64) response.cutAfterBytes, bodyLength) : bodyLength;

        const auto sendAll = [&] (const char* data, size_t numBytes)
        {
            for (size_t done = 0; done < numBytes;)
            {
                const auto n = ::send (fd, data + done, numBytes - done, MSG_NOSIGNAL);

                if (n <= 0)
                    return false;

                done += (size_t) n;
            }

            return true;
        };

        // A throttled answer goes out in 4 KiB pieces, each when the rate allows it.
        const auto pieceSize = response.pieceBytes > 0 ? response.pieceBytes : response.bytesPerSecond > 0 ? 4096 : 65536;
        const auto started = std::chrono::steady_clock::now();
        std::vector<char> piece ((size_t) pieceSize);
        juce::int64 sent = 0;
        auto ok = sendAll (out.toRawUTF8(), out.getNumBytesAsUTF8());

        while (ok && sent < bodyBytes && ! stopping.load())
        {
            if (response.bytesPerSecond > 0 && sent > 0)
            {
                const auto due = started + std::chrono::microseconds ((long long) ((double) sent * 1.0e6 / response.bytesPerSecond));
                std::unique_lock<std::mutex> guard (lock);
                changed.wait_until (guard, due, [this] { return stopping.load(); });
            }

            const auto n = (int) juce::jmin ((juce::int64) pieceSize, bodyBytes - sent);

            if (fromSource)
                response.fill (sent, piece.data(), n);
            else
                std::memcpy (piece.data(), static_cast<const char*> (response.body.getData()) + sent, (size_t) n);

            ok = sendAll (piece.data(), (size_t) n);

            if (ok)
            {
                sent += n;
                bodyBytesSent += n;
            }
        }

        if (ok && sent == bodyBytes && response.cutAfterBytes < 0)
        {
            const std::lock_guard<std::mutex> guard (lock);
            answeredInFull.add (request.path);
        }

        // A cut-off body: the client has seen the start of the answer before the connection drops.
        if (response.cutAfterBytes >= 0)
            waitUnlessStopping (300);
    }

    ::shutdown (fd, SHUT_RDWR);
    ::close (fd);

    {
        const std::lock_guard<std::mutex> guard (lock);
        --concurrent;
    }

    changed.notify_all();
}

} // namespace tavik::test

#pragma once

// What every test program does around its tests: a private home folder, an X error handler as a
// host has one, JUCE's message thread, and a loud failure on SIGPIPE.

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <execinfo.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tavik::test
{

/** Lists every socket the process holds, with its peer and whether the peer has gone, so that
    a SIGPIPE says which connection was broken (the write that raised it names no descriptor).
    Called only on the way to abort(). */
inline void describeSocketsOnSigpipe()
{
    char line[160];

    for (int fd = 0; fd < 1024; ++fd)
    {
        int type = 0, domain = 0;
        socklen_t length = sizeof (int);

        if (::getsockopt (fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0)
            continue;

        length = sizeof (int);
        ::getsockopt (fd, SOL_SOCKET, SO_DOMAIN, &domain, &length);

        sockaddr_storage peer {};
        socklen_t peerLength = sizeof (peer);
        const auto connected = ::getpeername (fd, reinterpret_cast<sockaddr*> (&peer), &peerLength) == 0;
        char byte = 0;
        const auto peeked = connected ? ::recv (fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) : -1;
        const auto peerPath = domain == AF_UNIX && peerLength > sizeof (sa_family_t)
                                  ? reinterpret_cast<const sockaddr_un&> (peer).sun_path + (reinterpret_cast<const sockaddr_un&> (peer).sun_path[0] == 0 ? 1 : 0)
                                  : "";
        const auto n = std::snprintf (line, sizeof (line), "fd %d: domain %d type %d %s%s %.60s\n", fd, domain, type,
                                      connected ? "connected" : "not connected",
                                      peeked == 0 ? ", peer gone" : "", peerPath);
        [[maybe_unused]] const auto written = ::write (STDERR_FILENO, line, (size_t) std::max (0, std::min (n, (int) sizeof (line) - 1)));
    }
}

/** True when the write that raised SIGPIPE was made by the X library (libxcb), found from the
    innermost frames of the thread that raised it. */
inline bool sigpipeCameFromTheXLibrary (void* const* frames, int count)
{
    for (int i = 0; i < std::min (count, 12); ++i)
    {
        Dl_info info {};

        if (::dladdr (frames[i], &info) != 0 && info.dli_fname != nullptr && std::strstr (info.dli_fname, "/libxcb.so") != nullptr)
            return true;
    }

    return false;
}

/** A plug-in must never raise SIGPIPE in its host: the default action ends the host without a
    word. The tests turn it into a failure that says where it came from.

    One SIGPIPE is not the plug-in's: Xvfb on a loaded machine now and then drops a client's
    connection as it opens (a tight loop of XOpenDisplay and XCloseDisplay sees a few percent of
    them refused), and the X library's next write on it raises SIGPIPE in whichever program made
    it. Hosts ignore SIGPIPE, and JUCE then goes on without a display, as it does with none. That
    one is told and let through; the write fails and the test goes on. */
inline void failLoudlyOnSigpipe()
{
    struct sigaction action {};
    action.sa_handler = [] (int)
    {
        void* frames[64];
        const auto count = ::backtrace (frames, 64);

        if (sigpipeCameFromTheXLibrary (frames, count))
        {
            constexpr char note[] = "\nSIGPIPE from the X library: the X server dropped a connection as it opened; let through, as a host does.\n";
            [[maybe_unused]] const auto noted = ::write (STDERR_FILENO, note, sizeof (note) - 1);
            return;
        }

        constexpr char message[] = "\nSIGPIPE raised in the test program; stack of the thread that raised it:\n";
        [[maybe_unused]] const auto written = ::write (STDERR_FILENO, message, sizeof (message) - 1);
        ::backtrace_symbols_fd (frames, count, STDERR_FILENO);
        describeSocketsOnSigpipe();
        std::abort();
    };
    sigemptyset (&action.sa_mask);
    ::sigaction (SIGPIPE, &action, nullptr);
}

/** JUCE installs a forgiving X error handler only in its own applications; hosts install their
    own. Without one, Xlib ends the process on the first harmless error, such as a
    window-manager property asked for on an X server that runs no window manager (Xvfb). */
inline void ignoreXErrorsLikeAHost()
{
    if (std::getenv ("DISPLAY") == nullptr)
        return;

    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);

    if (auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL))
        if (auto setHandler = reinterpret_cast<SetHandler> (dlsym (x11, "XSetErrorHandler")))
            setHandler ([] (void*, void*) { return 0; });
}

/** Runs every test with JUCE's message thread, under a temporary home folder, so that the tests
    never see the real user's home folder (and so none of its settings, plug-in folders or
    runtime files). */
inline int runAllTestsInPrivateHome (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tavik-test-home-" + juce::Uuid().toString());
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    ignoreXErrorsLikeAHost();
    failLoudlyOnSigpipe();
    int result = 0;

    {
        const juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    home.deleteRecursively();
    return result;
}

} // namespace tavik::test

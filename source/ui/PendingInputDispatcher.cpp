#include "PendingInputDispatcher.h"

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX || JUCE_BSD
 #include <X11/Xlib.h>
 #include <X11/Xutil.h>

 #include <dlfcn.h>

 // JUCE's own X connection, and the hook its plug-in wrappers use to run an fd's callback.
 #include <juce_events/native/juce_linux_EventLoopInternal.h>
 #include <juce_gui_basics/native/x11/juce_linux_XWindowSystem.h>
#endif

namespace tavik::ui
{

namespace
{
    constexpr int checkIntervalMs = 16;   // about a frame: soon enough for input, few wake-ups

   #if JUCE_LINUX || JUCE_BSD
    using EventsQueued = int (*) (::Display*, int);

    /** Xlib's XEventsQueued(). JUCE loads Xlib at run time rather than linking it, so the
        function is looked up in the library JUCE loaded (nullptr while it has loaded none). */
    EventsQueued findEventsQueued()
    {
        if (auto* xlib = dlopen ("libX11.so.6", RTLD_NOW | RTLD_NOLOAD))
        {
            auto* function = dlsym (xlib, "XEventsQueued");
            dlclose (xlib);
            return reinterpret_cast<EventsQueued> (function);
        }

        return nullptr;
    }
   #endif
} // namespace

PendingInputDispatcher::PendingInputDispatcher() = default;

PendingInputDispatcher::~PendingInputDispatcher()
{
    stopTimer();
}

int PendingInputDispatcher::dispatchQueuedEvents()
{
   #if JUCE_LINUX || JUCE_BSD
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;

    static const auto eventsQueued = findEventsQueued();

    if (display == nullptr || eventsQueued == nullptr)
        return 0;

    // QueuedAlready only counts what Xlib holds: it neither reads the socket nor flushes.
    const auto queued = [display]
    {
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        return eventsQueued (display, QueuedAlready);
    }();

    if (queued > 0)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (ConnectionNumber (display));

    return queued;
   #else
    return 0;
   #endif
}

void PendingInputDispatcher::wake (int emptyChecks)
{
    emptyChecksLeft = juce::jmax (emptyChecksLeft, emptyChecks);

   #if JUCE_LINUX || JUCE_BSD
    if (! isTimerRunning())
        startTimer (checkIntervalMs);
   #endif
}

void PendingInputDispatcher::timerCallback()
{
    if (dispatchQueuedEvents() > 0)
        emptyChecksLeft = juce::jmax (emptyChecksLeft, checksAfterPaint);   // what it dispatched paints again
    else if (--emptyChecksLeft <= 0)
        stopTimer();
}

} // namespace tavik::ui

#pragma once

#include <juce_events/juce_events.h>

namespace tavik::ui
{

/**
    Hands the window input that JUCE's Linux event loop would otherwise leave waiting.

    JUCE reads X events when the X connection's socket has data. But a paint reads the socket
    too, looking for the event that says a shared-memory image has been drawn, and takes every
    other event off the socket into Xlib's own queue on the way. Input that arrived just then
    (a tap whose press and release came together, a wheel notch) sits in that queue with nothing
    to wake the loop, until the pointer next moves. This timer looks at Xlib's queue about once
    a frame and lets JUCE dispatch whatever waits there.

    It looks only while the window is busy: wake() starts it (the window calls it when it paints,
    animates or gets input), and it stops once the queue has stayed empty for a short while, so
    that an idle window does not wake up 60 times a second.

    Elsewhere than on Linux it does nothing. Message thread only.
*/
class PendingInputDispatcher final : private juce::Timer
{
public:
    PendingInputDispatcher();
    ~PendingInputDispatcher() override;

    /** Looks at the queue about once a frame from now until it has stayed empty for a while. */
    void wake();

    /** Dispatches what Xlib's queue holds; returns how many events it held. */
    int dispatchQueuedEvents();

private:
    void timerCallback() override;

    int emptyChecks = 0;   // checks in a row that found the queue empty

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PendingInputDispatcher)
};

} // namespace tavik::ui

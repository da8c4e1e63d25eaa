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

    It looks only while the window is busy: after a paint it looks a few times (the paint left
    there whatever it took off the socket), after input or while something animates for about
    half a second; then it stops, so that an idle window does not wake up 60 times a second.

    Elsewhere than on Linux it does nothing. Message thread only.
*/
class PendingInputDispatcher final : private juce::Timer
{
public:
    PendingInputDispatcher();
    ~PendingInputDispatcher() override;

    /** Looks at the queue about once a frame until it has found it empty this many times in a row. */
    void wake (int emptyChecks);

    static constexpr int checksAfterPaint = 3, checksAfterInput = 30;

private:
    void timerCallback() override;
    int dispatchQueuedEvents();

    int emptyChecksLeft = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PendingInputDispatcher)
};

} // namespace tavik::ui

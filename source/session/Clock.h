#pragma once

#include <juce_core/juce_core.h>

namespace tavik::sorn
{

/**
    Where the browser reads the time for its debounce and its back-offs: the system's
    millisecond counter, or a clock that a test moves by hand.

    Threads: the browser reads it on the message thread only.
*/
class Clock
{
public:
    virtual ~Clock() = default;

    /** Milliseconds since some fixed moment; never goes backwards. */
    virtual double nowMs() const = 0;

    /** The system's high-resolution millisecond counter. */
    static Clock& system()
    {
        struct SystemClock final : Clock
        {
            double nowMs() const override   { return juce::Time::getMillisecondCounterHiRes(); }
        };

        static SystemClock clock;
        return clock;
    }
};

/** A clock that stands still until it is moved. Message thread only. */
class ManualClock final : public Clock
{
public:
    double nowMs() const override           { return now; }
    void advance (double ms) noexcept       { now += ms; }

private:
    double now = 1000000.0;
};

} // namespace tavik::sorn

#pragma once

#include <juce_core/juce_core.h>

namespace tavik::sorn
{

/**
    Where the browser reads the time for its debounce and its back-offs: the system's
    millisecond counter, or any other clock handed to it.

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

} // namespace tavik::sorn

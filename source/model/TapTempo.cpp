/*
 * Holds the taps oldest first and divides the beats between the first and the last by the time
 * they span.
 */
#include "TapTempo.h"

#include <cstddef>

namespace tavik::sorn
{

double TapTempo::tap (double nowMs) noexcept
{
    // A repeated or earlier time also restarts, so the span below stays above zero.
    if (count > 0 && (nowMs - times[(std::size_t) count - 1] > restartAfterMs || nowMs <= times[(std::size_t) count - 1]))
        count = 0;

    if (count == tapsAveraged)
    {
        for (std::size_t i = 1; i < times.size(); ++i)
            times[i - 1] = times[i];

        --count;
    }

    times[(std::size_t) count++] = nowMs;

    if (count < 2)
        return 0.0;

    // Taps at 0, 500 and 1000 ms give 60000 * 2 / 1000 = 120.
    return 60000.0 * (count - 1) / (nowMs - times[0]);
}

} // namespace tavik::sorn

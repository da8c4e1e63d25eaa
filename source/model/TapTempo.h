#pragma once

#include <array>

namespace tavik::sorn
{

/**
    A tempo tapped by hand: the average beat of the last few taps. A pause of more than two
    seconds starts a new count, so that an old tap does not drag a new tempo down.

    A plain value; whoever owns it calls it (the window: the message thread).
*/
class TapTempo final
{
public:
    static constexpr int tapsAveraged = 5;
    static constexpr double restartAfterMs = 2000.0;

    /** Takes a tap at a time in milliseconds (from any clock that never goes back) and gives the
        tempo in beats a minute of the taps so far, or 0 while there is only one. */
    double tap (double nowMs) noexcept;

private:
    std::array<double, tapsAveraged> times {};
    int count = 0;   // taps held, at most tapsAveraged, the latest last
};

} // namespace tavik::sorn

#pragma once

#include "session/Clock.h"

namespace tavik::test
{

/** A clock that stands still until a test moves it. Message thread only. */
class ManualClock final : public sorn::Clock
{
public:
    double nowMs() const override           { return now; }
    void advance (double ms) noexcept       { now += ms; }

private:
    double now = 1000000.0;
};

} // namespace tavik::test

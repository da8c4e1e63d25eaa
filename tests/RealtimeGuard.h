#pragma once

#include <cstddef>

namespace tavik::test
{

/** What a thread did that an audio thread must never do. */
struct RealtimeViolations
{
    size_t allocations = 0;   // malloc, calloc, realloc, operator new
    size_t frees = 0;         // free, operator delete
    size_t locks = 0;         // pthread_mutex_lock / trylock
    size_t fileOpens = 0;     // open, openat, fopen

    size_t total() const noexcept   { return allocations + frees + locks + fileOpens; }
};

/** True when this test program can watch allocations, locks and file opens (not in
    sanitizer builds, whose runtimes own those functions). */
bool realtimeGuardAvailable() noexcept;

/**
    While an object of this class lives, every allocation, free, mutex lock and file open made
    by the thread that created it is counted. Create it on the thread to be watched.
*/
class ScopedRealtimeCheck final
{
public:
    ScopedRealtimeCheck() noexcept;
    ~ScopedRealtimeCheck() noexcept;

    /** What the thread has done so far. */
    RealtimeViolations getViolations() const noexcept   { return counts; }

    ScopedRealtimeCheck (const ScopedRealtimeCheck&) = delete;
    ScopedRealtimeCheck& operator= (const ScopedRealtimeCheck&) = delete;

private:
    RealtimeViolations counts;
    ScopedRealtimeCheck* previous = nullptr;
};

} // namespace tavik::test

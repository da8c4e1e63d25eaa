#pragma once

#include <csignal>
#include <sys/resource.h>

namespace tavik::test
{

/** Limits the size of any file this process writes, as a full disk would; writes past it fail
    (with EFBIG) instead of stopping the process. */
struct ScopedFileSizeLimit
{
    explicit ScopedFileSizeLimit (rlim_t bytes)
    {
        getrlimit (RLIMIT_FSIZE, &saved);
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        rlimit limit { bytes, saved.rlim_max };
        setrlimit (RLIMIT_FSIZE, &limit);
    }

    ~ScopedFileSizeLimit()
    {
        setrlimit (RLIMIT_FSIZE, &saved);
        std::signal (SIGXFSZ, previousHandler);
    }

    ScopedFileSizeLimit (const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator= (const ScopedFileSizeLimit&) = delete;

    rlimit saved {};
    void (*previousHandler) (int) = nullptr;
};

} // namespace tavik::test

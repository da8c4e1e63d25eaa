#pragma once

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tavik::test
{

/**
    Holds the test display for one test at a time. The test programs share one X display: two
    windows that take the keyboard focus, or move the pointer and click, at the same time would
    take them from each other. Tests that do either hold this while they do.

    Threads: the test's own thread.
*/
class DisplayLock final
{
public:
    DisplayLock()
        : fd (::open ((juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName() + "/tavik-tests-focus.lock").toRawUTF8(),
                      O_CREAT | O_RDWR, 0600))
    {
        held = fd >= 0 && ::flock (fd, LOCK_EX) == 0;
    }

    ~DisplayLock()
    {
        if (fd >= 0)
            ::close (fd);   // and with it the lock
    }

    bool isHeld() const noexcept   { return held; }

private:
    int fd = -1;
    bool held = false;

    JUCE_DECLARE_NON_COPYABLE (DisplayLock)
};

} // namespace tavik::test

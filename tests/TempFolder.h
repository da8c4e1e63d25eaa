#pragma once

#include <juce_core/juce_core.h>

#include <sys/fsuid.h>
#include <unistd.h>

namespace tavik::test
{

/** A fresh folder below the system's temporary folder, deleted with its contents at the end. */
class TempFolder final
{
public:
    // A unique name: test processes run in parallel, and two of them must never pick the same
    // "not yet existing" folder.
    TempFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("tavik-test-" + juce::Uuid().toString()))
    {
        folder.createDirectory();
    }

    ~TempFolder()   { folder.deleteRecursively(); }

    const juce::File& get() const noexcept   { return folder; }

    juce::File operator/ (const juce::String& child) const   { return folder.getChildFile (child); }

private:
    juce::File folder;

    JUCE_DECLARE_NON_COPYABLE (TempFolder)
};

/** File access on this thread without root's right to write anywhere, so that tests of
    unwritable folders work when they run as root. */
class ScopedUnprivilegedFileAccess final
{
public:
    ScopedUnprivilegedFileAccess()    { if (geteuid() == 0) setfsuid (65534); }
    ~ScopedUnprivilegedFileAccess()   { if (geteuid() == 0) setfsuid (0); }

    ScopedUnprivilegedFileAccess (const ScopedUnprivilegedFileAccess&) = delete;
    ScopedUnprivilegedFileAccess& operator= (const ScopedUnprivilegedFileAccess&) = delete;
};

} // namespace tavik::test

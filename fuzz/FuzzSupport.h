#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>
#include <cstdlib>

// Undefined behaviour stops a run as a memory error does, except the findings in JUCE itself
// that ubsan-suppressions.txt lists, also when a fuzzer is started by hand to replay an input.
// UBSAN_OPTIONS still overrides this.
extern "C" const char* __ubsan_default_options()
{
    return "halt_on_error=1:print_stacktrace=1:suppressions=" TAVIK_FUZZ_SOURCE_DIR "/ubsan-suppressions.txt";
}

namespace tavik::fuzz
{

/** Stops the run with a message when an invariant does not hold; libFuzzer then saves the
    input that broke it. */
inline void check (bool condition, const char* what)
{
    if (condition)
        return;

    std::fprintf (stderr, "\nInvariant broken: %s\n", what);
    std::abort();
}

/** A fresh folder below the system's temporary folder (never the user's own folders),
    deleted with its contents at exit. */
class TempFolder final
{
public:
    TempFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("tavik-fuzz-" + juce::Uuid().toString()))
    {
        folder.createDirectory();
    }

    ~TempFolder()   { folder.deleteRecursively(); }

    const juce::File& get() const noexcept   { return folder; }

private:
    juce::File folder;

    JUCE_DECLARE_NON_COPYABLE (TempFolder)
};

} // namespace tavik::fuzz

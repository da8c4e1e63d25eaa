#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace tavik::sorn
{

/** Where the host's play head stands at the start of a block, as far as it says. */
struct HostPosition
{
    std::optional<double> tempo;            // beats a minute
    std::optional<double> quarterNotes;     // position in quarter notes from the project's start
    bool playing = false;
    int beatsPerBar = 4, beatUnit = 4;      // the time signature
};

/** The project's beat at the start of a block: where it stands, at what tempo, how long its bars are. */
struct BeatPosition
{
    double quarterNotes = 0.0;
    double tempo = 120.0;
    double quartersPerBar = 4.0;
    double sampleRate = 44100.0;

    /** Samples from the block's start to the next multiple of gridQuarters quarter notes: 0
        when the block starts on one (or the grid is 0). */
    double samplesToNext (double gridQuarters) const noexcept;
};

/**
    The project's clock as a preview sees it: the host's play head while the host plays, and
    otherwise a clock of the plug-in's own that runs on at the project's tempo from where it
    last stood, so that "the next beat" means something with the host stopped and in the
    Standalone.

    Threads: the audio thread only (a plain value; nothing allocates or locks).
*/
class ProjectClock final
{
public:
    ProjectClock() = default;

    /** The beat at the start of a block of numSamples samples, which then advances the clock
        past it. The tempo is the host's when it gives one, else fallbackTempo. */
    BeatPosition beginBlock (const HostPosition& host, double fallbackTempo, double sampleRate, int numSamples) noexcept;

    /** Starts the plug-in's own clock again from the project's start. */
    void reset() noexcept   { ownQuarters = 0.0; }

private:
    double ownQuarters = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProjectClock)
};

} // namespace tavik::sorn

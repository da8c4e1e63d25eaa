#include "ProjectClock.h"

#include <cmath>

namespace tavik::sorn
{

double BeatPosition::samplesToNext (double gridQuarters) const noexcept
{
    if (gridQuarters <= 0.0 || tempo <= 0.0 || sampleRate <= 0.0)
        return 0.0;

    // A start within a thousandth of a sample of a line counts as on it.
    const auto samplesPerQuarter = 60.0 / tempo * sampleRate;
    const auto tolerance = 1.0e-3 / samplesPerQuarter;
    const auto lines = std::ceil (quarterNotes / gridQuarters - tolerance);
    return juce::jmax (0.0, (lines * gridQuarters - quarterNotes) * samplesPerQuarter);
}

BeatPosition ProjectClock::beginBlock (const HostPosition& host, double fallbackTempo, double sampleRate, int numSamples) noexcept
{
    BeatPosition beat;
    const auto hostTempo = host.tempo.value_or (0.0);
    beat.tempo = hostTempo > 0.0 && hostTempo < 1000.0 ? hostTempo : (fallbackTempo > 0.0 ? fallbackTempo : 120.0);
    beat.sampleRate = sampleRate > 0.0 ? sampleRate : 44100.0;

    if (host.beatsPerBar > 0 && host.beatUnit > 0)
        beat.quartersPerBar = (double) host.beatsPerBar * 4.0 / (double) host.beatUnit;

    // A playing host's play head leads; the own clock takes over from where it left off.
    if (host.playing && host.quarterNotes.has_value() && std::isfinite (*host.quarterNotes))
        ownQuarters = *host.quarterNotes;

    beat.quarterNotes = ownQuarters;
    ownQuarters += (double) juce::jmax (0, numSamples) / beat.sampleRate * beat.tempo / 60.0;
    return beat;
}

} // namespace tavik::sorn

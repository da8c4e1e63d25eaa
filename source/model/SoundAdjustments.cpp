/*
 * Stores one sound's corrections, reads them back with range checks, and merges them with the
 * service's values into a PreviewTiming. A correction that is set wins over the sample's own
 * value. Unset ones are left out of the tree, so their absence carries meaning.
 */
#include "SoundAdjustments.h"

#include "MusicalKey.h"

namespace tavik::sorn
{

namespace
{
    constexpr const char* idKey = "id";
    constexpr const char* tempoKey = "tempo";
    constexpr const char* loopKey = "loop";
    constexpr const char* semitonesKey = "semitones";

    bool isTempo (double tempo) noexcept
    {
        // Both limits are included. NaN fails the comparisons and so is not a tempo.
        return tempo >= SoundAdjustments::lowestTempo && tempo <= SoundAdjustments::highestTempo;
    }
} // namespace

juce::ValueTree SoundAdjustments::toValueTree (int soundId) const
{
    juce::ValueTree tree (treeType);
    tree.setProperty (idKey, soundId, nullptr);

    if (tempo > 0.0)
        tree.setProperty (tempoKey, tempo, nullptr);

    if (loop.has_value())
        tree.setProperty (loopKey, *loop, nullptr);

    if (semitones.has_value())
        tree.setProperty (semitonesKey, *semitones, nullptr);

    return tree;
}

SoundAdjustments SoundAdjustments::fromValueTree (const juce::ValueTree& tree)
{
    SoundAdjustments adjustments;

    if (! tree.hasType (treeType))
        return adjustments;

    // A missing tempo reads as 0, which lies below the lowest one and stays unset.
    if (const auto tempo = (double) tree[tempoKey]; isTempo (tempo))
        adjustments.tempo = tempo;

    // Tests for presence because a stored false is a correction of its own, not the same as unset.
    if (tree.hasProperty (loopKey))
        adjustments.loop = (bool) tree[loopKey];

    // A stored state holds its numbers as text.
    if (const auto text = tree[semitonesKey].toString().trim(); text.isNotEmpty() && text.containsOnly ("+-0123456789"))
        if (const auto shift = text.getIntValue(); std::abs (shift) <= largestShift)
            adjustments.semitones = shift;

    return adjustments;
}

juce::String formatTempo (double beatsPerMinute)
{
    // Rounding to tenths first decides the form: 120.04 becomes 1200 and prints "120", while 92.46
    // becomes 925 and prints "92.5".
    const auto tenths = juce::roundToInt (beatsPerMinute * 10.0);
    return tenths % 10 == 0 ? juce::String (tenths / 10) : juce::String (tenths / 10.0, 1);
}

double getSoundTempo (const FreesoundSample& sample, const SoundAdjustments& adjustments)
{
    if (adjustments.tempo > 0.0)
        return adjustments.tempo;

    return sample.bpm > 0 ? (double) sample.bpm : 0.0;
}

PreviewTiming timingFor (const FreesoundSample& sample, const SoundAdjustments& adjustments, int projectKey)
{
    PreviewTiming timing;
    timing.sourceTempo = getSoundTempo (sample, adjustments);
    timing.loop = adjustments.loop.value_or (sample.loopable);
    // A shift of 0 set by the user holds the sound at its own pitch; only an unset one follows the
    // project's key. The clamp covers shifts that did not pass through fromValueTree.
    timing.pitchSemitones = adjustments.semitones.has_value()
                                ? juce::jlimit (-SoundAdjustments::largestShift, SoundAdjustments::largestShift, *adjustments.semitones)
                                : MusicalKey::shiftBetween (MusicalKey::fromName (sample.tonality), projectKey);
    return timing;
}

} // namespace tavik::sorn

#pragma once

#include "PreviewTiming.h"
#include "SampleModel.h"

#include <juce_data_structures/juce_data_structures.h>

#include <optional>

namespace tavik::sorn
{

/**
    What the user corrected of one sound's timing, over what the service's analysis says: its
    tempo (halved, doubled or typed), whether it loops, and a shift of its own in semitones that
    overrides the one to the project's key. Nothing set means the service's values are used.

    A plain value: any thread.
*/
struct SoundAdjustments
{
    static constexpr double lowestTempo = 20.0, highestTempo = 400.0;
    static constexpr int largestShift = 12;

    double tempo = 0.0;                 // beats per minute; 0: the service's
    std::optional<bool> loop;           // unset: the service's loopable
    std::optional<int> semitones;       // -12..+12; unset: shifted to the project's key

    bool isEmpty() const noexcept   { return tempo <= 0.0 && ! loop.has_value() && ! semitones.has_value(); }

    bool operator== (const SoundAdjustments& other) const noexcept
    {
        return tempo == other.tempo && loop == other.loop && semitones == other.semitones;
    }
    bool operator!= (const SoundAdjustments& other) const noexcept   { return ! operator== (other); }

    /** A "Sound" tree with the sound's id and only what is set. */
    juce::ValueTree toValueTree (int soundId) const;

    /** Reads a "Sound" tree; values out of range read as unset. */
    static SoundAdjustments fromValueTree (const juce::ValueTree& tree);

    static constexpr const char* treeType = "Sound";
};

/** "120", "92.5": a tempo in beats a minute, with its tenths when it has any. */
juce::String formatTempo (double beatsPerMinute);

/** The tempo a sound plays at before any stretch: the user's correction, else the service's
    bpm, else 0 (unknown). */
double getSoundTempo (const FreesoundSample& sample, const SoundAdjustments& adjustments);

/** How a sound is to be heard in a project in the given key (MusicalKey's numbering, -1 for
    none): its tempo as getSoundTempo gives it; looped when the user says so, else when the
    service marks it loopable; shifted by the user's shift when set, else by the smallest shift
    from its tonality to the project's key (none when either is unknown). */
PreviewTiming timingFor (const FreesoundSample& sample, const SoundAdjustments& adjustments, int projectKey);

} // namespace tavik::sorn

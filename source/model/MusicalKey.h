#pragma once

#include <juce_core/juce_core.h>

namespace tavik::sorn
{

/**
    Keys as the browser numbers them: 0..11 are C major up to B major and 12..23 C minor up to
    B minor, a semitone apart; -1 is no key (none set, or a tonality that could not be read).

    Pure functions: any thread.
*/
namespace MusicalKey
{
    inline constexpr int none = -1;
    inline constexpr int numKeys = 24;

    /** A key's name as the service spells it: "C major", "F# minor", "Bb major"; empty for none. */
    juce::String getName (int keyIndex);

    /** Reads a tonality such as "A minor", "F# major" or "Eb minor" (sharps or flats, any case,
        spaces around); anything else gives none. */
    int fromName (const juce::String& tonality);

    /** The smallest shift in semitones that takes a sound in one key into another, from -6 up to
        +5 (a tritone apart goes down). A minor key counts as its relative major, so A minor and
        C major need none. No shift when either key is none. */
    int shiftBetween (int soundKey, int projectKey);
} // namespace MusicalKey

} // namespace tavik::sorn

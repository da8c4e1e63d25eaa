#include "MusicalKey.h"

namespace tavik::sorn::MusicalKey
{

namespace
{
    // The spelling the service uses for each pitch class.
    const char* const tonics[] = { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" };

    bool isKey (int keyIndex) noexcept   { return keyIndex >= 0 && keyIndex < numKeys; }

    /** The pitch class of the key's relative major: a minor key's tonic is three semitones below it. */
    int relativeMajorTonic (int keyIndex) noexcept
    {
        return keyIndex < 12 ? keyIndex : (keyIndex - 12 + 3) % 12;
    }

    /** The pitch class a note name names ("C", "c#", "Db", "B#"), or -1. */
    int pitchClassOf (const juce::String& note)
    {
        static const int naturals[] = { 9, 11, 0, 2, 4, 5, 7 };   // A B C D E F G
        const auto letter = juce::CharacterFunctions::toUpperCase (note[0]);

        if (letter < 'A' || letter > 'G' || note.length() > 2)
            return -1;

        auto pitch = naturals[letter - 'A'];

        if (note.length() == 2)
        {
            if (note[1] == '#')
                ++pitch;
            else if (note[1] == 'b')
                --pitch;
            else
                return -1;
        }

        return (pitch + 12) % 12;
    }
} // namespace

juce::String getName (int keyIndex)
{
    if (! isKey (keyIndex))
        return {};

    return juce::String (tonics[keyIndex % 12]) + (keyIndex < 12 ? " major" : " minor");
}

int fromName (const juce::String& tonality)
{
    auto words = juce::StringArray::fromTokens (tonality.trim(), " \t", {});
    words.removeEmptyStrings();

    if (words.size() != 2)
        return none;

    const auto pitch = pitchClassOf (words[0]);
    const auto scale = words[1].toLowerCase();

    if (pitch < 0 || (scale != "major" && scale != "minor"))
        return none;

    return scale == "major" ? pitch : pitch + 12;
}

int shiftBetween (int soundKey, int projectKey)
{
    if (! isKey (soundKey) || ! isKey (projectKey))
        return 0;

    const auto up = ((relativeMajorTonic (projectKey) - relativeMajorTonic (soundKey)) % 12 + 12) % 12;
    return up >= 6 ? up - 12 : up;
}

} // namespace tavik::sorn::MusicalKey

#pragma once

namespace tavik::sorn
{

/**
    How one preview is to be heard against the project: the sound's own tempo (the service's
    value, or the user's correction; 0 when unknown, which plays it as it is), whether it
    repeats, and how many semitones it is shifted (to the project's key, or by the user).
    Whether sync is on, the project's tempo and the start grid are the project's, not the
    sound's, and are read live where the preview plays.

    A plain value: any thread.
*/
struct PreviewTiming
{
    double sourceTempo = 0.0;
    bool loop = false;
    int pitchSemitones = 0;

    bool isStretchable() const noexcept   { return sourceTempo > 0.0; }
    bool operator== (const PreviewTiming& other) const noexcept
    {
        return sourceTempo == other.sourceTempo && loop == other.loop && pitchSemitones == other.pitchSemitones;
    }
    bool operator!= (const PreviewTiming& other) const noexcept   { return ! operator== (other); }
};

} // namespace tavik::sorn

#pragma once

#include <memory>
#include <vector>

namespace tavik::sorn
{

/**
    A band-limited sample-rate converter for interleaved float frames: libsamplerate's
    medium-quality sinc filter (aliases below -120 dB, flat to 90 % of the lower Nyquist rate).
    Its filter is short, so the converter reads only about a millisecond ahead of the frame it
    gives, and its output sits on the source's time line: frame 0 in is frame 0 out, with no
    delay to drop.

    It takes every frame it is given (up to getInputSpace()): what the filter has not read yet
    waits in a buffer of its own, made at construction, so nothing is allocated while it runs.

    One thread at a time: the one that plays the preview's decoder.
*/
class Resampler final
{
public:
    /** maxInputFrames: the most frames one call to process() is given. */
    Resampler (double sourceRate, double outputRate, int numChannels, int maxInputFrames);
    ~Resampler();

    /** False when the converter could not be made (an unsupported ratio, no memory). */
    bool isValid() const noexcept           { return state != nullptr; }

    /** Forgets everything: the next frame given is the start of a new stretch of audio. */
    void reset();

    /** How many frames process() can take now. */
    int getInputSpace() const noexcept;

    /** Takes numFrames (at most getInputSpace()) and writes up to maxOutputFrames converted
        frames; returns how many it wrote. */
    int process (const float* input, int numFrames, float* output, int maxOutputFrames);

    /** Once the input has ended: writes what the filter still holds, its tail included, up to
        maxOutputFrames. Returns 0 once everything is out. */
    int drain (float* output, int maxOutputFrames);

    /** The audio the converter reads ahead of the first frame it gives, in seconds. */
    static double getReadAheadSeconds (double sourceRate, double outputRate);

private:
    int convert (float* output, int maxOutputFrames, bool endOfInput);

    void* state = nullptr;   // SRC_STATE
    const double ratio;
    const int numChannels;
    std::vector<float> pending;   // input not read by the filter yet, interleaved
    int pendingFrames = 0;
    bool ended = false;

    Resampler (const Resampler&) = delete;
    Resampler& operator= (const Resampler&) = delete;
};

} // namespace tavik::sorn

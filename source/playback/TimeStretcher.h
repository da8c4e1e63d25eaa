#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace RubberBand
{
class RubberBandStretcher;
}

namespace tavik::sorn
{

/**
    Stretches and shifts interleaved audio as it streams through, with Rubber Band's real-time
    stretcher: the time ratio (stretched length over source length) may change at any moment
    and is followed from the next frames fed; the pitch scale stays what restart() set, with the
    formants kept where they were.

    At the input's end the output stops at the length the ratio gives (the input fed times the
    ratio it was fed at), without the stretcher's tail.

    The stretcher's start is compensated: restart() feeds it the silence it prefers ahead of the
    audio and drops the frames it delays by, so that output frame 0 is input frame 0 and the
    first sound comes out as soon as the first input has been processed, not a window later.

    Threads: one thread at a time (a preview's decoding thread, or the thread that primes the
    preview before that thread starts). Never the audio thread: it allocates while it works.
*/
class TimeStretcher final
{
public:
    /** The largest number of frames process() takes in one go. */
    static constexpr int maxInputFrames = 4096;

    TimeStretcher (double sampleRate, int numChannels);
    ~TimeStretcher();

    /** Forgets everything fed so far and starts again at these ratios. */
    void restart (double timeRatio, double pitchScale);

    /** The stretch from the next frames fed on. */
    void setTimeRatio (double timeRatio);

    /** Moves the pitch (a factor; 2 is an octave up) from the next frames on, without a restart. */
    void setPitchScale (double pitchScale);
    double getTimeRatio() const noexcept   { return currentTimeRatio; }

    double getPitchScale() const noexcept  { return currentPitchScale; }

    /** Feeds up to maxInputFrames interleaved frames; isLast says the input ends with them. */
    void process (const float* interleaved, int numFrames, bool isLast);

    /** Frames ready for retrieve(). */
    int getNumAvailable() const;

    /** True once the last input has gone through and every frame has been retrieved. */
    bool hasFinished() const;

    /** Takes up to maxFrames interleaved frames; returns how many it wrote. */
    int retrieve (float* interleaved, int maxFrames);

    /** Input frames fed since restart(), and output frames retrieved since then. */
    juce::int64 getNumFramesFed() const noexcept       { return framesFed; }
    juce::int64 getNumFramesRetrieved() const noexcept { return framesRetrieved; }

    /** The input frames the stretcher wants before it gives more output. */
    int getFramesWanted() const;

private:
    juce::int64 getFinalLength() const;

    const int numChannels;
    const double rate;
    std::unique_ptr<RubberBand::RubberBandStretcher> stretcher;
    std::vector<std::vector<float>> planar;
    std::vector<float*> channelPointers;
    double currentTimeRatio = 1.0, currentPitchScale = 1.0;
    int startPad = 0, startDelay = 0;
    juce::int64 delayToDrop = 0;
    double idealOutput = 0.0;                 // the input fed times the ratio asked for

    juce::int64 framesFed = 0, framesRetrieved = 0;
    bool lastFed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimeStretcher)
};

} // namespace tavik::sorn

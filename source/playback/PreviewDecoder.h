#pragma once

#include <juce_core/juce_core.h>

namespace tavik::sorn
{

/**
    Where a preview's audio comes from: decoded frames, one interleaved float per channel, in
    order from the current position. The player only sees this interface.

    Threads: after it has been opened, one thread at a time reads and seeks (the stream's
    decoding thread, or the thread that primes the stream before that thread starts).
    cancel() may come from any thread except the audio thread, and makes a read that waits for
    data return soon.
*/
class PreviewDecoder
{
public:
    virtual ~PreviewDecoder() = default;

    virtual double getSampleRate() const = 0;
    virtual int getNumChannels() const = 0;

    /** The length the source announces, in frames, or -1 when it is not known. */
    virtual juce::int64 getLengthInFrames() const = 0;

    /** Decodes up to maxFrames frames into dest (maxFrames * getNumChannels() floats) and
        returns how many it wrote. 0 means the end: getError() then tells whether that end is a
        failure. May block while the data is still arriving. */
    virtual int read (float* dest, int maxFrames) = 0;

    /** Moves to the given frame; returns the frame it reached, or -1 when it cannot seek. */
    virtual juce::int64 seek (juce::int64 frame) = 0;

    /** Why the last read returned 0, or empty when the source simply ended. */
    virtual juce::String getError() const = 0;

    /** Makes a waiting read give up; the decoder is not used any more afterwards. */
    virtual void cancel() {}
};

} // namespace tavik::sorn

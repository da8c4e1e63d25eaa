#pragma once

#include "playback/PreviewStream.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace tavik::test
{

/** Decoded audio held in memory, for tests and benchmarks that play known samples. Shared by
    shared pointer and never changed again once handed over. Any thread. */
struct PreviewClip
{
    juce::AudioBuffer<float> buffer;   // one channel per source channel, full scale 1.0
    double sampleRate = 0.0;           // 0 or less: one source sample per output sample
};

/** A stream that plays the clip from its first sample, already primed (the player starts it at
    its device rate); an empty pointer gives an empty pointer. Create it on a thread that is not the audio thread. */
std::shared_ptr<sorn::PreviewStream> makeClipStream (std::shared_ptr<const PreviewClip> clip);

/** A decoder that reads the clip as a decoder reads a file. */
std::unique_ptr<sorn::PreviewDecoder> makeClipDecoder (std::shared_ptr<const PreviewClip> clip);

} // namespace tavik::test

#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace tavik::sorn
{

/** Decoded audio held in memory, played through a stream like any preview
    (PreviewStream::fromClip). Shared by shared pointer and never changed again once handed
    over. Any thread. */
struct PreviewClip
{
    juce::AudioBuffer<float> buffer;   // one channel per source channel, full scale 1.0
    double sampleRate = 0.0;           // 0 or less: one source sample per output sample
};

} // namespace tavik::sorn

#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace tavik::sorn
{

/** The decoded audio of one preview. Built on a worker thread, then shared by shared pointer
    and never changed again once handed to the processor. */
struct PreviewClip
{
    juce::AudioBuffer<float> buffer;   // one channel per source channel, full scale 1.0
    double sampleRate = 0.0;           // 0 or less: one source sample per output sample
};

} // namespace tavik::sorn

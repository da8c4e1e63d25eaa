#pragma once

#include "plugin/PluginProcessor.h"
#include "plugin/PreviewClip.h"

#include <initializer_list>
#include <memory>
#include <vector>

namespace tavik::test
{

/** A clip with the given channels of samples (all channels must be equally long). */
inline std::shared_ptr<sorn::PreviewClip> makeClip (std::initializer_list<std::vector<float>> channels, double sampleRate)
{
    auto clip = std::make_shared<sorn::PreviewClip>();
    const auto numChannels = static_cast<int> (channels.size());
    const auto numSamples = numChannels > 0 ? static_cast<int> (channels.begin()->size()) : 0;
    clip->buffer.setSize (numChannels, numSamples);
    clip->sampleRate = sampleRate;

    int ch = 0;
    for (const auto& samples : channels)
    {
        for (int i = 0; i < numSamples; ++i)
            clip->buffer.setSample (ch, i, samples[(size_t) i]);

        ++ch;
    }

    return clip;
}

/** A clip of the given shape whose channel c holds (c + 1) * 0.001 * i at sample i. */
inline std::shared_ptr<sorn::PreviewClip> makeRampClip (int numChannels, int numSamples, double sampleRate)
{
    auto clip = std::make_shared<sorn::PreviewClip>();
    clip->buffer.setSize (numChannels, numSamples);
    clip->sampleRate = sampleRate;

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            clip->buffer.setSample (c, i, (float) (c + 1) * 0.001f * (float) i);

    return clip;
}

/** Sets "Preview Gain" as a host would. */
inline void setGain (TavikAudioProcessor& processor, float gain)
{
    auto* parameter = processor.parameters.getParameter ("previewGain");
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (gain));
}

} // namespace tavik::test

#pragma once

#include "ClipStream.h"

#include "playback/Mpg123Decoder.h"
#include "playback/PreviewStream.h"

#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>

namespace tavik::test
{

/** A clip with the given channels of samples (all channels must be equally long). */
inline std::shared_ptr<PreviewClip> makeClip (std::initializer_list<std::vector<float>> channels, double sampleRate)
{
    auto clip = std::make_shared<PreviewClip>();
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
inline std::shared_ptr<PreviewClip> makeRampClip (int numChannels, int numSamples, double sampleRate)
{
    auto clip = std::make_shared<PreviewClip>();
    clip->buffer.setSize (numChannels, numSamples);
    clip->sampleRate = sampleRate;

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            clip->buffer.setSample (c, i, (float) (c + 1) * 0.001f * (float) i);

    return clip;
}

/** Plays a stream to its end at its own rate and gain 1 (so each output sample is one frame),
    waiting while it buffers; returns the frames it played, one channel per stream channel.
    Gives up (returning what it has) after timeoutMs. */
inline juce::AudioBuffer<float> playToEnd (sorn::PreviewStream& stream, int timeoutMs = 30000)
{
    const auto channels = juce::jmax (1, stream.getNumChannels());
    const auto rate = stream.getSampleRate() > 0.0 ? stream.getSampleRate() : 44100.0;
    std::vector<std::vector<float>> played ((size_t) channels);
    juce::AudioBuffer<float> block (channels, 4096);
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    stream.start();   // as the player does

    for (bool more = true; more && juce::Time::getMillisecondCounter() < deadline;)
    {
        block.clear();
        const auto before = stream.getPosition();
        more = stream.renderBlock (block, 1.0f, rate);
        const auto n = juce::jlimit (0, block.getNumSamples(), (int) (stream.getPosition() - before));

        for (int c = 0; c < channels; ++c)
            played[(size_t) c].insert (played[(size_t) c].end(), block.getReadPointer (c), block.getReadPointer (c) + n);

        if (n == 0 && more)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    juce::AudioBuffer<float> result (channels, (int) played[0].size());

    for (int c = 0; c < channels; ++c)
        result.copyFrom (c, 0, played[(size_t) c].data(), result.getNumSamples());

    return result;
}

/** Every frame the preview decoder makes of an MP3 file, one channel per file channel; an
    empty buffer when it cannot open the file. */
inline juce::AudioBuffer<float> decodeMp3 (const juce::File& file, juce::String* errorOut = nullptr)
{
    juce::String error;
    auto decoder = sorn::Mpg123Decoder::open (sorn::PreviewBytes::forCompleteFile (file), error);

    if (decoder == nullptr)
    {
        if (errorOut != nullptr)
            *errorOut = error;

        return {};
    }

    const auto channels = decoder->getNumChannels();
    std::vector<float> interleaved, piece ((size_t) channels * 4096);

    for (int n; (n = decoder->read (piece.data(), 4096)) > 0;)
        interleaved.insert (interleaved.end(), piece.begin(), piece.begin() + n * channels);

    if (errorOut != nullptr)
        *errorOut = decoder->getError();

    const auto frames = (int) (interleaved.size() / (size_t) channels);
    juce::AudioBuffer<float> result (channels, frames);

    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            result.setSample (c, i, interleaved[(size_t) (i * channels + c)]);

    return result;
}

} // namespace tavik::test

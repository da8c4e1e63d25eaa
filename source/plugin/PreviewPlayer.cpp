#include "PreviewPlayer.h"

#include <algorithm>
#include <cmath>

namespace tavik::sorn
{

PreviewPlayer::~PreviewPlayer()
{
    // The processor is being destroyed, so no audio callback can be running any more.
    current.store (nullptr);
}

void PreviewPlayer::start (std::shared_ptr<const PreviewClip> clip)
{
    replaceVoice (std::make_unique<Voice> (std::move (clip)));
}

void PreviewPlayer::stop()
{
    if (auto* voice = live.get())
    {
        voice->playing.store (false);
        voice->position.store (0.0);
    }

    releaseRetiredVoices();
}

std::shared_ptr<const PreviewClip> PreviewPlayer::getClip() const
{
    return live != nullptr ? live->clip : nullptr;
}

void PreviewPlayer::replaceVoice (std::unique_ptr<Voice> newVoice)
{
    auto previous = std::move (live);
    live = std::move (newVoice);
    current.store (live.get());

    if (previous != nullptr)
        retired.push_back (std::move (previous));

    releaseRetiredVoices();
}

void PreviewPlayer::releaseRetiredVoices()
{
    // A voice may go once it is no longer current (it never becomes current again) and neither
    // the audio thread nor a host call has it pinned.
    const auto* audioPinned = audioHazard.load();
    const auto* hostPinned = hostHazard.load();

    retired.erase (std::remove_if (retired.begin(), retired.end(),
                                   [&] (const std::unique_ptr<Voice>& v)
                                   {
                                       return v.get() != audioPinned && v.get() != hostPinned;
                                   }),
                   retired.end());
}

PreviewPlayer::Voice* PreviewPlayer::pin (std::atomic<Voice*>& hazard) noexcept
{
    for (;;)
    {
        auto* voice = current.load();
        hazard.store (voice);

        // Only trust the pin if the voice was still current after it was published: from then
        // on the message thread sees the pin before it could free the voice.
        if (current.load() == voice)
            return voice;
    }
}

void PreviewPlayer::rewind() noexcept
{
    if (auto* voice = pin (hostHazard))
        voice->position.store (0.0);

    hostHazard.store (nullptr);
}

void PreviewPlayer::halt() noexcept
{
    if (auto* voice = pin (hostHazard))
    {
        voice->playing.store (false);
        voice->position.store (0.0);
    }

    hostHazard.store (nullptr);
}

bool PreviewPlayer::isPlaying() const noexcept
{
    // The message thread is the only one that frees voices, so it can read the live one directly.
    return live != nullptr && live->playing.load();
}

double PreviewPlayer::getPosition() const noexcept
{
    return live != nullptr ? live->position.load() : 0.0;
}

//==============================================================================
void PreviewPlayer::render (juce::AudioBuffer<float>& output, float gain, double deviceSampleRate) noexcept
{
    renderBlock (beginBlock(), output, gain, deviceSampleRate);
    endBlock();
}

PreviewPlayer::Voice* PreviewPlayer::beginBlock() noexcept
{
    return pin (audioHazard);
}

void PreviewPlayer::endBlock() noexcept
{
    audioHazard.store (nullptr);
}

void PreviewPlayer::renderBlock (Voice* voice, juce::AudioBuffer<float>& output, float gain, double deviceSampleRate) noexcept
{
    if (voice == nullptr || ! voice->playing.load())
        return;

    const auto* clip = voice->clip.get();

    if (clip == nullptr || clip->buffer.getNumSamples() <= 0 || clip->buffer.getNumChannels() <= 0)
    {
        voice->playing.store (false);
        return;
    }

    const auto ratio = clip->sampleRate > 0.0 ? clip->sampleRate / deviceSampleRate : 1.0;
    const auto numSourceSamples = clip->buffer.getNumSamples();
    const auto numSourceChannels = clip->buffer.getNumChannels();
    const auto last = static_cast<double> (numSourceSamples - 1);
    const auto numOutputChannels = output.getNumChannels();
    const auto numOutputSamples = output.getNumSamples();
    const auto startPos = voice->position.load();

    // Output sample j reads the clip at startPos + j * ratio, until that reaches the last sample,
    // which is only ever the right-hand neighbour of an interpolation.
    auto numToPlay = numOutputSamples;
    bool reachedEnd = false;

    if (startPos >= last)
    {
        numToPlay = 0;
        reachedEnd = true;
    }
    else if (startPos + (numOutputSamples - 1) * ratio >= last)
    {
        numToPlay = juce::jlimit (0, numOutputSamples, static_cast<int> (std::ceil ((last - startPos) / ratio)));

        // Settle rounding at the boundary the same way the per-sample test would.
        while (numToPlay > 0 && startPos + (numToPlay - 1) * ratio >= last)
            --numToPlay;

        while (numToPlay < numOutputSamples && startPos + numToPlay * ratio < last)
            ++numToPlay;

        reachedEnd = numToPlay < numOutputSamples;
    }

    // Positions are worked out a chunk at a time, then each channel is mixed in one pass.
    constexpr int chunkSize = 64;
    int index[chunkSize];
    float fraction[chunkSize];

    for (int chunkStart = 0; chunkStart < numToPlay; chunkStart += chunkSize)
    {
        const auto n = juce::jmin (chunkSize, numToPlay - chunkStart);

        for (int j = 0; j < n; ++j)
        {
            const auto pos = startPos + static_cast<double> (chunkStart + j) * ratio;
            const auto i0 = static_cast<int> (pos);   // pos is never negative, so this is floor
            index[j] = i0;
            fraction[j] = static_cast<float> (pos - i0);
        }

        for (int k = 0; k < numOutputChannels; ++k)
        {
            // pos < last keeps i0 + 1 inside the clip.
            const auto* source = clip->buffer.getReadPointer (juce::jmin (k, numSourceChannels - 1));
            auto* destination = output.getWritePointer (k, chunkStart);

            for (int j = 0; j < n; ++j)
            {
                const auto s0 = source[index[j]];
                const auto s1 = source[index[j] + 1];
                destination[j] += (s0 + (s1 - s0) * fraction[j]) * gain;
            }
        }
    }

    if (reachedEnd)
        voice->playing.store (false);

    voice->position.store (startPos + static_cast<double> (numToPlay) * ratio);
}

} // namespace tavik::sorn

#include "VoiceSlot.h"

#include <algorithm>
#include <cmath>

namespace tavik::sorn
{

namespace
{
    VoiceSlot::Voice* pinCurrent (const std::atomic<VoiceSlot::Voice*>& current, std::atomic<VoiceSlot::Voice*>& hazard) noexcept
    {
        for (;;)
        {
            auto* voice = current.load();
            hazard.store (voice);

            // Only trust the pin if the voice was still current after it was published: from
            // then on the message thread sees the pin before it could free the voice.
            if (current.load() == voice)
                return voice;
        }
    }
} // namespace

void VoiceSlot::Voice::render (juce::AudioBuffer<float>& output, float gain, double deviceSampleRate, const BeatPosition* beat) noexcept
{
    if (! playing.load())
        return;

    const auto numSamples = output.getNumSamples();
    auto offset = 0;

    if (samplesToWait != 0)
    {
        if (samplesToWait < 0)
        {
            const auto gridQuarters = beat == nullptr || ! stream->isSynced() ? 0.0
                                      : startGrid == StartGrid::nextBeat     ? 1.0
                                      : startGrid == StartGrid::nextBar      ? beat->quartersPerBar
                                                                             : 0.0;
            samplesToWait = gridQuarters > 0.0 ? std::llround (beat->samplesToNext (gridQuarters)) : 0;
        }

        if (samplesToWait >= numSamples)
        {
            samplesToWait -= numSamples;
            return;
        }

        offset = (int) samplesToWait;
        samplesToWait = 0;
    }

    if (offset == 0)
    {
        if (! stream->renderBlock (output, gain, deviceSampleRate))
            playing.store (false);

        return;
    }

    // The rest of the block, from the grid line on (a view of the same channels: nothing allocated).
    juce::AudioBuffer<float> rest (output.getArrayOfWritePointers(), output.getNumChannels(), offset, numSamples - offset);

    if (! stream->renderBlock (rest, gain, deviceSampleRate))
        playing.store (false);
}

VoiceSlot::Pin::Pin (VoiceSlot& slot, Reader reader) noexcept
    : hazard (slot.hazardFor (reader)),
      voice (pinCurrent (slot.current, hazard))
{
}

VoiceSlot::Pin::~Pin()
{
    hazard.store (nullptr);
}

void VoiceSlot::replace (std::unique_ptr<Voice> newVoice)
{
    auto previous = std::move (live);
    live = std::move (newVoice);
    current.store (live.get());

    if (previous != nullptr)
        retired.push_back (std::move (previous));

    releaseRetired();
}

void VoiceSlot::releaseRetired()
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

} // namespace tavik::sorn

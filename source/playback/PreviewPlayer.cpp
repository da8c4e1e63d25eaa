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

void PreviewPlayer::start (std::shared_ptr<PreviewStream> stream)
{
    if (stream != nullptr)
    {
        stream->setOutputRate (deviceRate.load());
        stream->start();
    }

    replaceVoice (std::make_unique<Voice> (std::move (stream)));
}

void PreviewPlayer::start (std::shared_ptr<const PreviewClip> clip)
{
    start (clip != nullptr ? PreviewStream::fromClip (std::move (clip)) : nullptr);
}

void PreviewPlayer::stop()
{
    if (auto* voice = live.get())
    {
        voice->playing.store (false);
        voice->stream->seek (0);
    }

    releaseRetiredVoices();
}

std::shared_ptr<PreviewStream> PreviewPlayer::getStream() const
{
    return live != nullptr ? live->stream : nullptr;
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

void PreviewPlayer::prepare (double deviceSampleRate)
{
    deviceRate.store (deviceSampleRate);

    if (auto* voice = pin (hostHazard))
        voice->stream->setOutputRate (deviceSampleRate);

    hostHazard.store (nullptr);
}

void PreviewPlayer::rewind() noexcept
{
    if (auto* voice = pin (hostHazard))
        voice->stream->seek (0);

    hostHazard.store (nullptr);
}

void PreviewPlayer::halt() noexcept
{
    if (auto* voice = pin (hostHazard))
    {
        voice->playing.store (false);
        voice->stream->seek (0);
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
    return live != nullptr ? live->stream->getPosition() : 0.0;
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

    if (! voice->stream->renderBlock (output, gain, deviceSampleRate))
        voice->playing.store (false);
}

} // namespace tavik::sorn

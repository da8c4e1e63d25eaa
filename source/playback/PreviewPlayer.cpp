/*
 * Keeps one auditioned stream in a voice slot and mixes it into the output. start() and stop()
 * swap the voice on the message thread, while the render and host calls pin whichever voice is
 * live for as long as they use it. Device rate, tempo and sync are held in atomics, so a stream
 * started later begins with the latest values. Replaced voices wait in the slot until
 * releaseRetiredVoices() frees them.
 */
#include "PreviewPlayer.h"

namespace tavik::sorn
{

void PreviewPlayer::start (std::shared_ptr<PreviewStream> stream, VoiceSlot::StartGrid grid)
{
    if (stream != nullptr)
    {
        // The tempo first: a stream that is to be stretched is made again stretched.
        stream->setProjectTempo (projectTempo.load(), projectSync.load());
        // Set before the decoding thread runs, so frames already primed can be converted here
        // instead of through a seek. A rate of 0, as before prepare(), changes nothing.
        stream->setOutputRate (deviceRate.load());
        stream->start();
    }

    voices.replace (std::make_unique<VoiceSlot::Voice> (std::move (stream), grid));
}

void PreviewPlayer::setProjectTempo (double beatsPerMinute, bool syncOn) noexcept
{
    // Stored for the next start() only; the current stream gets its tempo from the beat-driven
    // render().
    projectTempo.store (beatsPerMinute);
    projectSync.store (syncOn);
}

void PreviewPlayer::stop()
{
    // The stream goes with its voice: nothing plays it again, so nothing keeps its decoder.
    if (auto* voice = voices.getLive())
    {
        voice->playing.store (false);
        voices.replace (nullptr);
    }

    // Runs even with an empty slot, as voices retired earlier may have become free since.
    releaseRetiredVoices();
}

std::shared_ptr<PreviewStream> PreviewPlayer::getStream() const
{
    const auto* voice = voices.getLive();
    return voice != nullptr ? voice->stream : nullptr;
}

void PreviewPlayer::releaseRetiredVoices()
{
    voices.releaseRetired();
}

void PreviewPlayer::prepare (double deviceSampleRate)
{
    deviceRate.store (deviceSampleRate);

    const VoiceSlot::Pin pin (voices, VoiceSlot::Reader::host);

    if (auto* voice = pin.get())
        voice->stream->setOutputRate (deviceSampleRate);
}

void PreviewPlayer::rewind() noexcept
{
    const VoiceSlot::Pin pin (voices, VoiceSlot::Reader::host);

    if (auto* voice = pin.get())
        voice->stream->seek (0);
}

void PreviewPlayer::halt() noexcept
{
    const VoiceSlot::Pin pin (voices, VoiceSlot::Reader::host);

    if (auto* voice = pin.get())
    {
        // Unlike stop(), the voice stays in the slot, so getStream() still returns it.
        voice->playing.store (false);
        voice->stream->seek (0);
    }
}

bool PreviewPlayer::isPlaying() const noexcept
{
    // The message thread is the only one that frees voices, so it can read the live one directly.
    const auto* voice = voices.getLive();
    return voice != nullptr && voice->playing.load();
}

double PreviewPlayer::getPosition() const noexcept
{
    const auto* voice = voices.getLive();
    return voice != nullptr ? voice->stream->getPosition() : 0.0;
}

//==============================================================================
void PreviewPlayer::render (juce::AudioBuffer<float>& output, float gain, double deviceSampleRate) noexcept
{
    const VoiceSlot::Pin pin (voices, VoiceSlot::Reader::audio);

    if (auto* voice = pin.get())
        voice->render (output, gain, deviceSampleRate);
}

void PreviewPlayer::render (juce::AudioBuffer<float>& output, float gain, double deviceSampleRate, const BeatPosition& beat, bool syncOn) noexcept
{
    setProjectTempo (beat.tempo, syncOn);

    const VoiceSlot::Pin pin (voices, VoiceSlot::Reader::audio);

    if (auto* voice = pin.get(); voice != nullptr && voice->stream != nullptr)
    {
        // Writes atomics only. The decoding thread applies the ratio to what it decodes next: a
        // 120 bpm sound in a 100 bpm project is stretched by 1.2.
        voice->stream->setProjectTempo (beat.tempo, syncOn);
        voice->render (output, gain, deviceSampleRate, &beat);
    }
}

} // namespace tavik::sorn

#pragma once

#include "playback/VoiceSlot.h"

#include <memory>

namespace tavik::sorn
{

/**
    The preview slot of the processor: the stream being auditioned and its playing flag, and
    the rendering of that stream into the audio output.

    Every stream handed to start() gets a voice of its own (see VoiceSlot), so a block that
    began on the previous stream can only ever stop that previous stream, never the one that
    replaced it.

    Threads:
    - start(), stop() and releaseRetiredVoices() run on the message thread only (one thread).
    - render() runs on the audio thread only. They never
      allocate, free, lock or touch files: a replaced voice (and its stream) is freed later by
      the message thread, once the audio thread no longer holds it.
    - rewind() and halt() come from the host while the audio callback is not running.
    - isPlaying(), getPosition(), getStream() and the state getters run on the message thread.
*/
class PreviewPlayer final
{
public:
    PreviewPlayer() = default;

    //==============================================================================
    // Message thread

    /** Makes the stream the current preview, playing from where it stands (a fresh stream
        stands at its first frame), at the device rate last prepared, and starts its decoding
        thread if it has not started yet. An empty pointer leaves the player silent. */
    void start (std::shared_ptr<PreviewStream> stream, VoiceSlot::StartGrid grid = VoiceSlot::StartGrid::now);

    /** The project's tempo and sync as they stand: a stream started later begins with them. */
    void setProjectTempo (double beatsPerMinute, bool syncOn) noexcept;

    /** Stops the current preview and empties the slot; the stream is freed as soon as the
        audio thread no longer uses it. */
    void stop();

    /** True while the current stream is being mixed. */
    bool isPlaying() const noexcept;

    /** Read position of the current stream, in its own frames. */
    double getPosition() const noexcept;

    /** The stream in the slot, or nullptr. */
    std::shared_ptr<PreviewStream> getStream() const;

    /** Frees replaced streams that the audio thread no longer uses. start() and stop() call
        this; call it now and then so that a replaced stream does not linger. */
    void releaseRetiredVoices();

    /** Number of replaced voices still waiting to be freed. */
    size_t getNumRetiredVoices() const noexcept   { return voices.getNumRetired(); }

    //==============================================================================
    // Host setup calls (audio callback not running)

    /** The device rate from now on: streams started later play at it, and the current one
        follows it. */
    void prepare (double deviceSampleRate);

    /** Rewinds the current stream to its start without changing whether it plays. */
    void rewind() noexcept;

    /** Stops the current stream and rewinds it. */
    void halt() noexcept;

    //==============================================================================
    // Audio thread

    /** Clears nothing: mixes the current preview, scaled by gain, into the buffer. */
    void render (juce::AudioBuffer<float>& output, float gain, double deviceSampleRate) noexcept;

    /** The same, on the project's beat: the preview follows the beat's tempo and sync, and a
        synced preview starts on the grid it was started with. */
    void render (juce::AudioBuffer<float>& output, float gain, double deviceSampleRate, const BeatPosition& beat, bool syncOn) noexcept;

private:
    VoiceSlot voices;
    std::atomic<double> deviceRate { 0.0 };
    std::atomic<double> projectTempo { 0.0 };
    std::atomic<bool> projectSync { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PreviewPlayer)
};

} // namespace tavik::sorn

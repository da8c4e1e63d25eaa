#pragma once

#include "PreviewClip.h"
#include "playback/PreviewStream.h"

#include <atomic>
#include <memory>
#include <vector>

namespace tavik::sorn
{

/**
    The preview slot of the processor: the stream being auditioned and its playing flag, and
    the rendering of that stream into the audio output.

    Every stream handed to start() gets a Voice of its own that carries its playing flag, so a
    block that began on the previous stream can only ever stop that previous stream, never the
    one that replaced it.

    Threads:
    - start(), stop() and releaseRetiredVoices() run on the message thread only (one thread).
    - render() and the begin/renderBlock/end trio run on the audio thread only. They never
      allocate, free, lock or touch files: a replaced voice (and its stream) is freed later by
      the message thread, once the audio thread no longer holds it.
    - rewind() and halt() come from the host while the audio callback is not running.
    - isPlaying(), getPosition(), getStream() and the state getters run on the message thread.
*/
class PreviewPlayer final
{
public:
    struct Voice
    {
        explicit Voice (std::shared_ptr<PreviewStream> s)
            : stream (std::move (s)), playing (stream != nullptr) {}

        const std::shared_ptr<PreviewStream> stream;
        std::atomic<bool> playing;
    };

    PreviewPlayer() = default;
    ~PreviewPlayer();

    //==============================================================================
    // Message thread

    /** Makes the stream the current preview, playing from where it stands (a fresh stream
        stands at its first frame), at the device rate last prepared, and starts its decoding
        thread if it has not started yet. An empty pointer leaves the player silent. */
    void start (std::shared_ptr<PreviewStream> stream);

    /** Plays decoded audio held in memory from its first sample. */
    void start (std::shared_ptr<const PreviewClip> clip);

    /** Leaves the player silent. */
    void start (std::nullptr_t)   { start (std::shared_ptr<PreviewStream>()); }

    /** Stops the current preview and rewinds it; the stream stays in the slot. */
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
    size_t getNumRetiredVoices() const noexcept   { return retired.size(); }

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

    /** Pins the current voice for one block; returns nullptr when there is none. Every call must
        be followed by endBlock(). */
    Voice* beginBlock() noexcept;

    /** Mixes one block of the pinned voice into the buffer; at the stream's end, clears its
        playing flag. */
    static void renderBlock (Voice* voice, juce::AudioBuffer<float>& output, float gain, double deviceSampleRate) noexcept;

    /** Unpins the voice pinned by beginBlock(). */
    void endBlock() noexcept;

private:
    /** Pins the current voice in the given hazard slot. */
    Voice* pin (std::atomic<Voice*>& hazard) noexcept;
    void replaceVoice (std::unique_ptr<Voice> newVoice);

    std::atomic<Voice*> current { nullptr };
    std::atomic<Voice*> audioHazard { nullptr };
    std::atomic<Voice*> hostHazard { nullptr };
    std::atomic<double> deviceRate { 0.0 };

    // Owned by the message thread.
    std::unique_ptr<Voice> live;
    std::vector<std::unique_ptr<Voice>> retired;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PreviewPlayer)
};

} // namespace tavik::sorn

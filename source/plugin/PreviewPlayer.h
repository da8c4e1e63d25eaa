#pragma once

#include "PreviewClip.h"

#include <atomic>
#include <memory>
#include <vector>

namespace tavik::sorn
{

/**
    The preview slot of the processor: the clip being auditioned, its read position and its
    playing flag, and the rendering of that clip into the audio output.

    Every clip handed to start() gets a Voice of its own that carries its position and its
    playing flag, so a block that began on the previous clip can only ever stop or move that
    previous clip, never the one that replaced it.

    Threads:
    - start(), stop() and releaseRetiredVoices() run on the message thread only (one thread).
    - render() and the begin/renderBlock/end trio run on the audio thread only. They never
      allocate, free, lock or touch files: a replaced voice (and its clip) is freed later by the
      message thread, once the audio thread no longer holds it.
    - rewind() and halt() come from the host while the audio callback is not running.
    - isPlaying(), getPosition() and getClip() run on the message thread.
*/
class PreviewPlayer final
{
public:
    struct Voice
    {
        explicit Voice (std::shared_ptr<const PreviewClip> c)
            : clip (std::move (c)), playing (clip != nullptr) {}

        const std::shared_ptr<const PreviewClip> clip;
        std::atomic<bool> playing;
        std::atomic<double> position { 0.0 };
    };

    PreviewPlayer() = default;
    ~PreviewPlayer();

    //==============================================================================
    // Message thread

    /** Makes the clip the current preview, starting at its first sample. An empty pointer
        leaves the player silent. */
    void start (std::shared_ptr<const PreviewClip> clip);

    /** Stops the current preview and rewinds it; the clip stays in the slot. */
    void stop();

    /** True while the current clip is being mixed. */
    bool isPlaying() const noexcept;

    /** Read position of the current clip, in its own samples. */
    double getPosition() const noexcept;

    /** The clip in the slot, or nullptr. */
    std::shared_ptr<const PreviewClip> getClip() const;

    /** Frees replaced clips that the audio thread no longer uses. start() and stop() call this;
        call it now and then so that a replaced clip does not linger. */
    void releaseRetiredVoices();

    /** Number of replaced voices still waiting to be freed. */
    size_t getNumRetiredVoices() const noexcept   { return retired.size(); }

    //==============================================================================
    // Host setup calls (audio callback not running)

    /** Rewinds the current clip to its start without changing whether it plays. */
    void rewind() noexcept;

    /** Stops the current clip and rewinds it. */
    void halt() noexcept;

    //==============================================================================
    // Audio thread

    /** Clears nothing: mixes the current preview, scaled by gain, into the buffer. */
    void render (juce::AudioBuffer<float>& output, float gain, double deviceSampleRate) noexcept;

    /** Pins the current voice for one block; returns nullptr when there is none. Every call must
        be followed by endBlock(). */
    Voice* beginBlock() noexcept;

    /** Mixes one block of the pinned voice into the buffer and stores its new position (and,
        at the clip's end, its playing flag). */
    static void renderBlock (Voice* voice, juce::AudioBuffer<float>& output, float gain, double deviceSampleRate) noexcept;

    /** Unpins the voice pinned by beginBlock(). */
    void endBlock() noexcept;

    //==============================================================================
    /** The instruction sets the mixing may use, best first; the best one this processor has is
        used. Tests lower the limit to check each path against the others. Any thread. */
    enum class InstructionSet : int { plain = 0, avx2 = 1, avx512 = 2 };

    static void limitInstructionSet (InstructionSet limit) noexcept;
    static InstructionSet getBestInstructionSet() noexcept;

private:
    /** Pins the current voice in the given hazard slot. */
    Voice* pin (std::atomic<Voice*>& hazard) noexcept;
    void replaceVoice (std::unique_ptr<Voice> newVoice);

    std::atomic<Voice*> current { nullptr };
    std::atomic<Voice*> audioHazard { nullptr };
    std::atomic<Voice*> hostHazard { nullptr };

    // Owned by the message thread.
    std::unique_ptr<Voice> live;
    std::vector<std::unique_ptr<Voice>> retired;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PreviewPlayer)
};

} // namespace tavik::sorn

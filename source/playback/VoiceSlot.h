#pragma once

#include "playback/PreviewStream.h"
#include "playback/ProjectClock.h"

#include <atomic>
#include <memory>
#include <vector>

namespace tavik::sorn
{

/**
    The preview player's current voice and the voices it replaced, handed between the message
    thread and the audio thread without locks. A reader pins the current voice (a hazard
    pointer) for as long as it uses it; the message thread frees a replaced voice only once no
    reader has it pinned. Every stream gets a voice of its own that carries its playing flag, so
    a block that began on the previous stream can only ever stop that previous stream, never the
    one that replaced it.

    Threads:
    - replace(), getLive(), releaseRetired() and getNumRetired() run on the message thread only.
    - A Pin for Reader::audio lives on the audio thread only, for one block. A Pin for
      Reader::host lives in a host's setup call (while the audio callback is not running).
      Neither allocates, frees or locks.
*/
class VoiceSlot final
{
public:
    /** Where a synced preview's first frame goes: at once, or on the project's next beat or bar. */
    enum class StartGrid
    {
        now,
        nextBeat,
        nextBar
    };

    struct Voice
    {
        explicit Voice (std::shared_ptr<PreviewStream> s, StartGrid grid = StartGrid::now)
            : stream (std::move (s)), playing (stream != nullptr), startGrid (grid) {}

        /** Audio thread: mixes one block of the stream into the output while the voice plays;
            at the stream's end, clears its playing flag. Given the project's beat at the
            block's start, a synced preview's first frame waits for the grid line it was started
            on, to the sample. */
        void render (juce::AudioBuffer<float>& output, float gain, double deviceSampleRate, const BeatPosition* beat = nullptr) noexcept;

        const std::shared_ptr<PreviewStream> stream;
        std::atomic<bool> playing;
        const StartGrid startGrid;

    private:
        // The audio thread's: samples still to wait before the first frame (-1: not yet known).
        juce::int64 samplesToWait = -1;
    };

    enum class Reader
    {
        audio,
        host
    };

    /** Holds the voice that was current when it was made until it goes out of scope. */
    class Pin final
    {
    public:
        Pin (VoiceSlot& slot, Reader reader) noexcept;
        ~Pin();

        /** The pinned voice, or nullptr when there was none. */
        Voice* get() const noexcept   { return voice; }

    private:
        std::atomic<Voice*>& hazard;
        Voice* const voice;

        JUCE_DECLARE_NON_COPYABLE (Pin)
    };

    VoiceSlot() = default;

    /** Makes the voice the current one; the one it replaces is freed once nothing pins it. */
    void replace (std::unique_ptr<Voice> newVoice);

    /** The current voice, or nullptr. */
    Voice* getLive() const noexcept                { return live.get(); }

    /** Frees the replaced voices that no reader pins. replace() calls this. */
    void releaseRetired();

    /** Number of replaced voices still waiting to be freed. */
    size_t getNumRetired() const noexcept          { return retired.size(); }

private:
    std::atomic<Voice*>& hazardFor (Reader reader) noexcept   { return reader == Reader::audio ? audioHazard : hostHazard; }

    std::atomic<Voice*> current { nullptr };
    std::atomic<Voice*> audioHazard { nullptr };
    std::atomic<Voice*> hostHazard { nullptr };

    // Owned by the message thread.
    std::unique_ptr<Voice> live;
    std::vector<std::unique_ptr<Voice>> retired;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VoiceSlot)
};

} // namespace tavik::sorn

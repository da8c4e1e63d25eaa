#pragma once

#include "PreviewDecoder.h"
#include "Resampler.h"
#include "TimeStretcher.h"
#include "model/PreviewTiming.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>
#include <semaphore.h>
#include <mutex>
#include <thread>
#include <vector>

namespace tavik::sorn
{

/**
    A playable preview: a decoder runs on a thread of its own, resamples to the device rate
    with libsamplerate (a band-limited resampler) when the rates differ, and fills a lock-free ring
    of frames at the device rate (single producer, single consumer) that the audio thread only
    copies from. The ring holds about a second and a half, so memory stays the same whatever
    the preview's length.

    The decoding thread never polls. While the ring has room it decodes; once the ring is full
    it sleeps until the audio thread has played half of it, then refills that half in one go.
    Once the decoder has ended it sleeps until a seek or a new device rate wakes it. Once the
    audio thread has played the last frame, the decoding thread closes the decoder (its file
    and its download with it), frees the resampler and ends: a stream that has ended is only
    read for its error message and stays silent.

    The audio thread wakes the decoding thread by posting a POSIX semaphore: an atomic
    increment, and a futex wake-up only when the thread sleeps on it. That takes no lock,
    allocates nothing and happens at most once per half ring played, once at the end and once
    per change of the device rate. (A mutex and condition variable would need a lock; a
    sleep with a period would wake the thread while nothing plays.)

    A preview with a tempo plays stretched to the project's tempo while sync is on, and one
    with a shift plays shifted (see TimeStretcher): the decoding thread stretches what it
    resamples before it goes into the ring, and reads the project's tempo afresh each time it
    fills. While it stretches it keeps only a short lead in the ring, so that a new tempo is
    heard within a fraction of a beat. A looped preview starts again at its end (or after the
    whole number of beats its tempo gives it) without a gap.

    When the decoder has not delivered the frames a block needs (the preview is still
    downloading), the block plays silence from there and the stream reports that it buffers;
    it goes on where it stopped once the frames are there.

    Threads:
    - Create, prime() and start() on one (non-audio) thread, in that order (setOutputRate()
      may come between them); from then on the decoder belongs to the stream's own thread.
    - renderBlock() runs on the audio thread only. It never locks, allocates, frees, decodes or
      touches a file.
    - seek() and setOutputRate() come from the message thread or the host's setup thread (never
      the audio thread); the getters are safe from any thread.
    - Destroy on any thread but the audio thread, once the audio thread no longer uses the
      stream: the destructor stops the decoder and waits for its thread.
*/
class PreviewStream final
{
public:
    /** Frames the ring holds (a power of two). */
    static constexpr int ringFrames = 1 << 16;

    /** Frames a cached MP3 preview decodes before it is handed over. */
    static constexpr int startFrames = 4608;

    explicit PreviewStream (std::unique_ptr<PreviewDecoder> decoder);
    ~PreviewStream();

    //==============================================================================
    /** Decodes on the calling thread until the ring holds at least minFrames frames or the
        decoder has ended; returns the frames in the ring. Only before start(). */
    int prime (int minFrames);

    /** Starts the decoding thread; once started, does nothing. */
    void start();

    /** How the preview is to be heard: its tempo, whether it loops, its shift. Before start(),
        on the thread that creates the stream; frames primed before are made again when the
        player first sets the output rate. */
    void setTiming (const PreviewTiming& newTiming);
    const PreviewTiming& getTiming() const noexcept   { return timing; }

    /** The user corrected the sound's tempo or shift while it plays: the decoding thread
        follows them as it follows the project's tempo, within a fraction of a beat; a shift
        that starts or ends the stretching makes the preview anew from where it plays. Whether
        it loops stays as it started. Any thread but the audio thread. */
    void correctTiming (double sourceTempo, int pitchSemitones) noexcept;

    /** The project's tempo (beats a minute) and whether sync is on, as they stand now. The
        decoding thread follows them as it fills the ring. Any thread, the audio thread too: it
        only stores two atomics. */
    void setProjectTempo (double beatsPerMinute, bool syncOn) noexcept;

    /** True when the preview plays stretched to the project's tempo: sync is on and the sound's
        tempo is known. Any thread. */
    bool isSynced() const noexcept;

    /** The stretch (played length over source length) of the frames being made now. Any thread. */
    double getTimeRatio() const noexcept            { return producedTimeRatio.load(); }

    /** Frames of the source a looped preview repeats, or 0 when it repeats the whole of it. */
    double getLoopLengthInFrames() const noexcept   { return loopLength; }

    /** Asks the decoding thread to fill the ring now rather than when it next wakes: for a
        render faster than real time. Any thread. */
    void fillNow() noexcept                         { wakeDecoder(); }

    //==============================================================================
    double getSampleRate() const noexcept           { return sampleRate; }
    int getNumChannels() const noexcept             { return numChannels; }

    /** The announced length in frames, or -1 when unknown. */
    juce::int64 getLengthInFrames() const noexcept  { return lengthInFrames; }

    /** The announced length in seconds, or -1 when unknown. */
    double getDurationSeconds() const noexcept;

    /** Read position in frames of the source. */
    double getPosition() const noexcept;

    /** The device rate the frames are to be played at. Before the stream's first block it
        resamples what was primed at once, so that the start stays gapless; later it takes
        effect like a seek to where playback stands. */
    void setOutputRate (double deviceSampleRate);

    /** The rate of the frames in the ring: the device rate once it is known. */
    double getOutputRate() const noexcept           { return ringRate.load(); }

    /** The audio the resampler must read ahead of the frames it gives, in seconds: what the
        start of a preview waits for when the rates differ. Any thread. */
    static double getResamplerLatencySeconds (double sourceRate, double deviceRate);

    /** How many times the decoding thread has woken from a wait (for the idle benchmark). */
    int getNumDecoderWakeUps() const noexcept       { return decoderWakeUps.load(); }

    /** True once the stream has ended and its decoder, resampler and thread are gone. */
    bool hasReleasedDecoder() const noexcept         { return decoderReleased.load(); }

    /** Moves playback to a frame of the source. Frames still in memory or on the disk play
        at once; beyond what has arrived, the stream buffers until they come. */
    void seek (juce::int64 frame);

    /** True from a seek (or the making anew when the stretching starts or ends) until the
        decoding thread has carried it out. Any thread. */
    bool isSeekPending() const noexcept             { return seekRequested.load() != seekHandled.load(); }

    /** True while the audio thread wants frames that have not been decoded yet. */
    bool isBuffering() const noexcept               { return buffering.load(); }

    /** True once the audio thread has played everything the decoder delivered. */
    bool hasEnded() const noexcept                  { return playbackEnded.load(); }

    /** True once the decoder has ended (it may restart after a seek). */
    bool hasDecoderEnded() const noexcept           { return decoderEnded.load(); }

    /** Frames decoded so far and not yet played. */
    int getNumBufferedFrames() const noexcept;

    /** Why the decoder ended early (a failed download, damaged audio), or empty. */
    juce::String getErrorMessage() const;

    //==============================================================================
    /** Audio thread: adds one block, scaled by gain, to the output. Frames at another rate than
        the device's are not played: the block stays silent (buffering) until the decoding
        thread has caught up with the new rate. Returns false once the stream has ended (the
        rest of the block stays as it was). */
    bool renderBlock (juce::AudioBuffer<float>& output, float gain, double deviceSampleRate) noexcept;

private:
    void run();
    int decodeSome (int maxFrames);
    int pushFrames (const float* frames, int numFrames);
    int deliverFrames (const float* frames, int numFrames);
    int readSource (float* dest, int maxFrames);
    int finishInput();
    int drainStretcher();
    int getRingLimit() const noexcept;

    /** The stretch the project asks for now; active is false when the frames play as they are. */
    struct Stretch
    {
        bool active = false;
        double timeRatio = 1.0, pitchScale = 1.0;
    };

    Stretch getWantedStretch() const noexcept;
    void restartStretcher();
    void restartLoop (juce::int64 frame);
    void startNextLoopPass();
    void handleSeekRequest();
    void endDecoding();
    bool mayReleaseDecoder() const;
    void releaseDecoder();
    void wakeDecoder() noexcept;

    /** Makes the resampler for the given output rate (none when it is the source's). */
    void configureResampler (double outputRate);
    bool resamplePrimedFrames (double deviceSampleRate);
    bool decodePrimedFramesAgain (double deviceSampleRate);
    void emptyRingAt (double rate);
    void fillRingTo (int frames);
    void restartResampler();

    std::unique_ptr<PreviewDecoder> decoder;   // released by the decoding thread at the end
    std::mutex decoderLock;                    // held while the decoder is released or cancelled
    const double sampleRate;
    const int numChannels;
    const juce::int64 lengthInFrames;

    std::vector<float> ring;            // ringFrames * numChannels, interleaved
    std::vector<float> scratch;         // the decoding thread's
    std::vector<float> resampled;       // the decoding thread's, for the resampler's output

    // Producing frames: the decoding thread, or prime() and setOutputRate() before it runs.
    std::mutex producerLock;
    std::unique_ptr<Resampler> resampler;   // none when the rates are the same
    double resamplerRate = 0.0;
    bool draining = false;              // the decoder has ended; the resampler's tail follows

    // Stretching and looping: the decoding thread's, fixed by setTiming() before it starts.
    PreviewTiming timing;
    double loopLength = 0.0;            // source frames a loop repeats (0: the whole source)
    std::unique_ptr<TimeStretcher> stretcher;
    double stretcherRate = 0.0;
    std::vector<float> stretched;       // the stretcher's output on its way to the ring
    bool stretching = false;            // the frames go through the stretcher
    bool stretchInputEnded = false;     // the stretcher has been told that the input ended
    juce::int64 loopPass = 0, loopPassFrame = 0;
    bool sourceAtEnd = false;
    std::atomic<double> projectTempo { 0.0 };
    std::atomic<bool> projectSync { false };
    std::atomic<double> soundTempo { 0.0 };     // the timing's tempo and shift as corrected
    std::atomic<int> soundShift { 0 };          // while it plays (correctTiming())
    std::atomic<double> producedTimeRatio { 1.0 };
    std::atomic<bool> primedStretching { false };
    std::atomic<bool> timingChanged { false };
    std::atomic<double> ringRate { 0.0 }, wantedRate { 0.0 };
    std::atomic<bool> everRendered { false };
    std::atomic<int> decoderWakeUps { 0 };
    std::atomic<juce::int64> writeIndex { 0 }, readIndex { 0 };   // frames, only ever growing
    std::atomic<bool> decoderEnded { false };

    // Seeks: requested by the message thread, carried out by the decoding thread, which then
    // publishes from which ring index the new frames start (a sequence lock: odd while written).
    std::atomic<juce::int64> seekTarget { 0 };
    std::atomic<int> seekRequested { 0 }, seekHandled { 0 }, seekApplied { 0 };
    std::atomic<unsigned> flushSequence { 0 };
    std::atomic<juce::int64> flushRingIndex { 0 }, flushFrame { 0 };
    std::atomic<double> flushRate { 0.0 };
    std::atomic<int> flushGeneration { 0 };

    // The audio thread's own reading state.
    juce::int64 consumerStart = 0;   // source frame where the frames since the last flush begin
    double consumerPlayed = 0.0;     // ring frames played since then, unstretched
    double consumerRate = 0.0;       // their rate

    std::atomic<double> position { 0.0 };
    std::atomic<bool> buffering { false }, playbackEnded { false };

    mutable std::mutex errorLock;
    juce::String errorMessage;

    std::atomic<bool> quit { false };
    std::atomic<bool> decoderWaitsForRoom { false }, decoderReleased { false };
    std::atomic<juce::int64> wakeBelowFill { 0 };   // the fill at which the audio thread wakes a waiting decoder
    sem_t wake;   // posted by whoever has something for the decoding thread, the audio thread included
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PreviewStream)
};

} // namespace tavik::sorn

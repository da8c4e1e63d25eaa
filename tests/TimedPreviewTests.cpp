#include "RealtimeGuard.h"
#include "ProcessorHelpers.h"
#include "TempFolder.h"

#include "playback/TimedRender.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cmath>
#include <thread>

using tavik::sorn::BrowserState;
using tavik::sorn::PreviewStream;
using tavik::sorn::PreviewTiming;
using tavik::test::makeClipStream;
using tavik::test::PreviewClip;

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;

    /** A play head the test moves: tempo, position in quarter notes, playing, time signature.
        The position runs on by itself with each block while it plays. */
    class TestPlayHead final : public juce::AudioPlayHead
    {
    public:
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm (tempo.load());
            info.setPpqPosition (quarterNotes.load());
            info.setIsPlaying (playing.load());
            info.setTimeSignature (TimeSignature { numerator.load(), denominator.load() });
            return info;
        }

        void advance (int numSamples)
        {
            if (playing.load())
                quarterNotes.store (quarterNotes.load() + numSamples / rate * tempo.load() / 60.0);
        }

        std::atomic<double> tempo { 120.0 }, quarterNotes { 0.0 };
        std::atomic<bool> playing { false };
        std::atomic<int> numerator { 4 }, denominator { 4 };
    };

    /** Beats of a 1 kHz burst (5 ms, instant attack) at the tempo, for the given number of beats. */
    std::shared_ptr<PreviewClip> makeClickLoop (double tempo, int beats, int numChannels = 2)
    {
        auto clip = std::make_shared<PreviewClip>();
        const auto beatFrames = 60.0 / tempo * rate;
        const auto length = (int) std::llround (beats * beatFrames);
        clip->buffer.setSize (numChannels, length);
        clip->buffer.clear();
        clip->sampleRate = rate;

        for (int b = 0; b < beats; ++b)
        {
            const auto start = (int) std::llround (b * beatFrames);

            for (int i = 0; i < (int) (0.005 * rate) && start + i < length; ++i)
                for (int c = 0; c < numChannels; ++c)
                    clip->buffer.setSample (c, start + i, 0.8f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate));
        }

        return clip;
    }

    std::shared_ptr<PreviewClip> makeTone (double frequency, double seconds, int numChannels = 1)
    {
        auto clip = std::make_shared<PreviewClip>();
        clip->buffer.setSize (numChannels, (int) (seconds * rate));
        clip->sampleRate = rate;

        for (int i = 0; i < clip->buffer.getNumSamples(); ++i)
            for (int c = 0; c < numChannels; ++c)
                clip->buffer.setSample (c, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / rate));

        return clip;
    }

    /** Renders the processor block by block, as an offline bounce does: before each block the
        preview's decoding thread is asked to fill and waited for (and for a seek it has still to
        carry out), so that nothing plays short for want of frames. beforeBlock runs ahead of each block with the sample it starts at. */
    juce::AudioBuffer<float> bounce (TavikAudioProcessor& processor, const std::shared_ptr<PreviewStream>& stream,
                                     TestPlayHead* head, double seconds,
                                     const std::function<void (juce::int64)>& beforeBlock = {})
    {
        const auto total = (int) (seconds * rate);
        juce::AudioBuffer<float> out (2, total);
        out.clear();
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;

        for (int at = 0; at < total; at += blockSize)
        {
            if (beforeBlock)
                beforeBlock (at);

            while (stream != nullptr && ((stream->getNumBufferedFrames() < blockSize && ! stream->hasDecoderEnded()) || stream->isSeekPending()))
            {
                stream->fillNow();
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }

            processor.processBlock (block, midi);

            if (head != nullptr)
                head->advance (blockSize);

            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, at, block, c, 0, juce::jmin (blockSize, total - at));
        }

        return out;
    }

    /** Sample indices where the first channel rises above the threshold after at least
        minGapSeconds below it. */
    std::vector<juce::int64> findOnsets (const juce::AudioBuffer<float>& buffer, float threshold, double minGapSeconds = 0.05)
    {
        std::vector<juce::int64> onsets;
        juce::int64 lastLoud = -1000000000;
        const auto gap = (juce::int64) (minGapSeconds * rate);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            if (std::abs (buffer.getSample (0, i)) < threshold)
                continue;

            if (i - lastLoud > gap)
                onsets.push_back (i);

            lastLoud = i;
        }

        return onsets;
    }

    /** The frequency of a steady tone, from its rising zero crossings (interpolated). */
    double measureFrequency (const float* samples, int numSamples)
    {
        double first = -1.0, last = -1.0;
        int crossings = 0;

        for (int i = 1; i < numSamples; ++i)
        {
            if (samples[i - 1] < 0.0f && samples[i] >= 0.0f)
            {
                const auto t = (double) (i - 1) + (double) samples[i - 1] / ((double) samples[i - 1] - (double) samples[i]);

                if (first < 0.0)
                    first = t;

                last = t;
                ++crossings;
            }
        }

        return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
    }

    std::shared_ptr<PreviewStream> timedStream (std::shared_ptr<PreviewClip> clip, double sourceTempo, bool loop, int semitones = 0)
    {
        auto stream = makeClipStream (std::move (clip));
        PreviewTiming timing;
        timing.sourceTempo = sourceTempo;
        timing.loop = loop;
        timing.pitchSemitones = semitones;
        stream->setTiming (timing);
        return stream;
    }

    double ms (double samples)   { return samples / rate * 1000.0; }

    /** A processor prepared at the tests' rate, with sync, the stored tempo and the start grid set. */
    void prepare (TavikAudioProcessor& processor, bool sync, double storedTempo = BrowserState::defaultProjectTempo,
                  BrowserState::StartOn startOn = BrowserState::StartOn::now)
    {
        processor.prepareToPlay (rate, blockSize);
        auto& state = processor.getBrowserState();
        state.setSync (sync);
        state.setProjectTempo (storedTempo);
        state.setStartOn (startOn);
    }
} // namespace

//==============================================================================
TEST (TimedPreview, ToneShiftedThreeSemitonesUpSoundsAFifthOfAnOctaveHigher)
{
    TavikAudioProcessor processor;

    for (const auto sync : { false, true })
    {
        SCOPED_TRACE (sync ? "synced at its own tempo" : "unsynced");
        prepare (processor, sync, 100.0);

        auto stream = timedStream (makeTone (440.0, 3.0), 100.0, false, 3);
        processor.startPreview (stream);
        const auto out = bounce (processor, stream, nullptr, 2.5);

        // The steady middle second, away from the start and the end.
        const auto measured = measureFrequency (out.getReadPointer (0, (int) (0.75 * rate)), (int) rate);
        const auto expected = 440.0 * std::pow (2.0, 3.0 / 12.0);
        EXPECT_NEAR (expected, 523.2511, 1.0e-3);
        EXPECT_LT (std::abs (1200.0 * std::log2 (measured / expected)), 1.0) << measured << " Hz";
    }
}

TEST (TimedPreview, SyncedPreviewStartsOnTheChosenGridLine)
{
    using StartOn = BrowserState::StartOn;

    // The processor's own clock starts at 0 with its first block; warmUp blocks run before the
    // preview starts. Expected: where the first click is heard, in seconds.
    const struct Case
    {
        const char* name;
        bool sync;
        StartOn startOn;
        bool hostPlaying;
        bool hasPlayHead;
        double quarterNotes;
        int numerator, denominator;
        double hostTempo;
        int warmUpBlocks;
        double expectedSeconds;
    } cases[] = {
        { "now", true, StartOn::now, true, true, 0.3, 4, 4, 90.0, 0, 0.0 },
        { "next beat, host playing", true, StartOn::nextBeat, true, true, 0.3, 4, 4, 90.0, 0, 0.7 * 60.0 / 90.0 },
        { "next bar, host playing", true, StartOn::nextBar, true, true, 0.3, 4, 4, 90.0, 0, 3.7 * 60.0 / 90.0 },
        { "next bar of 3/4", true, StartOn::nextBar, true, true, 4.5, 3, 4, 90.0, 0, 1.5 * 60.0 / 90.0 },
        { "next bar of 6/8", true, StartOn::nextBar, true, true, 2.0, 6, 8, 90.0, 0, 1.0 * 60.0 / 90.0 },
        { "on a beat already", true, StartOn::nextBeat, true, true, 2.0, 4, 4, 90.0, 0, 0.0 },
        // Stopped host: the own clock at the host's tempo (10 blocks of 512 = 0.128 quarters at 90).
        { "next beat, host stopped", true, StartOn::nextBeat, false, true, 7.9, 4, 4, 90.0, 10, (1.0 - 10.0 * blockSize / rate * 1.5) * 60.0 / 90.0 },
        // No play head (the Standalone): the own clock at the stored tempo, 90 here.
        { "next beat, no play head", true, StartOn::nextBeat, false, false, 0.0, 4, 4, 0.0, 10, (1.0 - 10.0 * blockSize / rate * 1.5) * 60.0 / 90.0 },
        // Only a synced preview waits for the grid.
        { "unsynced starts at once", false, StartOn::nextBar, true, true, 0.3, 4, 4, 90.0, 0, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        TavikAudioProcessor processor;
        prepare (processor, c.sync, 90.0, c.startOn);

        TestPlayHead head;
        head.tempo = c.hostTempo;
        head.playing = c.hostPlaying;
        head.numerator = c.numerator;
        head.denominator = c.denominator;

        if (c.hasPlayHead)
            processor.setPlayHead (&head);

        bounce (processor, nullptr, &head, c.warmUpBlocks * blockSize / rate);
        head.quarterNotes = c.quarterNotes;

        auto stream = timedStream (makeClickLoop (120.0, 8), 120.0, false);
        processor.startPreview (stream);
        const auto out = bounce (processor, stream, &head, 4.0);
        const auto onsets = findOnsets (out, 0.2f);

        ASSERT_FALSE (onsets.empty());
        EXPECT_NEAR (ms ((double) onsets.front()), c.expectedSeconds * 1000.0, 2.0);
    }
}

TEST (TimedPreview, SyncedLoopStaysOnTheProjectsBeatForAMinute)
{
    // A 120 BPM click loop of 4 beats in a 90 BPM project, started on the host's next beat.
    TavikAudioProcessor processor;
    prepare (processor, true, BrowserState::defaultProjectTempo, BrowserState::StartOn::nextBeat);

    TestPlayHead head;
    head.tempo = 90.0;
    head.playing = true;
    processor.setPlayHead (&head);

    // The host has been running: the processor knows its tempo when the preview starts.
    bounce (processor, nullptr, &head, blockSize / rate);
    head.quarterNotes = 0.5;

    auto stream = timedStream (makeClickLoop (120.0, 4), 120.0, true);
    processor.startPreview (stream);
    const auto out = bounce (processor, stream, &head, 62.0);
    const auto onsets = findOnsets (out, 0.2f);
    const auto beat = 60.0 / 90.0 * rate;
    const auto startSample = 0.5 * beat;   // the play head was half a beat in

    // Every beat has its click, seams between the loop's rounds included, none missing.
    const auto expectedClicks = (int) std::floor ((out.getNumSamples() - startSample) / beat - 0.1) + 1;
    EXPECT_EQ ((int) onsets.size(), expectedClicks);

    double worstLastSecondsMs = 0.0, worstMs = 0.0;
    juce::String offsets;

    for (size_t i = 0; i < onsets.size(); ++i)
    {
        const auto beatsIn = ((double) onsets[i] - startSample) / beat;
        const auto offMs = ms ((beatsIn - std::round (beatsIn)) * beat);
        worstMs = juce::jmax (worstMs, std::abs (offMs));

        if (onsets[i] > 60.0 * rate)
            worstLastSecondsMs = juce::jmax (worstLastSecondsMs, std::abs (offMs));

        if (i % 10 == 0)
            offsets << juce::String (offMs, 2) << " ";
    }

    EXPECT_LE (worstLastSecondsMs, 5.0) << "every tenth click off the grid, ms: " << offsets;
    EXPECT_LE (worstMs, 5.0);
}

TEST (TimedPreview, LoopGoesRoundWithoutAGap)
{
    // 2 s of a 250 Hz tone: four beats at 120 BPM and a whole number of periods, so a
    // seamless loop is one unbroken tone.
    for (const auto sync : { false, true })
    {
        SCOPED_TRACE (sync ? "synced to 100 BPM" : "unsynced");

        TavikAudioProcessor processor;
        prepare (processor, sync, 100.0);

        auto stream = timedStream (makeTone (250.0, 2.0, 2), 120.0, true);
        processor.startPreview (stream);
        const auto out = bounce (processor, stream, nullptr, 6.0);

        // No stretch of 5 ms past the first 100 ms falls silent or jumps (a click).
        const auto window = (int) (0.005 * rate);
        float quietest = 1.0f, largestStep = 0.0f;

        for (int from = (int) (0.1 * rate); from + window < out.getNumSamples(); from += window)
            quietest = juce::jmin (quietest, out.getMagnitude (0, from, window));

        for (int i = (int) (0.1 * rate); i < out.getNumSamples(); ++i)
            largestStep = juce::jmax (largestStep, std::abs (out.getSample (0, i) - out.getSample (0, i - 1)));

        // A 250 Hz tone at 0.5 * 0.85 moves at most 2 pi 250 / 48000 * 0.425 = 0.014 a sample.
        EXPECT_GT (quietest, 0.3f);
        EXPECT_LT (largestStep, 0.03f);
        EXPECT_FALSE (stream->hasEnded());
    }
}

TEST (TimedPreview, NewTempoIsFollowedWithinABeat)
{
    // A click every beat at 120 BPM, played synced while the host goes from 120 to 80 BPM.
    TavikAudioProcessor processor;
    prepare (processor, true);

    TestPlayHead head;
    head.tempo = 120.0;
    head.playing = true;
    processor.setPlayHead (&head);

    auto stream = timedStream (makeClickLoop (120.0, 4), 120.0, true);
    processor.startPreview (stream);

    const auto changeAt = (juce::int64) (3.0 * rate);
    const auto out = bounce (processor, stream, &head, 9.0, [&] (juce::int64 at)
    {
        if (at >= changeAt)
            head.tempo = 80.0;
    });

    const auto onsets = findOnsets (out, 0.2f);
    const auto newBeat = 60.0 / 80.0 * rate;

    // From one beat after the change on, the clicks come a beat of 80 BPM apart.
    int checked = 0;

    for (size_t i = 1; i < onsets.size(); ++i)
    {
        if ((double) onsets[i - 1] < (double) changeAt + newBeat)
            continue;

        EXPECT_NEAR (ms ((double) (onsets[i] - onsets[i - 1])), ms (newBeat), 5.0) << "click " << i;
        ++checked;
    }

    EXPECT_GE (checked, 5);
}

// The user types another tempo for a playing loop (the service had it wrong): the clicks follow
// within a beat, as they follow a new project tempo.
TEST (TimedPreview, TempoCorrectionWhilePlayingIsFollowedWithinABeat)
{
    TavikAudioProcessor processor;
    prepare (processor, true, 120.0);

    auto stream = timedStream (makeClickLoop (120.0, 4), 120.0, true);
    processor.startPreview (stream);

    const auto changeAt = (juce::int64) (3.0 * rate);
    const auto out = bounce (processor, stream, nullptr, 7.0, [&] (juce::int64 at)
    {
        if (at >= changeAt && at < changeAt + blockSize)
            stream->correctTiming (100.0, 0);
    });

    // Taken for 100 BPM in a 120 BPM project: its clicks, half a second apart in the file, come
    // 100/120 of that apart.
    const auto onsets = findOnsets (out, 0.2f);
    const auto oldBeat = 60.0 / 120.0 * rate, newBeat = oldBeat * 100.0 / 120.0;
    int before = 0, after = 0;

    for (size_t i = 1; i < onsets.size(); ++i)
    {
        const auto gap = ms ((double) (onsets[i] - onsets[i - 1]));

        if ((double) onsets[i] < (double) changeAt)
        {
            EXPECT_NEAR (gap, ms (oldBeat), 5.0) << "click " << i;
            ++before;
        }
        else if ((double) onsets[i - 1] >= (double) changeAt + oldBeat)
        {
            EXPECT_NEAR (gap, ms (newBeat), 5.0) << "click " << i;
            ++after;
        }
    }

    EXPECT_GE (before, 4);
    EXPECT_GE (after, 7);
}

// A shift corrected while a tone plays is heard within a beat: from none (the stream starts to
// stretch), from one shift to another, and synced.
TEST (TimedPreview, ShiftCorrectionWhilePlayingIsHeardAtOnce)
{
    const struct { const char* what; bool sync; int from, to; } cases[] = {
        { "unsynced, from none",   false, 0, 3 },
        { "unsynced, up to down",  false, 4, -2 },
        { "synced, another shift", true,  2, 5 },
        { "unsynced, back to none", false, 3, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TavikAudioProcessor processor;
        prepare (processor, c.sync, 100.0);

        auto stream = timedStream (makeTone (440.0, 6.0), 100.0, false, c.from);
        processor.startPreview (stream);

        const auto changeAt = (juce::int64) (1.5 * rate);
        const auto out = bounce (processor, stream, nullptr, 4.0, [&] (juce::int64 at)
        {
            if (at >= changeAt && at < changeAt + blockSize)
                stream->correctTiming (100.0, c.to);
        });

        // Before: the first shift; from one beat (0.6 s) after the change: the new one.
        const auto cents = [&] (double fromSeconds, int semitones)
        {
            const auto measured = measureFrequency (out.getReadPointer (0, (int) (fromSeconds * rate)), (int) (0.8 * rate));
            return std::abs (1200.0 * std::log2 (measured / (440.0 * std::pow (2.0, semitones / 12.0))));
        };

        EXPECT_LT (cents (0.5, c.from), 1.0);
        EXPECT_LT (cents (1.5 + 0.6, c.to), 1.0);
    }
}

TEST (TimedPreview, SyncedStartComesNoLaterThanUnsynced)
{
    // The stretcher's own delay is compensated: the first click plays where it would unsynced.
    juce::int64 firstOnset[2] {};

    for (const auto sync : { false, true })
    {
        TavikAudioProcessor processor;
        prepare (processor, sync, 90.0);

        auto stream = timedStream (makeClickLoop (120.0, 4), 120.0, false);
        processor.startPreview (stream);
        const auto onsets = findOnsets (bounce (processor, stream, nullptr, 1.0), 0.2f);
        ASSERT_FALSE (onsets.empty());
        firstOnset[sync ? 1 : 0] = onsets.front();
    }

    EXPECT_LT (ms ((double) firstOnset[0]), 1.0);
    EXPECT_LE (ms ((double) (firstOnset[1] - firstOnset[0])), 20.0);
}

TEST (TimedPreview, ProcessBlockStaysRealtimeSafeWhileSyncedPreviewsFollowTempoChanges)
{
    // The audio thread renders synced, shifted and looped previews while the message thread
    // starts new ones, switches sync, moves the host's tempo and corrects the sound's tempo and
    // shift. Under the thread sanitizer
    // this is also where a race between them would show.
    TavikAudioProcessor processor;
    prepare (processor, true, BrowserState::defaultProjectTempo, BrowserState::StartOn::nextBeat);

    TestPlayHead head;
    head.playing = true;
    processor.setPlayHead (&head);

    std::atomic<bool> audioRunning { true };
    std::atomic<int> blocksRendered { 0 };
    std::atomic<size_t> audioViolations { 0 };
    std::atomic<bool> heardSomething { false };

    std::thread audioThread ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (256);

        tavik::test::ScopedRealtimeCheck check;

        while (audioRunning.load())
        {
            processor.processBlock (buffer, midi);
            head.advance (blockSize);

            if (buffer.getMagnitude (0, blockSize) > 0.0f)
                heardSomething.store (true);

            blocksRendered.fetch_add (1);
        }

        audioViolations.store (check.getViolations().total());
    });

    const auto waitForBlocks = [&] (int count)
    {
        const auto until = blocksRendered.load() + count;

        while (blocksRendered.load() < until)
            std::this_thread::yield();
    };

    juce::Random random (24);

    for (int i = 0; i < 40; ++i)
    {
        auto stream = timedStream (makeClickLoop (120.0, 4), 120.0, i % 3 != 0, (i % 5) - 2);
        processor.startPreview (stream);

        for (int change = 0; change < 4; ++change)
        {
            head.tempo = 60.0 + random.nextInt (120);

            if (change == 2)
                processor.getBrowserState().setSync (i % 2 == 0);

            // The user corrects the playing sound's tempo and shift.
            if (change == 1)
                stream->correctTiming (random.nextBool() ? 60.0 : 240.0, random.nextInt (7) - 3);

            waitForBlocks (3);
        }
    }

    audioRunning.store (false);
    audioThread.join();
    processor.startPreview (nullptr);

    EXPECT_TRUE (heardSomething.load());

    if (tavik::test::realtimeGuardAvailable())
    {
        EXPECT_EQ (audioViolations.load(), 0u);
    }
}

//==============================================================================
TEST (TimedRender, LoopIsRenderedForWholeBarsOnTheProjectsBeat)
{
    using tavik::sorn::TimedRender;

    // 4 beats at 120 BPM (2 s) for a 90 BPM project: one bar of 90, 2.667 s, a click a beat.
    PreviewTiming timing;
    timing.sourceTempo = 120.0;
    timing.loop = true;
    juce::String error;
    const auto out = TimedRender::render (tavik::test::makeClipDecoder (makeClickLoop (120.0, 4)), timing, { 90.0, rate, 4 }, {}, error);

    ASSERT_TRUE (error.isEmpty()) << error;
    EXPECT_EQ (out.getNumChannels(), 2);
    EXPECT_EQ (out.getNumSamples(), (int) std::llround (4 * 60.0 / 90.0 * rate));

    const auto onsets = findOnsets (out, 0.2f);
    ASSERT_EQ (onsets.size(), 4u);

    for (size_t i = 0; i < onsets.size(); ++i)
        EXPECT_NEAR (ms ((double) onsets[i]), 1000.0 * (double) i * 60.0 / 90.0, 5.0) << "click " << i;

    // 6 beats (3 s) in a 120 BPM project, at its own tempo: two bars of 4.
    timing.sourceTempo = 120.0;
    const auto twoBars = TimedRender::render (tavik::test::makeClipDecoder (makeClickLoop (120.0, 6)), timing, { 120.0, rate, 4 }, {}, error);
    EXPECT_EQ (twoBars.getNumSamples(), (int) std::llround (8 * 0.5 * rate));
}

TEST (TimedRender, SoundIsRenderedToItsEndAtTheProjectsRateAndTempo)
{
    using tavik::sorn::TimedRender;

    // 2 s at 44.1 kHz, 120 BPM, for a 90 BPM project at 48 kHz: 2.667 s.
    auto clip = makeClickLoop (120.0, 4, 1);
    clip->sampleRate = 44100.0;
    PreviewTiming timing;
    timing.sourceTempo = 120.0;

    int progressCalls = 0;
    double lastProgress = -1.0;
    juce::String error;
    const auto out = TimedRender::render (tavik::test::makeClipDecoder (clip), timing, { 90.0, rate, 4 },
                                          [&] (double fraction) { ++progressCalls; lastProgress = fraction; return true; }, error);

    ASSERT_TRUE (error.isEmpty()) << error;
    EXPECT_EQ (out.getNumChannels(), 1);
    EXPECT_NEAR (ms (out.getNumSamples()), 1000.0 * clip->buffer.getNumSamples() / 44100.0 * 120.0 / 90.0, 2.0);
    EXPECT_GE (progressCalls, 2);
    EXPECT_EQ (lastProgress, 1.0);

    // Stopped by its progress: nothing, and no error.
    const auto stopped = TimedRender::render (tavik::test::makeClipDecoder (clip), timing, { 90.0, rate, 4 },
                                              [] (double) { return false; }, error);
    EXPECT_EQ (stopped.getNumSamples(), 0);
    EXPECT_TRUE (error.isEmpty());
}

TEST (TimedRender, FileNameSaysTheTempoAndKey)
{
    using tavik::sorn::TimedRender;

    const struct { const char* libraryName; double tempo; int key; const char* expected; } cases[] = {
        { "1234__someone__dusty-loop.mp3", 90.0, 12, "1234__someone__dusty-loop-90bpm-Cmin.wav" },
        { "pad.wav", 87.6, 6, "pad-88bpm-Gbmaj.wav" },
        { "bell.flac", 0.0, 22, "bell-Bbmin.wav" },
        { "kick.mp3", 128.0, -1, "kick-128bpm.wav" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (TimedRender::fileNameFor (c.libraryName, c.tempo, c.key), c.expected);
}

TEST (TimedRender, WavFileHoldsTheRenderAndAppearsWhole)
{
    using tavik::sorn::TimedRender;
    tavik::test::TempFolder folder;

    const auto clip = makeClickLoop (120.0, 2);
    const auto target = (folder / "library").getChildFile ("loop-90bpm-Cmin.wav");
    ASSERT_TRUE (TimedRender::writeWav (clip->buffer, 44100.0, target).wasOk());

    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::FileInputStream (target), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 44100.0);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    ASSERT_EQ (reader->lengthInSamples, clip->buffer.getNumSamples());

    juce::AudioBuffer<float> back (2, clip->buffer.getNumSamples());
    reader->read (&back, 0, back.getNumSamples(), 0, true, true);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < back.getNumSamples(); i += 7)
            ASSERT_NEAR (back.getSample (c, i), clip->buffer.getSample (c, i), 1.0e-6f) << c << " " << i;

    // Nothing is left behind beside it, and a folder of that name is never replaced.
    EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);

    const auto folderInTheWay = (folder / "library").getChildFile ("taken.wav");
    folderInTheWay.createDirectory();
    EXPECT_TRUE (TimedRender::writeWav (clip->buffer, 44100.0, folderInTheWay).failed());
    EXPECT_TRUE (folderInTheWay.isDirectory());
    EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 2);
}

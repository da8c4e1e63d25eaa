/*
 * Checks what the plugin sends out while it plays a preview clip: sample values, pitch, timing,
 * channel layout and gain. Many tests prepare a processor, start a stream built from a clip in
 * memory, render blocks and compare them with the formula the clip was filled from. Positions are
 * counted in clip samples, not device samples. The voice slot tests play both threads' parts on
 * one thread by holding a pin across a replacement, which fixes the order of events. Others call
 * processBlock on a real second thread under a realtime check, whose counts are read only after
 * that thread is joined.
 */
#include "RealtimeGuard.h"
#include "ProcessorHelpers.h"

#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <optional>
#include <thread>

using tavik::sorn::PreviewPlayer;
using tavik::sorn::VoiceSlot;
using tavik::test::makeClipStream;
using tavik::test::PreviewClip;
using tavik::test::makeClip;
using tavik::test::makeRampClip;

using tavik::test::setGain;

namespace
{
    // Expected samples are scaled by this where a test leaves the processor's gain alone. Tests
    // that render a voice directly pass a gain of 1.0 and compare with the bare clip values.
    constexpr float defaultGain = 0.85f;

    // Builds a fresh buffer for each call, so it allocates and is not used inside the realtime
    // checks. With numChannels 0 the fill loop does nothing, but the processor still receives a
    // block of numSamples.
    juce::AudioBuffer<float> renderBlock (TavikAudioProcessor& processor, int numChannels, int numSamples)
    {
        juce::AudioBuffer<float> buffer (numChannels, numSamples);

        // Garbage in the buffer must not survive: the processor clears its output.
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (c, i, 0.5f);

        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        return buffer;
    }

    // Compares with exact zero, without a tolerance, so even a tiny filter residue counts as
    // sound. A buffer without channels, or a fromSample at or past the end, counts as silent.
    bool isSilent (const juce::AudioBuffer<float>& buffer, int fromSample = 0)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = fromSample; i < buffer.getNumSamples(); ++i)
                if (buffer.getSample (c, i) != 0.0f)
                    return false;

        return true;
    }
} // namespace

TEST (PreviewPlayback, OutputIsExactlySilentWhileNothingPlays)
{
    TavikAudioProcessor processor;
    EXPECT_EQ (processor.getCurrentSampleRate(), 44100.0);   // before any prepareToPlay

    EXPECT_TRUE (isSilent (renderBlock (processor, 2, 256)));

    processor.prepareToPlay (48000.0, 256);
    // No block is rendered between start and stop, so the ramp must not leak into the block that
    // follows.
    processor.startPreview (makeClipStream (makeRampClip (2, 1000, 48000.0)));
    processor.stopPreview();

    EXPECT_FALSE (processor.isPreviewPlaying());
    EXPECT_TRUE (isSilent (renderBlock (processor, 2, 256)));
    EXPECT_EQ (processor.getPreviewPosition(), 0.0);
}

TEST (PreviewPlayback, ResamplesFrom44100To48000BandLimitedAndOnTime)
{
    TavikAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    // A 5 kHz tone: linear interpolation misses it by up to 6 %; the band-limited resampler
    // puts every output sample on the tone at the device rate, in phase from the first block.
    constexpr double frequency = 5000.0;
    auto clip = std::make_shared<PreviewClip>();
    clip->sampleRate = 44100.0;
    // One second of clip is more than the test plays: 20 blocks of 512 are 10240 output samples,
    // or 9408 clip samples, so the end of the clip is never reached.
    clip->buffer.setSize (1, 44100);

    for (int i = 0; i < clip->buffer.getNumSamples(); ++i)
        clip->buffer.setSample (0, i, (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * frequency * i / 44100.0)));

    processor.startPreview (makeClipStream (clip));
    double worst = 0.0;

    for (int b = 0; b < 20; ++b)
    {
        const auto block = renderBlock (processor, 1, 512);
        ASSERT_TRUE (b > 0 || ! isSilent (block)) << "the first block plays";

        for (int i = 0; i < 512; ++i)
        {
            // The index runs on across blocks, so a phase jump or a lost sample at a block
            // boundary shows up as an error against the tone.
            const auto j = b * 512 + i;
            const auto expected = 0.5 * std::sin (juce::MathConstants<double>::twoPi * frequency * j / 48000.0) * (double) defaultGain;

            // The filter starts from silence before the first sample: its first frames settle.
            if (j >= 64)
                worst = juce::jmax (worst, std::abs ((double) block.getSample (0, i) - expected));
        }
    }

    // The tone peaks at 0.5 * 0.85 = 0.425, so this allows an error of about half a percent of the
    // peak.
    EXPECT_LT (worst, 2.0e-3);
    // 10240 output samples times 44100 / 48000 give 9408 clip samples.
    EXPECT_NEAR (processor.getPreviewPosition(), 20.0 * 512.0 * 44100.0 / 48000.0, 1.0e-6);
}

TEST (PreviewPlayback, ClipWithoutSampleRateAdvancesOneSamplePerOutputSample)
{
    TavikAudioProcessor processor;
    processor.prepareToPlay (96000.0, 64);
    // The last argument is the clip's sample rate, here 0. Had the clip been taken as 44100 Hz,
    // ten samples at 96000 Hz would move the position by about 4.6 instead of 10.
    processor.startPreview (makeClipStream (makeRampClip (1, 100, 0.0)));

    const auto block = renderBlock (processor, 1, 10);
    EXPECT_EQ (processor.getPreviewPosition(), 10.0);
    EXPECT_FLOAT_EQ (block.getSample (0, 9), 0.009f * defaultGain);
}

TEST (PreviewPlayback, ChannelMapping)
{
    // sourceOfOutput holds, for each output channel, the index of the clip channel that must be
    // heard there.
    const struct { int clipChannels; int outputChannels; std::vector<int> sourceOfOutput; } cases[] = {
        { 1, 2, { 0, 0 } },         // mono is heard on both sides
        { 2, 2, { 0, 1 } },
        { 3, 2, { 0, 1 } },         // extra clip channels are not heard
        { 2, 1, { 0 } },            // a mono output plays the first clip channel
        { 2, 4, { 0, 1, 1, 1 } },   // further outputs repeat the last clip channel
    };

    for (const auto& c : cases)
    {
        TavikAudioProcessor processor;
        processor.prepareToPlay (44100.0, 64);
        // Clip and device share one rate, so output sample i can be compared directly with clip
        // sample i.
        processor.startPreview (makeClipStream (makeRampClip (c.clipChannels, 100, 44100.0)));

        const auto block = renderBlock (processor, c.outputChannels, 16);

        // Channel k of a ramp clip rises by (k + 1) * 0.001 per sample, so the slope tells which
        // clip channel is heard. For 2 clip channels on 4 outputs, output 3 takes channel 1, and
        // its sample 10 is 2 * 0.001 * 10 * 0.85 = 0.017.
        for (int out = 0; out < c.outputChannels; ++out)
            for (int i = 0; i < 16; ++i)
                EXPECT_FLOAT_EQ (block.getSample (out, i), (float) (c.sourceOfOutput[(size_t) out] + 1) * 0.001f * (float) i * defaultGain)
                    << c.clipChannels << " clip channels on " << c.outputChannels << " outputs, output " << out << " sample " << i;
    }
}

TEST (PreviewPlayback, PlaysEverySampleThenStops)
{
    TavikAudioProcessor processor;
    processor.prepareToPlay (44100.0, 64);
    processor.startPreview (makeClipStream (makeClip ({ { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f } }, 44100.0)));

    // The block is longer than the five-sample clip, so the end falls inside it: samples 0 to 4
    // carry the clip and 5 to 7 must be silent.
    const auto block = renderBlock (processor, 2, 8);

    for (int i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ (block.getSample (0, i), 0.1f * (float) (i + 1) * defaultGain);

    EXPECT_TRUE (isSilent (block, 5));
    EXPECT_FALSE (processor.isPreviewPlaying());
    EXPECT_EQ (processor.getPreviewPosition(), 5.0);   // the end position is kept

    // A finished preview must not start over or repeat its last samples in later blocks.
    EXPECT_TRUE (isSilent (renderBlock (processor, 2, 8)));
}

TEST (PreviewPlayback, UnplayableClipsStopAtTheNextBlockWithoutSound)
{
    // The opposite of the empty clip below: it has a length of 100 samples but no channel to read
    // them from.
    auto noChannels = std::make_shared<PreviewClip>();
    noChannels->buffer.setSize (0, 100);

    const std::shared_ptr<const PreviewClip> clips[] = {
        makeClip ({ {} }, 44100.0),           // no samples
        noChannels,
    };

    for (const auto& clip : clips)
    {
        TavikAudioProcessor processor;
        processor.prepareToPlay (44100.0, 64);
        processor.startPreview (makeClipStream (clip));
        // Starting sets the playing state even for a clip with nothing to play; it is the first
        // rendered block that finds the end and clears it.
        EXPECT_TRUE (processor.isPreviewPlaying());

        EXPECT_TRUE (isSilent (renderBlock (processor, 2, 32)));
        EXPECT_FALSE (processor.isPreviewPlaying());
    }

    TavikAudioProcessor processor;
    // A null stream differs from an empty clip: the processor is not playing even before a block
    // is rendered.
    processor.startPreview (nullptr);
    EXPECT_FALSE (processor.isPreviewPlaying());
    EXPECT_TRUE (isSilent (renderBlock (processor, 2, 32)));
}

TEST (PreviewPlayback, ZeroGainIsSilentButStillEndsOnTime)
{
    TavikAudioProcessor processor;
    processor.prepareToPlay (48000.0, 64);
    setGain (processor, 0.0f);
    processor.startPreview (makeClipStream (makeRampClip (2, 101, 44100.0)));

    // 101 source samples at 48 kHz are 110 output samples (109.93 rounded up).
    auto first = renderBlock (processor, 2, 100);
    EXPECT_TRUE (isSilent (first));
    EXPECT_TRUE (processor.isPreviewPlaying());
    // 100 output samples are 91.875 clip samples, so the position moves at the normal pace
    // although the gain is zero.
    EXPECT_NEAR (processor.getPreviewPosition(), 100 * 44100.0 / 48000.0, 1.0e-9);

    // These 20 samples bring the total to 120, past the 110 the clip lasts, so the preview has to
    // end within this block.
    EXPECT_TRUE (isSilent (renderBlock (processor, 2, 20)));
    EXPECT_FALSE (processor.isPreviewPlaying());
}

TEST (PreviewPlayback, BlocksWithoutChannelsStillAdvance)
{
    TavikAudioProcessor processor;
    processor.prepareToPlay (44100.0, 64);
    processor.startPreview (makeClipStream (makeRampClip (1, 50, 44100.0)));

    renderBlock (processor, 0, 20);
    EXPECT_EQ (processor.getPreviewPosition(), 20.0);

    // 20 + 40 would be 60, but the position stops at the clip's length of 50.
    renderBlock (processor, 0, 40);
    EXPECT_EQ (processor.getPreviewPosition(), 50.0);
    EXPECT_FALSE (processor.isPreviewPlaying());
}

TEST (PreviewPlayback, StartStopAndHostCallbacks)
{
    TavikAudioProcessor processor;
    // The clip is shared by several streams in this test. Each start wraps it in a new stream,
    // which has its own position.
    const auto clip = makeRampClip (2, 1000, 44100.0);
    processor.prepareToPlay (44100.0, 64);

    // Restarting the same clip after a stop begins at its start.
    processor.startPreview (makeClipStream (clip));
    renderBlock (processor, 2, 100);
    processor.stopPreview();
    EXPECT_EQ (processor.getPreviewPosition(), 0.0);
    processor.startPreview (makeClipStream (clip));
    EXPECT_TRUE (processor.isPreviewPlaying());
    // Channel 1, sample 1 of the ramp is 2 * 0.001 * 1, which shows that the restart began at
    // sample 0 and not at 100, where the stop came.
    EXPECT_FLOAT_EQ (renderBlock (processor, 2, 2).getSample (1, 1), 0.002f * defaultGain);

    // prepareToPlay rewinds but keeps playing; a rate of 0 or below means 44100.
    processor.prepareToPlay (96000.0, 64);
    // Moves the position off zero, so that the check for the rewind below means something.
    renderBlock (processor, 2, 10);
    processor.prepareToPlay (0.0, 64);
    EXPECT_EQ (processor.getCurrentSampleRate(), 44100.0);
    EXPECT_EQ (processor.getPreviewPosition(), 0.0);
    EXPECT_TRUE (processor.isPreviewPlaying());
    processor.prepareToPlay (-1.0, 64);
    EXPECT_EQ (processor.getCurrentSampleRate(), 44100.0);

    // releaseResources stops; the output stays silent until a new start.
    renderBlock (processor, 2, 10);
    processor.releaseResources();
    EXPECT_FALSE (processor.isPreviewPlaying());
    EXPECT_EQ (processor.getPreviewPosition(), 0.0);
    EXPECT_TRUE (isSilent (renderBlock (processor, 2, 64)));

    // There is no prepareToPlay after releaseResources here: a new start alone is enough to be
    // heard again.
    processor.startPreview (makeClipStream (clip));
    EXPECT_FALSE (isSilent (renderBlock (processor, 2, 64)));
}

//==============================================================================
// A block that began on the previous clip and ends after the swap must not touch the new clip:
// the voice slot the player renders through, with the audio thread's pin held across the swap.

TEST (PreviewPlayback, BlockOfTheOldClipEndingAfterASwapLeavesTheNewClipAlone)
{
    VoiceSlot slot;
    slot.replace (std::make_unique<VoiceSlot::Voice> (makeClipStream (makeRampClip (1, 10, 44100.0))));
    juce::AudioBuffer<float> out (2, 64);
    out.clear();

    {
        // The audio thread starts a block on the old clip...
        const VoiceSlot::Pin block (slot, VoiceSlot::Reader::audio);

        // ...the message thread installs the new clip meanwhile...
        slot.replace (std::make_unique<VoiceSlot::Voice> (makeClipStream (makeRampClip (1, 1000, 44100.0))));
        EXPECT_NE (block.get(), slot.getLive());

        // ...and the old block runs past its clip's end and clears its own flag.
        block.get()->render (out, 1.0f, 44100.0);
        EXPECT_FALSE (block.get()->playing.load());
    }

    const auto* live = slot.getLive();
    EXPECT_TRUE (live->playing.load());
    EXPECT_EQ (live->stream->getPosition(), 0.0);

    // The next block plays the new clip from its start.
    out.clear();
    const VoiceSlot::Pin next (slot, VoiceSlot::Reader::audio);
    ASSERT_EQ (next.get(), live);
    next.get()->render (out, 1.0f, 44100.0);
    // Gain is passed as 1.0 and no processor is involved, so the bare ramp value of sample 1 is
    // expected.
    EXPECT_FLOAT_EQ (out.getSample (0, 1), 0.001f);
    EXPECT_EQ (live->stream->getPosition(), 64.0);
}

TEST (PreviewPlayback, StopDuringABlockIsNotUndoneByTheBlock)
{
    // A voice stopped (as the player's stop() does) while a block holds it stays stopped after
    // the block.
    VoiceSlot slot;
    slot.replace (std::make_unique<VoiceSlot::Voice> (makeClipStream (makeRampClip (1, 1000, 44100.0))));
    juce::AudioBuffer<float> out (2, 64);
    out.clear();

    const VoiceSlot::Pin block (slot, VoiceSlot::Reader::audio);
    // No replacement has happened, so the live voice is the pinned one, and the store reaches the
    // voice that is about to render. The render must neither set the flag again nor write sound.
    slot.getLive()->playing.store (false);
    block.get()->render (out, 1.0f, 44100.0);
    EXPECT_FALSE (slot.getLive()->playing.load());
    EXPECT_EQ (out.getMagnitude (0, 64), 0.0f);
}

TEST (PreviewPlayback, ReplacedClipsAreFreedOnTheMessageThreadOnceUnpinned)
{
    // A voice can be held by either kind of reader, and each one alone must be enough to keep a
    // replaced voice alive.
    for (const auto reader : { VoiceSlot::Reader::audio, VoiceSlot::Reader::host })
    {
        VoiceSlot slot;
        // A weak pointer watches the clip without keeping it alive, so expired() tells exactly
        // when the last owner let go.
        std::weak_ptr<PreviewClip> first;

        {
            auto clip = makeRampClip (1, 1000, 44100.0);
            first = clip;
            // Moving the clip leaves no strong reference in this scope; with a copy left here the
            // clip could outlive its voice and the checks below would say nothing about the slot.
            slot.replace (std::make_unique<VoiceSlot::Voice> (makeClipStream (std::move (clip))));
        }

        juce::AudioBuffer<float> out (2, 64);

        {
            const VoiceSlot::Pin block (slot, reader);   // a reader holds the first clip
            // The slot cannot destroy the first voice while it is pinned, so it puts it aside as
            // retired, and the count becomes 1.
            slot.replace (std::make_unique<VoiceSlot::Voice> (makeClipStream (makeRampClip (1, 1000, 44100.0))));
            EXPECT_FALSE (first.expired());              // still pinned: kept alive
            EXPECT_EQ (slot.getNumRetired(), 1u);

            block.get()->render (out, 1.0f, 44100.0);
        }                                                // the reader lets go; nothing is freed here

        // Dropping the pin must not free the voice, because on the audio thread that would be a
        // deallocation inside the callback.
        EXPECT_FALSE (first.expired());

        slot.releaseRetired();                           // the message thread frees it
        EXPECT_TRUE (first.expired());
        EXPECT_EQ (slot.getNumRetired(), 0u);
    }

    // The player frees them the same way.
    PreviewPlayer player;
    player.start (makeClipStream (makeRampClip (1, 1000, 44100.0)));
    // No reader holds the first voice, so replacing it leaves nothing waiting to be freed.
    player.start (makeClipStream (makeRampClip (1, 1000, 44100.0)));
    EXPECT_EQ (player.getNumRetiredVoices(), 0u);
}

//==============================================================================
// The audio thread never allocates, frees, locks or opens files.

TEST (RealtimeGuard, NoticesWhatAnAudioThreadMustNotDo)
{
    if (! tavik::test::realtimeGuardAvailable())
        GTEST_SKIP() << "not available in sanitizer builds";

    // The operations below run while this object is in scope, one for each kind of violation. If
    // the guard missed one of them, a count of zero in the other tests would prove nothing.
    tavik::test::ScopedRealtimeCheck check;

    auto* p = new std::vector<int> (100);
    delete p;

    // Nobody else wants this mutex, so taking it never waits; it must be counted all the same.
    std::mutex m;
    { const std::lock_guard<std::mutex> l (m); }

    juce::File ("/proc/self/status").loadFileAsString();

    // The counts are copied before the expectations run, so whatever those do themselves cannot
    // add to them.
    const auto v = check.getViolations();
    EXPECT_GE (v.allocations, 1u);
    EXPECT_GE (v.frees, 1u);
    EXPECT_GE (v.locks, 1u);
    EXPECT_GE (v.fileOpens, 1u);
}

TEST (PreviewPlayback, ProcessBlockNeitherAllocatesNorFreesNorLocksWhileClipsAreReplaced)
{
    if (! tavik::test::realtimeGuardAvailable())
        GTEST_SKIP() << "not available in sanitizer builds";

    TavikAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    std::atomic<bool> audioRunning { true };
    std::atomic<int> blocksRendered { 0 };
    std::atomic<size_t> audioViolations { 0 };
    std::atomic<bool> heardSomething { false };

    // Buffers are made before the audio thread starts checking.
    std::thread audioThread ([&]
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        // Reserves room for MIDI events ahead of time, so that the buffer need not grow once the
        // check is on.
        midi.ensureSize (256);

        // Declared after the buffers, so it starts after they are allocated and is destroyed
        // before they are freed. A total of zero requires that it count this thread alone, since
        // the message thread allocates clips all the while.
        tavik::test::ScopedRealtimeCheck check;

        while (audioRunning.load())
        {
            processor.processBlock (buffer, midi);

            if (buffer.getMagnitude (0, 512) > 0.0f)
                heardSomething.store (true);

            blocksRendered.fetch_add (1);
        }

        // Stored after the last block; the message thread reads it only after the join, when the
        // total is final.
        audioViolations.store (check.getViolations().total());
    });

    // The message thread keeps replacing, stopping and restarting clips meanwhile.
    std::weak_ptr<PreviewClip> lastReplaced;

    for (int i = 0; i < 400; ++i)
    {
        auto clip = makeRampClip (2, 2000 + i, 44100.0);

        // Clip 398 is the last but one, so the start of clip 399 replaces it while it may still be
        // in use by a running block.
        if (i == 398)
            lastReplaced = clip;

        processor.startPreview (makeClipStream (std::move (clip)));

        // Stops after the starts 0, 7, 14 and so on up to 399, so the slot is emptied as well as
        // refilled under the audio thread. Clip 398 is not stopped and is therefore retired by a
        // start.
        if (i % 7 == 0)
            processor.stopPreview();

        std::this_thread::yield();
    }

    // Waits for at least 400 blocks, so that a slow machine still tests enough of them, but gives
    // up after 20 seconds instead of hanging.
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;

    while (blocksRendered.load() < 400 && juce::Time::getMillisecondCounter() < deadline)
        std::this_thread::yield();

    audioRunning.store (false);
    audioThread.join();

    EXPECT_GE (blocksRendered.load(), 400);
    EXPECT_TRUE (heardSomething.load());
    EXPECT_EQ (audioViolations.load(), 0u);

    // With the audio thread gone, the message thread frees every replaced clip.
    processor.stopPreview();
    EXPECT_TRUE (lastReplaced.expired());
}

TEST (PreviewPlayback, EveryRateAndBlockSizeStaysOnTheTone)
{
    // A tone at a fifth of the lower rate, played to its end: every output sample lies on the
    // tone at the device rate (away from the filter's settling at both ends), and the preview
    // ends in the block that plays its last resampled frame.
    const struct { double clipRate, deviceRate; int blockSize; } cases[] = {
        { 44100.0, 48000.0, 512 }, { 44100.0, 48000.0, 37 }, { 44100.0, 44100.0, 64 }, { 22050.0, 96000.0, 100 },
        { 47999.0, 48000.0, 8 }, { 48000.0, 44100.0, 512 }, { 96000.0, 44100.0, 33 }, { 44100.0, 192000.0, 4096 },
    };

    for (const auto& c : cases)
    {
        // A fifth of the lower rate lies well below half of either rate, so the tone survives
        // resampling in both directions. From 96000 to 44100 Hz it is 8820 Hz.
        const auto frequency = 0.2 * juce::jmin (c.clipRate, c.deviceRate);
        auto clip = std::make_shared<PreviewClip>();
        clip->sampleRate = c.clipRate;
        clip->buffer.setSize (2, 3001);

        // The channels differ in level and sign, so swapped or mixed channels would miss the
        // expected tone.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < clip->buffer.getNumSamples(); ++i)
                clip->buffer.setSample (ch, i, (float) ((ch == 0 ? 0.5 : -0.25) * std::sin (juce::MathConstants<double>::twoPi * frequency * i / c.clipRate)));

        TavikAudioProcessor processor;
        processor.prepareToPlay (c.deviceRate, c.blockSize);
        processor.startPreview (makeClipStream (clip));

        // The clip's length in device samples, rounded up: 3001 samples from 44100 to 48000 Hz are
        // 3266.4, so 3267.
        const auto outputLength = (int) std::ceil (3001.0 * c.deviceRate / c.clipRate);
        // 64 samples at the lower of the two rates, expressed in device samples: 70 from 44100 to
        // 48000 Hz, 64 from 48000 to 44100 Hz, and 279 from 44100 to 192000 Hz.
        const auto settle = (int) std::ceil (64.0 * c.deviceRate / juce::jmin (c.clipRate, c.deviceRate));
        int played = 0;
        double worst = 0.0;

        while (processor.isPreviewPlaying())
        {
            const auto block = renderBlock (processor, 2, c.blockSize);

            for (int i = 0; i < c.blockSize; ++i)
            {
                const auto j = played + i;

                if (j < settle || j >= outputLength - settle)
                    continue;

                for (int ch = 0; ch < 2; ++ch)
                {
                    const auto expected = (ch == 0 ? 0.5 : -0.25) * std::sin (juce::MathConstants<double>::twoPi * frequency * j / c.deviceRate)
                                        * (double) defaultGain;
                    worst = juce::jmax (worst, std::abs ((double) block.getSample (ch, i) - expected));
                }
            }

            // Counts whole blocks, including the silent rest of the last one, so played is a
            // multiple of the block size.
            played += c.blockSize;
            // The longest case gives 13066 output samples, so the limit is reached only if the
            // preview fails to stop.
            ASSERT_LT (played, 100000) << "the preview never ended";
        }

        EXPECT_LT (worst, 2.0e-3) << c.clipRate << " -> " << c.deviceRate << " in blocks of " << c.blockSize;
        // The second value is the output length divided by the block size, rounded up: 3267
        // samples in blocks of 512 need 7 blocks. One block of difference is allowed either way.
        EXPECT_NEAR (played / c.blockSize, (outputLength + c.blockSize - 1) / c.blockSize, 1)
            << c.clipRate << " -> " << c.deviceRate << " in blocks of " << c.blockSize << ": ends in the block that plays its last frame";
    }
}

TEST (PreviewPlayback, TheHostsTempoIsReadInTheAudioCallbackWithinTheRealtimeRules)
{
    // Reports a chosen tempo, or a position without any tempo when bpm is empty. It is called
    // inside the realtime check, so it must not allocate or lock either.
    struct FixedPlayHead final : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;

            if (bpm.has_value())
                info.setBpm (*bpm);

            return info;
        }

        std::optional<double> bpm;
    };

    TavikAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;

    processor.processBlock (buffer, midi);
    EXPECT_EQ (processor.getHostTempo(), 0.0) << "no play head";

    FixedPlayHead head;
    processor.setPlayHead (&head);

    // The cases run in order on one processor and depend on it: a position without a tempo keeps
    // the last value, so the second case expects the 123.5 of the first. Zero, negative and
    // absurdly high tempos give 0 instead, even after a valid 87.
    const struct { std::optional<double> reported; double expected; } cases[] = {
        { 123.5, 123.5 }, { std::nullopt, 123.5 }, { 0.0, 0.0 }, { 87.0, 87.0 }, { -5.0, 0.0 }, { 1.0e9, 0.0 },
    };

    for (const auto& c : cases)
    {
        head.bpm = c.reported;
        size_t violations = 0;

        // The check lives inside the thread, so creating the thread is not counted. The plain
        // violations variable needs no atomic because it is read only after the join.
        std::thread audio ([&]
        {
            tavik::test::ScopedRealtimeCheck check;
            processor.processBlock (buffer, midi);
            violations = check.getViolations().total();
        });

        audio.join();
        EXPECT_EQ (processor.getHostTempo(), c.expected);

        if (tavik::test::realtimeGuardAvailable())
        {
            EXPECT_EQ (violations, 0u);
        }
    }

    // The play head was declared after the processor and is destroyed first, so the processor must
    // not keep a pointer to it.
    processor.setPlayHead (nullptr);
}

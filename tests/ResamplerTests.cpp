#include "playback/Resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using tavik::sorn::Resampler;

namespace
{
    constexpr double twoPi = 6.283185307179586;

    /** Converts interleaved frames, given inputChunk frames at a time with outputRoom frames of
        room a call, to the input's end and the filter's tail. */
    std::vector<float> convert (const std::vector<float>& input, int channels, double from, double to, int inputChunk, int outputRoom)
    {
        Resampler resampler (from, to, channels, 2048);
        EXPECT_TRUE (resampler.isValid());

        std::vector<float> out, block ((size_t) outputRoom * (size_t) channels);
        const auto frames = (int) (input.size() / (size_t) channels);

        for (int done = 0; done < frames;)
        {
            const auto n = std::min ({ inputChunk, frames - done, resampler.getInputSpace() });
            const auto produced = resampler.process (input.data() + (size_t) done * (size_t) channels, n, block.data(), outputRoom);
            out.insert (out.end(), block.begin(), block.begin() + (std::ptrdiff_t) produced * channels);
            done += n;

            if (n == 0 && produced == 0)
            {
                ADD_FAILURE() << "the resampler neither took nor gave anything";
                break;
            }
        }

        for (int produced = 1; produced > 0;)
        {
            produced = resampler.drain (block.data(), outputRoom);
            out.insert (out.end(), block.begin(), block.begin() + (std::ptrdiff_t) produced * channels);
        }

        return out;
    }

    std::vector<float> noise (int frames, int channels)
    {
        std::mt19937 random (7);
        std::uniform_real_distribution<float> value (-0.5f, 0.5f);
        std::vector<float> x ((size_t) frames * (size_t) channels);

        for (auto& v : x)
            v = value (random);

        return x;
    }
} // namespace

TEST (Resampler, KeepsEveryFrameOnTheSourcesTimeLineHoweverItIsFed)
{
    // The same audio, given in chunks of any size with any room for the output, comes out the
    // same: nothing the filter has not read yet is lost or read twice. A click stays where it
    // was in time, and the length is the source's, converted.
    const struct { double from, to; } rates[] = { { 48000.0, 44100.0 }, { 44100.0, 48000.0 }, { 22050.0, 48000.0 } };
    const struct { int inputChunk, outputRoom; } feeds[] = { { 1, 1 }, { 7, 3 }, { 2048, 64 }, { 300, 4096 } };
    constexpr int channels = 2, frames = 9000, click = 4000;

    for (const auto& r : rates)
    {
        const auto what = std::to_string ((int) r.from) + " to " + std::to_string ((int) r.to);
        auto input = noise (frames, channels);

        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                input[(size_t) (i * channels + c)] *= 0.01f;

        input[(size_t) (click * channels)] = 1.0f;
        input[(size_t) (click * channels + 1)] = -1.0f;

        const auto reference = convert (input, channels, r.from, r.to, 2048, 8192);
        const auto ratio = r.to / r.from;
        EXPECT_NEAR ((double) reference.size() / channels, frames * ratio, 2.0) << what;

        size_t loudest = 0;

        for (size_t i = 0; i < reference.size(); i += channels)
            if (std::abs (reference[i]) > std::abs (reference[loudest]))
                loudest = i;

        EXPECT_NEAR ((double) (loudest / channels), click * ratio, 1.0) << what << ": the click stays where it was";
        EXPECT_LT (reference[loudest + 1], -0.5f) << what << ": the channels stay apart";

        for (const auto& f : feeds)
        {
            const auto fed = convert (input, channels, r.from, r.to, f.inputChunk, f.outputRoom);
            ASSERT_EQ (fed.size(), reference.size()) << what << ", chunks of " << f.inputChunk << ", room " << f.outputRoom;

            for (size_t i = 0; i < fed.size(); ++i)
                ASSERT_NEAR (fed[i], reference[i], 1.0e-6f) << what << ", chunks of " << f.inputChunk << ", room " << f.outputRoom << ": sample " << i;
        }
    }
}

TEST (Resampler, LeavesOutWhatTheLowerRateCannotCarry)
{
    // A 23 kHz tone at 48 kHz has no place at 44.1 kHz, whose band ends at 22.05 kHz: a
    // band-limited resampler removes it; interpolating between neighbours folds it to 21.1 kHz.
    // A 5 kHz tone beside it comes through at its level.
    constexpr int frames = 48000;
    std::vector<float> high (frames), low (frames);

    for (int i = 0; i < frames; ++i)
    {
        high[(size_t) i] = (float) (0.9 * std::sin (twoPi * 23000.0 * i / 48000.0));
        low[(size_t) i] = (float) (0.5 * std::sin (twoPi * 5000.0 * i / 48000.0));
    }

    const auto rms = [] (const std::vector<float>& x)
    {
        double sum = 0.0;
        const auto from = x.size() / 4, to = x.size() * 3 / 4;   // clear of both ends

        for (auto i = from; i < to; ++i)
            sum += (double) x[i] * (double) x[i];

        return std::sqrt (sum / (double) (to - from));
    };

    EXPECT_LT (20.0 * std::log10 (rms (convert (high, 1, 48000.0, 44100.0, 512, 512)) + 1.0e-15), -90.0);
    EXPECT_NEAR (rms (convert (low, 1, 48000.0, 44100.0, 512, 512)), 0.5 / std::sqrt (2.0), 0.001);
}

TEST (Resampler, ReadsLittleAheadAndRefusesWhatItCannotConvert)
{
    EXPECT_GT (Resampler::getReadAheadSeconds (48000.0, 44100.0), 0.0);
    EXPECT_LT (Resampler::getReadAheadSeconds (48000.0, 44100.0), 0.005);
    EXPECT_LT (Resampler::getReadAheadSeconds (22050.0, 48000.0), 0.005);
    EXPECT_EQ (Resampler::getReadAheadSeconds (48000.0, 48000.0), 0.0);

    EXPECT_FALSE (Resampler (48000.0, 48000.0 * 1000.0, 2, 64).isValid());
    EXPECT_FALSE (Resampler (0.0, 44100.0, 2, 64).isValid());
    EXPECT_FALSE (Resampler (48000.0, 44100.0, 0, 64).isValid());

    float out[8] {};
    Resampler invalid (0.0, 44100.0, 1, 64);
    EXPECT_EQ (invalid.getInputSpace(), 0);
    EXPECT_EQ (invalid.process (out, 1, out, 8), 0);
    EXPECT_EQ (invalid.drain (out, 8), 0);
}

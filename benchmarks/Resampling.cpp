// The preview's resampling, measured: a preview at 48 kHz played on a 44.1 kHz device, through
// the stream as the plug-in plays it, beside the linear interpolation it replaced (kept here,
// and only here, for the comparison).

#include "ClipStream.h"
#include "playback/PreviewStream.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

namespace
{
    constexpr double sourceRate = 48000.0, deviceRate = 44100.0;
    constexpr int skipFrames = 8192, analysedFrames = 1 << 15;

    std::shared_ptr<tavik::test::PreviewClip> makeSine (double frequency, int numFrames, double amplitude)
    {
        auto clip = std::make_shared<tavik::test::PreviewClip>();
        clip->sampleRate = sourceRate;
        clip->buffer.setSize (1, numFrames);

        for (int i = 0; i < numFrames; ++i)
            clip->buffer.setSample (0, i, (float) (amplitude * std::sin (juce::MathConstants<double>::twoPi * frequency * i / sourceRate)));

        return clip;
    }

    /** The resampler that played previews before: linear interpolation between neighbours. */
    std::vector<float> resampleLinearly (const juce::AudioBuffer<float>& source, int numFrames)
    {
        std::vector<float> out;
        const auto ratio = sourceRate / deviceRate;
        const auto* in = source.getReadPointer (0);

        for (int j = 0; j < numFrames; ++j)
        {
            const auto pos = (double) j * ratio;
            const auto i0 = (int) pos;

            if (i0 + 1 >= source.getNumSamples())
                break;

            const auto frac = (float) (pos - (double) i0);
            out.push_back (in[i0] + (in[i0 + 1] - in[i0]) * frac);
        }

        return out;
    }

    /** Plays the clip through a stream at the device rate, as the player does, to its end or numFrames. */
    std::vector<float> playThroughStream (std::shared_ptr<const tavik::test::PreviewClip> clip, int numFrames)
    {
        auto stream = tavik::test::makeClipStream (std::move (clip));
        stream->setOutputRate (deviceRate);
        stream->start();

        std::vector<float> out;
        juce::AudioBuffer<float> block (1, 512);

        while ((int) out.size() < numFrames)
        {
            block.clear();
            const auto more = stream->renderBlock (block, 1.0f, deviceRate);

            if (stream->isBuffering() && more)
            {
                std::this_thread::sleep_for (std::chrono::microseconds (200));
                continue;
            }

            out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + 512);

            if (! more)
                break;
        }

        out.resize ((size_t) juce::jmin ((int) out.size(), numFrames));
        return out;
    }

    /** Amplitude and phase of a tone at a known frequency in a stretch of output (least squares). */
    std::pair<double, double> fitTone (const std::vector<float>& x, int from, int count, double frequency)
    {
        double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;

        for (int j = from; j < from + count; ++j)
        {
            const auto w = juce::MathConstants<double>::twoPi * frequency * j / deviceRate;
            const auto s = std::sin (w), c = std::cos (w);
            ss += s * s; sc += s * c; cc += c * c; xs += (double) x[(size_t) j] * s; xc += (double) x[(size_t) j] * c;
        }

        const auto det = ss * cc - sc * sc;
        const auto a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
        return { std::sqrt (a * a + b * b), std::atan2 (b, a) };
    }

    /** The strongest component other than the tone, in dBFS: the tone is fitted and removed,
        then the rest is scanned in 5 Hz steps under a Blackman-Harris window. */
    double strongestOtherComponent (const std::vector<float>& x, double frequency)
    {
        std::vector<double> rest ((size_t) analysedFrames);
        double a = 0, b = 0;
        {
            double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;

            for (int j = 0; j < analysedFrames; ++j)
            {
                const auto w = juce::MathConstants<double>::twoPi * frequency * (skipFrames + j) / deviceRate;
                const auto s = std::sin (w), c = std::cos (w), v = (double) x[(size_t) (skipFrames + j)];
                ss += s * s; sc += s * c; cc += c * c; xs += v * s; xc += v * c;
            }

            const auto det = ss * cc - sc * sc;
            a = (xs * cc - xc * sc) / det;
            b = (xc * ss - xs * sc) / det;
        }

        double windowSum = 0;
        std::vector<double> window ((size_t) analysedFrames);

        for (int j = 0; j < analysedFrames; ++j)
        {
            const auto w = juce::MathConstants<double>::twoPi * frequency * (skipFrames + j) / deviceRate;
            const auto t = juce::MathConstants<double>::twoPi * j / (analysedFrames - 1);
            window[(size_t) j] = 0.35875 - 0.48829 * std::cos (t) + 0.14128 * std::cos (2 * t) - 0.01168 * std::cos (3 * t);
            windowSum += window[(size_t) j];
            rest[(size_t) j] = ((double) x[(size_t) (skipFrames + j)] - a * std::sin (w) - b * std::cos (w)) * window[(size_t) j];
        }

        double strongest = 0;

        for (double f = 20.0; f < deviceRate / 2; f += 5.0)
        {
            if (std::abs (f - frequency) < 60.0)
                continue;

            // Goertzel.
            const auto coefficient = 2.0 * std::cos (juce::MathConstants<double>::twoPi * f / deviceRate);
            double s1 = 0, s2 = 0;

            for (const auto v : rest)
            {
                const auto s0 = v + coefficient * s1 - s2;
                s2 = s1;
                s1 = s0;
            }

            const auto power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
            strongest = juce::jmax (strongest, 2.0 * std::sqrt (juce::jmax (0.0, power)) / windowSum);
        }

        return juce::Decibels::gainToDecibels (strongest, -300.0);
    }

    double processSeconds()
    {
        timespec t {};
        clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
        return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
    }
} // namespace

void benchmarkResampling()
{
    std::printf ("\nResampling: a 48 kHz preview on a 44.1 kHz device (goals: aliases <= -90 dBFS, flat within +-0.1 dB to 18 kHz, start latency <= 5 ms)\n");
    std::printf ("  %-34s %14s %14s\n", "", "libsamplerate (now)", "linear (before)");

    const auto needed = skipFrames + analysedFrames;
    const auto sourceFrames = (int) std::ceil (needed * sourceRate / deviceRate) + 64;

    // Aliases of a full-scale 20 kHz tone.
    {
        const auto clip = makeSine (20000.0, sourceFrames, 1.0);
        const auto now = playThroughStream (clip, needed);
        const auto before = resampleLinearly (clip->buffer, needed);
        std::printf ("  %-34s %10.1f dBFS %10.1f dBFS\n", "strongest alias of a 20 kHz tone",
                     strongestOtherComponent (now, 20000.0), strongestOtherComponent (before, 20000.0));
    }

    // Passband flatness: the gain of tones up to 18 kHz.
    {
        double worstNow = 0, worstBefore = 0;

        for (const double f : { 100.0, 1000.0, 5000.0, 10000.0, 14000.0, 16000.0, 18000.0 })
        {
            const auto clip = makeSine (f, sourceFrames, 0.5);
            const auto gainNow = juce::Decibels::gainToDecibels (fitTone (playThroughStream (clip, needed), skipFrames, analysedFrames, f).first / 0.5);
            const auto gainBefore = juce::Decibels::gainToDecibels (fitTone (resampleLinearly (clip->buffer, needed), skipFrames, analysedFrames, f).first / 0.5);
            worstNow = std::abs (gainNow) > std::abs (worstNow) ? gainNow : worstNow;
            worstBefore = std::abs (gainBefore) > std::abs (worstBefore) ? gainBefore : worstBefore;
        }

        std::printf ("  %-34s %+11.3f dB %+11.3f dB\n", "largest gain error, 100 Hz-18 kHz", worstNow, worstBefore);
    }

    // Start: how far the first frame is off the source's time line, and the audio the
    // resampler reads ahead before it gives its first frame (linear reads one frame ahead).
    {
        const auto clip = makeSine (1000.0, sourceFrames, 0.5);
        const auto now = playThroughStream (clip, needed);
        const auto phase = fitTone (now, 0, 4096, 1000.0).second;
        const auto offsetMs = -phase / (juce::MathConstants<double>::twoPi * 1000.0) * 1000.0;
        std::printf ("  %-34s %11.3f ms %11.3f ms\n", "timing offset of the output", offsetMs, 0.0);
        std::printf ("  %-34s %11.3f ms %11.3f ms\n", "added start latency (read-ahead)",
                     1000.0 * tavik::sorn::PreviewStream::getResamplerLatencySeconds (sourceRate, deviceRate), 1000.0 / sourceRate);
    }

    // CPU: 60 s of a stereo preview, played as fast as it goes.
    {
        constexpr int seconds = 60;
        auto clip = std::make_shared<tavik::test::PreviewClip>();
        clip->sampleRate = sourceRate;
        clip->buffer.setSize (2, seconds * (int) sourceRate);
        juce::Random random (7);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < clip->buffer.getNumSamples(); ++i)
                clip->buffer.setSample (c, i, random.nextFloat() - 0.5f);

        const auto outputFrames = seconds * (int) deviceRate;
        auto start = processSeconds();
        const auto played = playThroughStream (clip, outputFrames);
        const auto nowSeconds = processSeconds() - start;

        start = processSeconds();
        auto linear = resampleLinearly (clip->buffer, outputFrames);
        linear = resampleLinearly (clip->buffer, outputFrames);   // the second channel
        const auto beforeSeconds = processSeconds() - start;

        // Played as fast as it goes, the stream can run dry now and then; what it played counts.
        const auto playedSeconds = juce::jmax (1.0, (double) played.size() / deviceRate);
        std::printf ("  %-34s %12.3f %% %12.3f %%   (of one core; %.1f s played)\n", "CPU per stereo stream",
                     100.0 * nowSeconds / playedSeconds, 100.0 * beforeSeconds / seconds, playedSeconds);
    }
}

// Previews at the project's tempo, measured: how much later a synced preview starts than the
// same preview unsynced, and what one synced stream costs in processor time and memory.

#include "ClipStream.h"
#include "playback/Mpg123Decoder.h"
#include "playback/TimeStretcher.h"
#include "plugin/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <thread>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;
    // Frames in this benchmark's output are counted at this rate, while the beat is made at 44.1
    // kHz, so a played preview is converted between the two whether or not it is synced.
    constexpr double deviceRate = 48000.0;
    constexpr int blockSize = 512;

    double millisecondsSince (Clock::time_point start)
    {
        return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
    }

    // Processor time of the calling thread only. It suits the parts below that drive a stretcher
    // directly, since work on other threads is left out.
    double threadCpuSeconds()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
    }

    // Processor time of every thread in the process together, so work done on a stream's decoding
    // thread counts as well as the render loop's.
    double processCpuSeconds()
    {
        timespec t {};
        clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
        return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
    }

    // Bytes now allocated through malloc. Large blocks are mapped on their own and are not part of
    // uordblks, so hblkhd is added; without it a big audio buffer could go unnoticed.
    juce::int64 heapInUse()
    {
        const auto info = mallinfo2();
        return (juce::int64) (info.uordblks + info.hblkhd);
    }

    /** 8 s of a 120 BPM stereo beat at 44.1 kHz: a noise burst on every beat over a quiet tone. */
    std::shared_ptr<tavik::test::PreviewClip> makeBeat()
    {
        auto clip = std::make_shared<tavik::test::PreviewClip>();
        clip->sampleRate = 44100.0;
        clip->buffer.setSize (2, 44100 * 8);
        // The fixed seed gives the same noise on every call, so all runs and variants work on
        // identical audio.
        juce::Random random (7);

        for (int i = 0; i < clip->buffer.getNumSamples(); ++i)
        {
            // A beat at 120 BPM lasts half a second, 22050 frames at 44.1 kHz. The 8 s clip holds
            // exactly 16 beats and 1760 cycles of the 220 Hz tone, so it also loops without a
            // seam.
            const auto inBeat = i % 22050;
            // The burst fades in a straight line from 0.6 to nothing over 2000 frames, about 45
            // ms. With the tone's 0.1 on top the peak stays within 0.7, so the 16-bit WAV does not
            // clip.
            const auto burst = inBeat < 2000 ? (random.nextFloat() * 2.0f - 1.0f) * 0.6f * (1.0f - (float) inBeat / 2000.0f) : 0.0f;
            const auto tone = 0.1f * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * i / 44100.0);

            for (int c = 0; c < 2; ++c)
                clip->buffer.setSample (c, i, burst + tone);
        }

        return clip;
    }

    /** The beat as a 192 kbps MP3 in the folder (what a cached preview is), or an invalid file
        when lame is not installed. */
    juce::File writeBeatMp3 (const juce::File& folder)
    {
        const auto wav = folder.getChildFile ("beat.wav");
        const auto mp3 = folder.getChildFile ("beat.mp3");
        const auto clip = makeBeat();

        {
            // The inner scope ends the writer's life, and with it the stream it owns, before lame
            // starts. Only then is the WAV header complete and the data flushed to disk.
            juce::WavAudioFormat format;
            std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::FileOutputStream (wav), 44100.0, 2, 16, {}, 0));
            writer->writeFromAudioSampleBuffer (clip->buffer, 0, clip->buffer.getNumSamples());
        }

        juce::ChildProcess lame;
        // When lame cannot be launched, start() gives false and neither the wait nor the exit code
        // is reached.
        const auto ok = lame.start (juce::StringArray { "lame", "--quiet", "-b", "192", wav.getFullPathName(), mp3.getFullPathName() })
                        && (lame.waitForProcessToFinish (60000), lame.getExitCode() == 0);
        // The empty File fails the caller's existsAsFile() test, which turns the first measurement
        // into a "skipped" line.
        return ok ? mp3 : juce::File();
    }

    /** A cached preview as the client opens it: decoded from the file, primed, not yet timed. */
    std::shared_ptr<tavik::sorn::PreviewStream> openCached (const juce::File& mp3)
    {
        juce::String error;
        auto decoder = tavik::sorn::Mpg123Decoder::open (tavik::sorn::PreviewBytes::forCompleteFile (mp3), error);

        // The error text is dropped here. The null goes up to measureFirstSound(), which then
        // returns its result untouched.
        if (decoder == nullptr)
            return nullptr;

        auto stream = std::make_shared<tavik::sorn::PreviewStream> (std::move (decoder));
        // Opening and priming both run after measureFirstSound() has started its clock, so their
        // cost is part of wallMs.
        stream->prime (tavik::sorn::PreviewStream::startFrames);
        return stream;
    }

    // Both values stay at -1 when the preview could not be opened or when 10 s of output held no
    // sound.
    struct FirstSound
    {
        double wallMs = -1.0;        // from opening the file to the block that has sound
        double offsetMs = -1.0;      // where in the output the sound starts, from the first block
    };

    /** Opens the preview, starts it and renders blocks (as fast as the audio arrives) until one
        has sound. */
    FirstSound measureFirstSound (const juce::File& mp3, bool sync)
    {
        // The processor is built and prepared before the clock starts, so only the work for the
        // preview itself is timed.
        TavikAudioProcessor processor;
        processor.prepareToPlay (deviceRate, blockSize);
        processor.getBrowserState().setSync (sync);
        processor.getBrowserState().setProjectTempo (90.0);

        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        FirstSound result;

        const auto start = Clock::now();
        auto stream = openCached (mp3);

        if (stream == nullptr)
            return result;

        // The synced and unsynced runs get the same timing, so the sync switch is the only
        // difference between them. In the 90 BPM project a synced 120 BPM clip plays 120 / 90 =
        // 1.33 times as long.
        tavik::sorn::PreviewTiming timing;
        timing.sourceTempo = 120.0;
        stream->setTiming (timing);
        processor.startPreview (stream);

        // The limit is 10 s of rendered output, not of waiting: blocks thrown away while the
        // stream buffers do not advance the counter.
        for (juce::int64 rendered = 0; rendered < (juce::int64) (10.0 * deviceRate);)
        {
            processor.processBlock (block, midi);

            // A block rendered while the stream is still buffering is discarded and left out of
            // the offset, but the time it took stays in wallMs. Yielding instead of sleeping keeps
            // that wait from being rounded up to a sleep interval.
            if (stream->isBuffering())
            {
                std::this_thread::yield();
                continue;
            }

            for (int i = 0; i < blockSize; ++i)
            {
                // One channel is enough, as the beat is the same in both. The clip is loud from
                // its first beat at frame 0, and its tone alone would pass 0.05 after about 17
                // source frames, so a late crossing comes from the playback path.
                if (std::abs (block.getSample (0, i)) > 0.05f)
                {
                    result.wallMs = millisecondsSince (start);
                    // Frame 100 of the third counted block is 1024 + 100 = 1124 frames in, which
                    // at 48 kHz is 23.4 ms.
                    result.offsetMs = (double) (rendered + i) / deviceRate * 1000.0;
                    processor.startPreview (nullptr);
                    return result;
                }
            }

            rendered += blockSize;
        }

        processor.startPreview (nullptr);
        return result;
    }

    /** Plays a synced (or unsynced) looped stream for the given seconds of output, as fast as
        its decoding thread fills the ring; returns the process's processor seconds spent. */
    double playLooped (bool sync, double seconds, juce::int64& peakHeapGrowth)
    {
        // Taken before the processor, the clip and the stream exist, so all of them count towards
        // the growth. They are the same in both runs and drop out when the caller subtracts one
        // from the other.
        const auto baseline = heapInUse();
        const auto cpuStart = processCpuSeconds();

        {
            TavikAudioProcessor processor;
            processor.prepareToPlay (deviceRate, blockSize);
            processor.getBrowserState().setSync (sync);
            processor.getBrowserState().setProjectTempo (90.0);

            auto stream = tavik::test::makeClipStream (makeBeat());
            tavik::sorn::PreviewTiming timing;
            timing.sourceTempo = 120.0;
            // The 8 s clip must repeat to cover the 30 s asked for. One pass gives 8 s of output
            // unsynced and about 10.7 s synced.
            timing.loop = true;
            stream->setTiming (timing);
            processor.startPreview (stream);

            juce::AudioBuffer<float> block (2, blockSize);
            juce::MidiBuffer midi;

            for (juce::int64 rendered = 0; rendered < (juce::int64) (seconds * deviceRate); rendered += blockSize)
            {
                // Waits for the decoding thread, which then does the work being measured.
                while (stream->getNumBufferedFrames() < blockSize)
                {
                    stream->fillNow();
                    // Sleeping costs almost no processor time. A busy wait would be charged to the
                    // stream, because the clock covers the whole process.
                    std::this_thread::sleep_for (std::chrono::microseconds (500));
                }

                processor.processBlock (block, midi);

                // The heap is sampled on the first block and then every 64 blocks, about every
                // 0.68 s of output. The peak is only ever raised, so the caller has to pass in a
                // zero.
                if ((rendered / blockSize) % 64 == 0)
                    peakHeapGrowth = juce::jmax (peakHeapGrowth, heapInUse() - baseline);
            }

            processor.startPreview (nullptr);
        }

        // Read after the inner scope has closed, so tearing down the stream and processor is
        // included.
        return processCpuSeconds() - cpuStart;
    }
} // namespace

// Only the first part needs the MP3, and so lame. The others use the beat straight from memory and
// run either way.
void benchmarkStretching()
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tavik-bench-stretching", {}, false);
    folder.createDirectory();
    const auto mp3 = writeBeatMp3 (folder);

    // 1. The first sound of a cached preview, unsynced and synced (120 BPM in a 90 BPM project).
    if (mp3.existsAsFile())
    {
        std::printf ("synced preview start, cached 192 kbps MP3 at 44.1 kHz on a 48 kHz device (target: synced at most 20 ms after unsynced):\n");
        std::printf ("  %-10s %20s %24s %20s\n", "", "first block ms (median)", "sound in output at ms", "total ms");

        // Index 0 is unsynced and index 1 synced.
        double totals[2] {};

        for (const auto sync : { false, true })
        {
            std::vector<double> walls;
            FirstSound last;

            for (int run = 0; run < 9; ++run)
            {
                last = measureFirstSound (mp3, sync);
                walls.push_back (last.wallMs);
            }

            std::sort (walls.begin(), walls.end());
            // The median, the fifth of nine sorted values, keeps one slow run from deciding the
            // result. The offset is the last run's. The sum is the time to the first sounding
            // block plus how far into the output the sound lies.
            totals[sync ? 1 : 0] = walls[walls.size() / 2] + last.offsetMs;
            std::printf ("  %-10s %20.2f %24.2f %20.2f\n", sync ? "synced" : "unsynced", walls[walls.size() / 2], last.offsetMs, totals[sync ? 1 : 0]);
        }

        std::printf ("  synced starts %.2f ms later\n", totals[1] - totals[0]);
    }
    else
    {
        std::printf ("synced preview start: skipped (lame is not installed)\n");
    }

    // 2. The stretcher alone on the calling thread: processor time per second of audio.
    {
        std::printf ("stretcher alone, stereo 48 kHz, processor time per second of output (target: at most 5 %% of a core):\n");
        const auto clip = makeBeat();
        // Interleaved stereo: room for 1024 frames in and 8192 frames out.
        std::vector<float> in (2 * 1024), out (2 * 8192);

        // The ratio is output length over input length, so slowing 120 BPM to 90 gives 1.33. The
        // pitch is a frequency factor: three semitones up is about 1.19, five down about 0.75.
        const struct { const char* name; double ratio; double pitch; } cases[] = {
            { "120 -> 90 BPM", 120.0 / 90.0, 1.0 }, { "90 -> 120 BPM", 90.0 / 120.0, 1.0 },
            { "+3 semitones", 1.0, std::pow (2.0, 3.0 / 12.0) }, { "120 -> 90, -5 st", 120.0 / 90.0, std::pow (2.0, -5.0 / 12.0) },
        };

        for (const auto& c : cases)
        {
            tavik::sorn::TimeStretcher stretcher (deviceRate, 2);
            const auto cpuStart = threadCpuSeconds();
            // Restarting is inside the timed stretch, building the stretcher is not.
            stretcher.restart (c.ratio, c.pitch);
            juce::int64 produced = 0;
            const auto wanted = (juce::int64) (30.0 * deviceRate);

            // The wrap keeps a whole chunk inside the clip: with 352800 frames, from is at most
            // 351775 and the last frame read is 352798.
            for (int from = 0; produced < wanted; from = (from + 1024) % (clip->buffer.getNumSamples() - 1024))
            {
                for (int i = 0; i < 1024; ++i)
                    for (int ch = 0; ch < 2; ++ch)
                        in[(size_t) (2 * i + ch)] = clip->buffer.getSample (ch, from + i);

                stretcher.process (in.data(), 1024, false);

                // Drained until nothing is left, since one input chunk can yield several reads or
                // none.
                while (const auto got = stretcher.retrieve (out.data(), 8192))
                    produced += got;
            }

            const auto cpu = threadCpuSeconds() - cpuStart;
            // Divided by what was really produced, which can run past the 30 s wanted. For
            // example, 0.6 s of processor time for 30 s of audio is 2 %.
            std::printf ("  %-18s %8.2f %% of a core\n", c.name, 100.0 * cpu / ((double) produced / deviceRate));
        }
    }

    // 2b. Rubber Band's options for the shifted path, side by side in this run: the stretcher
    // straight (as TimeStretcher drives it, real time, stereo together, no threads of its own).
    {
        using Stretcher = RubberBand::RubberBandStretcher;
        constexpr Stretcher::Options common = Stretcher::OptionProcessRealTime | Stretcher::OptionChannelsTogether | Stretcher::OptionThreadingNever;
        constexpr Stretcher::Options finerShort = common | Stretcher::OptionEngineFiner | Stretcher::OptionWindowShort;

        const struct { const char* name; Stretcher::Options options; } variants[] = {
            { "finer, short window, formants kept, pitch high quality", finerShort | Stretcher::OptionFormantPreserved | Stretcher::OptionPitchHighQuality },
            { "finer, short window, formants kept, pitch high speed", finerShort | Stretcher::OptionFormantPreserved | Stretcher::OptionPitchHighSpeed },
            { "finer, short window, formants kept, pitch high consistency", finerShort | Stretcher::OptionFormantPreserved | Stretcher::OptionPitchHighConsistency },
            { "finer, short window, formants shifted, pitch high speed", finerShort | Stretcher::OptionFormantShifted | Stretcher::OptionPitchHighSpeed },
            { "faster engine, formants kept, pitch high speed", common | Stretcher::OptionEngineFaster | Stretcher::OptionFormantPreserved | Stretcher::OptionPitchHighSpeed },
        };

        const struct { const char* name; double ratio; double pitch; } shifts[] = {
            { "+3 st", 1.0, std::pow (2.0, 3.0 / 12.0) }, { "120->90, -5 st", 120.0 / 90.0, std::pow (2.0, -5.0 / 12.0) },
        };

        std::printf ("Rubber Band's options on the shifted path, stereo 48 kHz, processor time per second of output, the least of 5 rounds\n"
                     "taken in turn, so that the other work on the machine weighs on every option alike (target: at most 5 %% of a core):\n");
        std::printf ("  %-62s %12s %16s\n", "options", shifts[0].name, shifts[1].name);
        const auto clip = makeBeat();
        // Keeps the library's own messages out of the printed table.
        Stretcher::setDefaultDebugLevel (0);

        const auto measure = [&clip] (Stretcher::Options options, double ratio, double pitch)
        {
            // A new stretcher for each measurement, so no state carries over between variants. It
            // is built before the clock is read.
            Stretcher stretcher ((size_t) deviceRate, 2, options, ratio, pitch);
            // Has to be set before the first process() call, and must not be less than the chunk
            // size used below.
            stretcher.setMaxProcessSize (1024);
            // Rubber Band takes one buffer per channel, unlike the interleaved buffers in the part
            // above.
            std::vector<float> in[2] { std::vector<float> (1024), std::vector<float> (1024) };
            std::vector<float> out[2] { std::vector<float> (8192), std::vector<float> (8192) };
            const float* inputs[2] { in[0].data(), in[1].data() };
            float* outputs[2] { out[0].data(), out[1].data() };
            const auto cpuStart = threadCpuSeconds();
            juce::int64 produced = 0;
            const auto wanted = (juce::int64) (10.0 * deviceRate);

            for (int from = 0; produced < wanted; from = (from + 1024) % (clip->buffer.getNumSamples() - 1024))
            {
                for (int ch = 0; ch < 2; ++ch)
                    std::copy_n (clip->buffer.getReadPointer (ch, from), 1024, in[(size_t) ch].data());

                stretcher.process (inputs, 1024, false);

                // available() can also be negative once a stream has ended, hence the test for
                // more than zero. Each read is capped at the output buffers' 8192 frames, and the
                // loop fetches the remainder.
                for (auto got = stretcher.available(); got > 0; got = stretcher.available())
                    produced += (juce::int64) stretcher.retrieve (outputs, (size_t) juce::jmin (got, 8192));
            }

            return 100.0 * (threadCpuSeconds() - cpuStart) / ((double) produced / deviceRate);
        };

        constexpr size_t numVariants = std::size (variants);
        // Two entries per variant, one for each shift: variant 3 with the second shift is at 3 * 2
        // + 1 = 7. The huge start value gives way to the first measurement.
        std::vector<double> least (numVariants * 2, 1.0e9);

        // Rounds are the outer loop, so a busy spell on the machine is spread over the variants.
        // Other work can only add time, which makes the least value the closest to the true cost.
        for (int round = 0; round < 5; ++round)
            for (size_t v = 0; v < numVariants; ++v)
                for (size_t k = 0; k < 2; ++k)
                    least[v * 2 + k] = juce::jmin (least[v * 2 + k], measure (variants[v].options, shifts[k].ratio, shifts[k].pitch));

        for (size_t v = 0; v < numVariants; ++v)
            std::printf ("  %-62s %10.2f %% %14.2f %%\n", variants[v].name, least[v * 2], least[v * 2 + 1]);
    }

    // 3. A whole synced stream against an unsynced one: the process's processor time (decoding
    // thread and render loop) and the heap it grows by.
    {
        constexpr double seconds = 30.0;
        juce::int64 heapUnsynced = 0, heapSynced = 0;
        const auto cpuUnsynced = playLooped (false, seconds, heapUnsynced);
        const auto cpuSynced = playLooped (true, seconds, heapSynced);
        std::printf ("one looped stereo stream, 120 BPM in a 90 BPM project, %.0f s of output (targets: at most 5 %% of a core, at most 16 MB):\n", seconds);
        std::printf ("  unsynced: %6.2f %% of a core, peak heap growth %6.2f MB\n", 100.0 * cpuUnsynced / seconds, (double) heapUnsynced / 1048576.0);
        std::printf ("  synced:   %6.2f %% of a core, peak heap growth %6.2f MB\n", 100.0 * cpuSynced / seconds, (double) heapSynced / 1048576.0);
        // The difference cancels what both runs share, such as making the clip and running the
        // processor, and leaves the cost of syncing. The percentages are relative to seconds of
        // output, not to the time the run took.
        std::printf ("  per synced stream: %+.2f %% of a core, %+.2f MB\n", 100.0 * (cpuSynced - cpuUnsynced) / seconds, (double) (heapSynced - heapUnsynced) / 1048576.0);
    }

    folder.deleteRecursively();
}

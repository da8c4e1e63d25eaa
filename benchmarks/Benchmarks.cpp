// Prints the figures the project tracks. Build in Release and run: ./benchmarks/tavik_benchmarks

#include "plugin/PluginProcessor.h"
#include "storage/TavikSornStorage.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>
#include <memory>

namespace
{
    using Clock = std::chrono::steady_clock;

    std::shared_ptr<tavik::sorn::PreviewClip> makeNoiseClip (int numChannels, int numSamples, double sampleRate)
    {
        auto clip = std::make_shared<tavik::sorn::PreviewClip>();
        clip->buffer.setSize (numChannels, numSamples);
        clip->sampleRate = sampleRate;
        juce::Random random (42);

        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numSamples; ++i)
                clip->buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

        return clip;
    }

    /** Best of several rounds, in nanoseconds per output sample frame. */
    template <typename Fn>
    double bestNanosPerSample (int blocksPerRound, int blockSize, Fn&& processOneBlock)
    {
        double best = 1.0e30;

        for (int round = 0; round < 15; ++round)
        {
            const auto start = Clock::now();

            for (int b = 0; b < blocksPerRound; ++b)
                processOneBlock();

            const auto nanos = std::chrono::duration<double, std::nano> (Clock::now() - start).count();
            best = juce::jmin (best, nanos / (double) (blocksPerRound * blockSize));
        }

        return best;
    }

    void benchmarkProcessBlock()
    {
        constexpr int blockSize = 512;
        constexpr int blocksPerRound = 2000;

        TavikAudioProcessor processor;
        processor.prepareToPlay (48000.0, blockSize);

        // 60 s at 44.1 kHz: more than one round of blocks, so the preview never ends mid-round.
        const auto clip = makeNoiseClip (2, 44100 * 60, 44100.0);

        juce::AudioBuffer<float> output (2, blockSize);
        juce::MidiBuffer midi;
        float sink = 0.0f;

        const auto processNanos = bestNanosPerSample (blocksPerRound, blockSize, [&]
        {
            processor.processBlock (output, midi);
            sink += output.getSample (1, blockSize - 1);
        });

        // Restarted once per round above would cost nothing measurable; check it really played.
        processor.startPreview (clip);
        const auto playingNanos = bestNanosPerSample (blocksPerRound, blockSize, [&]
        {
            if (! processor.isPreviewPlaying())
                processor.startPreview (clip);

            processor.processBlock (output, midi);
            sink += output.getSample (1, blockSize - 1);
        });

        const auto copyNanos = bestNanosPerSample (blocksPerRound, blockSize, [&, pos = 0] () mutable
        {
            for (int c = 0; c < 2; ++c)
                output.copyFrom (c, 0, clip->buffer, c, pos, blockSize);

            pos = (pos + blockSize) % (clip->buffer.getNumSamples() - blockSize);
            sink += output.getSample (1, blockSize - 1);
        });

        std::printf ("processBlock, silent (no preview):           %8.2f ns per output sample\n", processNanos);
        std::printf ("processBlock, stereo clip 44100 -> 48000 Hz: %8.2f ns per output sample\n", playingNanos);
        std::printf ("copying the same 512-sample stereo block:    %8.2f ns per output sample\n", copyNanos);
        std::printf ("ratio playing / copy:                        %8.2f x   (target: at most 2 x)\n", playingNanos / copyNanos);
        std::printf ("(checksum %g)\n", (double) sink);
    }
    double millisecondsSince (Clock::time_point start)
    {
        return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
    }

    void fillPreviewCache (const tavik::sorn::TavikSornStorage& storage, int numFiles, juce::int64 bytesEach)
    {
        const auto& cache = storage.getPreviewCacheFolder();

        for (int i = 0; i < numFiles; ++i)
        {
            const auto file = cache.getChildFile ("preview-" + juce::String (i) + "-sound.mp3");
            juce::FileOutputStream out (file);
            out.writeRepeatedByte (0, (size_t) bytesEach);
            out.flush();
            file.setLastModificationTime (juce::Time (1700000000000 + (juce::int64) i * 1000));
        }
    }

    void benchmarkStorage()
    {
        const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tavik-bench", {}, false);
        const tavik::sorn::TavikSornStorage storage (root, {});
        constexpr int numFiles = 10000;
        constexpr juce::int64 bytesEach = 1024;

        fillPreviewCache (storage, numFiles, bytesEach);

        double nothingToDelete = 1.0e30;

        for (int round = 0; round < 5; ++round)
        {
            const auto start = Clock::now();
            storage.prunePreviewCache (numFiles * bytesEach);
            nothingToDelete = juce::jmin (nothingToDelete, millisecondsSince (start));
        }

        auto start = Clock::now();
        storage.prunePreviewCache (numFiles * bytesEach / 2);
        const auto halfToDelete = millisecondsSince (start);
        const auto left = storage.getPreviewCacheFolder().getNumberOfChildFiles (juce::File::findFiles);

        tavik::sorn::LibraryIndex index;

        for (int id = 1; id <= 10000; ++id)
            index[id] = { id, storage.getSamplesFolder().getChildFile ("freesound-" + juce::String (id) + "-some-sound-name.mp3").getFullPathName(),
                          "Some Sound Name " + juce::String (id), "someone", "Attribution" };

        tavik::sorn::TavikSornStorage::writeJsonFile (storage.getLibraryFile(), tavik::sorn::libraryToJson (index));

        double load = 1.0e30;
        size_t loaded = 0;

        for (int round = 0; round < 5; ++round)
        {
            start = Clock::now();
            loaded = storage.loadLibrary().size();
            load = juce::jmin (load, millisecondsSince (start));
        }

        std::printf ("prune, %d cached files, nothing to delete:    %8.2f ms   (target: at most 100 ms)\n", numFiles, nothingToDelete);
        std::printf ("prune, %d cached files, half to delete:       %8.2f ms   (%d files left)\n", numFiles, halfToDelete, left);
        std::printf ("loadLibrary, %zu entries (%lld bytes):     %8.2f ms   (target: at most 20 ms)\n",
                     loaded, (long long) storage.getLibraryFile().getSize(), load);

        root.deleteRecursively();
    }
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmarkProcessBlock();
    benchmarkStorage();
    return 0;
}

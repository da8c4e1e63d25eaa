// Prints the figures the project tracks. Build in Release and run: ./benchmarks/tavik_benchmarks

#include "freesound/FreesoundClient.h"
#include "freesound/SearchResponse.h"
#include "plugin/PluginProcessor.h"
#include "storage/TavikSornStorage.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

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

        // Share of one core: the time one block takes over the time it lasts at 48 kHz.
        const auto blockNanos = 1.0e9 * blockSize / 48000.0;

        std::printf ("processBlock, silent (no preview):           %8.2f ns per output sample\n", processNanos);
        std::printf ("processBlock, stereo stream 44100 -> 48000 Hz: %6.2f ns per output sample = %.4f %% of one core at 48 kHz, 512-sample blocks   (target: under 0.1 %%)\n",
                     playingNanos, 100.0 * playingNanos * blockSize / blockNanos);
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
    void benchmarkSearchParsing()
    {
        juce::String results;

        for (int i = 1; i <= 30; ++i)
        {
            results << (i > 1 ? ", " : "")
                    << "{\"id\": " << (100000 + i) << ", \"name\": \"Field recording " << i << " - rain on a tin roof.wav\", "
                    << "\"username\": \"recordist_" << i << "\", \"license\": \"https://creativecommons.org/licenses/by/4.0/\", "
                    << "\"duration\": " << (1.5 * i) << ", \"type\": \"wav\", "
                    << "\"previews\": {\"preview-hq-mp3\": \"https://cdn.freesound.example/previews/" << i << "/hq.mp3\", "
                    << "\"preview-lq-mp3\": \"https://cdn.freesound.example/previews/" << i << "/lq.mp3\", "
                    << "\"preview-hq-ogg\": \"https://cdn.freesound.example/previews/" << i << "/hq.ogg\", "
                    << "\"preview-lq-ogg\": \"https://cdn.freesound.example/previews/" << i << "/lq.ogg\"}, "
                    << "\"download\": \"https://freesound.example/apiv2/sounds/" << i << "/download/\", \"num_downloads\": " << (i * 37) << ", "
                    << "\"url\": \"https://freesound.example/people/recordist_" << i << "/sounds/" << (100000 + i) << "/\"}";
        }

        const auto body = "{\"count\": 4711, \"next\": \"https://freesound.example/apiv2/search/text/?page=2\", \"previous\": null, \"results\": [" + results + "]}";

        double best = 1.0e30;
        size_t listed = 0;

        for (int round = 0; round < 200; ++round)
        {
            const auto start = Clock::now();
            listed = tavik::sorn::parseSearchResponse (body, 1, "https://freesound.example").results.size();
            best = juce::jmin (best, std::chrono::duration<double, std::micro> (Clock::now() - start).count());
        }

        std::printf ("parse a 30-result search page (%d bytes):   %8.1f us   (%zu listed; target: at most 1000 us)\n",
                     (int) body.getNumBytesAsUTF8(), best, listed);
    }

    void benchmarkPreviewDecoding()
    {
        const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tavik-bench-mp3", {}, false);
        folder.createDirectory();
        const auto wav = folder.getChildFile ("noise.wav");
        const auto mp3 = folder.getChildFile ("noise.mp3");

        {
            juce::WavAudioFormat format;
            std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::FileOutputStream (wav), 44100.0, 2, 16, {}, 0));
            const auto clip = makeNoiseClip (2, 44100 * 30, 44100.0);
            clip->buffer.applyGain (0.3f);
            writer->writeFromAudioSampleBuffer (clip->buffer, 0, clip->buffer.getNumSamples());
        }

        juce::ChildProcess lame;

        if (! lame.start (juce::StringArray { "lame", "--quiet", "-b", "192", wav.getFullPathName(), mp3.getFullPathName() })
            || (lame.waitForProcessToFinish (120000), ! mp3.existsAsFile()))
        {
            std::printf ("decode a 30 s stereo 192 kbps MP3: skipped (lame is not installed)\n");
            folder.deleteRecursively();
            return;
        }

        // The cache hit path of a preview job: decode the cached file into a clip.
        const auto root = folder.getChildFile ("root");
        tavik::sorn::FreesoundClient client ("http://127.0.0.1:9", root);
        tavik::sorn::FreesoundSample sample;
        sample.id = 1;
        sample.name = "noise";
        sample.previewUrl = "http://127.0.0.1:9/never-fetched.mp3";
        mp3.copyFileTo (client.getStorage().getPreviewCacheFolder().getChildFile ("preview-1-noise.mp3"));

        double best = 1.0e30;
        int channels = 0;
        double seconds = 0.0;

        for (int round = 0; round < 3; ++round)
        {
            bool done = false;
            const auto start = Clock::now();
            double finished = 0.0;

            client.loadPreview (sample, [&] (const tavik::sorn::FreesoundSample&, juce::Result, std::shared_ptr<tavik::sorn::PreviewStream> stream, juce::File)
            {
                finished = millisecondsSince (start);
                done = true;

                if (stream != nullptr)
                {
                    channels = stream->getNumChannels();
                    seconds = stream->getDurationSeconds();
                }
            });

            while (! done)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

            best = juce::jmin (best, finished);
        }

        std::printf ("decode a 30 s stereo 192 kbps MP3 (%lld bytes): %8.1f ms   (%.0f x real time; %d channels, %.2f s)\n",
                     (long long) mp3.getSize(), best, seconds * 1000.0 / best, channels, seconds);

        folder.deleteRecursively();
    }

    /** How long closing the window's client takes while the service accepts connections and
        never answers: three searches hang in their transfers and three more wait in the queue. */
    void benchmarkClosingWhileTheServiceStalls()
    {
        juce::StreamingSocket listener;

        if (! listener.createListener (0, "127.0.0.1"))
        {
            std::printf ("closing: no listening socket\n");
            return;
        }

        std::atomic<bool> stop { false };
        std::vector<std::unique_ptr<juce::StreamingSocket>> accepted;

        std::thread acceptor ([&]
        {
            while (! stop.load())
                if (listener.waitUntilReady (true, 50) == 1)
                    if (auto* connection = listener.waitForNextConnection())
                        accepted.emplace_back (connection);   // never answered
        });

        const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tavik-bench-close", {}, false);
        double worst = 0.0, total = 0.0;
        constexpr int rounds = 5;

        for (int round = 0; round < rounds; ++round)
        {
            auto client = std::make_unique<tavik::sorn::FreesoundClient> ("http://127.0.0.1:" + juce::String (listener.getBoundPort()), root);
            tavik::sorn::TavikSornStorage::writeJsonFile (client->getStorage().getCredentialsFile(),
                                                          juce::JSON::parse ("{\"client_id\": \"\", \"api_key\": \"benchkey\"}"));

            for (int id = 1; id <= 6; ++id)
                client->searchSamples ("stall", tavik::sorn::SearchSort::relevant, 1, id, [] (int, tavik::sorn::SearchPage) {});

            juce::Thread::sleep (300);

            const auto start = Clock::now();
            client.reset();
            const auto ms = millisecondsSince (start);
            worst = juce::jmax (worst, ms);
            total += ms;
        }

        stop = true;
        acceptor.join();
        root.deleteRecursively();

        std::printf ("closing the client, service stalled:      %8.2f ms on average, %.2f ms at worst   (target: under 1000 ms)\n",
                     total / rounds, worst);
    }
} // namespace

/** Runs every benchmark, or only those whose names are given: playback, storage, search, decoding, closing. */
int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::StringArray wanted (argv + 1, argc - 1);

    const std::pair<const char*, void (*)()> benchmarks[] = {
        { "playback", benchmarkProcessBlock }, { "storage", benchmarkStorage },
        { "search", benchmarkSearchParsing }, { "decoding", benchmarkPreviewDecoding },
        { "closing", benchmarkClosingWhileTheServiceStalls },
    };

    for (const auto& [name, run] : benchmarks)
        if (wanted.isEmpty() || wanted.contains (name))
            run();

    return 0;
}

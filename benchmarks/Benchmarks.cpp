// Prints the figures the project tracks. Build in Release and run: ./benchmarks/tavik_benchmarks

#include "ClipStream.h"
#include "LoopbackServer.h"
#include "MessageLoop.h"
#include "freesound/FreesoundAuth.h"
#include "freesound/FreesoundClient.h"
#include "freesound/HttpStream.h"
#include "freesound/OriginalDownload.h"
#include "playback/Mpg123Decoder.h"
#include "freesound/SearchResponse.h"
#include "plugin/PluginProcessor.h"
#include "session/library/LibraryView.h"
#include "session/library/LibraryWaveforms.h"
#include "storage/LibraryCache.h"
#include "storage/LibraryJson.h"

#include <nlohmann/json.hpp>
#include "storage/TavikSornStorage.h"
#include "EditorParts.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <malloc.h>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;

    std::shared_ptr<tavik::test::PreviewClip> makeNoiseClip (int numChannels, int numSamples, double sampleRate)
    {
        auto clip = std::make_shared<tavik::test::PreviewClip>();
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

        juce::AudioBuffer<float> output (2, blockSize);
        juce::MidiBuffer midi;
        float sink = 0.0f;

        const auto silentNanos = bestNanosPerSample (blocksPerRound, blockSize, [&]
        {
            processor.processBlock (output, midi);
            sink += output.getSample (1, blockSize - 1);
        });

        // Only blocks that play decoded frames count: a clip that fits the stream's ring (so
        // that the decoder never falls behind), restarted, untimed, whenever it ends.
        const auto clip = makeNoiseClip (2, 60000, 44100.0);
        double totalNanos = 0.0;
        int timedBlocks = 0;

        while (timedBlocks < 20 * blocksPerRound)
        {
            processor.startPreview (tavik::test::makeClipStream (clip));

            while (processor.isPreviewPlaying())
            {
                const auto start = Clock::now();
                processor.processBlock (output, midi);
                const auto nanos = std::chrono::duration<double, std::nano> (Clock::now() - start).count();
                sink += output.getSample (1, blockSize - 1);

                if (processor.isPreviewPlaying())   // a full block of sound
                {
                    totalNanos += nanos;
                    ++timedBlocks;
                }
            }
        }

        const auto blockNanos = totalNanos / timedBlocks;
        const auto blockDuration = 1.0e9 * blockSize / 48000.0;

        std::printf ("processBlock, silent (no preview):             %8.2f ns per output sample\n", silentNanos);
        std::printf ("processBlock, stereo stream 44100 -> 48000 Hz:  %8.2f ns per output sample = %.4f %% of one core at 48 kHz in 512-sample blocks   (target: under 0.1 %%)\n",
                     blockNanos / blockSize, 100.0 * blockNanos / blockDuration);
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

    /** Bytes the process holds from the heap (small blocks and mapped large ones). */
    juce::int64 getHeapInUse()
    {
        const auto info = mallinfo2();
        return (juce::int64) (info.uordblks + info.hblkhd);
    }

    /** The highest heap use seen at the calls of sample() since construction, over the start. */
    struct HeapWatch
    {
        juce::int64 baseline = getHeapInUse(), peak = baseline;
        void sample()              { peak = juce::jmax (peak, getHeapInUse()); }
        double growthMB() const    { return (double) (peak - baseline) / 1048576.0; }
    };

    bool runLame (const juce::StringArray& arguments)
    {
        juce::ChildProcess lame;
        auto command = juce::StringArray { "lame", "--quiet" };
        command.addArray (arguments);
        return lame.start (command) && (lame.waitForProcessToFinish (300000), lame.getExitCode() == 0);
    }

    /** 30 s of stereo noise at 44.1 kHz, 16 bits, as "noise.wav" in the folder. */
    juce::File writeNoiseWav (const juce::File& folder)
    {
        const auto wav = folder.getChildFile ("noise.wav");
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::FileOutputStream (wav), 44100.0, 2, 16, {}, 0));
        const auto clip = makeNoiseClip (2, 44100 * 30, 44100.0);
        clip->buffer.applyGain (0.3f);
        writer->writeFromAudioSampleBuffer (clip->buffer, 0, clip->buffer.getNumSamples());
        return wav;
    }

    /** The piece's bytes the given number of times, one after the other, in the target. */
    juce::File repeatFile (const juce::File& piece, const juce::File& target, int times)
    {
        juce::MemoryBlock one, all;
        piece.loadFileAsData (one);

        for (int i = 0; i < times; ++i)
            all.append (one.getData(), one.getSize());

        target.replaceWithData (all.getData(), all.getSize());
        return target;
    }

    /** The whole-file path that previews used to take: JUCE's MP3 reader decodes all of the file
        into floats, then playback starts. */
    std::shared_ptr<tavik::test::PreviewClip> decodeWholeFileWithJuce (const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader == nullptr)
            return nullptr;

        auto clip = std::make_shared<tavik::test::PreviewClip>();
        clip->sampleRate = reader->sampleRate;
        clip->buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&clip->buffer, 0, clip->buffer.getNumSamples(), 0, true, true);
        return clip;
    }

    std::shared_ptr<tavik::sorn::PreviewStream> openStreamed (std::shared_ptr<tavik::sorn::PreviewBytes> bytes)
    {
        juce::String error;
        auto decoder = tavik::sorn::Mpg123Decoder::open (std::move (bytes), error);

        if (decoder == nullptr)
            return nullptr;

        auto stream = std::make_shared<tavik::sorn::PreviewStream> (std::move (decoder));
        stream->prime (tavik::sorn::PreviewStream::startFrames);
        stream->start();
        return stream;
    }

    /** Renders 512-sample blocks until one has sound; the time of that block. */
    double renderUntilSound (TavikAudioProcessor& processor, Clock::time_point start)
    {
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;

        for (int i = 0; i < 200000; ++i)
        {
            processor.processBlock (block, midi);

            if (block.getMagnitude (0, 512) > 0.0f)
                return millisecondsSince (start);

            std::this_thread::yield();
        }

        return -1.0;
    }

    /** Plays seconds of the current preview in blocks as fast as the decoder allows. */
    void playFor (TavikAudioProcessor& processor, double seconds, HeapWatch& heap)
    {
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        const auto blocks = (int) (seconds * 48000.0 / 512.0);

        for (int i = 0; i < blocks && processor.isPreviewPlaying(); ++i)
        {
            processor.processBlock (block, midi);

            if (i % 64 == 0)
                heap.sample();

            if (auto stream = processor.getPreviewStream(); stream != nullptr && stream->isBuffering())
                juce::Thread::sleep (1);
        }
    }

    /** Whole-file decoding with JUCE's reader against the streamed decoder, for cached previews
        of 30 s, 10 min and 60 min, and for an uncached one served at 1 MB/s. */
    void benchmarkAudition()
    {
        const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tavik-bench-audition", {}, false);
        folder.createDirectory();

        // 30 s of stereo noise at 192 kbps; the long ones repeat it, encoded without the bit
        // reservoir so that the copies join cleanly (and without a header, as many uploads).
        const auto wav = writeNoiseWav (folder);

        const auto short30 = folder.getChildFile ("30s.mp3");
        const auto piece = folder.getChildFile ("piece.mp3");

        if (! runLame ({ "-b", "192", wav.getFullPathName(), short30.getFullPathName() })
            || ! runLame ({ "-b", "192", "--nores", "-t", wav.getFullPathName(), piece.getFullPathName() }))
        {
            std::printf ("audition: skipped (lame is not installed)\n");
            folder.deleteRecursively();
            return;
        }

        const auto repeat = [&] (const juce::String& name, int times) { return repeatFile (piece, folder.getChildFile (name), times); };

        const struct { const char* name; juce::File file; } previews[] = {
            { "30 s", short30 }, { "10 min", repeat ("10min.mp3", 20) }, { "60 min", repeat ("60min.mp3", 120) },
        };

        std::printf ("audition, cached stereo 192 kbps previews, 48 kHz device (targets: first sample <= 5 ms, peak heap growth <= 8 MB):\n");
        std::printf ("  %-7s %-9s %16s %18s %22s\n", "length", "path", "first sample ms", "peak heap MB", "decoding x real time");

        for (const auto& p : previews)
        {
            // JUCE's whole-file path.
            {
                TavikAudioProcessor processor;
                processor.prepareToPlay (48000.0, 512);
                HeapWatch heap;
                const auto start = Clock::now();
                auto clip = decodeWholeFileWithJuce (p.file);
                const auto decodeMs = millisecondsSince (start);
                processor.startPreview (tavik::test::makeClipStream (clip));
                const auto first = renderUntilSound (processor, start);
                playFor (processor, 2.0, heap);
                const auto growth = heap.growthMB();
                const auto seconds = clip != nullptr ? clip->buffer.getNumSamples() / clip->sampleRate : 0.0;
                std::printf ("  %-7s %-9s %16.1f %18.1f %22.0f\n", p.name, "JUCE", first, growth, seconds * 1000.0 / decodeMs);
            }

            // The streamed path.
            {
                TavikAudioProcessor processor;
                processor.prepareToPlay (48000.0, 512);
                HeapWatch heap;
                const auto start = Clock::now();
                processor.startPreview (openStreamed (tavik::sorn::PreviewBytes::forCompleteFile (p.file)));
                const auto first = renderUntilSound (processor, start);
                playFor (processor, 60.0, heap);   // a minute of it, as fast as it decodes
                const auto growth = heap.growthMB();
                processor.startPreview (nullptr);

                // Decoding speed: the decoder alone, over the whole file.
                juce::String error;
                auto decoder = tavik::sorn::Mpg123Decoder::open (tavik::sorn::PreviewBytes::forCompleteFile (p.file), error);
                std::vector<float> pieceOfAudio (2 * 4096);
                juce::int64 frames = 0;
                const auto decodeStart = Clock::now();

                for (int n; decoder != nullptr && (n = decoder->read (pieceOfAudio.data(), 4096)) > 0;)
                    frames += n;

                const auto decodeMs = millisecondsSince (decodeStart);
                const auto seconds = decoder != nullptr ? (double) frames / decoder->getSampleRate() : 0.0;
                std::printf ("  %-7s %-9s %16.2f %18.1f %22.0f\n", p.name, "streamed", first, growth, seconds * 1000.0 / decodeMs);
            }
        }

        // Uncached, over the loopback at 1 MB/s.
        tavik::test::LoopbackServer server ([&] (const tavik::test::LoopbackServer::Request&)
        {
            auto answer = tavik::test::LoopbackServer::Response::file (short30);
            answer.bytesPerSecond = 1.0e6;
            return answer;
        });

        // The reference: how long the first 16 KB take to arrive.
        double first16k = 1.0e30;

        for (int round = 0; round < 3; ++round)
        {
            const auto start = Clock::now();
            tavik::sorn::HttpStream stream (juce::URL (server.getOrigin() + "/ref.mp3"), {},
                                            tavik::sorn::ServiceHosts (server.getOrigin()), {});
            char buffer[16384];
            int got = 0;

            if (stream.connect())
                for (int n; got < (int) sizeof (buffer) && (n = stream.read (buffer + got, (int) sizeof (buffer) - got)) > 0;)
                    got += n;

            first16k = juce::jmin (first16k, millisecondsSince (start));
        }

        double juceFirst = 1.0e30, streamedFirst = 1.0e30;

        for (int round = 0; round < 3; ++round)
        {
            const auto root = folder.getChildFile ("root-" + juce::String (round));
            tavik::sorn::FreesoundSample sample;
            sample.id = round + 1;
            sample.name = "noise";
            sample.previewUrl = server.getOrigin() + "/noise.mp3";

            // JUCE: the whole body, then the whole decode.
            {
                TavikAudioProcessor processor;
                processor.prepareToPlay (48000.0, 512);
                const auto start = Clock::now();
                const auto target = root.getChildFile ("juce.mp3");
                tavik::sorn::FreesoundClient::downloadToFile (juce::URL (sample.previewUrl), {}, target,
                                                              tavik::sorn::ServiceHosts (server.getOrigin()));
                processor.startPreview (tavik::test::makeClipStream (decodeWholeFileWithJuce (target)));
                juceFirst = juce::jmin (juceFirst, renderUntilSound (processor, start));
            }

            // Streamed: through the client's preview job and the message thread, as the window does it.
            {
                TavikAudioProcessor processor;
                processor.prepareToPlay (48000.0, 512);
                tavik::sorn::FreesoundClient client (server.getOrigin(), root);
                std::shared_ptr<tavik::sorn::PreviewStream> stream;
                bool done = false;
                const auto start = Clock::now();

                client.loadPreview (sample, [&] (const tavik::sorn::FreesoundSample&, juce::Result, std::shared_ptr<tavik::sorn::PreviewStream> s, juce::File)
                {
                    stream = std::move (s);
                    done = true;
                });

                while (! done)
                    tavik::test::dispatchPendingMessages();

                processor.startPreview (stream);
                streamedFirst = juce::jmin (streamedFirst, renderUntilSound (processor, start));
                processor.startPreview (nullptr);
            }
        }

        std::printf ("audition, uncached 30 s preview at 1 MB/s over the loopback: first sample after %.1f ms (JUCE whole-file path: %.1f ms); "
                     "the first 16 KB take %.1f ms   (target: at most %.1f ms)\n",
                     streamedFirst, juceFirst, first16k, first16k + 5.0);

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

    /** How long a search takes to give up on a service that accepts it and then sends nothing:
        the transfer's progress deadline (under 1024 bytes a second for 15 seconds). */
    void benchmarkStalledTransfer()
    {
        tavik::test::LoopbackServer server ([] (const tavik::test::LoopbackServer::Request&)
        {
            tavik::test::LoopbackServer::Response stalled;
            stalled.stall = true;
            return stalled;
        });

        const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tavik-bench-stall", {}, false);

        {
            tavik::sorn::FreesoundClient client (server.getOrigin(), root);
            tavik::sorn::TavikSornStorage::writeJsonFile (client.getStorage().getCredentialsFile(),
                                                          juce::JSON::parse ("{\"client_id\": \"\", \"api_key\": \"benchkey\"}"));
            juce::String message;
            bool answered = false;
            const auto start = Clock::now();
            client.searchSamples ("stall", tavik::sorn::SearchSort::relevant, 1, 1, [&] (int, tavik::sorn::SearchPage page)
            {
                message = page.errorMessage;
                answered = true;
            });

            tavik::test::pumpUntil ([&] { return answered; }, 60000);
            std::printf ("a stalled search dropped after:          %8.2f s   (deadline: under 1024 bytes a second for 15 s; \"%s\")\n",
                         millisecondsSince (start) / 1000.0, message.toRawUTF8());
        }

        root.deleteRecursively();
    }

    /** What accepting a page of 30 results costs the message thread against a library of
        10,000 entries (1.6 MB): every row's saved state is looked up, twice for a row that is
        not saved (the page's reconciliation, then the row's own state), as the window does. */
    void benchmarkLibraryLookups()
    {
        const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tavik-bench-library-" + juce::Uuid().toString());
        const tavik::sorn::TavikSornStorage storage (root, {});
        tavik::sorn::LibraryIndex index;

        for (int id = 1; id <= 10000; ++id)
            index[id] = { id, storage.getSamplesFolder().getChildFile ("freesound-" + juce::String (id) + "-some-sound-name.mp3").getFullPathName(),
                          "Some Sound Name " + juce::String (id), "someone", "Attribution" };

        tavik::sorn::TavikSornStorage::writeJsonFile (storage.getLibraryFile(), tavik::sorn::libraryToJson (index));

        std::vector<tavik::sorn::FreesoundSample> page (30);

        for (size_t i = 0; i < page.size(); ++i)
        {
            page[i].id = 20001 + (int) i;
            page[i].name = "Unsaved Sound " + juce::String (page[i].id);
        }

        const auto bestOf = [] (auto&& fn)
        {
            double best = 1.0e30;

            for (int round = 0; round < 5; ++round)
            {
                const auto start = Clock::now();
                fn();
                best = juce::jmin (best, millisecondsSince (start));
            }

            return best;
        };

        size_t found = 0;
        const auto readingTheFile = bestOf ([&]
        {
            for (const auto& sample : page)
                for (int lookup = 0; lookup < 2; ++lookup)
                    found += storage.getDownloadedFileForSample (sample) != juce::File() ? 1 : 0;
        });

        std::printf ("page of 30 against %d entries, library.json read per lookup:  %8.3f ms\n", (int) index.size(), readingTheFile);

        tavik::sorn::LibraryCache cache (storage);
        const auto inMemory = bestOf ([&]
        {
            cache.refreshIfChanged();

            for (const auto& sample : page)
                for (int lookup = 0; lookup < 2; ++lookup)
                    found += cache.getSavedFile (sample) != juce::File() ? 1 : 0;
        });

        const auto rowLookup = bestOf ([&]
        {
            for (int i = 0; i < 1000; ++i)
                found += cache.getSavedFile (page[(size_t) i % page.size()]) != juce::File() ? 1 : 0;
        }) / 1000.0;

        std::printf ("page of 30 against %d entries, index in memory:               %8.3f ms   (target: at most 1 ms)\n", (int) index.size(), inMemory);
        std::printf ("one row's saved state (as when scrolling), index in memory:     %8.4f ms\n", rowLookup);
        root.deleteRecursively();
    }

    /** What scrolling the results list costs the message thread, with an empty library and with
        one of 10,000 entries: the window lists 150 results and scrolls through them a wheel
        notch (about three rows) at a time; each step lays out the rows that come into view and
        paints the window, as a frame would. */
    void benchmarkScrolling()
    {
        std::printf ("scrolling 150 results, one wheel notch a step, each step laid out and painted:\n");
        std::printf ("  %-16s %14s %14s %14s\n", "library", "median ms", "90th pct ms", "worst ms");

        for (const int librarySize : { 0, 10000, 0, 10000 })
        {
            const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tavik-bench-scroll-" + juce::Uuid().toString());
            const tavik::sorn::TavikSornStorage storage (root, {});
            tavik::sorn::TavikSornStorage::writeJsonFile (storage.getCredentialsFile(),
                                                          juce::JSON::parse ("{\"client_id\": \"\", \"api_key\": \"benchkey\"}"));
            tavik::sorn::LibraryIndex index;

            for (int id = 1; id <= librarySize; ++id)
                index[id] = { id, storage.getSamplesFolder().getChildFile ("freesound-" + juce::String (id) + "-some-sound-name.mp3").getFullPathName(),
                              "Some Sound Name " + juce::String (id), "someone", "Attribution" };

            tavik::sorn::TavikSornStorage::writeJsonFile (storage.getLibraryFile(), tavik::sorn::libraryToJson (index));

            // Five pages of 30 unsaved sounds (ids above the library's).
            tavik::test::LoopbackServer server ([] (const tavik::test::LoopbackServer::Request& request)
            {
                const auto page = juce::jmax (1, request.getQueryValue ("page").getIntValue());
                juce::String items;

                for (int i = 0; i < 30; ++i)
                {
                    const auto id = 50000 + (page - 1) * 30 + i;
                    items << (i > 0 ? ", " : "") << "{\"id\": " << id << ", \"name\": \"Rain on a tin roof " << id
                          << "\", \"username\": \"recordist\", \"license\": \"http://creativecommons.org/publicdomain/zero/1.0/\", \"duration\": 12.5}";
                }

                const auto next = page < 5 ? juce::String ("\"https://x/?page=n\"") : juce::String ("null");
                return tavik::test::LoopbackServer::Response::text (200, "{\"count\": 150, \"next\": " + next + ", \"results\": [" + items + "]}");
            });

            TavikAudioProcessor processor (server.getOrigin(), root);
            std::unique_ptr<TavikAudioEditor> editor (dynamic_cast<TavikAudioEditor*> (processor.createEditor()));
            auto* list = dynamic_cast<juce::ListBox*> (tavik::test::getChildByRole (*editor, "list"));
            const auto numRows = [list] { return list->getModel() != nullptr ? list->getModel()->getNumRows() : 0; };

            tavik::test::getSearchEditor (*editor).setText ("rain", true);
            tavik::test::getSearchEditor (*editor).onReturnKey();

            // Scrolling to the end asks for the next page; go on until all five are listed.
            tavik::test::pumpUntil ([&]
            {
                list->scrollToEnsureRowIsOnscreen (juce::jmax (0, numRows() - 1));
                return numRows() >= 150;
            }, 20000);

            list->getViewport()->setViewPosition (0, 0);
            tavik::test::pumpFor (200);

            auto* viewport = list->getViewport();
            const auto notch = 3 * list->getRowHeight();
            std::vector<double> steps;

            for (int round = 0; round < 2; ++round)
            {
                for (int y = 0; y <= viewport->getViewedComponent()->getHeight() - viewport->getViewHeight(); y += notch)
                {
                    const auto start = Clock::now();
                    viewport->setViewPosition (0, y);
                    tavik::test::dispatchPendingMessages();
                    const auto frame = editor->createComponentSnapshot (editor->getLocalBounds());
                    steps.push_back (std::chrono::duration<double, std::milli> (Clock::now() - start).count());
                    juce::ignoreUnused (frame);
                }

                viewport->setViewPosition (0, 0);
                tavik::test::dispatchPendingMessages();
            }

            std::sort (steps.begin(), steps.end());
            const auto at = [&steps] (double q) { return steps.empty() ? 0.0 : steps[(size_t) (q * (double) (steps.size() - 1))]; };
            std::printf ("  %-16s %14.3f %14.3f %14.3f   (%d rows listed, %zu steps)\n",
                         librarySize == 0 ? "empty" : "10,000 entries", at (0.5), at (0.9), at (1.0), numRows(), steps.size());

            processor.editorBeingDeleted (editor.get());
            editor.reset();
            root.deleteRecursively();
        }
    }

    /** A library of the given size with every detail, as the view sees it: names and
        descriptions made of common words, some tags, lengths, tempos and keys. */
    tavik::sorn::LibraryIndex makeDescribedLibrary (int size, const juce::File& samples)
    {
        static const char* const words[] = { "rain", "kick", "snare", "loop", "pad", "bass", "vocal", "chop", "field", "street",
                                             "metal", "wood", "glass", "door", "wind", "storm", "tin", "roof", "synth", "piano",
                                             "guitar", "ambient", "dark", "bright", "warm", "noise", "hit", "clap", "hat", "crash",
                                             "deep", "low", "high", "soft", "hard", "short", "long", "room", "hall", "tape" };
        static const char* const keys[] = { "", "C minor", "D# minor", "F major", "A minor", "Bb major" };
        static const char* const categories[] = { "Music", "Instrument samples", "Sound effects", "Soundscapes", "" };
        juce::Random random (7);
        const auto word = [&random] { return juce::String (words[random.nextInt ((int) std::size (words))]); };
        tavik::sorn::LibraryIndex index;

        for (int id = 1; id <= size; ++id)
        {
            tavik::sorn::LibraryItem item { id, samples.getChildFile ("freesound-" + juce::String (id) + ".mp3").getFullPathName(),
                                            word() + " " + word() + " " + juce::String (id), "user" + juce::String (random.nextInt (500)), "Attribution" };
            item.pageUrl = "https://freesound.org/people/someone/sounds/" + juce::String (id) + "/";
            item.licenseUrl = "https://creativecommons.org/licenses/by/4.0/";
            item.format = "mp3";
            item.savedAtMs = juce::int64 (1700000000000) + random.nextInt (100000000) * juce::int64 (1000);
            item.favourite = random.nextInt (10) == 0;
            item.duration = random.nextDouble() * 60.0;
            item.bpm = random.nextInt (3) == 0 ? 0 : 60 + random.nextInt (120);
            item.loopable = random.nextBool();
            item.singleEvent = ! item.loopable && random.nextBool();
            item.tonality = keys[random.nextInt ((int) std::size (keys))];
            item.category = categories[random.nextInt ((int) std::size (categories))];

            for (int t = 0; t < 5; ++t)
                item.tags.add (word());

            for (int w = 0; w < 16; ++w)
                item.description << (w > 0 ? " " : "") << word();

            index[id] = item;
        }

        return index;
    }

    /** Opening the library view with 10,000 saved sounds: library.json read and parsed, then
        taken by the view. Files are looked at only for the rows in view (a window's worth), not
        all of them; looking at every file is shown apart. */
    void benchmarkLibraryOpen (const juce::File& folder)
    {
        const tavik::sorn::TavikSornStorage storage (folder.getChildFile ("root"), {});
        tavik::sorn::TavikSornStorage::writeJsonFile (storage.getLibraryFile(),
                                                      tavik::sorn::libraryToJson (makeDescribedLibrary (10000, storage.getSamplesFolder())));
        double bestRead = 1.0e30, bestParse = 1.0e30, bestAccept = 1.0e30, bestTake = 1.0e30, bestQuery = 1.0e30,
               bestCheck = 1.0e30, bestInView = 1.0e30;
        constexpr int rowsInView = 20;

        for (int round = 0; round < 15; ++round)
        {
            auto start = Clock::now();
            const auto index = storage.loadLibrary();
            bestRead = juce::jmin (bestRead, millisecondsSince (start));

            juce::MemoryBlock bytes;
            storage.getLibraryFile().loadFileAsData (bytes);
            const auto* text = static_cast<const char*> (bytes.getData());
            start = Clock::now();
            tavik::sorn::parseLibraryJson (text, bytes.getSize());
            bestParse = juce::jmin (bestParse, millisecondsSince (start));

            // nlohmann's parser with nothing made of what it reads: the floor under the parse.
            start = Clock::now();
            const auto accepted = nlohmann::json::accept (text, text + bytes.getSize());
            bestAccept = juce::jmin (bestAccept, millisecondsSince (start));
            juce::ignoreUnused (accepted);

            tavik::sorn::LibraryView view (storage.getSamplesFolder());
            start = Clock::now();
            view.setIndex (index);
            bestTake = juce::jmin (bestTake, millisecondsSince (start));
            start = Clock::now();
            view.setQuery ({});
            bestQuery = juce::jmin (bestQuery, millisecondsSince (start));

            start = Clock::now();

            for (int row = 0; row < rowsInView; ++row)
                view.checkFile (view.getRows()[(size_t) row]);

            bestInView = juce::jmin (bestInView, millisecondsSince (start));

            start = Clock::now();
            view.checkAllFiles();
            bestCheck = juce::jmin (bestCheck, millisecondsSince (start));
        }

        std::printf ("library view at start, 10,000 entries (%.1f MB index): read %.1f ms (parsing alone %.1f ms, of which nlohmann's parser "
                     "%.1f ms) + view %.1f ms (index %.1f, rows %.1f) + the %d rows in view's files %.2f ms = %.1f ms   (target: at most 50 ms); "
                     "every file looked at: %.1f ms\n",
                     (double) storage.getLibraryFile().getSize() / 1048576.0, bestRead, bestParse, bestAccept, bestTake + bestQuery,
                     bestTake, bestQuery, rowsInView, bestInView, bestRead + bestTake + bestQuery + bestInView, bestCheck);
    }

    void benchmarkLibraryOpenAlone()
    {
        const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tavik-bench-libraryopen", {}, false);
        folder.createDirectory();
        benchmarkLibraryOpen (folder);
        folder.deleteRecursively();
    }

    /** The library view's model (the window's drawing comes on top): each keystroke of typing a
        search and deleting it again rebuilds the rows, by name and with a filter; loading an
        index of 10,000 entries at start; the first waveform of a saved 10-minute file. */
    void benchmarkLibraryView()
    {
        const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tavik-bench-libraryview", {}, false);
        folder.createDirectory();

        std::printf ("library view, one keystroke (the model's filter and sort; targets with drawing: 5 ms at 10,000, 30 ms at 100,000):\n");
        std::printf ("  %-9s %-26s %12s %12s %12s %8s\n", "entries", "query", "median ms", "90th pct ms", "worst ms", "rows");

        for (const int size : { 10000, 100000 })
        {
            tavik::sorn::LibraryView view (folder);
            view.setIndex (makeDescribedLibrary (size, folder));

            const struct { const char* name; tavik::sorn::LibrarySort sort; bool loopsIn90To130; } setups[] = {
                { "typing, by name", tavik::sorn::LibrarySort::name, false },
                { "typing, loops 90-130 bpm", tavik::sorn::LibrarySort::savedDate, true },
            };

            for (const auto& setup : setups)
            {
                tavik::sorn::LibraryQuery query;
                query.sort = setup.sort;

                if (setup.loopsIn90To130)
                {
                    query.filters.kind = tavik::sorn::KindFilter::loops;
                    query.filters.bpmMin = 90;
                    query.filters.bpmMax = 130;
                }

                view.setQuery (query);   // the order is made once, when it is first asked for
                const juce::String typed ("rain on tin roof");
                std::vector<double> steps;
                size_t rows = 0;

                for (int round = 0; round < 3; ++round)
                {
                    for (int length = 1; length <= typed.length(); ++length)
                    {
                        query.text = typed.substring (0, length);
                        const auto start = Clock::now();
                        view.setQuery (query);
                        steps.push_back (millisecondsSince (start));
                        rows = juce::jmax (rows, view.getRows().size());
                    }

                    for (int length = typed.length() - 1; length >= 0; --length)
                    {
                        query.text = typed.substring (0, length);
                        const auto start = Clock::now();
                        view.setQuery (query);
                        steps.push_back (millisecondsSince (start));
                    }
                }

                std::sort (steps.begin(), steps.end());
                const auto at = [&steps] (double q) { return steps[(size_t) juce::jmin ((double) steps.size() - 1, q * (double) steps.size())]; };
                std::printf ("  %-9d %-26s %12.3f %12.3f %12.3f %8d\n", size, setup.name, at (0.5), at (0.9), steps.back(), (int) rows);
            }
        }

        benchmarkLibraryOpen (folder);

        // The first waveform of a saved 10-minute preview (stereo, 128 kbps), then from its cache.
        const auto wav = writeNoiseWav (folder);
        const auto piece = folder.getChildFile ("piece.mp3");

        if (! runLame ({ "-b", "128", "--nores", "-t", wav.getFullPathName(), piece.getFullPathName() }))
        {
            std::printf ("library waveform: skipped (lame is not installed)\n");
        }
        else
        {
            const auto saved = repeatFile (piece, folder.getChildFile ("10min.mp3"), 20);
            const auto cacheFile = folder.getChildFile ("10min.peaks");
            auto start = Clock::now();
            const auto peaks = tavik::sorn::LibraryWaveforms::decodePeaks (saved);
            const auto decoding = millisecondsSince (start);
            tavik::sorn::LibraryWaveforms::writeCache (cacheFile, saved, *peaks);

            start = Clock::now();
            const auto cached = tavik::sorn::LibraryWaveforms::readCache (cacheFile, saved);
            const auto reading = millisecondsSince (start);

            std::printf ("library waveform of a saved 10-minute file (%.1f MB): first %.0f ms (decoded on a background thread), "
                         "from its cache %.3f ms, %d columns%s\n",
                         (double) saved.getSize() / 1048576.0, decoding, reading, (int) peaks->size(), cached != nullptr ? "" : " (cache unreadable!)");
        }

        folder.deleteRecursively();
    }

    /** The library view in the window, offline with no key: each keystroke of typing a word into
        its find field and deleting it again, from the key to the window painted (the rows
        filtered, the list brought up to date, the rows in view laid out and drawn). */
    void benchmarkLibraryWindow()
    {
        std::printf ("library view in the window, one keystroke, filtered, laid out and painted (targets: 5 ms at 10,000, 30 ms at 100,000):\n");
        std::printf ("  %-9s %12s %12s %12s %8s\n", "entries", "median ms", "90th pct ms", "worst ms", "steps");

        for (const int size : { 10000, 100000 })
        {
            const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tavik-bench-librarywindow", {}, false);
            const tavik::sorn::TavikSornStorage storage (root, {});
            tavik::sorn::TavikSornStorage::writeJsonFile (storage.getLibraryFile(),
                                                          tavik::sorn::libraryToJson (makeDescribedLibrary (size, storage.getSamplesFolder())));

            TavikAudioProcessor processor ("http://127.0.0.1:9", root);   // nothing listens there
            processor.getBrowserState().setView (tavik::sorn::BrowserState::View::library);
            std::unique_ptr<TavikAudioEditor> editor (dynamic_cast<TavikAudioEditor*> (processor.createEditor()));
            editor->setSize (700, 900);
            auto& panel = tavik::test::childByRole<LibraryPanel> (*editor, "library");
            tavik::test::pumpUntil ([&] { return panel.getNumRows() == size; }, 60000);

            auto& field = panel.getFindField();
            const juce::String typed ("rain on tin roof");
            std::vector<double> steps;

            const auto keystroke = [&] (const juce::String& text)
            {
                const auto start = Clock::now();
                field.setText (text, true);                 // as a key typed into the field
                tavik::test::dispatchPendingMessages();     // its change reaches the panel
                const auto frame = editor->createComponentSnapshot (editor->getLocalBounds());
                steps.push_back (millisecondsSince (start));
                juce::ignoreUnused (frame);
            };

            for (int round = 0; round < 3; ++round)
            {
                for (int length = 1; length <= typed.length(); ++length)
                    keystroke (typed.substring (0, length));

                for (int length = typed.length() - 1; length >= 0; --length)
                    keystroke (typed.substring (0, length));
            }

            std::sort (steps.begin(), steps.end());
            const auto at = [&steps] (double q) { return steps[(size_t) juce::jmin ((double) steps.size() - 1, q * (double) steps.size())]; };
            std::printf ("  %-9d %12.3f %12.3f %12.3f %8zu\n", size, at (0.5), at (0.9), steps.back(), steps.size());

            processor.editorBeingDeleted (editor.get());
            editor.reset();
            root.deleteRecursively();
        }
    }

    /** A line of /proc/self/status as a number ("VmRSS:" in kB, "Threads:"). */
    long readProcStatus (const char* key)
    {
        for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/self/status").loadFileAsString()))
            if (line.startsWith (key))
                return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();

        return -1;
    }

    /** The window opened on an instance whose session already lists 30 rows: from the editor's
        construction to its first paint, painted into an image; against the first window of a
        fresh instance (what every opening cost while the window owned the session). Then the
        resident memory and threads of 1, 4 and 16 instances, windows closed and one open. */
    void benchmarkInstances()
    {
        using Server = tavik::test::LoopbackServer;
        Server server ([] (const Server::Request&)
        {
            juce::String items;

            for (int id = 1; id <= 30; ++id)
                items << (id > 1 ? ", " : "") << "{\"id\": " << id << ", \"name\": \"sound " << id << "\", \"username\": \"u\", "
                      << "\"license\": \"http://creativecommons.org/publicdomain/zero/1.0/\"}";

            return Server::Response::text (200, "{\"count\": 30, \"next\": null, \"results\": [" + items + "]}");
        });

        const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tavik-bench-instances", {}, false);
        tavik::sorn::TavikSornStorage::writeJsonFile (tavik::sorn::TavikSornStorage (root, {}).getCredentialsFile(),
                                                      juce::JSON::parse ("{\"api_key\": \"benchkey\"}"));

        const auto openAndPaint = [] (TavikAudioProcessor& processor)
        {
            const auto start = Clock::now();
            std::unique_ptr<TavikAudioEditor> editor (dynamic_cast<TavikAudioEditor*> (processor.createEditor()));
            const auto frame = editor->createComponentSnapshot (editor->getLocalBounds());
            const auto ms = millisecondsSince (start);
            juce::ignoreUnused (frame);
            return std::make_pair (ms, std::move (editor));
        };

        const auto close = [] (TavikAudioProcessor& processor, std::unique_ptr<TavikAudioEditor>& editor)
        {
            processor.editorBeingDeleted (editor.get());
            editor.reset();
        };

        std::vector<double> first, again;

        for (int round = 0; round < 10; ++round)
        {
            TavikAudioProcessor processor (server.getOrigin(), root);
            processor.getBrowserState().setQuery ("rain");
            auto [ms, editor] = openAndPaint (processor);
            first.push_back (ms);
            tavik::test::pumpUntil ([&] { return tavik::test::getSession (*editor).getRows().getResults().size() == 30; }, 10000);
            close (processor, editor);

            for (int i = 0; i < 5; ++i)
            {
                auto [msAgain, editorAgain] = openAndPaint (processor);
                again.push_back (msAgain);
                close (processor, editorAgain);
            }
        }

        const auto describe = [] (std::vector<double> v)
        {
            std::sort (v.begin(), v.end());
            std::printf ("%8.2f %8.2f %8.2f %6zu\n", v[v.size() / 2], v[(size_t) ((double) v.size() * 0.9)], v.back(), v.size());
        };

        std::printf ("window opened, construction to first paint (target: 16 ms once the session holds 30 rows):\n");
        std::printf ("  %-42s %8s %8s %8s %6s\n", "", "median", "90th", "worst", "opens");
        std::printf ("  %-42s ", "first window of a fresh instance");
        describe (first);
        std::printf ("  %-42s ", "window opened again on 30 rows");
        describe (again);

        std::printf ("instances, windows closed (target: +1 MB and no thread each beyond the first):\n");
        std::printf ("  %-10s %12s %8s\n", "instances", "resident MB", "threads");

        for (const int count : { 1, 4, 16 })
        {
            const auto rssBefore = readProcStatus ("VmRSS:");
            const auto threadsBefore = readProcStatus ("Threads:");
            std::vector<std::unique_ptr<TavikAudioProcessor>> instances;

            for (int i = 0; i < count; ++i)
            {
                instances.push_back (std::make_unique<TavikAudioProcessor> (server.getOrigin(), root));
                instances.back()->prepareToPlay (48000.0, 512);
            }

            tavik::test::pumpFor (300);
            std::printf ("  %-10d %+12.2f %+8ld   closed\n", count, (double) (readProcStatus ("VmRSS:") - rssBefore) / 1024.0,
                         readProcStatus ("Threads:") - threadsBefore);

            // Each window opened once and closed: the instances keep their sessions.
            for (auto& instance : instances)
            {
                instance->getBrowserState().setQuery ("rain");
                auto [ms, editor] = openAndPaint (*instance);
                juce::ignoreUnused (ms);
                tavik::test::pumpUntil ([&] { return tavik::test::getSession (*editor).getRows().getResults().size() == 30; }, 10000);
                close (*instance, editor);
            }

            tavik::test::pumpFor (2500);   // idle pool threads end
            std::printf ("  %-10d %+12.2f %+8ld   each window opened once, all closed\n", count,
                         (double) (readProcStatus ("VmRSS:") - rssBefore) / 1024.0, readProcStatus ("Threads:") - threadsBefore);

            auto [ms, editor] = openAndPaint (*instances.front());
            juce::ignoreUnused (ms);
            tavik::test::pumpFor (300);
            std::printf ("  %-10d %+12.2f %+8ld   one window open\n", count, (double) (readProcStatus ("VmRSS:") - rssBefore) / 1024.0,
                         readProcStatus ("Threads:") - threadsBefore);
            close (*instances.front(), editor);

            for (auto& instance : instances)
                instance->releaseResources();
        }

        // An instance removed by the host while its search and its preview hang on a service that
        // accepted them and sends nothing: how long the processor takes to go.
        {
            Server stalled ([] (const Server::Request&) { Server::Response r; r.stall = true; return r; });
            std::vector<double> removals;

            for (int round = 0; round < 5; ++round)
            {
                auto processor = std::make_unique<TavikAudioProcessor> (stalled.getOrigin(), root);
                processor->getBrowserState().setQuery ("rain");
                auto [ms, editor] = openAndPaint (*processor);
                juce::ignoreUnused (ms);
                tavik::sorn::FreesoundSample sample;
                sample.id = 7;
                sample.name = "stalled";
                sample.previewUrl = stalled.getOrigin() + "/previews/7.mp3";
                tavik::test::getSession (*editor).getAudition().play (sample);
                if (! stalled.waitForRequests ((size_t) (2 * (round + 1)), 5000))
                    std::printf ("  (round %d: the search and the preview did not both reach the service)\n", round);

                close (*processor, editor);

                const auto start = Clock::now();
                processor.reset();
                removals.push_back (millisecondsSince (start));
            }

            std::printf ("instance removed while the service stalls (target: under 1000 ms):\n  %-42s ", "");
            describe (removals);
        }

        root.deleteRecursively();
    }

    /** Keeping a 500 MB original from a loopback service that makes the file while it sends it:
        the peak heap growth while it streams to the disk, and the throughput. */
    void benchmarkOriginalDownload()
    {
        constexpr juce::int64 size = 500 * 1000 * 1000;
        using Server = tavik::test::LoopbackServer;

        const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tavik-bench-original-" + juce::Uuid().toString());
        const tavik::sorn::TavikSornStorage storage (root, {});
        tavik::sorn::TavikSornStorage::writeJsonFile (storage.getCredentialsFile(),
                                                      juce::JSON::parse ("{\"client_id\": \"benchclient\", \"api_key\": \"benchkey\"}"));

        Server server ([] (const Server::Request& request)
        {
            if (request.path == "/apiv2/oauth2/access_token/")
                return Server::Response::text (200, "{\"access_token\": \"benchaccess\", \"token_type\": \"Bearer\", "
                                                    "\"expires_in\": 86399, \"refresh_token\": \"benchrefresh\"}");

            if (request.path.endsWith ("/download/"))
                return Server::Response::redirect ("/files/original.wav");

            Server::Response file;
            file.bodySourceLength = size;
            file.fill = [] (juce::int64 offset, char* destination, int numBytes)
            {
                for (int i = 0; i < numBytes; ++i)
                    destination[i] = (char) ((offset + i) & 0xff);
            };

            return file;
        });

        tavik::sorn::FreesoundAuth auth (server.getOrigin(), storage, [] (const juce::URL&) { return true; });

        if (auth.exchangeCode ("benchcode").failed())
        {
            std::printf ("original download: signing in to the loopback service failed\n");
            return;
        }

        tavik::sorn::FreesoundSample sound;
        sound.id = 1;
        sound.name = "Long field recording";
        sound.username = "recordist";
        sound.license = "Creative Commons 0";
        sound.type = "wav";
        sound.filesize = size;

        tavik::sorn::OriginalDownloader downloader (auth, storage);
        HeapWatch heap;
        std::mutex heapLock;
        std::atomic<bool> running { true };

        // The heap is sampled while the body streams, besides at each progress report.
        std::thread sampler ([&]
        {
            while (running.load())
            {
                {
                    const std::lock_guard<std::mutex> guard (heapLock);
                    heap.sample();
                }

                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        });

        const auto start = Clock::now();
        const auto outcome = downloader.save (sound, nullptr, [&] (juce::int64, juce::int64)
        {
            const std::lock_guard<std::mutex> guard (heapLock);
            heap.sample();
        });
        const auto seconds = std::chrono::duration<double> (Clock::now() - start).count();

        running.store (false);
        sampler.join();

        if (outcome.result.failed())
            std::printf ("original download failed: %s\n", outcome.result.getErrorMessage().toRawUTF8());
        else
            std::printf ("original download, %d MB streamed from the loopback service to the disk:\n"
                         "  peak heap growth %6.2f MB (target: at most 16 MB)   throughput %7.1f MB/s   file %lld bytes\n",
                         (int) (size / 1000000), heap.growthMB(), (double) size / 1.0e6 / seconds, (long long) outcome.file.getSize());

        root.deleteRecursively();
    }
} // namespace

void benchmarkResampling();   // Resampling.cpp
void benchmarkStretching();   // Stretching.cpp

/** Runs every benchmark, or only those whose names are given: playback, storage, search, audition, closing, stall, library, instances,
    scrolling, libraryview, librarywindow, original, resampling, stretching. */
int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::StringArray wanted (argv + 1, argc - 1);

    const std::pair<const char*, void (*)()> benchmarks[] = {
        { "playback", benchmarkProcessBlock }, { "storage", benchmarkStorage },
        { "search", benchmarkSearchParsing }, { "audition", benchmarkAudition },
        { "closing", benchmarkClosingWhileTheServiceStalls }, { "stall", benchmarkStalledTransfer },
        { "library", benchmarkLibraryLookups },
        { "scrolling", benchmarkScrolling }, { "libraryview", benchmarkLibraryView }, { "libraryopen", benchmarkLibraryOpenAlone },
        { "librarywindow", benchmarkLibraryWindow }, { "instances", benchmarkInstances },
        { "original", benchmarkOriginalDownload }, { "resampling", benchmarkResampling },
        { "stretching", benchmarkStretching },
    };

    for (const auto& [name, run] : benchmarks)
        if (wanted.isEmpty() || wanted.contains (name))
            run();

    return 0;
}

#include "RealtimeGuard.h"
#include "TempFolder.h"
#include "TestHelpers.h"

#include "playback/Mpg123Decoder.h"
#include "playback/PreviewBytes.h"
#include "playback/PreviewStream.h"
#include "plugin/PluginProcessor.h"
#include "storage/TavikSornStorage.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using tavik::sorn::Mpg123Decoder;
using tavik::sorn::PreviewBytes;
using tavik::sorn::PreviewStream;
using tavik::test::decodeMp3;
using tavik::test::playToEnd;
using tavik::test::TempFolder;

namespace
{
    constexpr int mp3FrameLength = 1152;

    /** Three tones that never line up again, so that a shifted copy never matches. */
    float toneSample (int channel, int i, double rate)
    {
        const auto t = (double) i / rate;
        const auto v = 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * (440.0 + 110.0 * channel) * t)
                     + 0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 1234.5 * t)
                     + 0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * 3171.3 * t);
        return (float) v;
    }

    /** A tone of `length` frames written as WAV and encoded by lame at 192 kbps; an empty file
        when lame is missing. */
    juce::File encodeTone (const TempFolder& folder, const juce::String& name, int channels, double rate, int length)
    {
        const auto wav = folder / (name + ".wav");
        const auto mp3 = folder / (name + ".mp3");

        {
            juce::AudioBuffer<float> tone (channels, length);

            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < length; ++i)
                    tone.setSample (c, i, toneSample (c, i, rate));

            juce::WavAudioFormat format;
            std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::FileOutputStream (wav), rate, (unsigned) channels, 16, {}, 0));
            writer->writeFromAudioSampleBuffer (tone, 0, length);
        }

        juce::ChildProcess lame;

        if (! lame.start (juce::StringArray { "lame", "--quiet", "-b", "192", wav.getFullPathName(), mp3.getFullPathName() }))
            return {};

        lame.waitForProcessToFinish (60000);
        return mp3.existsAsFile() ? mp3 : juce::File();
    }

    std::shared_ptr<PreviewStream> openStream (std::shared_ptr<PreviewBytes> bytes, juce::String& error)
    {
        auto decoder = Mpg123Decoder::open (std::move (bytes), error);

        if (decoder == nullptr)
            return nullptr;

        auto stream = std::make_shared<PreviewStream> (std::move (decoder));
        stream->prime (PreviewStream::startFrames);
        stream->start();
        return stream;
    }

    /** Bytes that arrive piece by piece, as a slow download writes them: `source` is copied into
        "<target>.part" in pieces of `pieceSize` bytes, `pauseMs` apart, and moved to the target
        at the end; with failAt >= 0 the copy stops there and fails with `failure`. */
    std::shared_ptr<PreviewBytes> trickle (const juce::File& source, const juce::File& target, int pieceSize, int pauseMs,
                                           juce::int64 failAt = -1, const juce::String& failure = {})
    {
        auto cancelled = std::make_shared<std::atomic<bool>> (false);

        return PreviewBytes::startFilling (target, [=] (PreviewBytes& bytes)
        {
            juce::MemoryBlock data;
            source.loadFileAsData (data);
            const auto part = bytes.getPartialFile();
            part.deleteFile();
            const auto end = failAt >= 0 ? failAt : (juce::int64) data.getSize();
            bytes.setExpectedLength ((juce::int64) data.getSize());

            {
                juce::FileOutputStream out (part);

                for (juce::int64 written = 0; written < end && ! cancelled->load();)
                {
                    const auto n = juce::jmin ((juce::int64) pieceSize, end - written);
                    out.write (static_cast<const char*> (data.getData()) + written, (size_t) n);
                    out.flush();
                    written += n;
                    bytes.bytesArrived (written);
                    juce::Thread::sleep (pauseMs);
                }
            }

            if (failAt >= 0 || cancelled->load())
                return juce::Result::fail (failure);

            part.moveFileTo (target);
            return juce::Result::ok();
        },
        [cancelled] { cancelled->store (true); });
    }

    /** Plays on from where the stream stands until `count` frames have played (or 20 s have
        passed), in blocks of `blockSize`, waiting while it buffers; returns channel 0 of them.
        Tells through `silentWhileWaiting` whether every block that played nothing was silent. */
    std::vector<float> playFrames (PreviewStream& stream, int count, int blockSize, bool* buffered = nullptr,
                                   bool* silentWhileWaiting = nullptr)
    {
        std::vector<float> played;
        juce::AudioBuffer<float> block (1, blockSize);
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;

        while ((int) played.size() < count && juce::Time::getMillisecondCounter() < deadline)
        {
            block.clear();
            const auto before = stream.getPosition();
            stream.renderBlock (block, 1.0f, stream.getSampleRate());
            const auto n = (int) (stream.getPosition() - before);

            if (buffered != nullptr && stream.isBuffering())
                *buffered = true;

            if (silentWhileWaiting != nullptr && n == 0 && block.getMagnitude (0, blockSize) > 0.0f)
                *silentWhileWaiting = false;

            played.insert (played.end(), block.getReadPointer (0), block.getReadPointer (0) + juce::jmax (0, n));

            if (n < blockSize)
                juce::Thread::sleep (1);
        }

        return played;
    }

    /** The frame lag (within +-maxLag) at which the decoded audio best matches the source. */
    int bestLag (const juce::AudioBuffer<float>& decoded, double rate, int maxLag)
    {
        double best = -1.0e30;
        int bestLag = 0;

        for (int lag = -maxLag; lag <= maxLag; ++lag)
        {
            double sum = 0.0;

            for (int i = 2000; i < 6000; ++i)
                sum += (double) decoded.getSample (0, i + lag) * (double) toneSample (0, i, rate);

            if (sum > best)
            {
                best = sum;
                bestLag = lag;
            }
        }

        return bestLag;
    }
} // namespace

//==============================================================================
TEST (PreviewStream, GaplessDecodingKeepsTheSourcesLengthAndTiming)
{
    TempFolder folder;

    const struct { int channels; double rate; int length; } cases[] = {
        { 2, 44100.0, 44100 * 2 + 321 },
        { 1, 48000.0, 48000 + 17 },
        { 2, 22050.0, 22050 * 3 },
    };

    for (const auto& c : cases)
    {
        const auto mp3 = encodeTone (folder, "tone-" + juce::String (c.channels) + "-" + juce::String ((int) c.rate), c.channels, c.rate, c.length);

        if (mp3 == juce::File())
            GTEST_SKIP() << "lame is not installed";

        const auto decoded = decodeMp3 (mp3);
        const auto what = juce::String (c.channels) + " channels at " + juce::String (c.rate) + " Hz";

        EXPECT_EQ (decoded.getNumChannels(), c.channels) << what;
        EXPECT_NEAR (decoded.getNumSamples(), c.length, mp3FrameLength) << what;
        EXPECT_EQ (decoded.getNumSamples(), c.length) << what << ": gapless decoding gives the exact length";
        EXPECT_EQ (bestLag (decoded, c.rate, 1200), 0) << what << ": the first sample is the source's first sample";

        // And what the announced length says, so that a playhead can be drawn.
        juce::String error;
        const auto stream = openStream (PreviewBytes::forCompleteFile (mp3), error);
        ASSERT_NE (stream, nullptr) << error;
        EXPECT_EQ (stream->getLengthInFrames(), c.length) << what;
        EXPECT_DOUBLE_EQ (stream->getDurationSeconds(), c.length / c.rate) << what;
    }
}

TEST (PreviewStream, FramesPrimedBeforeTheDeviceRateIsKnownPlayAsIfDecodedAtThatRate)
{
    // A preview is primed at its own rate before the player knows the device's; the frames
    // primed are then resampled from the ring rather than decoded again. What the first blocks
    // play must be what a stream told the device rate before priming plays: the same frames,
    // none lost or doubled where the primed frames end and the decoder goes on, and a preview
    // shorter than the priming ends with the resampler's tail.
    TempFolder folder;

    const struct { const char* name; int length; double deviceRate; } cases[] = {
        { "up", 44100, 48000.0 },
        { "down", 44100, 32000.0 },
        { "short", 3000, 48000.0 },
    };

    // Renders what the ring holds (no decoding thread runs): to the end, or while it lasts.
    const auto renderRing = [] (PreviewStream& stream, double rate)
    {
        std::vector<float> played;
        juce::AudioBuffer<float> block (stream.getNumChannels(), 512);

        for (bool more = true; more && played.size() < 100000;)
        {
            block.clear();
            more = stream.renderBlock (block, 1.0f, rate);

            if (stream.isBuffering())
                break;

            for (int i = 0; i < block.getNumSamples(); ++i)
                for (int c = 0; c < block.getNumChannels(); ++c)
                    played.push_back (block.getSample (c, i));
        }

        return played;
    };

    for (const auto& c : cases)
    {
        const auto mp3 = encodeTone (folder, juce::String ("primed-") + c.name, 2, 44100.0, c.length);

        if (mp3 == juce::File())
            GTEST_SKIP() << "lame is not installed";

        juce::String error;
        auto toldFirst = std::make_shared<PreviewStream> (Mpg123Decoder::open (PreviewBytes::forCompleteFile (mp3), error));
        toldFirst->setOutputRate (c.deviceRate);
        toldFirst->prime (PreviewStream::startFrames);

        auto primedFirst = std::make_shared<PreviewStream> (Mpg123Decoder::open (PreviewBytes::forCompleteFile (mp3), error));
        primedFirst->prime (PreviewStream::startFrames);
        primedFirst->setOutputRate (c.deviceRate);

        const auto expected = renderRing (*toldFirst, c.deviceRate);
        const auto played = renderRing (*primedFirst, c.deviceRate);
        const auto compared = juce::jmin (expected.size(), played.size());

        if (c.length < PreviewStream::startFrames)
            EXPECT_EQ (played.size(), expected.size()) << c.name << ": the whole preview, its tail included";
        else
            EXPECT_GE (played.size() / 2, (size_t) ((PreviewStream::startFrames / 44100.0 - PreviewStream::getResamplerLatencySeconds (44100.0, c.deviceRate))
                                                    * c.deviceRate) / 512 * 512)
                << c.name << ": what was primed is there at once, but for what the filter reads ahead";

        ASSERT_GE (compared, (size_t) (2 * 2048)) << c.name;

        for (size_t i = 0; i < compared; ++i)
            ASSERT_NEAR (played[i], expected[i], 1.0e-6f) << c.name << ": frame " << i / 2;
    }
}

TEST (PreviewStream, DamagedInputEndsWithAClearMessageAndKeepsWhatIsGood)
{
    TempFolder folder;
    const auto mp3 = encodeTone (folder, "tone", 2, 44100.0, 44100 * 2);

    if (mp3 == juce::File())
        GTEST_SKIP() << "lame is not installed";

    juce::MemoryBlock whole;
    mp3.loadFileAsData (whole);
    const auto fullLength = decodeMp3 (mp3).getNumSamples();
    const auto half = whole.getSize() / 2 + 77;   // not on a frame boundary

    juce::MemoryBlock garbage (half);
    juce::Random random (7);
    random.fillBitsRandomly (garbage.getData(), garbage.getSize());

    // The header's frame count promises about 13 days.
    juce::MemoryBlock absurd (whole);
    {
        auto* bytes = static_cast<unsigned char*> (absurd.getData());
        const auto tag = juce::String (juce::CharPointer_ASCII ("Info"));
        auto found = false;

        for (size_t i = 0; i + 12 < absurd.getSize() && i < 2000 && ! found; ++i)
        {
            if (std::memcmp (bytes + i, "Info", 4) == 0 || std::memcmp (bytes + i, "Xing", 4) == 0)
            {
                ASSERT_TRUE ((bytes[i + 7] & 1) != 0) << "the tag carries a frame count";
                bytes[i + 8] = 0x7f; bytes[i + 9] = 0xff; bytes[i + 10] = 0xff; bytes[i + 11] = 0x00;
                found = true;
            }
        }

        ASSERT_TRUE (found) << "lame writes an " << tag << " tag";
    }

    const struct
    {
        const char* what;
        juce::MemoryBlock bytes;
        bool opens;
        int minFrames, maxFrames;   // of the whole file's frames, in percent
        const char* message;
    } cases[] = {
        { "not MP3", juce::MemoryBlock ("<html><body>Sorry</body></html>", 31), false, 0, 0, "Could not decode preview audio." },
        { "cut mid-frame", juce::MemoryBlock (whole.getData(), half), true, 45, 55, "" },
        { "good frames, then garbage", [&] { juce::MemoryBlock b (whole.getData(), half); b.append (garbage.getData(), garbage.getSize()); return b; }(),
          true, 45, 110, nullptr },
        { "absurd length in the header", absurd, true, 99, 103, "" },
    };

    for (const auto& c : cases)
    {
        const auto file = folder / "case.mp3";
        file.replaceWithData (c.bytes.getData(), c.bytes.getSize());

        juce::String error;
        const auto stream = openStream (PreviewBytes::forCompleteFile (file), error);

        if (! c.opens)
        {
            EXPECT_EQ (stream, nullptr) << c.what;
            EXPECT_EQ (error, c.message) << c.what;
            continue;
        }

        ASSERT_NE (stream, nullptr) << c.what << ": " << error;
        const auto played = playToEnd (*stream);

        EXPECT_TRUE (stream->hasEnded()) << c.what;
        EXPECT_GE (played.getNumSamples(), fullLength * c.minFrames / 100) << c.what;
        EXPECT_LE (played.getNumSamples(), fullLength * c.maxFrames / 100) << c.what;

        if (c.message != nullptr)
        {
            EXPECT_EQ (stream->getErrorMessage(), c.message) << c.what;
        }

        // The good part is the good part: the same frames as the intact file.
        const auto intact = decodeMp3 (mp3);

        for (int i = 0; i < fullLength * 40 / 100; i += 97)
            ASSERT_NEAR (played.getSample (1, i), intact.getSample (1, i), 1.0e-6f) << c.what << ", frame " << i;

        EXPECT_TRUE (file.existsAsFile()) << c.what << ": the file is left as it is";
        EXPECT_EQ (file.getSize(), (juce::int64) c.bytes.getSize()) << c.what;
    }
}

//==============================================================================
TEST (PreviewStream, PlaysWhileTheBytesArriveAndBuffersWhenTheyLag)
{
    TempFolder folder;
    const auto source = juce::File (TAVIK_TEST_DATA_DIR).getChildFile ("stereo-48000.mp3");
    const auto expected = decodeMp3 (source);
    const auto target = folder / "preview-1-x.mp3";

    // A piece of 600 bytes every 20 ms: about 30 kB/s, slower than the 192 kB/s it plays at.
    juce::String error;
    const auto stream = openStream (trickle (source, target, 600, 20), error);
    ASSERT_NE (stream, nullptr) << error;
    EXPECT_FALSE (target.existsAsFile()) << "nothing under the final name while it downloads";

    juce::AudioBuffer<float> block (2, 480);
    std::vector<float> heard;
    bool buffered = false;

    for (int i = 0; i < 2000 && ! stream->hasEnded(); ++i)
    {
        block.clear();
        const auto before = stream->getPosition();
        stream->renderBlock (block, 1.0f, 48000.0);
        buffered = buffered || stream->isBuffering();

        for (int j = 0; j < (int) (stream->getPosition() - before); ++j)
            heard.push_back (block.getSample (1, j));

        juce::Thread::sleep (2);
    }

    EXPECT_TRUE (stream->hasEnded());
    EXPECT_TRUE (buffered) << "the network was slower than playback";
    EXPECT_TRUE (stream->getErrorMessage().isEmpty());
    ASSERT_EQ ((int) heard.size(), expected.getNumSamples()) << "every frame, once";

    for (size_t i = 0; i < heard.size(); ++i)
        ASSERT_EQ (heard[i], expected.getSample (1, (int) i)) << "frame " << i;

    EXPECT_TRUE (target.existsAsFile());
    EXPECT_EQ (target.getSize(), source.getSize());
}

TEST (PreviewStream, ADownloadFailingPartWayPlaysWhatArrivedThenEndsWithItsMessage)
{
    TempFolder folder;
    const auto source = juce::File (TAVIK_TEST_DATA_DIR).getChildFile ("long-mono-22050.mp3");
    const auto target = folder / "preview-2-y.mp3";

    juce::String error;
    const auto stream = openStream (trickle (source, target, 4096, 1, source.getSize() / 2, "Could not write download data to disk."), error);
    ASSERT_NE (stream, nullptr) << error;

    const auto played = playToEnd (*stream);
    EXPECT_TRUE (stream->hasEnded());
    EXPECT_GT (played.getNumSamples(), 22050 * 3) << "what arrived is heard";
    EXPECT_EQ (stream->getErrorMessage(), "Could not write download data to disk.");
    EXPECT_FALSE (target.exists()) << "nothing half-written under the cache's name";
}

// A stream dropped while its preview still downloads (the user played another, the instance was
// removed) stops the download and leaves no partial file; one that another reader still holds
// keeps it until that reader goes too.
TEST (PreviewStream, TheLastReaderOfAnUnfinishedDownloadTakesItsPartialFileWithIt)
{
    TempFolder folder;
    const auto source = juce::File (TAVIK_TEST_DATA_DIR).getChildFile ("long-mono-22050.mp3");
    const auto target = folder / "preview-3-z.mp3";
    const auto part = target.getSiblingFile ("preview-3-z.mp3.part");

    auto bytes = trickle (source, target, 1024, 20);

    for (int i = 0; i < 2000 && part.getSize() == 0; ++i)
        juce::Thread::sleep (5);

    ASSERT_GT (part.getSize(), 0);

    auto sameFile = PreviewBytes::startFilling (target, [] (PreviewBytes&) { return juce::Result::ok(); }, {});
    ASSERT_EQ (sameFile, bytes) << "a second reader shares the download under way";
    bytes.reset();
    EXPECT_TRUE (part.existsAsFile()) << "the partial file went while a reader still holds it";

    sameFile.reset();
    EXPECT_FALSE (part.exists());
    EXPECT_FALSE (target.exists());
}

TEST (PreviewStream, SeeksAtOnceWithinWhatArrivedAndBuffersBeyondIt)
{
    TempFolder folder;
    const auto source = juce::File (TAVIK_TEST_DATA_DIR).getChildFile ("long-mono-22050.mp3");
    const auto expected = decodeMp3 (source);

    // Within a complete file: the position moves at once, and the frames from there play.
    {
        juce::String error;
        const auto stream = openStream (PreviewBytes::forCompleteFile (source), error);
        ASSERT_NE (stream, nullptr) << error;

        for (const juce::int64 target : { (juce::int64) 100000, (juce::int64) 5000, (juce::int64) 0 })
        {
            stream->seek (target);
            EXPECT_EQ (stream->getPosition(), (double) target);

            const auto played = playFrames (*stream, 2048, 2048);
            ASSERT_GE (played.size(), 2048u);

            // Sample-exact; the first frame after a jump far ahead may differ a little, as its
            // bit reservoir is rebuilt.
            for (int j = 0; j < 2048; ++j)
                ASSERT_NEAR (played[(size_t) j], expected.getSample (0, (int) target + j), j < 576 ? 1.0e-3f : 1.0e-5f)
                    << "seek to " << target << ", frame " << j;
        }
    }

    // Beyond what has arrived: silence while it buffers, then the frames from there. (A file
    // with a truthful header: this one promises twice its length, which misleads a jump.)
    const auto toneFile = encodeTone (folder, "tone", 1, 22050.0, 22050 * 10);

    if (toneFile == juce::File())
        GTEST_SKIP() << "lame is not installed";

    const auto tone = decodeMp3 (toneFile);

    {
        juce::String error;
        const auto stream = openStream (trickle (toneFile, folder / "preview-3-z.mp3", 4096, 10), error);
        ASSERT_NE (stream, nullptr) << error;

        const juce::int64 target = 200000;   // about nine seconds in, near the end of the file
        stream->seek (target);
        EXPECT_EQ (stream->getPosition(), (double) target);

        bool buffered = false, silentWhileWaiting = true;
        const auto played = playFrames (*stream, 512, 512, &buffered, &silentWhileWaiting);

        EXPECT_TRUE (buffered);
        EXPECT_TRUE (silentWhileWaiting);
        ASSERT_GE (played.size(), 512u);

        for (int j = 0; j < 512; ++j)
            ASSERT_NEAR (played[(size_t) j], tone.getSample (0, (int) target + j), 1.0e-3f) << "frame " << j;
    }
}

//==============================================================================
TEST (PreviewStream, WakesOnlyToRefillAndLetsGoOfItsDecoderOnceEverythingHasPlayed)
{
    // About ten seconds at 22,050 Hz: the ring (a second and a half at 44.1 kHz) is refilled a
    // few times on the way.
    const auto file = juce::File (TAVIK_TEST_DATA_DIR).getChildFile ("long-mono-22050.mp3");
    juce::String error;
    auto stream = openStream (PreviewBytes::forCompleteFile (file), error);
    ASSERT_NE (stream, nullptr) << error;
    EXPECT_TRUE (PreviewBytes::isInUse (file));

    const auto played = playToEnd (*stream);
    ASSERT_GT (played.getNumSamples(), 4 * PreviewStream::ringFrames / 2);
    EXPECT_TRUE (stream->hasEnded());

    // The audio thread wakes the decoder once per half ring it has played and once at the end;
    // nothing else does.
    const auto refills = played.getNumSamples() / (PreviewStream::ringFrames / 2);
    EXPECT_LE (stream->getNumDecoderWakeUps(), refills + 2) << played.getNumSamples() << " frames played";

    // The end wakes the decoding thread, which closes the decoder (and with it the file) and ends.
    for (int i = 0; i < 10000 && ! stream->hasReleasedDecoder(); ++i)
        juce::Thread::sleep (1);

    ASSERT_TRUE (stream->hasReleasedDecoder());
    EXPECT_FALSE (PreviewBytes::isInUse (file)) << "the decoder still holds the file";

    // What is left plays nothing, whatever it is asked.
    stream->seek (0);
    juce::AudioBuffer<float> block (1, 512);
    block.clear();
    EXPECT_FALSE (stream->renderBlock (block, 1.0f, stream->getSampleRate()));
    EXPECT_EQ (block.getMagnitude (0, 512), 0.0f);
}

TEST (PreviewStream, AStoppedPreviewIsFreedAtOnce)
{
    TavikAudioProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    auto stream = tavik::test::makeClipStream (tavik::test::makeRampClip (2, 100000, 44100.0));
    const std::weak_ptr<PreviewStream> watched = stream;
    processor.startPreview (std::move (stream));

    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);
    ASSERT_TRUE (processor.isPreviewPlaying());

    // The audio thread does not hold it between blocks: nothing keeps its decoder and thread.
    processor.stopPreview();
    EXPECT_TRUE (watched.expired());
    EXPECT_EQ (processor.getPreviewStream(), nullptr);
}

TEST (PreviewStream, CachePruningSparesPreviewsInUse)
{
    TempFolder folder;
    const tavik::sorn::TavikSornStorage storage (folder.get(), {});
    const auto& cache = storage.getPreviewCacheFolder();
    const auto playing = cache.getChildFile ("preview-1-a.mp3");
    const auto downloading = cache.getChildFile ("preview-2-b.mp3");
    const auto idle = cache.getChildFile ("preview-3-c.mp3");
    const auto source = juce::File (TAVIK_TEST_DATA_DIR).getChildFile ("long-mono-22050.mp3");

    source.copyFileTo (playing);
    source.copyFileTo (idle);

    {
        const auto inUse = PreviewBytes::forCompleteFile (playing);
        const auto arriving = trickle (source, downloading, 1024, 20);
        ASSERT_TRUE (arriving->waitForBytes (0, {}) > 0);

        storage.prunePreviewCache (0, [] (const juce::File& f) { return PreviewBytes::isInUse (f); });
        EXPECT_TRUE (playing.existsAsFile()) << "playing";
        EXPECT_TRUE (arriving->getPartialFile().existsAsFile()) << "downloading";
        EXPECT_FALSE (idle.existsAsFile());
    }

    storage.prunePreviewCache (0, [] (const juce::File& f) { return PreviewBytes::isInUse (f); });
    EXPECT_FALSE (playing.existsAsFile()) << "no longer in use";
}

//==============================================================================
// The audio thread reads streamed previews without allocating, freeing, locking or opening
// files, while the message thread replaces them, seeks, and previews buffer.

// In sanitizer builds the guard is off, but the threads still meet: the thread sanitizer
// watches the same traffic.
TEST (PreviewStream, ProcessBlockStaysRealtimeSafeWithStreamedPreviews)
{
    TempFolder folder;
    const auto data = juce::File (TAVIK_TEST_DATA_DIR);
    TavikAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    std::atomic<bool> audioRunning { true };
    std::atomic<int> blocksRendered { 0 };
    std::atomic<size_t> audioViolations { 0 };
    std::atomic<bool> heardSomething { false };
    std::atomic<bool> audioPaused { false }, audioIdle { false };

    std::thread audioThread ([&]
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        midi.ensureSize (256);

        tavik::test::ScopedRealtimeCheck check;

        while (audioRunning.load())
        {
            if (audioPaused.load())
            {
                audioIdle.store (true);
                continue;
            }

            processor.processBlock (buffer, midi);

            if (buffer.getMagnitude (0, 512) > 0.0f)
                heardSomething.store (true);

            blocksRendered.fetch_add (1);
        }

        audioViolations.store (check.getViolations().total());
    });

    const char* files[] = { "stereo-48000.mp3", "mono-44100.mp3", "long-mono-22050.mp3" };

    for (int i = 0; i < 60; ++i)
    {
        juce::String error;
        const auto source = data.getChildFile (files[i % 3]);

        // Every third one still downloading, slowly: it buffers.
        auto bytes = i % 3 == 2 ? trickle (source, folder / ("preview-" + juce::String (i) + "-x.mp3"), 512, 5)
                                : PreviewBytes::forCompleteFile (source);
        auto stream = openStream (std::move (bytes), error);
        ASSERT_NE (stream, nullptr) << error;
        processor.startPreview (stream);

        juce::Thread::sleep (5);

        if (i % 4 == 1)
            stream->seek (3000);

        if (i % 7 == 0)
            processor.stopPreview();

        // Now and then the host changes its setup between callbacks, as hosts do.
        if (i % 11 == 5)
        {
            audioIdle.store (false);
            audioPaused.store (true);

            while (! audioIdle.load())
                std::this_thread::yield();

            processor.releaseResources();
            processor.prepareToPlay (i % 2 == 0 ? 44100.0 : 96000.0, 64 + 32 * (i % 5));
            audioPaused.store (false);
        }

        juce::Thread::sleep (5);
    }

    audioRunning.store (false);
    audioThread.join();

    EXPECT_GE (blocksRendered.load(), 60);
    EXPECT_TRUE (heardSomething.load());
    if (tavik::test::realtimeGuardAvailable())
    {
        EXPECT_EQ (audioViolations.load(), 0u);
    }
}

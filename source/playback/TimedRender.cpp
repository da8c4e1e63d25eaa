/*
 * Turns a decoder into a finished buffer, and that buffer into a file on disk with a fitting name.
 * render() hands the decoder to a PreviewStream, works out how many frames the result needs, then
 * loops: wait for the decoding thread, render a block, append it. The stream's timing and tempo
 * are set before its time ratio is read, since the length is computed from that ratio. writeWav()
 * and the naming functions keep no state and don't depend on render().
 */
#include "TimedRender.h"

#include "PreviewStream.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace tavik::sorn
{

juce::AudioBuffer<float> TimedRender::render (std::unique_ptr<PreviewDecoder> decoder, const PreviewTiming& timing,
                                              const Project& project, const Progress& progress, juce::String& error)
{
    error.clear();

    if (decoder == nullptr || decoder->getNumChannels() <= 0 || decoder->getSampleRate() <= 0.0 || project.sampleRate <= 0.0)
    {
        error = "The sound has no audio to render.";
        return {};
    }

    // Read before the decoder is moved into the stream, as the pointer is null afterwards.
    const auto numChannels = decoder->getNumChannels();
    const auto sourceRate = decoder->getSampleRate();
    const auto sourceLength = decoder->getLengthInFrames();

    PreviewStream stream (std::move (decoder));
    stream.setTiming (timing);
    stream.setProjectTempo (project.tempo, project.tempo > 0.0);
    stream.prime (PreviewStream::startFrames);
    stream.setOutputRate (project.sampleRate);
    stream.start();

    const auto ratio = stream.getTimeRatio();

    // A loop: whole bars at the project's tempo, at least once round. Anything else: its end.
    juce::int64 wanted = -1;

    if (timing.loop)
    {
        const auto loopFrames = stream.getLoopLengthInFrames() > 0.0 ? stream.getLoopLengthInFrames() : (double) sourceLength;

        if (loopFrames <= 0.0)
        {
            error = "The loop's length is not known.";
            return {};
        }

        // Source frames to seconds, to project frames, then stretched: 88200 frames at 44100 Hz, a
        // 48000 Hz project and a ratio of 1.25 give 120000.
        const auto loopOutputFrames = loopFrames / sourceRate * project.sampleRate * ratio;
        const auto tempo = stream.isSynced() ? project.tempo : timing.sourceTempo;

        if (tempo > 0.0)
        {
            const auto barFrames = juce::jmax (1, project.beatsPerBar) * 60.0 / tempo * project.sampleRate;
            // Rounds up to whole bars. At 120 bpm in 4 a bar is 96000 frames at 48000 Hz, so
            // 120000 frames (1.25 bars) become 192000. The small subtraction keeps a rounding
            // error just above a whole number from adding a bar.
            wanted = (juce::int64) std::llround (juce::jmax (1.0, std::ceil (loopOutputFrames / barFrames - 1.0e-6)) * barFrames);
        }
        else
        {
            wanted = (juce::int64) std::llround (loopOutputFrames);
        }
    }

    const auto expected = wanted > 0 ? (double) wanted
                                     : (sourceLength > 0 ? (double) sourceLength / sourceRate * project.sampleRate * ratio : 0.0);

    // Without a wanted length this is only an estimate with some spare room; the loop below
    // enlarges the buffer if the sound runs longer.
    juce::AudioBuffer<float> out (numChannels, (int) juce::jmax<juce::int64> (1, wanted > 0 ? wanted : (juce::int64) expected + 8192));
    out.clear();
    juce::int64 written = 0;
    constexpr int blockSize = 4096;
    juce::AudioBuffer<float> block (numChannels, blockSize);

    for (int blocks = 0;; ++blocks)
    {
        if (wanted > 0 && written >= wanted)
            break;

        // The frames come from the stream's decoding thread: ask for them and wait.
        while (stream.getNumBufferedFrames() < blockSize && ! stream.hasDecoderEnded())
        {
            stream.fillNow();
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }

        // Less than a full block only once the decoder has ended, when waiting for more would
        // never finish.
        const auto available = juce::jmin (blockSize, stream.getNumBufferedFrames());
        block.setSize (numChannels, juce::jmax (1, available), false, false, true);
        block.clear();

        const auto playing = available > 0 && stream.renderBlock (block, 1.0f, project.sampleRate);

        if (available > 0)
        {
            // Cuts a loop's last block, so that exactly the wanted number of frames is written.
            const auto n = (int) (wanted > 0 ? juce::jmin<juce::int64> (available, wanted - written) : (juce::int64) available);

            if (written + n > out.getNumSamples())
                out.setSize (numChannels, (int) ((written + n) * 3 / 2), true, true);

            for (int c = 0; c < numChannels; ++c)
                out.copyFrom (c, (int) written, block, c, 0, n);

            written += n;
        }

        // The decoder can end while frames are still buffered, so the buffer must be drained too.
        if (! playing && stream.hasDecoderEnded() && stream.getNumBufferedFrames() == 0)
            break;

        if (progress && blocks % 16 == 0 && ! progress (expected > 0.0 ? juce::jlimit (0.0, 1.0, (double) written / expected) : 0.0))
            return {};
    }

    // A stream that failed also leaves the loop, so the partial audio is discarded here.
    if (stream.getErrorMessage().isNotEmpty())
    {
        error = stream.getErrorMessage();
        return {};
    }

    out.setSize (numChannels, (int) written, true, true);

    if (progress)
        progress (1.0);

    return out;
}

juce::Result TimedRender::writeWav (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::File& target)
{
    const auto failure = juce::Result::fail ("Could not write " + target.getFileName());

    if (target.isDirectory() || audio.getNumChannels() <= 0 || sampleRate <= 0.0 || ! target.getParentDirectory().createDirectory())
        return failure;

    // Deletes its file when it goes out of scope, so the early returns below leave no partial file
    // behind.
    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);

    {
        auto out = std::make_unique<juce::FileOutputStream> (temp.getFile());

        if (! out->openedOk())
            return failure;

        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (out.get(), sampleRate, (unsigned int) audio.getNumChannels(), 24, {}, 0));

        if (writer == nullptr)
            return failure;

        // Released only after the null check: a failed createWriterFor() leaves the stream with
        // the caller.
        out.release();   // the writer owns it now

        if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()) || ! writer->flush())
            return failure;
    }

    // Runs after the scope above has destroyed the writer and so closed the file.
    return temp.overwriteTargetFileWithTemporary() ? juce::Result::ok() : failure;
}

juce::String TimedRender::keyName (int keyIndex)
{
    if (keyIndex < 0 || keyIndex > 23)
        return {};

    static const char* const notes[] = { "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B" };
    // Index 13 gives 13 % 12 = 1 and the minor half: "Dbmin".
    return juce::String (notes[keyIndex % 12]) + (keyIndex < 12 ? "maj" : "min");
}

juce::String TimedRender::fileNameFor (const juce::String& libraryFileName, double tempo, int keyIndex)
{
    // Only the last extension goes: "drum.loop.ogg" becomes "drum.loop".
    auto name = juce::File::createFileWithoutCheckingPath ("/" + libraryFileName).getFileNameWithoutExtension();

    if (tempo > 0.0)
        name << "-" << juce::String (juce::roundToInt (tempo)) << "bpm";

    if (const auto key = keyName (keyIndex); key.isNotEmpty())
        name << "-" << key;

    return name + ".wav";
}

} // namespace tavik::sorn

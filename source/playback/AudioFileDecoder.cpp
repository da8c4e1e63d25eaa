#include "AudioFileDecoder.h"

#include "Mpg123Decoder.h"

#include <mutex>

namespace tavik::sorn
{

namespace
{
    /** The formats a saved file other than an MP3 may be in. JUCE's own MP3 reader is left out:
        MP3s go to libmpg123, which plays them gapless. */
    juce::AudioFormatManager& getFormats()
    {
        static juce::AudioFormatManager formats;
        static std::once_flag registered;

        std::call_once (registered, []
        {
            formats.registerFormat (new juce::WavAudioFormat(), true);
            formats.registerFormat (new juce::AiffAudioFormat(), false);
            formats.registerFormat (new juce::FlacAudioFormat(), false);
            formats.registerFormat (new juce::OggVorbisAudioFormat(), false);
        });

        return formats;
    }

    constexpr int maxReadFrames = 4096;
} // namespace

AudioFileDecoder::AudioFileDecoder (std::unique_ptr<juce::AudioFormatReader> r)
    : reader (std::move (r)),
      sampleRate (reader->sampleRate),
      numChannels (juce::jmin (2, (int) reader->numChannels)),
      lengthInFrames (juce::jmax ((juce::int64) 0, reader->lengthInSamples)),
      planar (juce::jmax (1, numChannels), maxReadFrames)
{
}

AudioFileDecoder::~AudioFileDecoder() = default;

std::unique_ptr<AudioFileDecoder> AudioFileDecoder::open (const juce::File& file, juce::String& errorOut)
{
    if (! file.existsAsFile())
    {
        errorOut = "The file " + file.getFileName() + " is missing.";
        return nullptr;
    }

    // Each format looks at the file's first bytes, whatever its name says.
    std::unique_ptr<juce::AudioFormatReader> reader;

    for (auto* format : getFormats())
    {
        if (auto stream = std::make_unique<juce::FileInputStream> (file); stream->openedOk())
        {
            reader.reset (format->createReaderFor (stream.release(), true));

            if (reader != nullptr)
                break;
        }
    }

    // The channel count and rate come from the file: a damaged header must not size the buffers.
    if (reader == nullptr || reader->numChannels < 1 || reader->numChannels > 64
        || ! (reader->sampleRate >= 1000.0 && reader->sampleRate <= 768000.0))
    {
        errorOut = decodeFailureMessage;
        return nullptr;
    }

    return std::unique_ptr<AudioFileDecoder> (new AudioFileDecoder (std::move (reader)));
}

std::unique_ptr<PreviewDecoder> AudioFileDecoder::openSavedFile (const juce::File& file, juce::String& errorOut,
                                                                 const std::function<bool()>& shouldStop)
{
    juce::String ignored;

    if (auto decoder = open (file, ignored))
        return decoder;

    // A complete file never makes libmpg123 wait, so the stop check is only needed while it opens.
    auto decoder = Mpg123Decoder::open (PreviewBytes::forCompleteFile (file), errorOut, shouldStop);

    if (decoder != nullptr)
        decoder->setStopCheck ({});

    return decoder;
}

int AudioFileDecoder::read (float* dest, int maxFrames)
{
    const auto wanted = (int) juce::jmin ((juce::int64) juce::jmin (maxFrames, maxReadFrames), lengthInFrames - position);

    if (wanted <= 0 || numChannels <= 0)
        return 0;

    if (! reader->read (planar.getArrayOfWritePointers(), numChannels, position, wanted))
    {
        error = decodeFailureMessage;
        return 0;
    }

    for (int c = 0; c < numChannels; ++c)
    {
        const auto* from = planar.getReadPointer (c);

        for (int i = 0; i < wanted; ++i)
            dest[(size_t) i * (size_t) numChannels + (size_t) c] = from[i];
    }

    position += wanted;
    return wanted;
}

juce::int64 AudioFileDecoder::seek (juce::int64 frame)
{
    position = juce::jlimit ((juce::int64) 0, lengthInFrames, frame);
    return position;
}

} // namespace tavik::sorn

#pragma once

#include "PreviewDecoder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>
#include <vector>

namespace tavik::sorn
{

/**
    Decodes a complete audio file on the disk that is not an MP3 (WAV, AIFF, FLAC, Ogg Vorbis:
    the formats an original file may come in) with JUCE's readers, as 32-bit floats. A file
    with more than two channels plays its first two.

    openSavedFile() picks the decoder of a saved file by its content: one of these formats when a
    reader recognises the file, otherwise libmpg123 (Mpg123Decoder).

    Threads: as PreviewDecoder. open() and openSavedFile() may be called from any thread but the
    audio thread.
*/
class AudioFileDecoder final : public PreviewDecoder
{
public:
    ~AudioFileDecoder() override;

    /** Opens the file; nullptr when none of the formats recognises it, with the reason in error. */
    static std::unique_ptr<AudioFileDecoder> open (const juce::File& file, juce::String& error);

    /** The decoder for a complete saved file, MP3 or not; nullptr with the reason in error when
        the file holds no audio it can read. shouldStop is only consulted while opening. */
    static std::unique_ptr<PreviewDecoder> openSavedFile (const juce::File& file, juce::String& error,
                                                          const std::function<bool()>& shouldStop = {});

    double getSampleRate() const override               { return sampleRate; }
    int getNumChannels() const override                 { return numChannels; }
    juce::int64 getLengthInFrames() const override      { return lengthInFrames; }
    int read (float* dest, int maxFrames) override;
    juce::int64 seek (juce::int64 frame) override;
    juce::String getError() const override              { return error; }

    static constexpr const char* decodeFailureMessage = "Could not decode the sound's file.";

private:
    explicit AudioFileDecoder (std::unique_ptr<juce::AudioFormatReader> reader);

    std::unique_ptr<juce::AudioFormatReader> reader;
    double sampleRate = 0.0;
    int numChannels = 0;
    juce::int64 lengthInFrames = 0;
    juce::int64 position = 0;
    juce::AudioBuffer<float> planar;   // the reader's output before it is interleaved
    juce::String error;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioFileDecoder)
};

} // namespace tavik::sorn

#pragma once

#include "PreviewBytes.h"
#include "PreviewDecoder.h"

#include <atomic>
#include <functional>
#include <memory>

#include <sys/types.h>

struct mpg123_handle_struct;

namespace tavik::sorn
{

/**
    Decodes an MP3 with libmpg123, gapless (the encoder's delay and padding are cut away), as
    32-bit floats, reading the file's bytes as they arrive.

    Threads: as PreviewDecoder. open() blocks until the first frame's header has been read.
*/
class Mpg123Decoder final : public PreviewDecoder
{
public:
    ~Mpg123Decoder() override;

    /** Opens the bytes; nullptr when they hold no MP3 audio (or shouldStop said so while it
        waited for data), with the reason in error. */
    static std::unique_ptr<Mpg123Decoder> open (std::shared_ptr<PreviewBytes> bytes, juce::String& error,
                                                std::function<bool()> shouldStop = {});

    double getSampleRate() const override               { return sampleRate; }
    int getNumChannels() const override                 { return numChannels; }
    juce::int64 getLengthInFrames() const override      { return lengthInFrames; }
    int read (float* dest, int maxFrames) override;
    juce::int64 seek (juce::int64 frame) override;
    juce::String getError() const override              { return error; }
    void cancel() override;

    /** Replaces the check that makes a waiting read give up early (besides cancel()). */
    void setStopCheck (std::function<bool()> shouldStop)   { stopCheck = std::move (shouldStop); }

    static constexpr const char* decodeFailureMessage = "Could not decode preview audio.";

private:
    explicit Mpg123Decoder (std::shared_ptr<PreviewBytes> bytes);

    static ::ssize_t readCallback (void* self, void* buffer, size_t size);
    static ::off_t seekCallback (void* self, ::off_t offset, int whence);
    ::ssize_t readBytes (void* buffer, size_t size);
    bool shouldStop() const;

    std::shared_ptr<PreviewBytes> bytes;
    mpg123_handle_struct* handle = nullptr;
    int fd = -1;
    juce::int64 filePosition = 0;

    double sampleRate = 0.0;
    int numChannels = 0;
    juce::int64 lengthInFrames = -1;
    juce::String error;

    std::atomic<bool> cancelled { false };
    std::function<bool()> stopCheck;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Mpg123Decoder)
};

} // namespace tavik::sorn

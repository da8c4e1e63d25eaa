/*
 * Plays an in-memory clip through the same decoder interface a file would use. ClipDecoder keeps a
 * read position over the shared clip, and the stream built on it is filled before it is handed
 * out.
 */
#include "ClipStream.h"

namespace tavik::test
{

namespace
{
    /** Reads the clip's samples as a decoder reads a file's. */
    class ClipDecoder final : public sorn::PreviewDecoder
    {
    public:
        // The clip must not be null. The member clip is declared before numChannels, so it is
        // already set when the channel count is read from it. A clip without samples reports 0
        // channels and length 0.
        explicit ClipDecoder (std::shared_ptr<const PreviewClip> c)
            : clip (std::move (c)),
              numChannels (clip->buffer.getNumSamples() > 0 ? clip->buffer.getNumChannels() : 0)
        {
        }

        double getSampleRate() const override               { return clip->sampleRate; }
        int getNumChannels() const override                 { return numChannels; }
        juce::int64 getLengthInFrames() const override      { return numChannels > 0 ? clip->buffer.getNumSamples() : 0; }
        juce::String getError() const override              { return {}; }

        int read (float* dest, int maxFrames) override
        {
            // With 10 stereo frames, next at 8 and maxFrames 4, n is 2: four interleaved floats
            // are written, and the following read returns 0.
            const auto n = (int) juce::jmin<juce::int64> (maxFrames, getLengthInFrames() - next);

            for (int i = 0; i < n; ++i)
                for (int c = 0; c < numChannels; ++c)
                    *dest++ = clip->buffer.getSample (c, (int) next + i);

            next += juce::jmax (0, n);
            return juce::jmax (0, n);
        }

        juce::int64 seek (juce::int64 frame) override
        {
            next = juce::jlimit<juce::int64> (0, getLengthInFrames(), frame);
            return next;
        }

    private:
        const std::shared_ptr<const PreviewClip> clip;
        const int numChannels;
        juce::int64 next = 0;
    };
} // namespace

std::unique_ptr<sorn::PreviewDecoder> makeClipDecoder (std::shared_ptr<const PreviewClip> clip)
{
    return std::make_unique<ClipDecoder> (std::move (clip));
}

std::shared_ptr<sorn::PreviewStream> makeClipStream (std::shared_ptr<const PreviewClip> clip)
{
    if (clip == nullptr)
        return nullptr;

    auto stream = std::make_shared<sorn::PreviewStream> (std::make_unique<ClipDecoder> (std::move (clip)));
    // Fills up to ringFrames ahead, so the first samples are ready before playback begins.
    stream->prime (sorn::PreviewStream::ringFrames);
    return stream;
}

} // namespace tavik::test

// The processor's own preview under a host's harshest treatment: every rate and block size,
// the preview (decoded clips, and an MP3 streaming from the disk) replaced now and then, the
// gain moved from another thread.

#include "ProcessorHelpers.h"
#include "TortureHelpers.h"

#include "playback/Mpg123Decoder.h"

#include <gtest/gtest.h>

using namespace tavik::test;

TEST (ProcessorTorture, APlayingPreviewAtEveryRateAndBlockSizeWhileTheGainMoves)
{
    TavikAudioProcessor processor;
    auto* gain = processor.parameters.getParameter ("previewGain");
    ASSERT_NE (gain, nullptr);
    const GainAutomation automation (*gain);

    juce::Random random (96000);
    std::shared_ptr<tavik::test::PreviewClip> clips[] = {
        makeRampClip (1, 200000, 44100.0), makeRampClip (2, 150000, 48000.0), makeRampClip (2, 90000, 22050.0),
    };

    for (auto& clip : clips)
        clip->buffer.applyGain (1.0f / clip->buffer.getMagnitude (0, clip->buffer.getNumSamples()));

    const auto mp3 = juce::File (TAVIK_TEST_DATA_DIR).getChildFile ("long-mono-22050.mp3");
    juce::AudioBuffer<float> buffer (2, 8192);

    for (const double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        processor.prepareToPlay (rate, 8192);

        for (int block = 0; block < 120; ++block)
        {
            // Decoded clips, and an MP3 that streams from the disk.
            if (block % 40 == 0)
            {
                if (random.nextInt (4) == 0)
                {
                    juce::String error;
                    auto decoder = tavik::sorn::Mpg123Decoder::open (tavik::sorn::PreviewBytes::forCompleteFile (mp3), error);
                    ASSERT_NE (decoder, nullptr) << error;
                    auto stream = std::make_shared<tavik::sorn::PreviewStream> (std::move (decoder));
                    stream->prime (tavik::sorn::PreviewStream::startFrames);
                    stream->start();
                    processor.startPreview (std::move (stream));
                }
                else
                {
                    processor.startPreview (tavik::test::makeClipStream (clips[random.nextInt (3)]));
                }
            }

            const auto size = block % 7 == 0 ? 1 : 1 + random.nextInt (8192);
            float magnitude = 0.0f;
            ASSERT_TRUE (processFinite (processor, buffer, size, &magnitude)) << rate << " Hz, " << size << " samples";
            // Each clip ends at its peak, a step down to silence. Resampled band-limited, a step
            // rings past its level by up to about 13 % of its height (the Gibbs overshoot, and
            // the output's samples falling between the input's); a gain applied twice or a
            // preview mixed in twice would go far beyond.
            ASSERT_LE (magnitude, 1.15f) << "never louder than the clip at full gain, but for the resampler's ringing";
        }

        processor.releaseResources();
    }
}

// The processor's own preview under a host's harshest treatment: every rate and block size,
// the clip replaced now and then, the gain moved from another thread.

#include "TestHelpers.h"
#include "TortureHelpers.h"

#include <gtest/gtest.h>

using namespace tavik::test;

TEST (ProcessorTorture, APlayingPreviewAtEveryRateAndBlockSizeWhileTheGainMoves)
{
    TavikAudioProcessor processor;
    auto* gain = processor.parameters.getParameter ("previewGain");
    ASSERT_NE (gain, nullptr);
    const GainAutomation automation (*gain);

    juce::Random random (96000);
    std::shared_ptr<tavik::sorn::PreviewClip> clips[] = {
        makeRampClip (1, 200000, 44100.0), makeRampClip (2, 150000, 48000.0), makeRampClip (2, 90000, 22050.0),
    };

    for (auto& clip : clips)
        clip->buffer.applyGain (1.0f / clip->buffer.getMagnitude (0, clip->buffer.getNumSamples()));

    juce::AudioBuffer<float> buffer (2, 8192);

    for (const double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        processor.prepareToPlay (rate, 8192);

        for (int block = 0; block < 120; ++block)
        {
            if (block % 40 == 0)
                processor.startPreview (clips[random.nextInt (3)]);

            const auto size = block % 7 == 0 ? 1 : 1 + random.nextInt (8192);
            float magnitude = 0.0f;
            ASSERT_TRUE (processFinite (processor, buffer, size, &magnitude)) << rate << " Hz, " << size << " samples";
            ASSERT_LE (magnitude, 1.0001f) << "never louder than the clip at full gain";
        }

        processor.releaseResources();
    }
}

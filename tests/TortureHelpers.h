#pragma once

// What the torture tests share: a block processed with a check of every sample, and a host's
// automation moving a parameter from a thread of its own.

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace tavik::test
{

/** Processes one block; false when any output sample is not a finite number. */
inline bool processFinite (juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer, int numSamples, float* maxMagnitude = nullptr)
{
    juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), numSamples);
    block.clear();
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);

    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const auto v = block.getSample (c, i);

            if (! std::isfinite (v))
                return false;

            if (maxMagnitude != nullptr)
                *maxMagnitude = juce::jmax (*maxMagnitude, std::abs (v));
        }
    }

    return true;
}

/** Moves the gain to random values from its own thread until stopped, as host automation does. */
struct GainAutomation
{
    explicit GainAutomation (juce::AudioProcessorParameter& p)
        : parameter (p), thread ([this]
          {
              juce::Random random (7);

              while (! stop.load())
              {
                  parameter.setValueNotifyingHost (random.nextFloat());
                  std::this_thread::sleep_for (std::chrono::microseconds (200));
              }
          })
    {
    }

    ~GainAutomation()
    {
        stop = true;
        thread.join();
    }

    juce::AudioProcessorParameter& parameter;
    std::atomic<bool> stop { false };
    std::thread thread;
};

} // namespace tavik::test

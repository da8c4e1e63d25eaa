#include "TimeStretcher.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>

namespace tavik::sorn
{

namespace
{
    using Stretcher = RubberBand::RubberBandStretcher;

    /** Real-time, the finer engine with its short window (quicker, and a shorter start delay),
        stereo kept together, formants kept when the pitch moves. The pitch is moved by the
        quicker of its methods: with the formants kept, a shifted stereo stream costs about a
        sixth less than with the high-quality one (the stretching benchmark lists both). */
    constexpr Stretcher::Options options = Stretcher::OptionProcessRealTime
                                           | Stretcher::OptionEngineFiner
                                           | Stretcher::OptionWindowShort
                                           | Stretcher::OptionChannelsTogether
                                           | Stretcher::OptionFormantPreserved
                                           | Stretcher::OptionPitchHighSpeed
                                           | Stretcher::OptionThreadingNever;
} // namespace

TimeStretcher::TimeStretcher (double sampleRate, int channels)
    : numChannels (juce::jmax (1, channels)),
      rate (juce::jlimit (8000.0, 192000.0, sampleRate)),
      stretcher (std::make_unique<Stretcher> ((size_t) rate, (size_t) numChannels, options)),
      planar ((size_t) numChannels, std::vector<float> ((size_t) maxInputFrames)),
      channelPointers ((size_t) numChannels)
{
    Stretcher::setDefaultDebugLevel (0);
    stretcher->setMaxProcessSize ((size_t) maxInputFrames);
}

TimeStretcher::~TimeStretcher() = default;

void TimeStretcher::restart (double timeRatio, double pitchScale)
{
    stretcher->reset();
    currentTimeRatio = timeRatio;
    currentPitchScale = pitchScale;
    idealOutput = 0.0;
    stretcher->setTimeRatio (timeRatio);
    stretcher->setPitchScale (pitchScale);
    framesFed = 0;
    framesRetrieved = 0;
    lastFed = false;

    // Fed ahead of the audio: the silence the stretcher prefers before it; dropped from its
    // output: the frames it delays the audio by.
    startPad = (int) stretcher->getPreferredStartPad();
    startDelay = (int) stretcher->getStartDelay();
    auto pad = startPad;
    delayToDrop = startDelay;

    for (auto& channel : planar)
        std::fill (channel.begin(), channel.end(), 0.0f);

    while (pad > 0)
    {
        const auto n = juce::jmin (pad, maxInputFrames);

        for (size_t c = 0; c < planar.size(); ++c)
            channelPointers[c] = planar[c].data();

        stretcher->process (channelPointers.data(), (size_t) n, false);
        pad -= n;
    }
}

void TimeStretcher::setTimeRatio (double timeRatio)
{
    if (timeRatio != currentTimeRatio)
    {
        currentTimeRatio = timeRatio;
        stretcher->setTimeRatio (timeRatio);
    }
}

void TimeStretcher::setPitchScale (double pitchScale)
{
    if (pitchScale != currentPitchScale)
    {
        currentPitchScale = pitchScale;
        stretcher->setPitchScale (pitchScale);
    }
}

int TimeStretcher::getFramesWanted() const
{
    return (int) stretcher->getSamplesRequired();
}

void TimeStretcher::process (const float* interleaved, int numFrames, bool isLast)
{
    numFrames = juce::jlimit (0, maxInputFrames, numFrames);

    for (int i = 0; i < numFrames; ++i)
        for (int c = 0; c < numChannels; ++c)
            planar[(size_t) c][(size_t) i] = interleaved[(size_t) i * (size_t) numChannels + (size_t) c];

    for (size_t c = 0; c < planar.size(); ++c)
        channelPointers[c] = planar[c].data();

    if (lastFed)
        return;

    stretcher->process (channelPointers.data(), (size_t) numFrames, false);
    framesFed += numFrames;
    idealOutput += numFrames * currentTimeRatio;

    if (! isLast)
        return;

    // The stretcher gives out only what it has fully worked through, which lags the input by
    // its delay: silence fed after the end brings the last of the audio out (and is cut away
    // again, as the output stops at the length the ratio gives).
    for (auto& channel : planar)
        std::fill (channel.begin(), channel.end(), 0.0f);

    for (auto tail = startPad + (int) std::ceil ((double) startDelay / juce::jmax (0.01, currentTimeRatio)) + maxInputFrames; tail > 0;)
    {
        const auto n = juce::jmin (tail, maxInputFrames);
        stretcher->process (channelPointers.data(), (size_t) n, false);
        tail -= n;
    }

    stretcher->process (channelPointers.data(), 0, true);
    lastFed = true;
}

int TimeStretcher::getNumAvailable() const
{
    const auto available = juce::jmax (0, stretcher->available());

    // After the input's end, nothing beyond the length the ratio gives.
    if (lastFed && delayToDrop <= 0)
        return (int) juce::jlimit<juce::int64> (0, available, getFinalLength() - framesRetrieved);

    return available;
}

bool TimeStretcher::hasFinished() const
{
    return lastFed && (stretcher->available() < 0 || framesRetrieved >= getFinalLength());
}

juce::int64 TimeStretcher::getFinalLength() const
{
    return (juce::int64) std::llround (idealOutput);
}

int TimeStretcher::retrieve (float* interleaved, int maxFrames)
{
    int written = 0;

    while (written < maxFrames)
    {
        const auto available = delayToDrop > 0 ? stretcher->available() : getNumAvailable();

        if (available <= 0)
            break;

        // What the stretcher delays by is taken and thrown away, however much room there is.
        const auto dropping = delayToDrop > 0;
        const auto wanted = dropping ? (int) juce::jmin<juce::int64> (delayToDrop, maxInputFrames)
                                     : juce::jmin (maxFrames - written, maxInputFrames);
        const auto n = (int) juce::jmin<juce::int64> (wanted, available);

        for (size_t c = 0; c < planar.size(); ++c)
            channelPointers[c] = planar[c].data();

        const auto got = (int) stretcher->retrieve (channelPointers.data(), (size_t) n);

        if (got <= 0)
            break;

        if (dropping)
        {
            delayToDrop -= got;
            continue;
        }

        for (int i = 0; i < got; ++i)
            for (int c = 0; c < numChannels; ++c)
                interleaved[(size_t) (written + i) * (size_t) numChannels + (size_t) c] = planar[(size_t) c][(size_t) i];

        written += got;
        framesRetrieved += got;
    }

    return written;
}

} // namespace tavik::sorn

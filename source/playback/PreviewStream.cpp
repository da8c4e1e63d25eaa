#include "PreviewStream.h"

#include <algorithm>
#include <cmath>

namespace tavik::sorn
{

namespace
{
    constexpr int decodeChunkFrames = 2048;
} // namespace

PreviewStream::PreviewStream (std::unique_ptr<PreviewDecoder> d)
    : decoder (std::move (d)),
      sampleRate (decoder->getSampleRate()),
      numChannels (decoder->getNumChannels()),
      lengthInFrames (decoder->getLengthInFrames())
{
    ring.resize ((size_t) ringFrames * (size_t) juce::jmax (1, numChannels));
    scratch.resize ((size_t) decodeChunkFrames * (size_t) juce::jmax (1, numChannels));
}

PreviewStream::~PreviewStream()
{
    quit.store (true);
    decoder->cancel();
    wake.signal();

    if (thread.joinable())
        thread.join();
}

double PreviewStream::getDurationSeconds() const noexcept
{
    return lengthInFrames >= 0 && sampleRate > 0.0 ? (double) lengthInFrames / sampleRate : -1.0;
}

double PreviewStream::getPosition() const noexcept
{
    // A seek shows at once, before the audio thread has got to it.
    if (seekRequested.load() != seekApplied.load())
        return (double) seekTarget.load();

    return position.load();
}

int PreviewStream::getNumBufferedFrames() const noexcept
{
    return (int) (writeIndex.load() - readIndex.load());
}

juce::String PreviewStream::getErrorMessage() const
{
    const std::lock_guard<std::mutex> guard (errorLock);
    return errorMessage;
}

void PreviewStream::seek (juce::int64 frame)
{
    seekTarget.store (juce::jmax<juce::int64> (0, frame));
    seekRequested.fetch_add (1);
    wake.signal();
}

//==============================================================================
int PreviewStream::decodeSome (int maxFrames)
{
    const auto write = writeIndex.load();
    const auto space = ringFrames - (int) (write - readIndex.load());
    const auto wanted = juce::jmin (maxFrames, space, decodeChunkFrames);

    if (wanted <= 0)
        return 0;

    const auto n = decoder->read (scratch.data(), wanted);

    if (n <= 0)
    {
        endDecoding();
        return -1;
    }

    const auto channels = (size_t) numChannels;

    for (int i = 0; i < n; ++i)
    {
        const auto slot = (size_t) ((write + i) & (ringFrames - 1));
        std::copy_n (scratch.data() + (size_t) i * channels, channels, ring.data() + slot * channels);
    }

    writeIndex.store (write + n);
    return n;
}

void PreviewStream::endDecoding()
{
    {
        const std::lock_guard<std::mutex> guard (errorLock);
        errorMessage = decoder->getError();
    }

    decoderEnded.store (true);
}

int PreviewStream::prime (int minFrames)
{
    if (numChannels <= 0)
    {
        decoderEnded.store (true);
        return 0;
    }

    while (! decoderEnded.load() && writeIndex.load() < minFrames && writeIndex.load() < ringFrames)
        if (decodeSome (minFrames - (int) writeIndex.load()) < 0)
            break;

    return (int) writeIndex.load();
}

void PreviewStream::start()
{
    thread = std::thread ([this] { run(); });
}

void PreviewStream::handleSeekRequest()
{
    const auto request = seekRequested.load();

    if (request == seekHandled.load())
        return;

    const auto target = seekTarget.load();
    auto reached = numChannels > 0 ? decoder->seek (target) : 0;

    if (reached < 0)
        reached = target;

    decoderEnded.store (false);

    {
        const std::lock_guard<std::mutex> guard (errorLock);
        errorMessage.clear();
    }

    // From here on new frames start at the current write index.
    flushSequence.fetch_add (1);
    flushRingIndex.store (writeIndex.load());
    flushFrame.store (reached);
    flushGeneration.store (request);
    flushSequence.fetch_add (1);

    seekHandled.store (request);
}

void PreviewStream::run()
{
    juce::Thread::setCurrentThreadName ("tavik-sorn-preview-decoder");

    while (! quit.load())
    {
        handleSeekRequest();

        if (decoderEnded.load() || numChannels <= 0)
        {
            wake.wait (50);
            continue;
        }

        // The audio thread cannot signal without risking a lock, so a full ring is polled.
        if (decodeSome (decodeChunkFrames) == 0)
            wake.wait (5);
    }
}

//==============================================================================
bool PreviewStream::renderBlock (juce::AudioBuffer<float>& output, float gain, double deviceSampleRate) noexcept
{
    // A seek the decoding thread has carried out: skip the frames from before it.
    if (const auto sequence = flushSequence.load(); (sequence & 1u) == 0)
    {
        const auto generation = flushGeneration.load();
        const auto fromIndex = flushRingIndex.load();
        const auto frame = flushFrame.load();

        if (flushSequence.load() == sequence && generation != seekApplied.load())
        {
            readIndex.store (juce::jmax (readIndex.load(), fromIndex));
            consumerFrame = frame;
            consumerFraction = 0.0;
            playbackEnded.store (false);
            seekApplied.store (generation);
            position.store ((double) frame);
        }
    }

    if (seekRequested.load() != seekApplied.load())
    {
        // Waiting for the decoder to get there.
        buffering.store (true);
        return true;
    }

    const auto ended = decoderEnded.load();   // before the write index: all of it is then in
    const auto read = readIndex.load();
    const auto available = writeIndex.load() - read;
    const auto ratio = sampleRate > 0.0 ? sampleRate / deviceSampleRate : 1.0;
    const auto numOutputChannels = output.getNumChannels();
    const auto numSamples = output.getNumSamples();
    const auto lastChannel = numChannels - 1;
    const auto* frames = ring.data();
    const auto channels = (juce::int64) numChannels;
    constexpr juce::int64 mask = ringFrames - 1;
    const auto start = consumerFraction;

    int j = 0;

    for (; j < numSamples; ++j)
    {
        const auto pos = start + (double) j * ratio;
        const auto i0 = (juce::int64) pos;   // never negative

        // The last frame delivered is only ever the right-hand neighbour.
        if (i0 + 1 >= available)
            break;

        const auto frac = (float) (pos - (double) i0);
        const auto* s0 = frames + ((read + i0) & mask) * channels;
        const auto* s1 = frames + ((read + i0 + 1) & mask) * channels;

        for (int k = 0; k < numOutputChannels; ++k)
        {
            const auto c = juce::jmin (k, lastChannel);
            output.getWritePointer (k)[j] += (s0[c] + (s1[c] - s0[c]) * frac) * gain;
        }
    }

    const auto reached = start + (double) j * ratio;
    const auto consumed = juce::jmin ((juce::int64) reached, available);
    consumerFraction = reached - (double) consumed;
    consumerFrame += consumed;
    readIndex.store (read + consumed);
    position.store ((double) consumerFrame + consumerFraction);

    if (j == numSamples)
    {
        buffering.store (false);
        return true;
    }

    if (ended)
    {
        buffering.store (false);
        playbackEnded.store (true);
        return false;
    }

    buffering.store (true);
    return true;
}

} // namespace tavik::sorn

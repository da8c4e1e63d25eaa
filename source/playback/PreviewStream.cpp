#include "PreviewStream.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <iterator>
#include <limits>

namespace tavik::sorn
{

namespace
{
    constexpr int decodeChunkFrames = 2048;

    /** How far ahead of playback a stretched preview fills the ring: a new tempo is heard
        after this (and the stretcher's own delay), well within a beat. */
    constexpr double stretchLeadSeconds = 0.2;

    /** Stretches beyond these are not followed further. */
    constexpr double minTimeRatio = 0.25, maxTimeRatio = 4.0;
} // namespace

PreviewStream::PreviewStream (std::unique_ptr<PreviewDecoder> d)
    : decoder (std::move (d)),
      sampleRate (decoder->getSampleRate()),
      numChannels (decoder->getNumChannels()),
      lengthInFrames (decoder->getLengthInFrames())
{
    ring.resize ((size_t) ringFrames * (size_t) juce::jmax (1, numChannels));
    scratch.resize ((size_t) decodeChunkFrames * (size_t) juce::jmax (1, numChannels));
    ringRate.store (sampleRate);
    flushRate.store (sampleRate);
    consumerRate = sampleRate;
    sem_init (&wake, 0, 0);
}

PreviewStream::~PreviewStream()
{
    quit.store (true);

    {
        const std::lock_guard<std::mutex> guard (decoderLock);

        if (decoder != nullptr)
            decoder->cancel();
    }

    wakeDecoder();

    if (thread.joinable())
        thread.join();

    sem_destroy (&wake);

}

void PreviewStream::wakeDecoder() noexcept
{
    sem_post (&wake);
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

    const auto played = position.load();

    // A loop goes round: the position stays within what it repeats.
    if (timing.loop)
        if (const auto span = loopLength > 0.0 ? loopLength : (double) lengthInFrames; span > 0.0)
            return std::fmod (played, span);

    return played;
}

void PreviewStream::setTiming (const PreviewTiming& newTiming)
{
    const std::lock_guard<std::mutex> guard (producerLock);
    timing = newTiming;
    timing.pitchSemitones = juce::jlimit (-24, 24, timing.pitchSemitones);
    soundTempo.store (timing.sourceTempo > 0.0 ? timing.sourceTempo : 0.0);
    soundShift.store (timing.pitchSemitones);

    // What was primed as it is is made again looped (or stretched) before it plays.
    timingChanged.store (timing != PreviewTiming {});
    loopLength = 0.0;

    // A loop with a tempo repeats a whole number of its beats, so that it keeps to the beat
    // however its file was cut.
    if (timing.loop && timing.sourceTempo > 0.0 && lengthInFrames > 0 && sampleRate > 0.0)
    {
        const auto beatFrames = 60.0 / timing.sourceTempo * sampleRate;
        loopLength = juce::jmax (1.0, std::round ((double) lengthInFrames / beatFrames)) * beatFrames;
    }
}

void PreviewStream::setProjectTempo (double beatsPerMinute, bool syncOn) noexcept
{
    projectTempo.store (beatsPerMinute > 0.0 && std::isfinite (beatsPerMinute) ? beatsPerMinute : 0.0);
    projectSync.store (syncOn);
}

void PreviewStream::correctTiming (double sourceTempo, int pitchSemitones) noexcept
{
    soundTempo.store (sourceTempo > 0.0 && std::isfinite (sourceTempo) ? sourceTempo : 0.0);
    soundShift.store (juce::jlimit (-24, 24, pitchSemitones));

    // The stretching starts or ends: the preview is made anew from where it plays, from now on.
    if (numChannels > 0 && getWantedStretch().active != primedStretching.load())
        seek ((juce::int64) std::llround (getPosition()));
    else
        wakeDecoder();
}

bool PreviewStream::isSynced() const noexcept
{
    return projectSync.load() && soundTempo.load() > 0.0 && projectTempo.load() > 0.0;
}

PreviewStream::Stretch PreviewStream::getWantedStretch() const noexcept
{
    Stretch stretch;
    const auto shift = soundShift.load();
    stretch.pitchScale = std::pow (2.0, (double) shift / 12.0);

    if (isSynced())
        stretch.timeRatio = juce::jlimit (minTimeRatio, maxTimeRatio, soundTempo.load() / projectTempo.load());

    stretch.active = numChannels > 0 && (isSynced() || shift != 0);
    return stretch;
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
    wakeDecoder();
}

void PreviewStream::setOutputRate (double deviceSampleRate)
{
    // Audio without a rate of its own plays one frame per device frame.
    if (deviceSampleRate <= 0.0 || numChannels <= 0 || sampleRate <= 0.0)
        return;

    wantedRate.store (deviceSampleRate);

    if (ringRate.load() == deviceSampleRate && primedStretching.load() == getWantedStretch().active && ! timingChanged.load())
        return;

    {
        // A decoding thread that waits for the download holds the lock: then the seek below
        // does it, and the start waits for that thread.
        std::unique_lock<std::mutex> guard (producerLock, std::try_to_lock);

        // Nothing has been played yet and the audio thread does not have the stream: what was
        // primed at the source's rate goes through the resampler here and now, so the first
        // block has it at the new rate. Stretched, looped or at another rate already, it is
        // decoded again.
        if (guard.owns_lock() && decoder != nullptr && ! everRendered.load() && seekRequested.load() == seekHandled.load()
            && (resamplePrimedFrames (deviceSampleRate) || decodePrimedFramesAgain (deviceSampleRate)))
        {
            wakeDecoder();
            return;
        }
    }

    // Playing already: the new rate takes effect from where playback stands.
    seek ((juce::int64) std::llround (getPosition()));
}

bool PreviewStream::decodePrimedFramesAgain (double deviceSampleRate)
{
    if (decoder->seek (0) != 0)
        return false;

    configureResampler (deviceSampleRate);
    restartResampler();
    restartStretcher();
    restartLoop (0);
    timingChanged.store (false);
    const auto primed = (int) writeIndex.load();
    emptyRingAt (deviceSampleRate);
    fillRingTo (juce::jmax (stretching ? startFrames : 0, (int) std::ceil ((double) primed * deviceSampleRate / sampleRate)));
    return true;
}

void PreviewStream::emptyRingAt (double rate)
{
    readIndex.store (0);
    writeIndex.store (0);
    decoderEnded.store (false);
    ringRate.store (rate);
    flushRate.store (rate);
    consumerRate = rate;
}

void PreviewStream::fillRingTo (int frames)
{
    const auto wanted = juce::jmin (getRingLimit(), frames);

    // A short preview is resampled to its end here, the filter's tail included.
    while (! decoderEnded.load() && (writeIndex.load() < wanted || draining))
        if (decodeSome (juce::jmax (1, wanted - (int) writeIndex.load())) <= 0)
            break;
}

bool PreviewStream::resamplePrimedFrames (double deviceSampleRate)
{
    // The ring holds the source's own frames from its start, untouched by stretching or looping.
    const auto primed = (int) writeIndex.load();
    const auto ratio = deviceSampleRate / sampleRate;

    if (deviceSampleRate == sampleRate || seekHandled.load() != 0 || resampler != nullptr || ringRate.load() != sampleRate || stretching || getWantedStretch().active || timing.loop
        || timingChanged.load() || readIndex.load() != 0 || primed <= 0 || (int) std::ceil (primed * ratio) + 64 > ringFrames)
        return false;

    const std::vector<float> source (ring.begin(), ring.begin() + (std::ptrdiff_t) primed * numChannels);
    const auto ended = decoderEnded.load();

    configureResampler (deviceSampleRate);

    if (resampler == nullptr)
    {
        resamplerRate = 0.0;   // not made: the frames are decoded again as they are
        return false;
    }

    restartResampler();
    emptyRingAt (deviceSampleRate);

    const auto capacity = (int) (resampled.size() / (size_t) numChannels);

    // Everything primed goes in, and out again as far as the filter can see ahead.
    for (int done = 0;;)
    {
        const auto n = juce::jmin (primed - done, resampler->getInputSpace());
        const auto produced = resampler->process (source.data() + (size_t) done * (size_t) numChannels, n, resampled.data(), capacity);
        deliverFrames (resampled.data(), produced);
        done += n;

        if (produced == 0 && (n == 0 || done == primed))
            break;
    }

    // The decoder goes on from where priming left it, on the decoding thread: nothing here waits
    // for bytes still to come. A preview that ended there gives the filter's tail now.
    draining = ended;

    if (ended)
        fillRingTo (0);

    return true;
}

double PreviewStream::getResamplerLatencySeconds (double sourceRate, double deviceRate)
{
    return Resampler::getReadAheadSeconds (sourceRate, deviceRate);
}

//==============================================================================
void PreviewStream::configureResampler (double outputRate)
{
    if (outputRate == resamplerRate)
        return;

    resampler.reset();
    resamplerRate = outputRate;

    if (outputRate <= 0.0 || outputRate == sampleRate)
        return;

    resampler = std::make_unique<Resampler> (sampleRate, outputRate, numChannels, decodeChunkFrames);

    if (! resampler->isValid())
        resampler.reset();

    const auto ratio = outputRate / sampleRate;
    resampled.resize (((size_t) std::ceil (decodeChunkFrames * ratio) + 64) * (size_t) numChannels);
}

void PreviewStream::restartResampler()
{
    draining = false;

    if (resampler != nullptr)
        resampler->reset();
}

void PreviewStream::restartStretcher()
{
    const auto wanted = getWantedStretch();
    stretching = wanted.active;
    stretchInputEnded = false;
    primedStretching.store (stretching);
    producedTimeRatio.store (stretching ? wanted.timeRatio : 1.0);

    if (! stretching)
        return;

    // The stretcher works on the frames as they go into the ring, at the ring's rate.
    const auto rate = resamplerRate > 0.0 ? resamplerRate : sampleRate;

    if (stretcher == nullptr || stretcherRate != rate)
    {
        stretcher = std::make_unique<TimeStretcher> (rate, numChannels);
        stretcherRate = rate;
        stretched.resize ((size_t) TimeStretcher::maxInputFrames * (size_t) numChannels);
    }

    stretcher->restart (wanted.timeRatio, wanted.pitchScale);
}

void PreviewStream::restartLoop (juce::int64 frame)
{
    loopPass = 0;
    loopPassFrame = frame;
    sourceAtEnd = false;
}

int PreviewStream::getRingLimit() const noexcept
{
    if (! stretching)
        return ringFrames;

    return juce::jlimit (startFrames * 2, ringFrames, (int) (stretchLeadSeconds * juce::jmax (1.0, ringRate.load())));
}

int PreviewStream::readSource (float* dest, int maxFrames)
{
    // The frames read since the last seek are counted from the start, looped or not: a stream
    // primed before it was told to loop goes round after its whole length.
    if (! timing.loop)
    {
        const auto n = decoder->read (dest, maxFrames);
        loopPassFrame += juce::jmax (0, n);
        return n;
    }

    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const auto passLength = loopLength > 0.0 ? std::llround ((double) (loopPass + 1) * loopLength) - std::llround ((double) loopPass * loopLength)
                                                 : std::numeric_limits<juce::int64>::max();

        if (loopPassFrame >= passLength)
        {
            startNextLoopPass();
            continue;
        }

        const auto wanted = (int) juce::jmin<juce::int64> (maxFrames, passLength - loopPassFrame);
        auto n = sourceAtEnd ? 0 : decoder->read (dest, wanted);

        if (n <= 0)
        {
            if (decoder->getError().isNotEmpty())
                return 0;

            sourceAtEnd = true;

            if (loopLength > 0.0)
            {
                // A file cut short of its last beat: that beat ends in silence.
                std::fill_n (dest, (size_t) wanted * (size_t) numChannels, 0.0f);
                n = wanted;
            }
            else
            {
                if (loopPassFrame == 0)
                    return 0;   // nothing to repeat

                startNextLoopPass();
                continue;
            }
        }

        loopPassFrame += n;
        return n;
    }

    return 0;
}

void PreviewStream::startNextLoopPass()
{
    decoder->seek (0);
    ++loopPass;
    loopPassFrame = 0;
    sourceAtEnd = false;
}

int PreviewStream::deliverFrames (const float* frames, int numFrames)
{
    if (! stretching)
        return pushFrames (frames, numFrames);

    for (int done = 0; done < numFrames;)
    {
        const auto n = juce::jmin (numFrames - done, TimeStretcher::maxInputFrames);
        stretcher->process (frames + (size_t) done * (size_t) numChannels, n, false);
        done += n;
    }

    drainStretcher();
    return numFrames;
}

int PreviewStream::drainStretcher()
{
    int moved = 0;

    for (;;)
    {
        const auto space = getRingLimit() - (int) (writeIndex.load() - readIndex.load());

        if (space <= 0)
            break;

        const auto got = stretcher->retrieve (stretched.data(), juce::jmin (space, TimeStretcher::maxInputFrames));

        if (got <= 0)
            break;

        pushFrames (stretched.data(), got);
        moved += got;
    }

    return moved;
}

int PreviewStream::finishInput()
{
    // The stretcher gives what it still holds once it knows that nothing follows.
    if (stretching && ! stretchInputEnded)
    {
        stretchInputEnded = true;
        stretcher->process (scratch.data(), 0, true);
        drainStretcher();
        return 1;
    }

    endDecoding();
    return -1;
}

int PreviewStream::pushFrames (const float* frames, int numFrames)
{
    const auto channels = (size_t) numChannels;
    const auto write = writeIndex.load();

    for (int i = 0; i < numFrames; ++i)
    {
        const auto slot = (size_t) ((write + i) & (ringFrames - 1));
        std::copy_n (frames + (size_t) i * channels, channels, ring.data() + slot * channels);
    }

    writeIndex.store (write + numFrames);
    return numFrames;
}

int PreviewStream::decodeSome (int maxFrames)
{
    const auto space = getRingLimit() - (int) (writeIndex.load() - readIndex.load());

    if (stretching)
    {
        // The project's tempo as it is now.
        const auto wanted = getWantedStretch();

        if (wanted.active)
        {
            stretcher->setTimeRatio (wanted.timeRatio);
            stretcher->setPitchScale (wanted.pitchScale);
            producedTimeRatio.store (wanted.timeRatio);
        }

        // What the stretcher holds goes first; it takes more only once that is in the ring.
        if (const auto moved = drainStretcher(); moved > 0)
            return moved;

        if (stretcher->getNumAvailable() > 0 || space <= 0 || maxFrames <= 0)
            return 0;

        if (stretchInputEnded)
        {
            endDecoding();
            return -1;
        }
    }

    if (resampler == nullptr)
    {
        // The stretcher keeps what does not fit in the ring yet.
        const auto wanted = stretching ? decodeChunkFrames : juce::jmin (maxFrames, space, decodeChunkFrames);

        if (wanted <= 0)
            return 0;

        const auto n = readSource (scratch.data(), wanted);

        if (n <= 0)
            return finishInput();

        return juce::jmax (stretching ? 1 : 0, deliverFrames (scratch.data(), n));
    }

    // Room for what the resampler may give back, its delay included.
    const auto ratio = resamplerRate / sampleRate;
    const auto capacity = (int) (resampled.size() / (size_t) numChannels);
    const auto room = (stretching ? capacity : juce::jmin (space, capacity)) - (int) std::ceil (ratio) - 8;

    if (room <= 0 || maxFrames <= 0)
        return 0;

    if (draining)
    {
        // The decoder has ended: what the filter still holds comes out.
        const auto produced = resampler->drain (resampled.data(), room);

        if (produced == 0)
            return finishInput();

        deliverFrames (resampled.data(), produced);
        return produced;
    }

    const auto inputSpace = resampler->getInputSpace();
    auto n = 0;

    // A filter that still holds a call's worth gives that first.
    if (inputSpace >= decodeChunkFrames)
    {
        const auto inputWanted = juce::jlimit (1, decodeChunkFrames, (int) ((double) (stretching ? room : juce::jmin (maxFrames, room)) / ratio));
        n = readSource (scratch.data(), inputWanted);

        if (n <= 0)
        {
            draining = true;
            return 1;
        }
    }

    const auto produced = resampler->process (scratch.data(), n, resampled.data(), room);
    deliverFrames (resampled.data(), produced);
    return juce::jmax (1, produced);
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

    const std::lock_guard<std::mutex> guard (producerLock);

    // A stream told its timing before anything was decoded stretches from the start.
    if (writeIndex.load() == 0 && ! stretching && getWantedStretch().active)
        restartStretcher();

    while (! decoderEnded.load() && writeIndex.load() < minFrames && writeIndex.load() < getRingLimit())
        if (decodeSome (minFrames - (int) writeIndex.load()) <= 0)
            break;

    return (int) writeIndex.load();
}

void PreviewStream::start()
{
    if (! thread.joinable())
        thread = std::thread ([this] { run(); });
}

void PreviewStream::handleSeekRequest()
{
    const auto request = seekRequested.load();
    const auto rate = wantedRate.load();
    const auto rateChanged = rate > 0.0 && rate != ringRate.load();

    if (request == seekHandled.load() && ! rateChanged)
        return;

    // A new device rate without a seek starts again from where playback stands.
    const auto target = request != seekHandled.load() ? seekTarget.load() : (juce::int64) std::llround (position.load());
    auto reached = numChannels > 0 ? decoder->seek (target) : 0;

    if (reached < 0)
        reached = target;

    if (rateChanged)
        configureResampler (rate);

    restartResampler();
    restartStretcher();
    restartLoop (reached);
    timingChanged.store (false);
    decoderEnded.store (false);

    {
        const std::lock_guard<std::mutex> guard (errorLock);
        errorMessage.clear();
    }

    // From here on new frames, at the ring's rate, start at the current write index.
    const auto newRingRate = rate > 0.0 ? rate : ringRate.load();
    ringRate.store (newRingRate);

    flushSequence.fetch_add (1);
    flushRingIndex.store (writeIndex.load());
    flushFrame.store (reached);
    flushRate.store (newRingRate);
    flushGeneration.store (request);
    flushSequence.fetch_add (1);

    seekHandled.store (request);
}

bool PreviewStream::mayReleaseDecoder() const
{
    const auto rate = wantedRate.load();

    return playbackEnded.load() && decoderEnded.load() && seekRequested.load() == seekHandled.load()
        && ! (rate > 0.0 && rate != ringRate.load());
}

void PreviewStream::releaseDecoder()
{
    {
        const std::lock_guard<std::mutex> guard (decoderLock);
        decoder.reset();
    }

    resampler.reset();
    resamplerRate = 0.0;
    std::vector<float>().swap (scratch);
    std::vector<float>().swap (resampled);
    decoderReleased.store (true);
}

void PreviewStream::run()
{
    juce::Thread::setCurrentThreadName ("tavik-decoder");

    while (! quit.load())
    {
        int decoded = 0;

        {
            const std::lock_guard<std::mutex> guard (producerLock);
            handleSeekRequest();

            // Sync switched on or off: the preview goes on from where it plays, made anew.
            if (numChannels > 0 && getWantedStretch().active != stretching && seekRequested.load() == seekHandled.load())
                seek ((juce::int64) std::llround (getPosition()));
            else if (! decoderEnded.load() && numChannels > 0)
                decoded = decodeSome (ringFrames);

            // Everything has been played: nothing will ever be decoded again.
            if (decoded == 0 && mayReleaseDecoder())
            {
                releaseDecoder();
                return;
            }

            // Full: the audio thread wakes this thread once it has played half the ring.
            if (decoded == 0 && ! decoderEnded.load() && numChannels > 0)
            {
                wakeBelowFill.store (getRingLimit() / 2);
                decoderWaitsForRoom.store (true);
            }
        }

        if (decoded != 0)
            continue;

        // Full or ended: nothing to do until room in the ring, a seek, a new rate, the end of
        // playback or the destructor wakes this thread. Several of them at once wake it once.
        while (sem_wait (&wake) != 0 && errno == EINTR)
        {
        }

        while (sem_trywait (&wake) == 0)
        {
        }

        decoderWaitsForRoom.store (false);
        decoderWakeUps.fetch_add (1);
    }
}

//==============================================================================
bool PreviewStream::renderBlock (juce::AudioBuffer<float>& output, float gain, double deviceSampleRate) noexcept
{
    if (decoderReleased.load())
        return false;

    everRendered.store (true);

    // A seek or new rate the decoding thread has carried out: skip the frames from before it.
    if (const auto sequence = flushSequence.load(); (sequence & 1u) == 0)
    {
        const auto generation = flushGeneration.load();
        const auto fromIndex = flushRingIndex.load();
        const auto frame = flushFrame.load();
        const auto rate = flushRate.load();

        if (flushSequence.load() == sequence && (generation != seekApplied.load() || rate != consumerRate))
        {
            readIndex.store (juce::jmax (readIndex.load(), fromIndex));
            consumerStart = frame;
            consumerPlayed = 0.0;
            consumerRate = rate;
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

    // Frames at another rate are not played; the decoding thread follows the device's rate
    // when it next wakes (the host normally announces it beforehand, see setOutputRate()).
    if (numChannels > 0 && sampleRate > 0.0 && std::abs (consumerRate - deviceSampleRate) > 0.01)
    {
        if (wantedRate.exchange (deviceSampleRate) != deviceSampleRate)
            wakeDecoder();

        buffering.store (true);
        return true;
    }

    const auto ended = decoderEnded.load();   // before the write index: all of it is then in
    const auto read = readIndex.load();
    const auto available = writeIndex.load() - read;
    const auto numOutputChannels = output.getNumChannels();
    const auto numSamples = output.getNumSamples();
    const auto lastChannel = numChannels - 1;
    const auto* frames = ring.data();
    const auto channels = (juce::int64) numChannels;
    constexpr juce::int64 mask = ringFrames - 1;
    const auto count = (int) juce::jmin<juce::int64> (numSamples, juce::jmax<juce::int64> (0, available));

    for (int j = 0; j < count; ++j)
    {
        const auto* frame = frames + ((read + j) & mask) * channels;

        for (int k = 0; k < numOutputChannels; ++k)
            output.getWritePointer (k)[j] += frame[juce::jmin (k, lastChannel)] * gain;
    }

    readIndex.store (read + count);

    // Stretched frames stand for fewer (or more) of the source's.
    consumerPlayed += (double) count / producedTimeRatio.load();

    // Half of what the ring may hold has room again: the decoding thread, asleep since it
    // filled it, refills it.
    if (decoderWaitsForRoom.load() && writeIndex.load() - (read + count) <= wakeBelowFill.load() && decoderWaitsForRoom.exchange (false))
        wakeDecoder();

    position.store ((double) consumerStart + (sampleRate > 0.0 ? consumerPlayed * sampleRate / consumerRate : consumerPlayed));

    if (count == numSamples)
    {
        buffering.store (false);
        return true;
    }

    if (ended)
    {
        buffering.store (false);

        // The decoding thread lets go of the decoder now.
        if (! playbackEnded.exchange (true))
            wakeDecoder();

        return false;
    }

    buffering.store (true);
    return true;
}

} // namespace tavik::sorn

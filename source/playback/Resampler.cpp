/*
 * Converts interleaved float frames from one sample rate to another through libsamplerate.
 * process() appends input to a pending buffer and drain() marks the input as ended; both then go
 * through convert(), which runs the filter and keeps what it left unread at the buffer's front.
 * Once drain() has been called, process() takes nothing until reset(). When the converter could
 * not be made, state stays null and the calls give 0 frames.
 */
#include "Resampler.h"

#include <samplerate.h>

#include <algorithm>
#include <cstring>

namespace tavik::sorn
{

namespace
{
    SRC_STATE* asState (void* state) noexcept   { return static_cast<SRC_STATE*> (state); }

    constexpr int converterType = SRC_SINC_MEDIUM_QUALITY;
} // namespace

Resampler::Resampler (double sourceRate, double outputRate, int channels, int maxInputFrames)
    : ratio (sourceRate > 0.0 ? outputRate / sourceRate : 0.0),
      numChannels (channels)
{
    // A source rate of 0 or less gave ratio 0, which is refused here, so no converter is made.
    if (channels <= 0 || maxInputFrames <= 0 || src_is_valid_ratio (ratio) == 0)
        return;

    int error = 0;
    state = src_new (converterType, channels, &error);

    if (state == nullptr || error != 0)
    {
        if (state != nullptr)
            src_delete (asState (state));

        state = nullptr;
        return;
    }

    // Twice a call's worth: what the filter leaves unread from one call fits beside the next.
    pending.resize ((size_t) maxInputFrames * 2 * (size_t) channels);
}

Resampler::~Resampler()
{
    if (state != nullptr)
        src_delete (asState (state));
}

void Resampler::reset()
{
    if (state != nullptr)
        src_reset (asState (state));

    pendingFrames = 0;
    ended = false;
}

int Resampler::getInputSpace() const noexcept
{
    // Made for 512 stereo frames, the buffer holds 2048 floats, or 1024 frames; with 300 pending,
    // 724 more fit.
    return state == nullptr || ended ? 0 : (int) (pending.size() / (size_t) numChannels) - pendingFrames;
}

int Resampler::process (const float* input, int numFrames, float* output, int maxOutputFrames)
{
    if (state == nullptr || ended)
        return 0;

    // Frames beyond the free space are dropped without a report, so callers ask getInputSpace()
    // first.
    numFrames = std::clamp (numFrames, 0, getInputSpace());

    if (numFrames > 0)
        std::memcpy (pending.data() + (size_t) pendingFrames * (size_t) numChannels, input,
                     (size_t) numFrames * (size_t) numChannels * sizeof (float));

    pendingFrames += numFrames;
    return convert (output, maxOutputFrames, false);
}

int Resampler::drain (float* output, int maxOutputFrames)
{
    if (state == nullptr)
        return 0;

    ended = true;
    return convert (output, maxOutputFrames, true);
}

int Resampler::convert (float* output, int maxOutputFrames, bool endOfInput)
{
    if (maxOutputFrames <= 0)
        return 0;

    SRC_DATA data {};
    data.data_in = pending.data();
    data.input_frames = pendingFrames;
    data.data_out = output;
    data.output_frames = maxOutputFrames;
    data.end_of_input = endOfInput ? 1 : 0;
    data.src_ratio = ratio;

    // A failed conversion consumes nothing and looks to the caller like no output.
    if (src_process (asState (state), &data) != 0)
        return 0;

    const auto used = (int) data.input_frames_used;

    if (used > 0)
    {
        pendingFrames -= used;
        // The ranges may overlap, hence memmove: with 30 of 100 frames used, the last 70 move down
        // by 30.
        std::memmove (pending.data(), pending.data() + (size_t) used * (size_t) numChannels,
                      (size_t) pendingFrames * (size_t) numChannels * sizeof (float));
    }

    return (int) data.output_frames_gen;
}

double Resampler::getReadAheadSeconds (double sourceRate, double outputRate)
{
    if (sourceRate <= 0.0 || outputRate <= 0.0 || sourceRate == outputRate)
        return 0.0;

    Resampler resampler (sourceRate, outputRate, 1, 1);

    if (! resampler.isValid())
        return 0.0;

    // Silence goes in a frame at a time until the first frame comes out (at most a second of it).
    const float silence = 0.0f;
    float out[64];
    int fed = 0;

    while (fed < (int) sourceRate && resampler.getInputSpace() > 0)
    {
        const auto produced = resampler.process (&silence, 1, out, 64);
        ++fed;

        if (produced > 0)
            break;
    }

    // If the first output comes after 48 frames at 48000 Hz, this gives 0.001 s.
    return (double) fed / sourceRate;
}

} // namespace tavik::sorn

#include "PreviewPlayer.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
 #include <immintrin.h>
 #define TAVIK_HAS_AVX2_KERNEL 1
#else
 #define TAVIK_HAS_AVX2_KERNEL 0
#endif

namespace tavik::sorn
{

namespace
{
   #if TAVIK_HAS_AVX2_KERNEL
    // Decided once at load time, so the audio thread only reads constants.
    PreviewPlayer::InstructionSet detectInstructionSet()
    {
        __builtin_cpu_init();

        if (__builtin_cpu_supports ("avx512f") != 0)
            return PreviewPlayer::InstructionSet::avx512;

        if (__builtin_cpu_supports ("avx2") != 0 && __builtin_cpu_supports ("fma") != 0)
            return PreviewPlayer::InstructionSet::avx2;

        return PreviewPlayer::InstructionSet::plain;
    }

    const auto bestInstructionSet = detectInstructionSet();
   #endif

    std::atomic<int> instructionSetLimit { static_cast<int> (PreviewPlayer::InstructionSet::avx512) };

   #if TAVIK_HAS_AVX2_KERNEL
    /** Mixes output samples [0, numToPlay) sixteen at a time while the clip is read no faster
        than one sample per output sample (ratio <= 1): sixteen outputs read from seventeen
        neighbouring clip samples, which two loads and two two-register permutations deliver.
        Positions as in mixEightAtATime below. Stops before the first group whose reads would
        pass the clip's end; returns how many output samples it mixed (a multiple of sixteen). */
    // GCC 12's AVX-512 headers start their results from an "undefined" register, which its
    // uninitialised-use warning mistakes for a real read once inlined here.
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wmaybe-uninitialized")

    __attribute__ ((target ("avx512f")))
    int mixSixteenAtATime (double startPos, double ratio, int numToPlay, const juce::AudioBuffer<float>& source,
                           juce::AudioBuffer<float>& output, float gain) noexcept
    {
        const auto last = static_cast<double> (source.getNumSamples() - 1);
        const auto numSourceChannels = source.getNumChannels();
        const auto numOutputChannels = output.getNumChannels();
        const auto gains = _mm512_set1_ps (gain);
        const auto fifteen = _mm512_set1_ps (15.0f);
        const auto one = _mm512_set1_epi32 (1);
        const auto laneSteps = _mm512_mul_ps (_mm512_set_ps (15.0f, 14.0f, 13.0f, 12.0f, 11.0f, 10.0f, 9.0f, 8.0f,
                                                             7.0f, 6.0f, 5.0f, 4.0f, 3.0f, 2.0f, 1.0f, 0.0f),
                                              _mm512_set1_ps (static_cast<float> (ratio)));
        int j = 0;

        for (; j + 16 <= numToPlay; j += 16)
        {
            const auto first = startPos + static_cast<double> (j) * ratio;
            const auto base = std::floor (first);

            // Each group loads thirty-two clip samples from its base.
            if (base + 31.0 > last)
                break;

            const auto offsets = _mm512_add_ps (_mm512_set1_ps (static_cast<float> (first - base)), laneSteps);
            const auto whole = _mm512_min_ps (_mm512_roundscale_ps (offsets, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC), fifteen);
            const auto lanes = _mm512_cvttps_epi32 (whole);
            const auto nextLanes = _mm512_add_epi32 (lanes, one);
            const auto weight1 = _mm512_mul_ps (_mm512_sub_ps (offsets, whole), gains);
            const auto weight0 = _mm512_sub_ps (gains, weight1);
            const auto offset = static_cast<int> (base);

            for (int k = 0; k < numOutputChannels; ++k)
            {
                const auto* from = source.getReadPointer (std::min (k, numSourceChannels - 1)) + offset;
                auto* dst = output.getWritePointer (k, j);

                _mm_prefetch (reinterpret_cast<const char*> (from + 1024), _MM_HINT_T0);

                const auto low = _mm512_loadu_ps (from);
                const auto high = _mm512_loadu_ps (from + 16);
                const auto s0 = _mm512_permutex2var_ps (low, lanes, high);
                const auto s1 = _mm512_permutex2var_ps (low, nextLanes, high);
                _mm512_storeu_ps (dst, _mm512_fmadd_ps (s1, weight1, _mm512_fmadd_ps (s0, weight0, _mm512_loadu_ps (dst))));
            }
        }

        return j;
    }

    JUCE_END_IGNORE_WARNINGS_GCC_LIKE

    /** Mixes output samples [firstOutput, numToPlay) eight at a time while the clip is read no faster than
        one sample per output sample (ratio <= 1), so eight outputs read from nine neighbouring
        clip samples: two unaligned loads and two lane permutations replace sixteen scalar reads.
        Each group's first position is worked out in double precision exactly as the scalar loop
        does; the seven after it are within eight samples of it, where single precision is
        within a millionth of a sample. Stops before the first group whose reads would pass the
        clip's end, and returns the index of the first output sample it left. */
    __attribute__ ((target ("avx2,fma")))
    int mixEightAtATime (double startPos, double ratio, int firstOutput, int numToPlay, const juce::AudioBuffer<float>& source,
                         juce::AudioBuffer<float>& output, float gain) noexcept
    {
        const auto last = static_cast<double> (source.getNumSamples() - 1);
        const auto numSourceChannels = source.getNumChannels();
        const auto numOutputChannels = output.getNumChannels();
        const auto gains = _mm256_set1_ps (gain);
        const auto seven = _mm256_set1_ps (7.0f);
        const auto laneSteps = _mm256_mul_ps (_mm256_setr_ps (0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f),
                                              _mm256_set1_ps (static_cast<float> (ratio)));

        // Pass one works out where each group of eight reads; pass two mixes the channels. Apart,
        // each pass is a stream of independent steps the processor can overlap.
        constexpr int maxGroups = 64;
        __m256i lanes[maxGroups];
        __m256 weight0[maxGroups], weight1[maxGroups];
        int offset[maxGroups];

        int j = firstOutput;

        while (j + 8 <= numToPlay)
        {
            int numGroups = 0;

            for (; numGroups < maxGroups && j + 8 * (numGroups + 1) <= numToPlay; ++numGroups)
            {
                const auto first = startPos + static_cast<double> (j + 8 * numGroups) * ratio;
                const auto base = std::floor (first);

                if (base + 8.0 > last)
                    break;

                // Lane i reads clip samples base + lane and the one after; a lane that rounds up
                // to eight reads sample eight with weight one through lane seven instead.
                const auto offsets = _mm256_add_ps (_mm256_set1_ps (static_cast<float> (first - base)), laneSteps);
                const auto whole = _mm256_min_ps (_mm256_floor_ps (offsets), seven);
                lanes[numGroups] = _mm256_cvttps_epi32 (whole);
                weight1[numGroups] = _mm256_mul_ps (_mm256_sub_ps (offsets, whole), gains);
                weight0[numGroups] = _mm256_sub_ps (gains, weight1[numGroups]);
                offset[numGroups] = static_cast<int> (base);
            }

            for (int k = 0; k < numOutputChannels; ++k)
            {
                const auto* src = source.getReadPointer (std::min (k, numSourceChannels - 1));
                auto* dst = output.getWritePointer (k, j);

                for (int g = 0; g < numGroups; ++g, dst += 8)
                {
                    const auto* from = src + offset[g];

                    // Clips are far larger than the caches: ask for what is read a few blocks ahead.
                    _mm_prefetch (reinterpret_cast<const char*> (from + 1024), _MM_HINT_T0);

                    const auto s0 = _mm256_permutevar8x32_ps (_mm256_loadu_ps (from), lanes[g]);
                    const auto s1 = _mm256_permutevar8x32_ps (_mm256_loadu_ps (from + 1), lanes[g]);
                    _mm256_storeu_ps (dst, _mm256_fmadd_ps (s1, weight1[g], _mm256_fmadd_ps (s0, weight0[g], _mm256_loadu_ps (dst))));
                }
            }

            j += 8 * numGroups;

            if (numGroups < maxGroups)
                break;
        }

        return j;
    }
   #endif
} // namespace

void PreviewPlayer::limitInstructionSet (InstructionSet limit) noexcept
{
    instructionSetLimit.store (static_cast<int> (limit));
}

PreviewPlayer::InstructionSet PreviewPlayer::getBestInstructionSet() noexcept
{
   #if TAVIK_HAS_AVX2_KERNEL
    return bestInstructionSet;
   #else
    return InstructionSet::plain;
   #endif
}

PreviewPlayer::~PreviewPlayer()
{
    // The processor is being destroyed, so no audio callback can be running any more.
    current.store (nullptr);
}

void PreviewPlayer::start (std::shared_ptr<const PreviewClip> clip)
{
    replaceVoice (std::make_unique<Voice> (std::move (clip)));
}

void PreviewPlayer::stop()
{
    if (auto* voice = live.get())
    {
        voice->playing.store (false);
        voice->position.store (0.0);
    }

    releaseRetiredVoices();
}

std::shared_ptr<const PreviewClip> PreviewPlayer::getClip() const
{
    return live != nullptr ? live->clip : nullptr;
}

void PreviewPlayer::replaceVoice (std::unique_ptr<Voice> newVoice)
{
    auto previous = std::move (live);
    live = std::move (newVoice);
    current.store (live.get());

    if (previous != nullptr)
        retired.push_back (std::move (previous));

    releaseRetiredVoices();
}

void PreviewPlayer::releaseRetiredVoices()
{
    // A voice may go once it is no longer current (it never becomes current again) and neither
    // the audio thread nor a host call has it pinned.
    const auto* audioPinned = audioHazard.load();
    const auto* hostPinned = hostHazard.load();

    retired.erase (std::remove_if (retired.begin(), retired.end(),
                                   [&] (const std::unique_ptr<Voice>& v)
                                   {
                                       return v.get() != audioPinned && v.get() != hostPinned;
                                   }),
                   retired.end());
}

PreviewPlayer::Voice* PreviewPlayer::pin (std::atomic<Voice*>& hazard) noexcept
{
    for (;;)
    {
        auto* voice = current.load();
        hazard.store (voice);

        // Only trust the pin if the voice was still current after it was published: from then
        // on the message thread sees the pin before it could free the voice.
        if (current.load() == voice)
            return voice;
    }
}

void PreviewPlayer::rewind() noexcept
{
    if (auto* voice = pin (hostHazard))
        voice->position.store (0.0);

    hostHazard.store (nullptr);
}

void PreviewPlayer::halt() noexcept
{
    if (auto* voice = pin (hostHazard))
    {
        voice->playing.store (false);
        voice->position.store (0.0);
    }

    hostHazard.store (nullptr);
}

bool PreviewPlayer::isPlaying() const noexcept
{
    // The message thread is the only one that frees voices, so it can read the live one directly.
    return live != nullptr && live->playing.load();
}

double PreviewPlayer::getPosition() const noexcept
{
    return live != nullptr ? live->position.load() : 0.0;
}

//==============================================================================
void PreviewPlayer::render (juce::AudioBuffer<float>& output, float gain, double deviceSampleRate) noexcept
{
    renderBlock (beginBlock(), output, gain, deviceSampleRate);
    endBlock();
}

PreviewPlayer::Voice* PreviewPlayer::beginBlock() noexcept
{
    return pin (audioHazard);
}

void PreviewPlayer::endBlock() noexcept
{
    audioHazard.store (nullptr);
}

void PreviewPlayer::renderBlock (Voice* voice, juce::AudioBuffer<float>& output, float gain, double deviceSampleRate) noexcept
{
    if (voice == nullptr || ! voice->playing.load())
        return;

    const auto* clip = voice->clip.get();

    if (clip == nullptr || clip->buffer.getNumSamples() <= 0 || clip->buffer.getNumChannels() <= 0)
    {
        voice->playing.store (false);
        return;
    }

    const auto ratio = clip->sampleRate > 0.0 ? clip->sampleRate / deviceSampleRate : 1.0;
    const auto numSourceSamples = clip->buffer.getNumSamples();
    const auto numSourceChannels = clip->buffer.getNumChannels();
    const auto last = static_cast<double> (numSourceSamples - 1);
    const auto numOutputChannels = output.getNumChannels();
    const auto numOutputSamples = output.getNumSamples();
    const auto startPos = voice->position.load();

    // Output sample j reads the clip at startPos + j * ratio, until that reaches the last sample,
    // which is only ever the right-hand neighbour of an interpolation.
    auto numToPlay = numOutputSamples;
    bool reachedEnd = false;

    if (startPos >= last)
    {
        numToPlay = 0;
        reachedEnd = true;
    }
    else if (startPos + (numOutputSamples - 1) * ratio >= last)
    {
        numToPlay = juce::jlimit (0, numOutputSamples, static_cast<int> (std::ceil ((last - startPos) / ratio)));

        // Settle rounding at the boundary the same way the per-sample test would.
        while (numToPlay > 0 && startPos + (numToPlay - 1) * ratio >= last)
            --numToPlay;

        while (numToPlay < numOutputSamples && startPos + numToPlay * ratio < last)
            ++numToPlay;

        reachedEnd = numToPlay < numOutputSamples;
    }

    int numMixed = 0;

   #if TAVIK_HAS_AVX2_KERNEL
    if (ratio > 0.0 && ratio <= 1.0)
    {
        const auto available = std::min (static_cast<int> (bestInstructionSet), instructionSetLimit.load (std::memory_order_relaxed));

        if (available >= static_cast<int> (InstructionSet::avx512))
            numMixed = mixSixteenAtATime (startPos, ratio, numToPlay, clip->buffer, output, gain);

        // What is left of a block (fewer than sixteen, or near the clip's end) goes eight at a time.
        if (available >= static_cast<int> (InstructionSet::avx2))
            numMixed = mixEightAtATime (startPos, ratio, numMixed, numToPlay, clip->buffer, output, gain);
    }
   #endif

    // What is left: positions are worked out a chunk at a time, then each channel is mixed in one pass.
    constexpr int chunkSize = 64;
    int index[chunkSize];
    float weight0[chunkSize], weight1[chunkSize];   // the gain shared between the two neighbours

    for (int chunkStart = numMixed; chunkStart < numToPlay; chunkStart += chunkSize)
    {
        const auto n = juce::jmin (chunkSize, numToPlay - chunkStart);

        for (int j = 0; j < n; ++j)
        {
            const auto pos = startPos + static_cast<double> (chunkStart + j) * ratio;
            const auto i0 = static_cast<int> (pos);   // pos is never negative, so this is floor
            index[j] = i0;
            weight1[j] = static_cast<float> (pos - i0) * gain;
            weight0[j] = gain - weight1[j];
        }

        for (int k = 0; k < numOutputChannels; ++k)
        {
            // pos < last keeps i0 + 1 inside the clip.
            const auto* source = clip->buffer.getReadPointer (juce::jmin (k, numSourceChannels - 1));
            auto* destination = output.getWritePointer (k, chunkStart);

            for (int j = 0; j < n; ++j)
            {
                destination[j] += source[index[j]] * weight0[j] + source[index[j] + 1] * weight1[j];
            }
        }
    }

    if (reachedEnd)
        voice->playing.store (false);

    voice->position.store (startPos + static_cast<double> (numToPlay) * ratio);
}

} // namespace tavik::sorn

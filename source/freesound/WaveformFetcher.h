#pragma once

#include "FreesoundClient.h"

#include <functional>
#include <memory>
#include <vector>

namespace tavik::sorn
{

/** A sound's waveform as the window draws it: for each column of the service's image, the
    largest excursion from the centre line, from 0 (silence) to 1 (full height). */
using WaveformPeaks = std::vector<float>;

/**
    Fetches the service's small waveform images (PNG) for the rows in view, keeps them in the
    preview cache (so they count towards its size limit and are trimmed with it) and reads each
    into WaveformPeaks, which the window draws in its own colours. An image that is missing or
    cannot be read gives no waveform; a broken one is not kept.

    Threads: construct, fetch() and destroy on the message thread; the work runs on the two
    picture threads every instance shares (FreesoundEngine), so it never waits behind a search or
    a preview, and the result comes back on the message thread. The destructor drops this
    fetcher's queued fetches and cancels its running ones.
*/
class WaveformFetcher final
{
public:
    /** peaks is nullptr when there is no waveform to show. */
    using Callback = std::function<void (int sampleId, std::shared_ptr<const WaveformPeaks> peaks)>;

    /** Keeps to the client's storage, hosts and transfer settings. */
    explicit WaveformFetcher (const FreesoundClient& client);
    ~WaveformFetcher();

    /** Reads the sample's waveform from the cache, or downloads it there first. */
    void fetch (const FreesoundSample& sample, Callback onDone);

    /** "waveform-<id>.png": the cached image of a sample. */
    static juce::String makeCacheFilename (const FreesoundSample& sample);

    /** Reads a PNG waveform image: the background is the commonest colour of its top and
        bottom rows, and each column's peak is how far its farthest other pixel lies from the middle row.
        nullptr when the data is not a readable PNG. Any thread. */
    static std::shared_ptr<const WaveformPeaks> peaksFromPng (const void* data, size_t numBytes);

    /** The largest image accepted: 1 MiB, some fifty times the service's own. */
    static constexpr juce::int64 maxImageBytes = juce::int64 (1) << 20;

private:
    TavikSornStorage storage;
    ServiceHosts hosts;
    HttpStream::Settings transferSettings;
    FreesoundClient::Transfers transfers;
    std::shared_ptr<FreesoundEngine> engine;   // the process's threads, which run this fetcher's jobs

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformFetcher)
};

} // namespace tavik::sorn

#pragma once

#include "freesound/WaveformFetcher.h"
#include "model/WorkerPool.h"

#include <functional>
#include <memory>

namespace tavik::sorn
{

/**
    Waveforms of saved sounds, drawn from the files themselves so that the library view shows
    them offline: each file is decoded once, on a thread of this object's own, into
    WaveformPeaks, and the peaks are kept in a small file per sound in the cache folder (under
    the runtime folder). A cached waveform counts only while its file keeps the size and
    modification time it had when it was decoded.

    Threads: construct, request() and destroy on the message thread; the result comes back on
    the message thread, never after the destructor, which drops queued requests and stops a
    decoding under way.
    The static functions may be called from any thread.
*/
class LibraryWaveforms final
{
public:
    /** peaks is nullptr when the file cannot be read as audio. */
    using Callback = std::function<void (int soundId, std::shared_ptr<const WaveformPeaks> peaks)>;

    explicit LibraryWaveforms (const juce::File& cacheFolder);
    ~LibraryWaveforms();

    /** The sound's waveform from the cache, or decoded from the file and cached. */
    void request (int soundId, const juce::File& file, Callback onDone);

    /** Decodes the whole file into numColumns peaks; nullptr when it holds no audio or
        shouldStop said so. Blocking. */
    static std::shared_ptr<const WaveformPeaks> decodePeaks (const juce::File& file, int numColumns = columns,
                                                             const std::function<bool()>& shouldStop = {});

    /** The cached peaks of the file, or nullptr when there are none or the file has changed. */
    static std::shared_ptr<const WaveformPeaks> readCache (const juce::File& cacheFile, const juce::File& source);

    /** Keeps the peaks of the file, replacing the cache file atomically. */
    static bool writeCache (const juce::File& cacheFile, const juce::File& source, const WaveformPeaks& peaks);

    /** "<id>.peaks" in the folder. */
    static juce::File getCacheFile (const juce::File& cacheFolder, int soundId);

    /** How many columns a waveform has. */
    static constexpr int columns = 400;

private:
    juce::File folder;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);   // read and cleared on the message thread only
    WorkerPool pool { 1 };   // last: destroyed first, while everything its jobs use lives

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryWaveforms)
};

} // namespace tavik::sorn

/*
 * Reduces saved audio files to rows of peak levels and keeps each row in a small binary file. A
 * request becomes a job on the worker pool: it tries the cached row, decodes the audio when that
 * gives nothing, stores the fresh row and posts the result to the message thread. The source's
 * size and modification time are stored with the row and compared on reading, so a change in
 * either means a new decode. Jobs hold copies and shared pointers instead of the object itself.
 */
#include "LibraryWaveforms.h"

#include "playback/AudioFileDecoder.h"

#include <cmath>

namespace tavik::sorn
{

namespace
{
    constexpr juce::uint32 cacheMagic = 0x50575354;   // "TSWP"
    constexpr juce::uint32 cacheVersion = 1;
    constexpr int framesPerBlock = 256;

    /** What a cached waveform was made from: the file's size and modification time. */
    struct SourceStamp
    {
        juce::int64 size = -1, modifiedMs = 0;
    };

    SourceStamp stampOf (const juce::File& source)
    {
        return { source.getSize(), source.getLastModificationTime().toMilliseconds() };
    }
} // namespace

LibraryWaveforms::LibraryWaveforms (const juce::File& cacheFolder)
    : folder (cacheFolder)
{
}

LibraryWaveforms::~LibraryWaveforms()
{
    *alive = false;
    // The flag is cleared before the jobs are removed, so a result already posted finds it false;
    // the posted call shares ownership of the flag and can read it after this object is gone.
    pool.removeAllJobs (true, 4000);
}

juce::File LibraryWaveforms::getCacheFile (const juce::File& cacheFolder, int soundId)
{
    return cacheFolder.getChildFile (juce::String (soundId) + ".peaks");
}

std::shared_ptr<const WaveformPeaks> LibraryWaveforms::decodePeaks (const juce::File& file, int numColumns,
                                                                    const std::function<bool()>& shouldStop)
{
    if (numColumns <= 0 || ! file.existsAsFile())
        return nullptr;

    juce::String error;
    auto decoder = AudioFileDecoder::openSavedFile (file, error, shouldStop);

    if (decoder == nullptr)
        return nullptr;

    // The peak of each block of frames first, since the length an MP3 announces may be off;
    // the blocks are then gathered into the columns.
    const auto channels = juce::jmax (1, decoder->getNumChannels());
    std::vector<float> buffer ((size_t) (framesPerBlock * channels));
    std::vector<float> blocks;

    // The announced length only sizes the reservation: 1000 frames give 3 + 2 = 5 places for the 4
    // blocks needed.
    if (const auto announced = decoder->getLengthInFrames(); announced > 0)
        blocks.reserve ((size_t) (announced / framesPerBlock + 2));

    for (;;)
    {
        if (shouldStop && shouldStop())
            return nullptr;

        const auto frames = decoder->read (buffer.data(), framesPerBlock);

        if (frames <= 0)
            break;

        float peak = 0.0f;

        for (size_t i = 0, n = (size_t) (frames * channels); i < n; ++i)
            peak = std::max (peak, std::abs (buffer[i]));

        blocks.push_back (std::min (peak, 1.0f));
    }

    // A decoder error discards even the blocks already read, so no partial waveform from it
    // reaches the cache.
    if (blocks.empty() || decoder->getError().isNotEmpty())
        return nullptr;

    auto peaks = std::make_shared<WaveformPeaks> ((size_t) numColumns, 0.0f);

    for (size_t b = 0; b < blocks.size(); ++b)
    {
        // With 1000 blocks and 400 columns, block 5 goes to column 2 and block 999 to column 399,
        // the last. With 100 blocks, block 1 lands in column 4 and leaves 1 to 3 at zero, hence
        // the second pass below.
        auto& column = (*peaks)[b * (size_t) numColumns / blocks.size()];
        column = std::max (column, blocks[b]);
    }

    // A file shorter than the columns: each column shows the block it falls in.
    if (blocks.size() < (size_t) numColumns)
        for (size_t c = 0; c < (size_t) numColumns; ++c)
            (*peaks)[c] = blocks[c * blocks.size() / (size_t) numColumns];

    return peaks;
}

std::shared_ptr<const WaveformPeaks> LibraryWaveforms::readCache (const juce::File& cacheFile, const juce::File& source)
{
    juce::FileInputStream in (cacheFile);

    if (! in.openedOk())
        return nullptr;

    const auto stamp = stampOf (source);

    // The fields must be read in the order writeCache() writes them, which || preserves.
    if ((juce::uint32) in.readInt() != cacheMagic || (juce::uint32) in.readInt() != cacheVersion
        || in.readInt64() != stamp.size || in.readInt64() != stamp.modifiedMs)
        return nullptr;

    const auto count = in.readInt();

    // Checked before memory is allocated for the count. The length must match exactly: 400 peaks
    // take 28 header bytes and 1600 more.
    if (count <= 0 || count > 100000 || in.getTotalLength() != in.getPosition() + (juce::int64) count * 4)
        return nullptr;

    auto peaks = std::make_shared<WaveformPeaks> ((size_t) count);

    for (auto& peak : *peaks)
    {
        peak = in.readFloat();

        // Tested before the clamp, which a NaN would pass through.
        if (! std::isfinite (peak))
            return nullptr;

        peak = juce::jlimit (0.0f, 1.0f, peak);
    }

    return peaks;
}

bool LibraryWaveforms::writeCache (const juce::File& cacheFile, const juce::File& source, const WaveformPeaks& peaks)
{
    cacheFile.getParentDirectory().createDirectory();
    const auto stamp = stampOf (source);
    juce::TemporaryFile temp (cacheFile, juce::TemporaryFile::useHiddenFile);

    {
        juce::FileOutputStream out (temp.getFile());

        if (! out.openedOk())
            return false;

        out.writeInt ((int) cacheMagic);
        out.writeInt ((int) cacheVersion);
        out.writeInt64 (stamp.size);
        out.writeInt64 (stamp.modifiedMs);
        out.writeInt ((int) peaks.size());

        for (const auto peak : peaks)
            out.writeFloat (peak);

        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    return temp.overwriteTargetFileWithTemporary();
}

void LibraryWaveforms::request (int soundId, const juce::File& file, Callback onDone)
{
    auto callback = std::make_shared<Callback> (std::move (onDone));
    const auto cacheFile = getCacheFile (folder, soundId);

    pool.addJob ([soundId, file, cacheFile, callback, stillWanted = alive]
    {
        auto peaks = readCache (cacheFile, file);

        if (peaks == nullptr)
        {
            auto* job = WorkerPool::getCurrentJob();
            peaks = decodePeaks (file, columns, [job] { return job != nullptr && job->shouldExit(); });

            // A failed write is ignored: the peaks are still delivered, and a later request can
            // decode again.
            if (peaks != nullptr)
                writeCache (cacheFile, file, *peaks);
        }

        juce::MessageManager::callAsync ([callback, soundId, peaks = std::move (peaks), stillWanted]
        {
            if (*stillWanted && *callback)
                (*callback) (soundId, peaks);
        });
    });
}

} // namespace tavik::sorn

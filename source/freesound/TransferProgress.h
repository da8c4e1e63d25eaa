#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <mutex>
#include <utility>

namespace tavik::sorn
{

/**
    How far the downloads of each sample have got: the bytes received so far and the length the
    service announced (-1 when it announced none), for a preview coming into the cache and for
    a save into the library. An entry lives from the first bytes to the end of its transfer.

    Threads: any. Transfers report from their own threads; the browser reads on the message
    thread. Every call takes a short lock; the audio thread never calls it.
*/
class TransferProgress final
{
public:
    enum class Kind
    {
        preview,
        save
    };

    struct Bytes
    {
        juce::int64 received = 0;
        juce::int64 expected = -1;

        /** received / expected from 0 to 1, or -1 when the length is not known. */
        double fraction() const noexcept
        {
            return expected > 0 ? juce::jlimit (0.0, 1.0, (double) received / (double) expected) : -1.0;
        }
    };

    TransferProgress() = default;

    void update (int sampleId, Kind kind, juce::int64 received, juce::int64 expected)
    {
        const std::lock_guard<std::mutex> guard (lock);
        entries[{ sampleId, kind }] = { received, expected };
    }

    void finish (int sampleId, Kind kind)
    {
        const std::lock_guard<std::mutex> guard (lock);
        entries.erase ({ sampleId, kind });
    }

    /** The transfer's bytes, or nothing when none of that kind runs for the sample. */
    bool get (int sampleId, Kind kind, Bytes& result) const
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto found = entries.find ({ sampleId, kind });

        if (found == entries.end())
            return false;

        result = found->second;
        return true;
    }

private:
    mutable std::mutex lock;
    std::map<std::pair<int, Kind>, Bytes> entries;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransferProgress)
};

} // namespace tavik::sorn

/*
 * Passes ids from a queue through the client's lookups into the index, one batch at a time.
 * fillIn() queues ids and starts the chain, sendNextBatch() asks for a batch, and handleAnswer()
 * retries it, gives up or hands what came back to the writer thread. The timer spaces the batches,
 * and waitingForAnswer together with the running timer keeps a second chain from starting.
 */
#include "LibraryDetailsFiller.h"

namespace tavik::sorn
{

namespace
{
    constexpr int throttledPauseMs = 60 * 1000;
    constexpr int throttledStatus = 429;
} // namespace

LibraryDetailsFiller::LibraryDetailsFiller (FreesoundClient& c, int gapBetweenRequestsMs)
    : client (c), gapMs (juce::jmax (0, gapBetweenRequestsMs))
{
}

LibraryDetailsFiller::~LibraryDetailsFiller()
{
    *alive = false;
    stopTimer();
    writer.removeAllJobs (false, 4000);   // a write under way finishes: the index is left whole either way
}

void LibraryDetailsFiller::fillIn (const LibraryIndex& index)
{
    // insert() reports true only the first time an id is added, so an id that is queued, under way
    // or answered is not queued again.
    for (const auto& [id, item] : index)
        if (item.lacksServiceDetails() && asked.insert (id).second)
            queue.push_back (id);

    // A running timer may be the pause after a throttled answer, which sending now would cut
    // short.
    if (! waitingForAnswer && ! isTimerRunning())
        sendNextBatch();
}

void LibraryDetailsFiller::timerCallback()
{
    stopTimer();
    sendNextBatch();
}

void LibraryDetailsFiller::sendNextBatch()
{
    if (queue.empty() || waitingForAnswer)
        return;

    std::vector<int> batch;

    while (! queue.empty() && (int) batch.size() < FreesoundClient::maxLookupIds)
    {
        batch.push_back (queue.front());
        queue.pop_front();
    }

    waitingForAnswer = true;
    // The callback holds its own share of the flag, so it can find out that this object has gone
    // before touching it.
    client.lookUpSounds (batch, nextRequestId++, [this, batch, stillWanted = alive] (int, SearchPage page)
    {
        if (*stillWanted)
            handleAnswer (std::move (batch), std::move (page));
    });
}

void LibraryDetailsFiller::handleAnswer (std::vector<int> batch, SearchPage page)
{
    waitingForAnswer = false;

    if (page.errorMessage.isNotEmpty())
    {
        if (page.statusCode == throttledStatus)
        {
            // The same batch again, once the service allows it.
            queue.insert (queue.begin(), batch.begin(), batch.end());
            // The wait is capped at an hour: 7200 seconds becomes 3600, while 0 falls back to
            // throttledPauseMs.
            startTimer (page.retryAfterSeconds > 0 ? juce::jmin (page.retryAfterSeconds, 3600) * 1000 : throttledPauseMs);
            return;
        }

        // No network or no key: nothing more now; a later fillIn() asks again.
        for (const auto id : batch)
            asked.erase (id);

        for (const auto id : queue)
            asked.erase (id);

        queue.clear();
        return;
    }

    // Only answers for the ids asked for count.
    const std::set<int> wanted (batch.begin(), batch.end());
    std::vector<FreesoundSample> found;

    for (auto& sample : page.results)
        if (wanted.count (sample.id) > 0)
            found.push_back (std::move (sample));

    if (! found.empty())
        writeDetails (std::move (found));

    if (! queue.empty())
        startTimer (juce::jmax (1, gapMs));
}

void LibraryDetailsFiller::writeDetails (std::vector<FreesoundSample> samples)
{
    ++numWrites;
    const auto& storage = client.getStorage();

    writer.addJob ([&storage, samples = std::move (samples), this, stillWanted = alive]
    {
        // find() rather than operator[], so a sound removed since the lookup is not put back.
        storage.updateLibrary ([&samples] (LibraryIndex& index)
        {
            for (const auto& sample : samples)
                if (const auto entry = index.find (sample.id); entry != index.end())
                    applyServiceDetails (entry->second, sample, true);
        });

        juce::MessageManager::callAsync ([this, stillWanted]
        {
            if (! *stillWanted)
                return;

            --numWrites;

            if (onIndexChanged)
                onIndexChanged();
        });
    });
}

} // namespace tavik::sorn

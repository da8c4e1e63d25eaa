#pragma once

#include "freesound/FreesoundClient.h"
#include "model/WorkerPool.h"

#include <deque>
#include <memory>
#include <set>
#include <vector>

namespace tavik::sorn
{

/**
    Fills in, from the service, what library entries saved by an older version (or from a
    search that did not ask for the tempo) lack: their page, licence deed, tempo, key, tags and
    the rest. The entries are looked up in batches of up to 150 ids, one search each
    (FreesoundClient::lookUpSounds), one at a time and at least a second apart, so a large
    library stays well within the service's 60 requests a minute; a throttled answer pauses the
    batches for as long as the service asks (a minute when it does not say). What comes back is
    written into library.json on a thread of this object's own, and onIndexChanged then runs.
    Nothing here ever waits for the network: the view goes on with what the index has.

    An entry is asked for once per session; when a lookup fails otherwise (no network, no key)
    the rest wait for the next fillIn().

    Threads: construct, fillIn() and destroy on the message thread, before the client goes;
    onIndexChanged runs on the message thread, never after the destructor.
*/
class LibraryDetailsFiller final : private juce::Timer
{
public:
    explicit LibraryDetailsFiller (FreesoundClient& client, int gapBetweenRequestsMs = 1000);
    ~LibraryDetailsFiller() override;

    /** Queues the entries of the index that lack details and were not asked for yet, and starts
        the lookups if none is under way. */
    void fillIn (const LibraryIndex& index);

    /** True while lookups are queued, under way, or being written. */
    bool isBusy() const noexcept   { return ! queue.empty() || waitingForAnswer || numWrites > 0 || isTimerRunning(); }

    /** Called after the answers of a batch have been written into library.json. */
    std::function<void()> onIndexChanged;

private:
    void timerCallback() override;
    void sendNextBatch();
    void handleAnswer (std::vector<int> batch, SearchPage page);
    void writeDetails (std::vector<FreesoundSample> samples);

    FreesoundClient& client;
    const int gapMs;
    std::set<int> asked;
    std::deque<int> queue;
    bool waitingForAnswer = false;
    int numWrites = 0;
    int nextRequestId = 1;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);   // read and cleared on the message thread only
    WorkerPool writer { 1 };   // last: destroyed first, while everything its jobs use lives

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryDetailsFiller)
};

} // namespace tavik::sorn

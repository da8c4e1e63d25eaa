#pragma once

// Tells a test when a FreesoundClient has nothing left to do of what it was asked before: so
// that a test can show that something did not happen (no second request, no stale answer shown)
// by reaching a later point, instead of waiting a while.

#include "LoopbackServer.h"
#include "MessageLoop.h"

#include "freesound/FreesoundClient.h"

namespace tavik::test
{

/** The client's worker threads: FreesoundClient runs its jobs on a pool of three. */
constexpr int clientWorkers = 3;

/** The query of the searches that waitForEarlierJobs() sends. */
inline const char* const earlierJobsMarker = "loopback-earlier-jobs";

/** Lets the server hold the searches of waitForEarlierJobs() in groups. Call once, before. */
inline void holdEarlierJobsMarkers (LoopbackServer& server)
{
    server.holdInGroups ([] (const LoopbackServer::Request& r) { return r.getQueryValue ("query") == earlierJobsMarker; },
                         clientWorkers);
}

/** Waits until every job the client was given before this call (or by a message posted before
    it) has ended and its callback has run. It sends one search per worker; the server lets them go only once all of them wait
    together, that is once every worker has left what it ran before, and the pool takes jobs in
    the order they came. Their own answers are dropped. Message thread. */
inline bool waitForEarlierJobs (sorn::FreesoundClient& client, LoopbackServer& server)
{
    // A message already posted may still give the client a job: it runs first.
    if (! pumpUntilEarlierMessagesRan())
        return false;

    const auto groupsBefore = server.getNumGroupsLetGo();

    for (int i = 0; i < clientWorkers; ++i)
        client.searchSamples (earlierJobsMarker, sorn::SearchSort::relevant, 1, -1, [] (int, sorn::SearchPage) {});

    return pumpUntil ([&] { return server.getNumGroupsLetGo() > groupsBefore; }, 40000)
           && pumpUntilEarlierMessagesRan();
}

} // namespace tavik::test

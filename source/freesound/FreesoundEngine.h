#pragma once

#include "RequestBudget.h"
#include "model/WorkerPool.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace tavik::sorn
{

/**
    What every plug-in instance of the process shares for one site and runtime folder: the
    worker threads that run the transfers of every instance's client (searches, previews, saves)
    and, apart from them so that they never wait behind a search, those that fetch the rows'
    waveform pictures; and the count of requests sent with each API key, which the service
    limits per key whichever instance sends them. It is made with the first client of that site and folder and goes with
    the last, as juce::SharedResourcePointer does, so that a project of many instances runs one
    set of threads, not a set each. Each client names itself as the owner of its jobs and calls
    off only its own.

    Threads: forSite() and the pool may be used from any thread.
*/
class FreesoundEngine final
{
public:
    /** The engine for the site and folder: the one a live client uses, or a new one. */
    static std::shared_ptr<FreesoundEngine> forSite (const juce::String& siteOrigin, const juce::File& storageRoot);

    /** The most transfers that run at once for all instances together; more wait their turn. */
    static constexpr int maxTransfersAtOnce = 3;

    WorkerPool& getPool() noexcept { return pool; }
    WorkerPool& getPicturePool() noexcept { return pictures; }
    RequestBudget& getBudget() noexcept { return budget; }

    FreesoundEngine() = default;

private:
    RequestBudget budget;
    WorkerPool pool { maxTransfersAtOnce, "tavik-client" };
    WorkerPool pictures { 2, "tavik-waveform" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FreesoundEngine)
};

} // namespace tavik::sorn

#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>
#include <utility>

namespace tavik::sorn
{

/**
    A juce::ThreadPool whose threads start with its first job. Every idle pool thread wakes a
    few times a second to look for work, so a part of the plug-in that is never used (saving an
    original, rendering in time, the library's waveforms) should cost no thread at all.

    Jobs may be added from any thread; removeAllJobs() and the destructor behave as
    juce::ThreadPool's (the destructor stops the jobs and waits for them), and do nothing
    before the first job.
*/
class OnDemandThreadPool final
{
public:
    explicit OnDemandThreadPool (int threads) noexcept : numThreads (threads) {}

    /** A job object, as juce::ThreadPool::addJob (ThreadPoolJob*, bool) takes it. */
    void addJob (juce::ThreadPoolJob* job, bool deleteJobWhenFinished)   { getPool().addJob (job, deleteJobWhenFinished); }

    /** A function, as juce::ThreadPool::addJob (std::function) takes it. */
    template <typename Function>
    void addJob (Function&& function)
    {
        getPool().addJob (std::forward<Function> (function));
    }

    /** As juce::ThreadPool::removeAllJobs; true at once while no thread has started. */
    bool removeAllJobs (bool interruptRunningJobs, int timeOutMilliseconds)
    {
        auto* started = getStartedPool();
        return started == nullptr || started->removeAllJobs (interruptRunningJobs, timeOutMilliseconds);
    }

    /** True once the first job has started the threads. */
    bool hasStarted() const   { return getStartedPool() != nullptr; }

private:
    juce::ThreadPool& getPool()
    {
        const std::scoped_lock hold (lock);

        if (pool == nullptr)
            pool = std::make_unique<juce::ThreadPool> (numThreads);

        return *pool;
    }

    juce::ThreadPool* getStartedPool() const
    {
        const std::scoped_lock hold (lock);
        return pool.get();
    }

    const int numThreads;
    mutable std::mutex lock;
    std::unique_ptr<juce::ThreadPool> pool;   // made once, never replaced: a reference to it stays good

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OnDemandThreadPool)
};

} // namespace tavik::sorn

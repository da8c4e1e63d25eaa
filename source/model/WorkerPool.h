#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tavik::sorn
{

/**
    A pool of worker threads that costs nothing while it has nothing to do. A thread starts with
    a job that finds no idle thread (up to the pool's limit), waits for the next job without any
    timeout, and ends once it has had nothing to do for a short while; the next job starts one
    again. JUCE's ThreadPool wakes every idle thread twice a second for as long as it lives,
    which a project of many idle plug-in instances would pay for.

    It runs juce::ThreadPoolJob objects as JUCE's pool does (a job that asks to run again goes to
    the back of the queue; shouldExit() becomes true once the job is told to stop), and plain
    functions, which find their job through getCurrentJob().

    Threads: every member may be called from any thread, except that the destructor must not
    run on one of the pool's own threads. The destructor drops the queued jobs, tells the running
    ones to stop and waits for them.
*/
class WorkerPool final
{
public:
    using JobSelector = juce::ThreadPool::JobSelector;

    /** A pool of at most maxThreads threads, named threadName, each ending after lingerMs with
        nothing to do. */
    explicit WorkerPool (int maxThreads, juce::String threadName = "tavik-worker", int lingerMs = 2000);
    ~WorkerPool();

    /** Queues a job; the pool deletes it once it has finished (or was removed) when told to.
        Users sharing a pool name themselves as the owner, so that each removes only its own. */
    void addJob (juce::ThreadPoolJob* job, bool deleteJobWhenFinished, const void* owner = nullptr);

    /** Queues a function, run once as a job of its own. */
    void addJob (std::function<void()> function);

    /** Drops the queued jobs the selector picks (all when none is given) of the owner given (of
        any owner when none is), tells the running ones it picks to stop when
        interruptRunningJobs is set, and waits up to timeOutMs (for ever when negative) for those
        running to finish. False when some still run then. */
    bool removeAllJobs (bool interruptRunningJobs, int timeOutMs, JobSelector* selector = nullptr, const void* owner = nullptr);

    /** True once the first job has started a thread. */
    bool hasStarted() const;

    /** How many of the pool's threads are alive now. */
    int getNumThreads() const;

    /** The job the calling thread runs for a pool, or nullptr on any other thread. */
    static juce::ThreadPoolJob* getCurrentJob() noexcept;

private:
    struct Entry
    {
        juce::ThreadPoolJob* job = nullptr;
        bool owned = false;
        const void* owner = nullptr;
        bool ending = false; // running, but finished and about to be deleted: no longer told to stop
    };

    struct Worker
    {
        std::thread thread;
        bool finished = false;
    };

    void work (Worker& self);
    void startThreadIfNeeded (std::unique_lock<std::mutex>&);
    void joinFinishedThreads (std::unique_lock<std::mutex>&);
    static void dispose (const Entry&);

    const int maxThreads;
    const juce::String name;
    const std::chrono::milliseconds linger;

    mutable std::mutex lock;
    std::condition_variable workArrived, jobEnded;
    std::deque<Entry> queue;
    std::vector<Entry> running;
    std::list<Worker> workers;
    int idleThreads = 0;
    bool started = false, closing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WorkerPool)
};

} // namespace tavik::sorn

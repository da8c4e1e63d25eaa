/*
 * Runs queued jobs on threads that start on demand and end after a time without work. addJob()
 * queues an entry and starts a thread when too few are idle; work() moves entries from the queue
 * to the running list, runs them outside the lock, then deletes them or queues them again. One
 * mutex guards the queue, both lists and the counters. workArrived wakes the threads, and jobEnded
 * wakes whoever waits in removeAllJobs().
 */
#include "WorkerPool.h"

#include <algorithm>

namespace tavik::sorn
{

namespace
{
    // One per thread, for all pools together; null except while a pool's job runs on that thread.
    thread_local juce::ThreadPoolJob* currentJob = nullptr;

    /** A plain function, run once. */
    class FunctionJob final : public juce::ThreadPoolJob
    {
    public:
        explicit FunctionJob (std::function<void()> f) :
            juce::ThreadPoolJob ("function"), function (std::move (f)) {}

        JobStatus runJob() override
        {
            function();
            return jobHasFinished;
        }

    private:
        std::function<void()> function;

        JUCE_DECLARE_NON_COPYABLE (FunctionJob)
    };

    juce::ThreadPoolJob::JobStatus runSafely (juce::ThreadPoolJob& job)
    {
        // A job that throws ends; the pool and its thread go on.
        try
        {
            return job.runJob();
        }
        catch (...)
        {
            jassertfalse;
            return juce::ThreadPoolJob::jobHasFinished;
        }
    }
} // namespace

// A limit of 0 or less becomes one thread, since with none a queued job would never run; a
// negative linger becomes 0.
WorkerPool::WorkerPool (int threads, juce::String threadName, int lingerMs) :
    maxThreads (juce::jmax (1, threads)), name (std::move (threadName)), linger (juce::jmax (0, lingerMs))
{
}

WorkerPool::~WorkerPool()
{
    std::deque<Entry> dropped;

    {
        // Closing, emptying the queue and signalling share one lock, so each job is either dropped
        // here or already in the running list.
        const std::scoped_lock hold (lock);
        closing = true;
        dropped.swap (queue);

        for (const auto& entry : running)
            if (! entry.ending)
                entry.job->signalJobShouldExit();
    }

    workArrived.notify_all();

    for (const auto& entry : dropped)
        dispose (entry);

    // No thread starts once closing is set, so the list no longer changes.
    for (auto& worker : workers)
        if (worker.thread.joinable())
            worker.thread.join();
}

void WorkerPool::addJob (juce::ThreadPoolJob* job, bool deleteJobWhenFinished, const void* owner)
{
    if (job == nullptr)
        return;

    std::unique_lock hold (lock);

    // A job refused here is still deleted if the pool was to own it, so the caller need not tell
    // the two cases apart.
    if (closing)
    {
        hold.unlock();
        dispose ({ job, deleteJobWhenFinished });
        return;
    }

    queue.push_back ({ job, deleteJobWhenFinished, owner });
    startThreadIfNeeded (hold);
    hold.unlock();
    workArrived.notify_one();
}

void WorkerPool::addJob (std::function<void()> function)
{
    // It has no owner, so a removeAllJobs() call that names one leaves it alone.
    addJob (new FunctionJob (std::move (function)), true);
}

void WorkerPool::startThreadIfNeeded (std::unique_lock<std::mutex>& hold)
{
    joinFinishedThreads (hold);

    const auto alive = (int) std::count_if (workers.begin(), workers.end(), [] (const Worker& w)
                                            { return ! w.finished; });

    // A thread that was notified counts as idle until it gets the lock, so the queue's length is
    // compared rather than whether any thread idles: two queued jobs and one idle thread start
    // another.
    if ((int) queue.size() <= idleThreads || alive >= maxThreads)
        return;

    started = true;
    // A list keeps its elements in place, so the reference given to the thread holds while other
    // workers are added or erased.
    auto& worker = workers.emplace_back();
    // work() first takes the lock that the caller still holds, so the thread member is assigned
    // before the new thread can mark itself finished.
    worker.thread = std::thread ([this, &worker]
                                 { work (worker); });
}

void WorkerPool::joinFinishedThreads (std::unique_lock<std::mutex>&)
{
    // A finished thread has left its loop and only returns: joining it is at once.
    for (auto it = workers.begin(); it != workers.end();)
    {
        // The flag is set under the lock and the thread does not take the lock again, so joining
        // while holding it cannot deadlock.
        if (it->finished)
        {
            it->thread.join();
            it = workers.erase (it);
        }
        else
        {
            ++it;
        }
    }
}

void WorkerPool::work (Worker& self)
{
    juce::Thread::setCurrentThreadName (name);
    std::unique_lock hold (lock);

    for (;;)
    {
        if (queue.empty())
        {
            ++idleThreads;
            // The lock is given up during the wait. False means that the linger time passed with
            // the queue still empty: this thread then ends, and a later job starts a new one.
            const auto hasWork = workArrived.wait_for (hold, linger, [this]
                                                       { return closing || ! queue.empty(); });
            --idleThreads;

            if (! hasWork || closing)
                break;
        }

        const auto entry = queue.front();
        queue.pop_front();
        // The job leaves the queue and enters the running list under one lock, so removeAllJobs()
        // finds it in one of the two.
        running.push_back (entry);
        hold.unlock();

        currentJob = entry.job;
        const auto status = runSafely (*entry.job);
        // Cleared before the job may be deleted, so getCurrentJob() does not hand out a dangling
        // pointer.
        currentJob = nullptr;

        const auto again = status == juce::ThreadPoolJob::jobNeedsRunningAgain && ! entry.job->shouldExit();
        // Looked up afresh each time, since other threads change the vector while the lock is free
        // and an iterator would go stale. It compares pointers without following them, so it still
        // works once the job is deleted.
        const auto inRunning = [this, &entry]
        {
            return std::find_if (running.begin(), running.end(), [&entry] (const Entry& e)
                                 { return e.job == entry.job; });
        };

        // A finished job is deleted while it still counts as running, so that whoever waits
        // for it knows that nothing of it is left. It is marked first, under the lock, so that
        // nobody looks at it or tells it to stop while it is being deleted.
        if (! again)
        {
            hold.lock();
            inRunning()->ending = true;
            hold.unlock();
            dispose (entry);
        }

        hold.lock();
        running.erase (inRunning());

        if (again && ! closing)
            queue.push_back (entry);
        else if (again)
            dispose (entry);

        jobEnded.notify_all();
    }

    self.finished = true;
}

// Takes picked jobs out of the queue, then waits for the picked running ones, whether they were
// told to stop or not. The selector is asked with the lock held, so it must not call the pool.
bool WorkerPool::removeAllJobs (bool interruptRunningJobs, int timeOutMs, JobSelector* selector, const void* owner)
{
    const auto ownedAsAsked = [owner] (const Entry& entry)
    { return owner == nullptr || entry.owner == owner; };
    const auto picks = [selector, &ownedAsAsked] (const Entry& entry)
    { return ownedAsAsked (entry) && (selector == nullptr || selector->isJobSuitable (entry.job)); };
    // Collected here and deleted after the lock is released: a job's destructor could call the
    // pool, and the mutex is not recursive.
    std::vector<Entry> dropped;
    std::vector<juce::ThreadPoolJob*> awaited;

    std::unique_lock hold (lock);

    for (auto it = queue.begin(); it != queue.end();)
    {
        if (picks (*it))
        {
            dropped.push_back (*it);
            it = queue.erase (it);
        }
        else
        {
            ++it;
        }
    }

    for (const auto& entry : running)
    {
        // A job being deleted is not looked at: it is awaited, since it is about to be gone.
        if (entry.ending)
        {
            if (ownedAsAsked (entry))
                awaited.push_back (entry.job);
        }
        else if (picks (entry))
        {
            if (interruptRunningJobs)
                entry.job->signalJobShouldExit();

            awaited.push_back (entry.job);
        }
    }

    hold.unlock();

    for (const auto& entry : dropped)
        dispose (entry);

    if (awaited.empty())
        return true;

    // The awaited jobs may be deleted by now, so their pointers are only compared.
    const auto noneRunning = [this, &awaited]
    {
        return std::none_of (running.begin(), running.end(), [&awaited] (const Entry& e)
                             { return std::find (awaited.begin(), awaited.end(), e.job) != awaited.end(); });
    };

    hold.lock();

    if (timeOutMs < 0)
    {
        jobEnded.wait (hold, noneRunning);
        return true;
    }

    // Gives the condition's value at the end: false when the time runs out with an awaited job
    // still in the list. A timeout of 0 checks without waiting.
    return jobEnded.wait_for (hold, std::chrono::milliseconds (timeOutMs), noneRunning);
}

bool WorkerPool::hasStarted() const
{
    const std::scoped_lock hold (lock);
    return started;
}

int WorkerPool::getNumThreads() const
{
    const std::scoped_lock hold (lock);
    // Idle threads that still linger count too.
    return (int) std::count_if (workers.begin(), workers.end(), [] (const Worker& w)
                                { return ! w.finished; });
}

juce::ThreadPoolJob* WorkerPool::getCurrentJob() noexcept
{
    return currentJob;
}

void WorkerPool::dispose (const Entry& entry)
{
    // A job that is not owned stays with whoever added it.
    if (entry.owned)
        delete entry.job;
}

} // namespace tavik::sorn

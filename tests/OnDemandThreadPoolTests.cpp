#include "model/OnDemandThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace
{
    /** The threads of this process. They are listed from the moment they are made, before
        they have named themselves, so all are counted: nothing else in this test makes any. */
    int countThreads()
    {
        return (int) juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false).size();
    }

    /** Waits until the condition holds; false when it never did (a failure guard, not a measure). */
    bool waitUntil (const std::function<bool()>& condition, int timeoutMs = 20000)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounterHiRes() > end)
                return false;

            std::this_thread::yield();
        }

        return true;
    }
} // namespace

TEST (OnDemandThreadPool, StartsItsThreadsOnceWithTheFirstJobAndStopsTheirJobsWhenItGoes)
{
    // A runtime may start a thread of its own with the first thread a program makes (the thread
    // sanitizer does): one made and joined first has it counted before the pool is looked at.
    std::thread ([] {}).join();
    const auto before = countThreads();
    std::atomic<int> ran { 0 };
    std::atomic<bool> longJobStarted { false }, longJobToldToStop { false };

    {
        tavik::sorn::OnDemandThreadPool pool (2);
        EXPECT_EQ (countThreads(), before) << "a pool nobody has used runs threads";
        EXPECT_FALSE (pool.hasStarted());
        EXPECT_TRUE (pool.removeAllJobs (true, 0)) << "nothing to remove before the first job";
        EXPECT_FALSE (pool.hasStarted()) << "removing jobs started the threads";

        // Jobs from several threads at once start one set of threads, which runs them all.
        std::vector<std::thread> adders;

        for (int i = 0; i < 4; ++i)
            adders.emplace_back ([&pool, &ran]
            {
                for (int j = 0; j < 25; ++j)
                    pool.addJob ([&ran] { ++ran; });
            });

        for (auto& adder : adders)
            adder.join();

        ASSERT_TRUE (waitUntil ([&ran] { return ran.load() == 100; })) << ran.load() << " of 100 jobs ran";
        EXPECT_TRUE (pool.hasStarted());
        EXPECT_EQ (countThreads(), before + 2);

        // A job still running when the pool goes is told to stop, and the pool waits for it.
        pool.addJob ([&longJobStarted, &longJobToldToStop]
        {
            longJobStarted = true;
            auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();

            while (job != nullptr && ! job->shouldExit())
                juce::Thread::sleep (1);

            longJobToldToStop = job != nullptr;
        });

        ASSERT_TRUE (waitUntil ([&longJobStarted] { return longJobStarted.load(); }));
    }

    EXPECT_TRUE (longJobToldToStop.load()) << "the pool went without stopping its running job";
    EXPECT_EQ (countThreads(), before) << "the pool's threads outlive it";
}

#include "model/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <unistd.h>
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

/** How often the thread has given up the processor of its own accord: once for every wait
        it went into, so once for every time it woke from one. */
long voluntarySwitches (pid_t thread)
{
    const auto status = juce::File ("/proc/self/task/" + juce::String (thread) + "/status").loadFileAsString();

    for (const auto& line : juce::StringArray::fromLines (status))
        if (line.startsWith ("voluntary_ctxt_switches:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();

    return -1;
}

/** A job that asks to run again until told to stop, counting its runs. */
struct RepeatingJob final : juce::ThreadPoolJob
{
    RepeatingJob() :
        juce::ThreadPoolJob ("repeating") {}

    JobStatus runJob() override
    {
        ++runs;
        juce::Thread::sleep (1);
        return jobNeedsRunningAgain;
    }

    std::atomic<int> runs { 0 };
};

struct NamedOnly final : tavik::sorn::WorkerPool::JobSelector
{
    explicit NamedOnly (juce::String n) :
        name (std::move (n)) {}
    bool isJobSuitable (juce::ThreadPoolJob* job) override { return job->getJobName() == name; }
    juce::String name;
};
} // namespace

TEST (WorkerPool, StartsItsThreadsWithTheFirstJobAndStopsTheirJobsWhenItGoes)
{
    // A runtime may start a thread of its own with the first thread a program makes (the thread
    // sanitizer does): one made and joined first has it counted before the pool is looked at.
    std::thread ([] {}).join();
    const auto before = countThreads();
    std::atomic<int> ran { 0 };
    std::atomic<bool> longJobStarted { false }, longJobToldToStop { false };

    {
        tavik::sorn::WorkerPool pool (2, "test-pool", 60000);
        EXPECT_EQ (countThreads(), before) << "a pool nobody has used runs threads";
        EXPECT_FALSE (pool.hasStarted());
        EXPECT_TRUE (pool.removeAllJobs (true, 0)) << "nothing to remove before the first job";
        EXPECT_FALSE (pool.hasStarted()) << "removing jobs started the threads";

        // Jobs from several threads at once start at most the pool's threads, which run them all.
        std::vector<std::thread> adders;

        for (int i = 0; i < 4; ++i)
            adders.emplace_back ([&pool, &ran]
                                 {
                for (int j = 0; j < 25; ++j)
                    pool.addJob ([&ran] { ++ran; }); });

        for (auto& adder : adders)
            adder.join();

        ASSERT_TRUE (waitUntil ([&ran]
                                { return ran.load() == 100; }))
            << ran.load() << " of 100 jobs ran";
        EXPECT_TRUE (pool.hasStarted());
        EXPECT_LE (pool.getNumThreads(), 2);
        EXPECT_LE (countThreads(), before + 2);

        // A job still running when the pool goes is told to stop, and the pool waits for it.
        pool.addJob ([&longJobStarted, &longJobToldToStop]
                     {
            longJobStarted = true;
            auto* job = tavik::sorn::WorkerPool::getCurrentJob();

            while (job != nullptr && ! job->shouldExit())
                juce::Thread::sleep (1);

            longJobToldToStop = job != nullptr; });

        ASSERT_TRUE (waitUntil ([&longJobStarted]
                                { return longJobStarted.load(); }));
    }

    EXPECT_TRUE (longJobToldToStop.load()) << "the pool went without stopping its running job";
    EXPECT_EQ (countThreads(), before) << "the pool's threads outlive it";
}

TEST (WorkerPool, AnIdleThreadNeverWakesAndEndsOnceItHasLingered)
{
    std::thread ([] {}).join();
    const auto before = countThreads();

    // A thread that waits with nothing to do does not wake: JUCE's pool wakes each idle thread
    // every 500 ms, so 1.2 s would see at least two.
    {
        tavik::sorn::WorkerPool pool (1, "test-pool", 60000);
        std::atomic<pid_t> worker { 0 };
        pool.addJob ([&worker]
                     { worker = (pid_t) gettid(); });
        ASSERT_TRUE (waitUntil ([&worker]
                                { return worker.load() != 0; }));
        juce::Thread::sleep (100); // into its wait

        const auto switchesBefore = voluntarySwitches (worker);
        juce::Thread::sleep (1200);
        EXPECT_EQ (voluntarySwitches (worker), switchesBefore) << "the idle thread woke";
        EXPECT_EQ (pool.getNumThreads(), 1);
    }

    // With a short linger the thread ends once idle, and the next job starts one again.
    tavik::sorn::WorkerPool pool (2, "test-pool", 50);
    std::atomic<int> ran { 0 };

    for (int round = 1; round <= 3; ++round)
    {
        pool.addJob ([&ran]
                     { ++ran; });
        ASSERT_TRUE (waitUntil ([&ran, round]
                                { return ran.load() == round; }));
        EXPECT_TRUE (waitUntil ([&pool]
                                { return pool.getNumThreads() == 0; }))
            << "round " << round << ": the idle thread stays";
        EXPECT_TRUE (waitUntil ([before]
                                { return countThreads() == before; }))
            << "round " << round;
    }
}

TEST (WorkerPool, RemovesOnlyTheJobsItIsToldToAndRunsARepeatingJobUntilItIsStopped)
{
    tavik::sorn::WorkerPool pool (1, "test-pool", 60000);
    std::atomic<bool> release { false };
    std::atomic<int> keptRan { 0 }, droppedRan { 0 };

    // One thread, held by a blocking job: the rest wait in the queue.
    pool.addJob ([&release]
                 { waitUntil ([&release]
                              { return release.load(); }); });

    struct Named final : juce::ThreadPoolJob
    {
        Named (juce::String n, std::atomic<int>& c) :
            juce::ThreadPoolJob (n), counter (c) {}
        JobStatus runJob() override
        {
            ++counter;
            return jobHasFinished;
        }
        std::atomic<int>& counter;
    };

    for (int i = 0; i < 3; ++i)
    {
        pool.addJob (new Named ("keep", keptRan), true);
        pool.addJob (new Named ("drop", droppedRan), true);
    }

    NamedOnly dropOnly ("drop");
    EXPECT_TRUE (pool.removeAllJobs (true, 0, &dropOnly)) << "only queued jobs were picked";
    release = true;
    ASSERT_TRUE (waitUntil ([&keptRan]
                            { return keptRan.load() == 3; }));
    juce::Thread::sleep (50);
    EXPECT_EQ (droppedRan.load(), 0);

    // A job that asks to run again runs until it is told to stop; removing it waits for its run.
    auto* repeating = new RepeatingJob();
    auto& runs = repeating->runs;
    pool.addJob (repeating, false);
    ASSERT_TRUE (waitUntil ([&runs]
                            { return runs.load() >= 5; }));
    NamedOnly repeatingOnly ("repeating");
    EXPECT_TRUE (pool.removeAllJobs (true, -1, &repeatingOnly));
    const auto stoppedAt = runs.load();
    juce::Thread::sleep (50);
    EXPECT_EQ (runs.load(), stoppedAt) << "the job ran on after it was removed";
    delete repeating;
}

#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

namespace juce
{
    // JUCE's own step of its message loop. The program is built without modal loops (they have
    // no place in a plug-in), so MessageManager::runDispatchLoopUntil() does not exist; the test
    // and benchmark programs run the loop with the step it is made of.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace tavik::test
{

/** Dispatches what the message queue holds, or waits a millisecond when it holds nothing.
    Message thread only. */
inline void dispatchPendingMessages()
{
    if (! juce::dispatchNextMessageOnSystemQueue (true))
        juce::Thread::sleep (1);
}

/** Runs the message loop until the condition holds or the time is up; returns the condition. */
inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;

        dispatchPendingMessages();
    }

    return true;
}

/** Runs the message loop until every message posted before the call has been dispatched: it
    posts one of its own and waits for it, as the queue keeps its order. */
inline bool pumpUntilEarlierMessagesRan (int timeoutMs = 10000)
{
    auto ran = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([ran] { ran->store (true); });
    return pumpUntil ([ran] { return ran->load(); }, timeoutMs);
}

/** Runs the message loop for the given time. */
inline void pumpFor (int ms)
{
    pumpUntil ([] { return false; }, ms);
}

} // namespace tavik::test

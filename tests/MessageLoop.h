#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace tavik::test
{

/** Runs the message loop until the condition holds or the time is up; returns the condition. */
inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

/** Runs the message loop for the given time. */
inline void pumpFor (int ms)
{
    pumpUntil ([] { return false; }, ms);
}

} // namespace tavik::test

#pragma once

#include "LoopbackServer.h"
#include "MessageLoop.h"

#include "freesound/FreesoundClient.h"

#include <functional>
#include <memory>

namespace tavik::test
{

/** Runs the message loop until its queue is empty: every message posted so far has run, and so
    has every message those posted in turn (a chain of async updates ends before this returns).
    Messages that other threads or timers post later are not waited for. Returns false when the
    queue never ran empty within the time (a failure guard, not a measure). Message thread only. */
inline bool drainMessageQueue (int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (juce::dispatchNextMessageOnSystemQueue (true))
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;

    return true;
}

/** Asks the server once more through the client (a lookup, answered by the test's handler) and
    runs the message loop until that answer's callback has run; `eachStep`, when given, runs
    between the loop's steps (a stand-in host's audio callback). Jobs the client had started
    before, and answers it had read before, have reached the message thread by then. Returns
    false when the answer did not come in time. Message thread only. */
inline bool waitForAnAnswerAskedNow (tavik::sorn::FreesoundClient& client, const std::function<void()>& eachStep = {},
                                     int timeoutMs = 10000)
{
    auto arrived = std::make_shared<bool> (false);
    client.lookUpSounds ({ 999999 }, -1, [arrived] (int, tavik::sorn::SearchPage) { *arrived = true; });

    return pumpUntil ([&eachStep, arrived]
    {
        if (eachStep)
            eachStep();

        return *arrived;
    }, timeoutMs);
}

/** Waits for an answer that comes after every answer the server has sent so far: once the
    server has finished `answersSent` answers in full, the client asks the server once more (a
    lookup, answered by the test's handler) and the message loop runs until that answer's
    callback has run. An answer the client had read before is handed to the message thread
    before that later one has gone through the server, been read and been posted, so its
    callback has run by then. Returns false when either step did not happen in time. Message
    thread only. */
inline bool waitForALaterAnswer (tavik::sorn::FreesoundClient& client, const LoopbackServer& server,
                                 int answersSent, int timeoutMs = 10000)
{
    if (! pumpUntil ([&] { return server.getPathsAnsweredInFull().size() >= answersSent; }, timeoutMs))
        return false;

    return waitForAnAnswerAskedNow (client, {}, timeoutMs);
}

} // namespace tavik::test

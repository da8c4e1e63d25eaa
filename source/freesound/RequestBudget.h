#pragma once

#include <juce_core/juce_core.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace tavik::sorn
{

/**
    How much of the service's allowance each API key has used in this process. The service
    counts requests per key (60 a minute, 2,000 a day), whichever instance sends them: every
    client of the process notes here each request it sends with a key, and a 429 pauses every
    request with that key, in every instance, for as long as the service asked.

    Threads: any thread.
*/
class RequestBudget final
{
public:
    /** Milliseconds on a clock that never goes back. */
    using Clock = std::function<double()>;

    explicit RequestBudget (Clock clock = steadyMilliseconds);

    /** A request with the key is about to be sent. */
    void noteSent (const juce::String& key);

    /** The service answered 429: nothing more with the key until the wait is over. A negative
        wait (no Retry-After) waits a minute, the window the service counts in. */
    void noteThrottled (const juce::String& key, int retryAfterSeconds);

    /** How long a request with the key must wait for the service's last 429; 0 when it may go. */
    double millisecondsUntilAllowed (const juce::String& key) const;

    struct Use
    {
        int lastMinute = 0;
        int lastDay = 0;
    };

    /** The requests sent with the key in the last minute and the last day. */
    Use getUse (const juce::String& key) const;

    static double steadyMilliseconds();

private:
    struct Account
    {
        std::deque<double> sent; // when each request of the last day was sent, oldest first
        double pausedUntilMs = 0.0;
    };

    void forgetOlderThanADay (Account& account, double nowMs) const;

    Clock clock;
    mutable std::mutex lock;
    mutable std::map<juce::String, Account> accounts;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RequestBudget)
};

} // namespace tavik::sorn

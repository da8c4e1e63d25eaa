/*
 * Keeps, per API key, the times of the requests sent and the end of any pause. It only counts and
 * answers: it holds no request back itself, so a caller must ask millisecondsUntilAllowed() before
 * sending and then call noteSent(). One mutex guards all accounts.
 */
#include "RequestBudget.h"

#include <algorithm>
#include <chrono>

namespace tavik::sorn
{

namespace
{
    constexpr double minuteMs = 60.0 * 1000.0;
    constexpr double dayMs = 24.0 * 60.0 * minuteMs;
} // namespace

RequestBudget::RequestBudget (Clock c) :
    clock (std::move (c))
{
}

double RequestBudget::steadyMilliseconds()
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

void RequestBudget::noteSent (const juce::String& key)
{
    const auto nowMs = clock();
    const std::scoped_lock hold (lock);
    auto& account = accounts[key];
    // Trimming at each send keeps the list to one day's requests.
    forgetOlderThanADay (account, nowMs);
    account.sent.push_back (nowMs);
}

void RequestBudget::noteThrottled (const juce::String& key, int retryAfterSeconds)
{
    const auto waitMs = retryAfterSeconds >= 0 ? 1000.0 * retryAfterSeconds : minuteMs;
    const auto nowMs = clock();
    const std::scoped_lock hold (lock);
    auto& account = accounts[key];
    // A later 429 cannot shorten a pause: paused until 90,000 ms, a 10 s wait noted at 50,000 ms
    // leaves 90,000.
    account.pausedUntilMs = std::max (account.pausedUntilMs, nowMs + waitMs);
}

double RequestBudget::millisecondsUntilAllowed (const juce::String& key) const
{
    const auto nowMs = clock();
    const std::scoped_lock hold (lock);
    const auto account = accounts.find (key);
    return account == accounts.end() ? 0.0 : std::max (0.0, account->second.pausedUntilMs - nowMs);
}

RequestBudget::Use RequestBudget::getUse (const juce::String& key) const
{
    const auto nowMs = clock();
    const std::scoped_lock hold (lock);
    const auto found = accounts.find (key);

    if (found == accounts.end())
        return {};

    auto& account = found->second;
    // Trims even in this const method, which is why the map is mutable.
    forgetOlderThanADay (account, nowMs);

    // Finds the first time after the window's start, so a request exactly 60 s old no longer
    // counts.
    const auto minuteStart = std::upper_bound (account.sent.begin(), account.sent.end(), nowMs - minuteMs);
    return { (int) std::distance (minuteStart, account.sent.end()), (int) account.sent.size() };
}

void RequestBudget::forgetOlderThanADay (Account& account, double nowMs) const
{
    while (! account.sent.empty() && account.sent.front() <= nowMs - dayMs)
        account.sent.pop_front();
}

} // namespace tavik::sorn

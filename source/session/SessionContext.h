#pragma once

#include "BrowserState.h"
#include "Clock.h"
#include "freesound/FreesoundClient.h"

#include <functional>

namespace tavik::sorn
{

/**
    The status line under the list: what the session last had to say.

    Threads: message thread only.
*/
class StatusLine final
{
public:
    StatusLine() = default;

    std::function<void()> onChanged;

    const juce::String& getText() const noexcept   { return text; }

    void set (juce::String newText)
    {
        text = std::move (newText);

        if (onChanged)
            onChanged();
    }

private:
    juce::String text;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StatusLine)
};

/**
    What every unit of the session reaches: the one network client, the stored state, the
    status line and the clock. A part of the session with a status line of its own (the library
    view) has a context of its own that reads the time from the session's.

    Threads: message thread only.
*/
struct SessionContext final
{
    SessionContext (FreesoundClient& c, BrowserState& s) : client (c), state (s) {}

    /** The same client and state as the session's, and its clock, with a status line of its own. */
    explicit SessionContext (const SessionContext* timeFrom) : client (timeFrom->client), state (timeFrom->state), clockOf (timeFrom) {}

    double nowMs() const   { return clockOf != nullptr ? clockOf->nowMs() : clock->nowMs(); }

    FreesoundClient& client;
    BrowserState& state;
    StatusLine status;
    Clock* clock = &Clock::system();
    const SessionContext* const clockOf = nullptr;

    JUCE_DECLARE_NON_COPYABLE (SessionContext)
};

} // namespace tavik::sorn

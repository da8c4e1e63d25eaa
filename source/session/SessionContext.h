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
    status line and the clock.

    Threads: message thread only.
*/
struct SessionContext final
{
    SessionContext (FreesoundClient& c, BrowserState& s) : client (c), state (s) {}

    double nowMs() const   { return clock->nowMs(); }

    FreesoundClient& client;
    BrowserState& state;
    StatusLine status;
    Clock* clock = &Clock::system();

    JUCE_DECLARE_NON_COPYABLE (SessionContext)
};

} // namespace tavik::sorn

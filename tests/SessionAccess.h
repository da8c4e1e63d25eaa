#pragma once

#include "session/BrowserSession.h"

/**
    What tests give a session that the user's never gets: a clock moved by hand and a browser that
    only records the address it is sent to. BrowserSession names this struct its friend; only the
    tests define it.

    Message thread only, as the session.
*/
struct SessionTestAccess final
{
    /** The session reads the time from this clock from now on; it must outlive the session. */
    static void setClock (tavik::sorn::BrowserSession& session, tavik::sorn::Clock& clock) noexcept
    {
        session.context.clock = &clock;
    }

    /** True while the session keeps its own time (no window does it for it). */
    static bool isKeepingTime (tavik::sorn::BrowserSession& session)
    {
        return session.isTimerRunning();
    }

    /** The sign-in page opens with this function from now on instead of in the user's browser. */
    static void setBrowserLauncher (tavik::sorn::BrowserSession& session, tavik::sorn::FreesoundAuth::Launcher launcher)
    {
        session.launcher = std::move (launcher);
    }
};

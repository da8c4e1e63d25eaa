#pragma once

#include "BrowserSession.h"
#include "model/ProjectCredits.h"

namespace tavik::sorn
{

/**
    What the window needs from the plug-in instance that shows it: the instance's browser
    session, where previews play, the browser state that is stored with the plug-in (query,
    sort order, selection, filters, auto-play, the project's credits) and the host's tempo. The
    processor is one; the window knows nothing else of it.

    Threads: message thread.
*/
class BrowserHost : public BrowserSession::Playback
{
public:
    ~BrowserHost() override = default;

    /** The browser's stored state, kept with the plug-in (query, sort order, selection, filters, auto-play). */
    virtual BrowserState& getBrowserState() = 0;

    /** The tempo the host's play head last reported, or 0 when it reported none. */
    virtual double getHostTempo() const noexcept = 0;

    /** The rate the plug-in's audio runs at, which a sound rendered for the project is written
        at; 0 when not known yet. */
    virtual double getProjectSampleRate() const noexcept   { return 0.0; }

    /** The sounds handed to the project (dragged, or their path copied), kept with the plug-in. */
    virtual ProjectCredits& getProjectCredits() = 0;

    /** The instance's browser: made on the message thread when first asked for, and kept, with
        its list, audition and the work it started, for as long as the instance lives. */
    virtual BrowserSession& getBrowserSession() = 0;
};

} // namespace tavik::sorn

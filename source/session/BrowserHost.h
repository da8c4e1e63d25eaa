#pragma once

#include "BrowserSession.h"
#include "model/ProjectCredits.h"

namespace tavik::sorn
{

/**
    What the window needs from the plug-in that shows it: where previews play, the browser
    state that is stored with the plug-in (query, sort order, selection, filters, auto-play,
    the project's credits), the host's tempo, and where the Freesound client goes (fixed when
    the plug-in is made). The processor is one; the window knows nothing else of it.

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

    /** The site the client talks to, and the folder its runtime files live in. */
    virtual juce::String getClientSiteOrigin() const = 0;
    virtual juce::File getClientStorageRoot() const = 0;
};

} // namespace tavik::sorn

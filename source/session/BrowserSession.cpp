/*
 * Connects the units of one session and decides who drives their timing. The search's new lists,
 * both status lines and restores of the stored state come back here as callbacks, which pass them
 * on to the window. The stored view selects which of the two status lines is copied to the shown
 * one. An attached window calls tick(); after it detaches, the session's own timer does so while
 * something still moves.
 */
#include "BrowserSession.h"

namespace tavik::sorn
{

BrowserSession::BrowserSession (const juce::String& siteOrigin, const juce::File& storageRoot, BrowserState& state, Playback& playback)
    : client (siteOrigin, storageRoot), context (client, state), audition (context, rows, playback),
      libraryBrowser (context, library, playback)
{
    search.onNewList = [this] { newList(); };
    context.state.addListener (this);
    context.status.onChanged = [this] { showStatusOfView(); };
    libraryBrowser.getStatus().onChanged = [this] { showStatusOfView(); };
    showStatusOfView();
}

// ownState is declared before the context that refers to it, so it is built first and destroyed
// last.
BrowserSession::BrowserSession (const juce::String& siteOrigin, const juce::File& storageRoot, Playback& playback)
    : ownState (std::make_unique<BrowserState>()),
      client (siteOrigin, storageRoot), context (client, *ownState), audition (context, rows, playback),
      libraryBrowser (context, library, playback)
{
    search.onNewList = [this] { newList(); };
    context.state.addListener (this);
    context.status.onChanged = [this] { showStatusOfView(); };
    libraryBrowser.getStatus().onChanged = [this] { showStatusOfView(); };
    showStatusOfView();
}

BrowserSession::~BrowserSession()
{
    stopTimer();
    context.state.removeListener (this);
    context.status.onChanged = nullptr;
    libraryBrowser.getStatus().onChanged = nullptr;

    // The sign-in's exchanges and the downloads end at once, so that their workers are quick to join.
    auth.cancelAll();
}

void BrowserSession::newList()
{
    // The audition lets go of the old rows before the view hears of the new list.
    audition.forgetRows();

    if (onNewList)
        onNewList();
}

void BrowserSession::showStatusOfView()
{
    const auto& line = context.state.getView() == BrowserState::View::library ? libraryBrowser.getStatus() : context.status;

    if (shownStatus.getText() != line.getText())
        shownStatus.set (line.getText());
}

void BrowserSession::tick()
{
    search.tick();
    account.tick();
    keeping.tick();
    audition.tick();
    libraryBrowser.tick();
}

bool BrowserSession::hasWorkThatMoves() const
{
    return audition.getPlayingSampleId() != 0 || libraryBrowser.getAudition().getPlayingSampleId() != 0 || keeping.isRendering();
}

void BrowserSession::attachView()
{
    viewAttached = true;
    stopTimer();
}

void BrowserSession::detachView()
{
    viewAttached = false;

    if (hasWorkThatMoves())
        startTimer (timingIntervalMs);
}

void BrowserSession::timerCallback()
{
    // Ticking comes before the check, so the tick in which the last preview ends also stops the
    // timer.
    tick();

    if (viewAttached || ! hasWorkThatMoves())
        stopTimer();
}

void BrowserSession::setView (BrowserState::View view)
{
    // Choosing the view already shown leaves its preview playing.
    if (view == context.state.getView())
        return;

    if (view == BrowserState::View::library)
        audition.stopPlayback();
    else
        libraryBrowser.getAudition().stopPlayback();

    context.state.setView (view);

    if (view == BrowserState::View::library)
        libraryBrowser.viewShown();

    showStatusOfView();
}

void BrowserSession::browserStateRestored()
{
    if (onStateRestored)
        onStateRestored();

    search.stateRestored();
    showStatusOfView();
}

} // namespace tavik::sorn

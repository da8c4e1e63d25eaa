#pragma once

#include "Account.h"
#include "Audition.h"
#include "Keeping.h"
#include "Search.h"
#include "freesound/OriginalDownload.h"
#include "library/LibraryBrowser.h"

#include <memory>

struct SessionTestAccess;

namespace tavik::sorn
{

/**
    One plug-in instance's browser, composed of one unit per job: the search, the audition,
    keeping sounds and the account. They share the one network client, the stored state, the
    listed rows and the status line. The instance (its processor) owns the session, so that its
    list, selection, audition and the work it started outlive the window: a window attaches
    when it opens, shows what the units hold, sends them the user's edits, calls tick() from its
    timer and redraws when a unit says something changed, and detaches when it closes. While no
    window is attached the session runs its own timing, and only while a preview plays or a
    render runs.

    Threads: message thread only.
*/
class BrowserSession final : private BrowserState::Listener,
                             private juce::Timer
{
public:
    using Playback = Audition::Playback;
    using RowState = ResultRows::RowState;

    /** A session on the given state (the plug-in's), talking to the site at siteOrigin with its
        runtime files under storageRoot. */
    BrowserSession (const juce::String& siteOrigin, const juce::File& storageRoot, BrowserState& state, Playback& playback);

    /** A session with a state of its own. */
    BrowserSession (const juce::String& siteOrigin, const juce::File& storageRoot, Playback& playback);

    ~BrowserSession() override;

    Search& getSearch() noexcept                { return search; }
    Audition& getAudition() noexcept            { return audition; }
    Keeping& getKeeping() noexcept              { return keeping; }
    Account& getAccount() noexcept              { return account; }
    ResultRows& getRows() noexcept              { return rows; }
    /** The status line shown: the search's while the search is shown, the library's while the
        library is; each keeps its own text meanwhile. */
    StatusLine& getStatus() noexcept            { return shownStatus; }
    BrowserState& getState() noexcept           { return context.state; }
    FreesoundClient& getClient() noexcept       { return client; }

    const Search& getSearch() const noexcept          { return search; }
    const Audition& getAudition() const noexcept      { return audition; }
    const Account& getAccount() const noexcept        { return account; }

    /** The saved sounds, listed and auditioned from the disk. */
    LibraryBrowser& getLibrary() noexcept             { return libraryBrowser; }

    /** Shows the search or the library: kept in the state; what the view left played stops. */
    void setView (BrowserState::View view);
    const ResultRows& getRows() const noexcept        { return rows; }

    /** Called on the message thread once the host restored the stored state: the window shows
        the restored query, sort order, filters and auto-play; the search starts again from them. */
    std::function<void()> onStateRestored;

    /** Called when the list was emptied for a new search: the view shows the new one from its top. */
    std::function<void()> onNewList;

    /** Runs the timing: the debounce, the back-off, the end of a preview, library changes. */
    void tick();

    /** True while tick() is due about 25 times a second: a search waits for its moment, or a
        preview plays. Otherwise it only looks for library changes and may be called seldom. */
    bool needsTicks() const   { return search.needsTicks() || hasWorkThatMoves(); }

    /** A window shows this session from now on: it calls tick() while it is attached. */
    void attachView();

    /** The window has gone: the session keeps its own time while a preview plays or a render
        runs, and stops once nothing moves. The window has cleared its callbacks first. */
    void detachView();

private:
    // Tests give the session a clock they move by hand and a browser that only records the
    // address it is sent to; the struct is defined in tests/ only.
    friend struct ::SessionTestAccess;

    static constexpr int timingIntervalMs = 40;   // 25 times a second, as an open window's

    void browserStateRestored() override;
    void timerCallback() override;
    bool hasWorkThatMoves() const;
    void newList();
    void showStatusOfView();

    std::unique_ptr<BrowserState> ownState;
    FreesoundClient client;
    FreesoundAuth::Launcher launcher;   // empty: the user's browser
    FreesoundAuth auth { client.getSiteOrigin(), client.getStorage(),
                         [this] (const juce::URL& url) { return launcher != nullptr ? launcher (url) : url.launchInDefaultBrowser(); } };
    OriginalDownloader originals { auth, client.getStorage() };
    SessionContext context;
    LibraryCache library { client.getStorage() };
    ResultRows rows { context, library };
    Search search { context, rows };
    Audition audition;
    Account account { context, search, auth };
    Keeping keeping { context, rows, library, originals, account, audition };
    LibraryBrowser libraryBrowser;
    StatusLine shownStatus;
    bool viewAttached = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrowserSession)
};

} // namespace tavik::sorn

#include "DisplayLock.h"
#include "EditorFixture.h"
#include "ManualClock.h"
#include "WaitFor.h"

#include "model/BuildSettings.h"
#include "plugin/PluginProcessor.h"
#include "ui/PluginEditor.h"

#include <gtest/gtest.h>

using tavik::test::EditorFixture;
using namespace tavik::test::parts;
using tavik::test::LoopbackServer;
using tavik::test::resultsPage;
using tavik::test::drainMessageQueue;
using tavik::test::pumpFor;
using tavik::test::pumpUntil;
using tavik::test::TempFolder;
using Response = LoopbackServer::Response;

namespace
{
    Response searchAnswer (const LoopbackServer::Request& r)
    {
        const auto page = r.getQueryValue ("page").getIntValue();
        return Response::text (200, resultsPage ((page - 1) * 30 + 1, 30, page < 3));
    }
} // namespace

//==============================================================================
TEST (Editor, LayoutAtTheDefaultSizeAndClampedWhenTiny)
{
    EditorFixture f (searchAnswer);
    auto& editor = f.open();

    const struct { const char* role; juce::Rectangle<int> bounds; } table[] = {
        { "title",       { 24, 22, 140, 21 } },
        { "subtitle",    { 24, 43, 140, 14 } },
        { "badge",       { 334, 22, 82, 22 } },
        { "timeBar",     { 24, 76, 392, 24 } },
        { "search",      { 24, 108, 242, 34 } },
        { "sort",        { 278, 108, 138, 34 } },
        { "list",        { 24, 158, 392, 416 } },
        { "overlay",     { 24, 158, 392, 416 } },
        { "status",      { 30, 582, 242, 36 } },
        { "volumeLabel", { 272, 591, 34, 18 } },
        { "volume",      { 306, 590, 110, 20 } },
    };

    EXPECT_EQ (editor.getWidth(), 440);
    EXPECT_EQ (editor.getHeight(), 640);

    for (const auto& row : table)
        EXPECT_EQ (boundsOf (editor, row.role), row.bounds) << row.role;

    for (const auto size : { juce::Point<int> (40, 40), juce::Point<int> (0, 0), juce::Point<int> (100, 70), juce::Point<int> (60, 300) })
    {
        editor.setSize (size.x, size.y);

        for (const auto& row : table)
        {
            const auto b = boundsOf (editor, row.role);
            EXPECT_GE (b.getWidth(), 0) << row.role;
            EXPECT_GE (b.getHeight(), 0) << row.role;
            EXPECT_EQ (boundsOf (editor, "overlay"), boundsOf (editor, "list"));
        }

        EXPECT_EQ (getChildByRole (editor, "badge")->getHeight(), 22);
        EXPECT_EQ (getChildByRole (editor, "volumeLabel")->getWidth(), 34);
        EXPECT_EQ (getChildByRole (editor, "volumeLabel")->getHeight(), 18);
    }

    editor.setSize (40, 40);
    EXPECT_EQ (boundsOf (editor, "volumeLabel").getPosition(), juce::Point<int> (7, 13));
}

TEST (Editor, PaintsItsFrameAndTheEmptyStateBlock)
{
    EditorFixture f (searchAnswer);
    auto& editor = f.open();
    const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);

    EXPECT_EQ (image.getPixelAt (2, 2), juce::Colour (0xff08080c));        // outside the panel
    EXPECT_EQ (image.getPixelAt (12, 300), juce::Colour (0xff0d0d14));     // panel
    EXPECT_EQ (image.getPixelAt (100, 8), juce::Colour (0xffff7332));      // top accent
    EXPECT_EQ (image.getPixelAt (100, 9), juce::Colour (0xffff7332));
    EXPECT_EQ (image.getPixelAt (20, 300), juce::Colour (0xff08080c));     // list frame fill
    EXPECT_EQ (image.getPixelAt (200, 170), juce::Colour (0xff08080c));    // inside the (transparent) list
    EXPECT_EQ (image.getPixelAt (80, 307), juce::Colour (0xffff7332));     // empty-state accent bar at (72, 306)
    EXPECT_EQ (image.getPixelAt (118, 307), juce::Colour (0xff08080c));    // the bar is 46 wide
    EXPECT_EQ (image.getPixelAt (400, 600).getRed(), 0xff);                // footer accent line ends at x 422 ...
    EXPECT_EQ (image.getPixelAt (350, 583), juce::Colour (0xffff7332));    // ... on y 583, from x 312

    // The status line and the badge.
    EXPECT_EQ (getStatusLineText (editor), "Ready");
    EXPECT_EQ (getLoginBadgeText (editor), "ONLINE");
}

TEST (Editor, RulesAreCrispAtOneAndTwoTimesScale)
{
    // The rules at y 148 and 583 each cover one pixel row (two device rows at 2x) in the frame
    // colour, with the panel right above and below.
    EditorFixture f (searchAnswer);
    auto& editor = f.open();
    const juce::Colour frame (0xff30323e), panel (0xff0d0d14);

    for (const int scale : { 1, 2 })
    {
        const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, (float) scale);

        for (const int y : { 148, 583 })
        {
            for (int i = 0; i < scale; ++i)
                EXPECT_EQ (image.getPixelAt (200 * scale, y * scale + i), frame) << "rule at " << y << ", " << scale << "x";

            EXPECT_EQ (image.getPixelAt (200 * scale, y * scale - 1), panel) << "above the rule at " << y << ", " << scale << "x";
            EXPECT_EQ (image.getPixelAt (200 * scale, (y + 1) * scale), panel) << "below the rule at " << y << ", " << scale << "x";
        }
    }
}

TEST (Editor, TheEmptyStateSentenceIsShownWhole)
{
    // At 13 points the sentence is wider than its 296-pixel block: it goes on to a second line
    // (below y 376) instead of ending in an ellipsis.
    EditorFixture f (searchAnswer);
    auto& editor = f.open();
    const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);

    int inked = 0;

    for (int y = 376; y < 388; ++y)
        for (int x = 72; x < 368; ++x)
            inked += image.getPixelAt (x, y) != juce::Colour (0xff08080c) ? 1 : 0;

    EXPECT_GT (inked, 20) << "no second line";
}

TEST (Editor, ThePlaceholderStartsWhereTypedTextStarts)
{
    EditorFixture f (searchAnswer);
    auto& editor = f.open();
    auto& field = getSearchEditor (editor);

    // The box around everything that differs from the field's fill, inside its outline.
    const auto inkBounds = [&field]
    {
        const auto image = field.createComponentSnapshot (field.getLocalBounds(), true, 1.0f);
        juce::Rectangle<int> ink;

        for (int y = 2; y < image.getHeight() - 2; ++y)
            for (int x = 2; x < image.getWidth() - 2; ++x)
                if (image.getPixelAt (x, y) != juce::Colour (0xff0d0d14))
                    ink = ink.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : ink.getUnion ({ x, y, 1, 1 });

        return ink;
    };

    field.setText ({}, false);
    const auto placeholder = inkBounds();
    field.setText ("Search Freesound...", false);
    const auto typed = inkBounds();

    ASSERT_FALSE (placeholder.isEmpty());
    ASSERT_FALSE (typed.isEmpty());
    EXPECT_NEAR (placeholder.getX(), typed.getX(), 1) << "placeholder " << placeholder.toString() << ", typed " << typed.toString();
    EXPECT_NEAR (placeholder.getY(), typed.getY(), 1) << "placeholder " << placeholder.toString() << ", typed " << typed.toString();
}

TEST (Editor, BadgeFollowsTheCredentialsFile)
{
    if (tavik::sorn::BuildSettings::getDefaultApiKey().isNotEmpty())
        GTEST_SKIP() << "this build has a default API key";

    EditorFixture f (searchAnswer, "");
    auto& editor = f.open();
    EXPECT_EQ (getLoginBadgeText (editor), "OFFLINE");

    tavik::sorn::TavikSornStorage::writeJsonFile (getClient (editor).getStorage().getCredentialsFile(),
                                                  juce::JSON::parse ("{\"api_key\": \"now-there-is-one\"}"));
    EXPECT_TRUE (pumpUntil ([&] { return getLoginBadgeText (editor) == "ONLINE"; }, 3000)) << "the credentials are looked at twice a second";
}

//==============================================================================
TEST (SearchFlow, TypingSendsOneRequestAfterTheDebounce)
{
    tavik::test::ManualClock clock;   // outlives the window that reads it
    EditorFixture f (searchAnswer);
    auto& editor = f.open();
    SessionTestAccess::setClock (getSession (editor), clock);
    auto& session = getSession (editor);
    const juce::String searching ("Searching Freesound...");

    f.type ("drums");
    EXPECT_TRUE (isLoadingOverlayShowing (editor)) << "the card shows while the debounce is pending";
    EXPECT_NE (getStatusLineText (editor), searching);

    // A search starts (and says so) in the tick after the query has rested 325 ms, not before.
    clock.advance (300.0);
    session.tick();
    EXPECT_NE (getStatusLineText (editor), searching) << "the query rested only 300 ms";
    clock.advance (30.0);
    session.tick();
    EXPECT_EQ (getStatusLineText (editor), searching);

    ASSERT_TRUE (pumpUntil ([&] { return getStatusLineText (editor) == "Showing 30 of 1,204 results."; }));
    clock.advance (1000.0);
    session.tick();
    EXPECT_EQ (getStatusLineText (editor), "Showing 30 of 1,204 results.") << "no second search";

    EXPECT_EQ (f.server.getNumRequests(), 1u);
    EXPECT_EQ (f.lastQueryValue ("query"), "drums");
    EXPECT_EQ (f.lastQueryValue ("page"), "1");
    EXPECT_EQ (f.processor.getBrowserState().getQuery(), "drums");
    EXPECT_FALSE (isLoadingOverlayShowing (editor));
}

TEST (SearchFlow, ReturnSearchesAtOnceAndCancelsTheDebounce)
{
    tavik::test::ManualClock clock;   // outlives the window that reads it
    EditorFixture f (searchAnswer);
    auto& editor = f.open();
    SessionTestAccess::setClock (getSession (editor), clock);
    auto& session = getSession (editor);

    f.setSearchText ("kick");
    f.pressReturn();
    EXPECT_EQ (getStatusLineText (editor), "Searching Freesound...") << "sent without waiting for the debounce";
    ASSERT_TRUE (pumpUntil ([&] { return getStatusLineText (editor) == "Showing 30 of 1,204 results."; }));
    clock.advance (1000.0);
    session.tick();
    EXPECT_EQ (getStatusLineText (editor), "Showing 30 of 1,204 results.") << "the debounce was cancelled";
    EXPECT_EQ (f.server.getNumRequests(), 1u);

    // Clearing the field shows the prompt and sends nothing.
    f.setSearchText ("   ");
    clock.advance (1000.0);
    session.tick();
    EXPECT_EQ (getStatusLineText (editor), "Type a search to browse Freesound.");
    EXPECT_TRUE (getResults (editor).empty());
    EXPECT_EQ (f.server.getNumRequests(), 1u);
    EXPECT_EQ (f.processor.getBrowserState().getQuery(), "   ");
}

TEST (SearchFlow, SortChangeRestartsPageOneAndRestoredStateSearchesWithoutASortChange)
{
    EditorFixture f (searchAnswer);
    f.processor.getBrowserState().setQuery ("rain");
    f.processor.getBrowserState().setSortName ("duration_desc");

    auto& editor = f.open();
    EXPECT_EQ (getSortBox (editor).getText(), "Longest");
    EXPECT_EQ (getSearchEditor (editor).getText(), "rain");

    ASSERT_TRUE (pumpUntil ([&] { return getStatusLineText (editor) == "Showing 30 of 1,204 results."; }));
    EXPECT_EQ (f.server.getNumRequests(), 1u) << "a restored sort starts no second search";
    EXPECT_EQ (f.lastQueryValue ("sort"), "duration_desc");

    getSortBox (editor).setSelectedId (5, juce::sendNotificationSync);
    ASSERT_TRUE (pumpUntil ([&] { return f.server.getNumRequests() == 2; }));
    EXPECT_EQ (f.lastQueryValue ("sort"), "created_desc");
    EXPECT_EQ (f.lastQueryValue ("page"), "1");
    EXPECT_EQ (f.processor.getBrowserState().getSortName(), "created_desc");
}

TEST (SearchFlow, AnswersOfOlderSearchesChangeNothing)
{
    // The first search's answer waits until the second search has been answered.
    auto oldAnswer = std::make_shared<tavik::test::AnswerGate>();
    EditorFixture f ([oldAnswer] (const LoopbackServer::Request& r)
    {
        if (r.getQueryValue ("sort") == "score")
            oldAnswer->wait();

        return Response::text (200, r.getQueryValue ("sort") == "score" ? resultsPage (1, 30, false) : resultsPage (500, 1, false));
    });
    const juce::ScopeGuard openOldAnswer { [oldAnswer] { oldAnswer->open(); } };

    auto& editor = f.open();
    f.setSearchText ("old");
    f.pressReturn();
    ASSERT_TRUE (f.server.waitForRequests (1, 10000));

    getSortBox (editor).setSelectedId (2, juce::sendNotificationSync);
    ASSERT_TRUE (pumpUntil ([&] { return getStatusLineText (editor) == "Showing 1 result."; }));

    oldAnswer->open();
    ASSERT_TRUE (tavik::test::waitForALaterAnswer (getClient (editor), f.server, 2)) << "the old answer was never sent";
    EXPECT_EQ (getStatusLineText (editor), "Showing 1 result.");
    ASSERT_EQ (getResults (editor).size(), 1u);
    EXPECT_EQ (getResults (editor)[0].id, 500);
}

TEST (SearchFlow, PagesAreFetchedNearTheEndAndCounted)
{
    EditorFixture f (searchAnswer);
    auto& editor = f.open();
    f.setSearchText ("texture");
    f.pressReturn();

    ASSERT_TRUE (pumpUntil ([&] { return getStatusLineText (editor) == "Showing 30 of 1,204 results."; }));
    ASSERT_TRUE (drainMessageQueue());   // the list has told the session what it shows
    EXPECT_FALSE (getSession (editor).getSearch().isSearching()) << "five rows visible out of thirty: no follow-up yet";
    EXPECT_EQ (f.server.getNumRequests(), 1u);

    // The view's top at row 20 is not yet within four rows of the end; row 21 is.
    auto& scrollBar = getResultsList (editor).getVerticalScrollBar();
    scrollBar.setCurrentRangeStart (20 * 72);
    ASSERT_TRUE (drainMessageQueue());
    EXPECT_FALSE (getSession (editor).getSearch().isSearching()) << "the view at row 20 asked for more";
    EXPECT_EQ (f.server.getNumRequests(), 1u);

    scrollBar.setCurrentRangeStart (21 * 72);
    ASSERT_TRUE (pumpUntil ([&] { return getStatusLineText (editor) == "Showing 60 of 1,204 results."; }));
    EXPECT_EQ (f.lastQueryValue ("page"), "2");
    EXPECT_EQ (getResults (editor).size(), 60u);
    EXPECT_EQ (getResults (editor)[30].id, 31);
}

TEST (SearchFlow, ShortPagesPullTheNextPageWithoutScrolling)
{
    EditorFixture f ([] (const LoopbackServer::Request& r)
    {
        // The last page is as short as the others: only its "no more" keeps the list, which
        // still has room, from asking for another.
        const auto page = r.getQueryValue ("page").getIntValue();
        return Response::text (200, page < 3 ? resultsPage (page * 100, 3, true) : resultsPage (900, 3, false));
    });

    f.processor.getBrowserState().setSelectedResultId (201);
    auto& editor = f.open();
    f.setSearchText ("vox");
    f.pressReturn();

    ASSERT_TRUE (pumpUntil ([&] { return getResults (editor).size() >= 9; }));
    ASSERT_TRUE (drainMessageQueue());
    EXPECT_FALSE (getSession (editor).getSearch().isSearching()) << "the last page asked for another";
    EXPECT_EQ (f.server.getNumRequests(), 3u);
    EXPECT_EQ (getStatusLineText (editor), "Showing 9 results.");
    EXPECT_EQ (getResultsList (editor).getSelectedRow(), 4) << "the stored selection (id 201, the second of page 2) is selected again";
}

TEST (SearchFlow, ErrorsAreShownInWordsAndHideTheCard)
{
    EditorFixture f ([] (const LoopbackServer::Request&) { return Response::text (401, "{\"detail\": \"Invalid token.\"}"); });
    auto& editor = f.open();
    f.setSearchText ("fx");
    f.pressReturn();

    ASSERT_TRUE (pumpUntil ([&] { return getStatusLineText (editor).startsWith ("Freesound"); }));
    EXPECT_EQ (getStatusLineText (editor), "Freesound refused this key.");
    EXPECT_TRUE (getResults (editor).empty());
    EXPECT_FALSE (isLoadingOverlayShowing (editor));

    ASSERT_TRUE (drainMessageQueue());
    EXPECT_FALSE (getSession (editor).getSearch().isSearching()) << "a follow-up for an empty list";
    EXPECT_EQ (f.server.getNumRequests(), 1u);
}

TEST (SearchFlow, EmptyingTheFieldWhileARequestRunsStopsTheCard)
{
    // The first search's answer waits until the field has been emptied.
    auto slowAnswer = std::make_shared<tavik::test::AnswerGate>();
    EditorFixture f ([slowAnswer] (const LoopbackServer::Request& r)
    {
        if (r.getQueryValue ("query") == "slow")
            slowAnswer->wait();

        return Response::text (200, resultsPage (1, 30, true));
    });
    const juce::ScopeGuard openSlowAnswer { [slowAnswer] { slowAnswer->open(); } };

    auto& editor = f.open();
    f.setSearchText ("slow");
    f.pressReturn();
    ASSERT_TRUE (f.server.waitForRequests (1, 10000));
    EXPECT_TRUE (isLoadingOverlayShowing (editor));

    f.setSearchText ("");
    f.pressReturn();
    EXPECT_FALSE (isLoadingOverlayShowing (editor)) << "nothing of the current search is outstanding";
    EXPECT_EQ (getStatusLineText (editor), "Type a search to browse Freesound.");

    slowAnswer->open();
    ASSERT_TRUE (tavik::test::waitForALaterAnswer (getClient (editor), f.server, 1)) << "the old answer was never sent";
    EXPECT_TRUE (getResults (editor).empty()) << "the old answer is ignored";
    EXPECT_EQ (getStatusLineText (editor), "Type a search to browse Freesound.");

    f.setSearchText ("fresh");
    f.pressReturn();
    ASSERT_TRUE (pumpUntil ([&] { return getStatusLineText (editor) == "Showing 30 of 1,204 results."; }));
}

TEST (SearchFlow, TheLoadingCardShowsOnlyOverAnEmptyList)
{
    EditorFixture f ([] (const LoopbackServer::Request& r)
    {
        const auto page = r.getQueryValue ("page").getIntValue();
        auto response = Response::text (200, resultsPage ((page - 1) * 30 + 1, 30, page < 3));
        response.delayMs = page == 1 ? 300 : 800;
        return response;
    });

    auto& editor = f.open();
    f.setSearchText ("rain");
    f.pressReturn();
    EXPECT_TRUE (isLoadingOverlayShowing (editor)) << "first page on its way, nothing listed";
    ASSERT_TRUE (pumpUntil ([&] { return getResults (editor).size() == 30; }));
    EXPECT_FALSE (isLoadingOverlayShowing (editor));

    // A follow-up page on its way never shows the card over the listed results.
    getResultsList (editor).getVerticalScrollBar().setCurrentRangeStart (24 * 72);
    ASSERT_TRUE (pumpUntil ([&] { return f.server.getNumRequests() == 2; }));

    // Looked at after every message, until the page is listed.
    bool cardShown = false;
    ASSERT_TRUE (pumpUntil ([&]
    {
        cardShown = cardShown || isLoadingOverlayShowing (editor);
        return getResults (editor).size() == 60;
    }));
    EXPECT_FALSE (cardShown) << "the card showed while a follow-up page was on its way";

    // Typing while results are listed: the list stays, and so does the card's absence, until the
    // pause ends the old list.
    f.type ("rain on", 30);
    EXPECT_EQ (getResults (editor).size(), 60u);
    EXPECT_FALSE (isLoadingOverlayShowing (editor));

    ASSERT_TRUE (pumpUntil ([&] { return getResults (editor).empty(); }));
    EXPECT_TRUE (isLoadingOverlayShowing (editor)) << "a fresh search over the emptied list";
    ASSERT_TRUE (pumpUntil ([&] { return getResults (editor).size() == 30; }));
    EXPECT_FALSE (isLoadingOverlayShowing (editor));
}

//==============================================================================
#if JUCE_LINUX || JUCE_BSD
 #include <X11/Xlib.h>
 #include <X11/Xutil.h>
 #include <dlfcn.h>
 #include <juce_gui_basics/native/x11/juce_linux_XWindowSystem.h>

TEST (Editor, InputLeftInXlibsQueueIsActedOnPromptly)
{
    // A paint that looks for its own completion event reads every event on the X socket into
    // Xlib's queue. Input taken off the socket that way (here: a wheel notch put straight into
    // the queue, as it would be, then the paint) must still reach the window at once, not when
    // the pointer next moves; also when the window had long been idle before.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs an X display (scripts/test.sh runs the tests under Xvfb)";

    // Its window takes the display's focus: one such test at a time.
    const tavik::test::DisplayLock displayLock;
    ASSERT_TRUE (displayLock.isHeld());

    EditorFixture f (searchAnswer);
    auto& editor = f.open();
    editor.setTopLeftPosition (40, 40);
    editor.addToDesktop (0);
    editor.setVisible (true);
    f.setSearchText ("drum");
    f.pressReturn();
    ASSERT_TRUE (pumpUntil ([&] { return getResults (editor).size() >= 30; }));
    pumpFor (1500);   // let every paint and answer settle: the window idles, nothing wakes the loop

    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    ASSERT_NE (display, nullptr);
    const auto window = (::Window) (juce::pointer_sized_uint) editor.getPeer()->getNativeHandle();
    const auto list = boundsOf (editor, "list").getCentre();
    auto& scrollBar = getResultsList (editor).getVerticalScrollBar();
    ASSERT_EQ (scrollBar.getCurrentRangeStart(), 0.0);

    XEvent press {};
    press.xbutton.type = ButtonPress;
    press.xbutton.display = display;
    press.xbutton.window = window;
    press.xbutton.x = list.x;
    press.xbutton.y = list.y;
    press.xbutton.button = Button5;   // the wheel, towards the user
    press.xbutton.same_screen = True;
    auto release = press;
    release.xbutton.type = ButtonRelease;
    release.xbutton.state = Button5Mask;

    {
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        // JUCE loads Xlib at run time and binds no XPutBackEvent of its own.
        using PutBack = int (*) (::Display*, XEvent*);
        auto* xlib = dlopen ("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE (xlib, nullptr);
        const auto putBack = reinterpret_cast<PutBack> (dlsym (xlib, "XPutBackEvent"));
        ASSERT_NE (putBack, nullptr);
        putBack (display, &release);
        putBack (display, &press);   // each goes to the head of the queue
    }

    // Nothing moves the pointer or writes to the socket: without the window's own look at
    // Xlib's queue (which a paint starts) the notch would wait there for good.
    editor.repaint();
    ASSERT_TRUE (pumpUntil ([&] { return scrollBar.getCurrentRangeStart() > 0.0; }, 5000)) << "the wheel notch was not acted on";

    editor.removeFromDesktop();
}
#endif

#include "DisplayLock.h"
#include "EditorFixture.h"
#include "FakeOAuthService.h"

#include "model/BuildSettings.h"
#include "model/MusicalKey.h"
#include "playback/Mpg123Decoder.h"
#include "ui/ApiKeyCard.h"
#include "ui/FocusedCaret.h"
#include "ui/ResultRowComponent.h"
#include "ui/TavikSornLookAndFeel.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using tavik::test::EditorFixture;
using namespace tavik::test::parts;
using tavik::test::getTestDataFile;
using tavik::test::LoopbackServer;
using tavik::test::pumpFor;
using tavik::test::pumpUntil;
using tavik::test::resultsPage;
using Response = LoopbackServer::Response;
using tavik::sorn::SampleState;

namespace
{
    /** A page of the three results from `first`, with previews on the same server. */
    Response threeResults (const LoopbackServer::Request& r, int first)
    {
        const auto origin = "http://" + r.getHeader ("Host");
        juce::String items;

        for (int id = first; id < first + 3; ++id)
            items << (id > first ? ", " : "") << "{\"id\": " << id << ", \"name\": \"sound " << id << "\", \"username\": \"u\", "
                  << "\"license\": \"http://creativecommons.org/publicdomain/zero/1.0/\", "
                  << "\"previews\": {\"preview-hq-mp3\": \"" << origin << "/previews/" << id << ".mp3\"}}";

        return Response::text (200, "{\"count\": 3, \"next\": null, \"results\": [" + items + "]}");
    }

    /** Three results a page with previews on the same server; similar sounds start at 500. */
    Response service (const LoopbackServer::Request& r)
    {
        if (r.path.startsWith ("/previews/"))
            return Response::file (getTestDataFile ("mono-44100.mp3"));

        return threeResults (r, r.getQueryValue ("similar_to").isNotEmpty() ? 500 : 1);
    }

    /** Delivers a key as the window system does: to the target, then up through its parents
        until one uses it. False: nobody did, and the host gets it. */
    bool sendKey (juce::Component& target, const juce::KeyPress& key)
    {
        for (auto* c = &target; c != nullptr; c = c->getParentComponent())
            if (c->keyPressed (key))
                return true;

        return false;
    }

    size_t previewRequests (const LoopbackServer& server)
    {
        size_t n = 0;

        for (const auto& r : server.getRequests())
            n += r.path.startsWith ("/previews/") ? 1 : 0;

        return n;
    }

    TavikAudioEditor& openWithResults (EditorFixture& f, size_t expected = 3)
    {
        auto& editor = f.open();
        f.setSearchText ("drums");
        f.pressReturn();
        EXPECT_TRUE (pumpUntil ([&] { return getResults (editor).size() == expected; }));
        return editor;
    }

    SampleState stateOf (TavikAudioEditor& editor, int index)
    {
        return getSession (editor).getRows().getRowState (getResults (editor)[(size_t) index]).state;
    }
} // namespace

//==============================================================================
TEST (WorkflowEditor, TheSwitchesTheFiltersAndTheKeyCardAreLaidOut)
{
    EditorFixture f (service);
    auto& editor = f.open();

    const struct { const char* role; juce::Rectangle<int> bounds; } folded[] = {
        { "autoPlay",      { 168, 22, 80, 22 } },
        { "filtersButton", { 254, 22, 72, 22 } },
        { "badge",         { 334, 22, 82, 22 } },
        { "credits",       { 346, 50, 70, 20 } },
        { "timeBar",       { 24, 76, 392, 24 } },
        { "search",        { 24, 108, 242, 34 } },
        { "list",          { 24, 158, 392, 416 } },
        { "keyCard",       { 24, 158, 392, 416 } },
    };

    for (const auto& row : folded)
        EXPECT_EQ (boundsOf (editor, row.role), row.bounds) << row.role;

    // No control of the header covers another.
    const char* header[] = { "title", "subtitle", "autoPlay", "filtersButton", "badge", "credits", "timeBar", "search", "sort" };

    for (const auto* a : header)
    {
        for (const auto* b : header)
        {
            if (a != b)
            {
                EXPECT_FALSE (boundsOf (editor, a).intersects (boundsOf (editor, b))) << a << " and " << b;
            }
        }
    }

    EXPECT_FALSE (getChildByRole (editor, "filters")->isVisible()) << "folded away by default";
    EXPECT_TRUE (getAutoPlayButton (editor).getToggleState()) << "auto-play is on by default";
    EXPECT_FALSE (isApiKeyCardShowing (editor)) << "a key is set";

    // Unfolded: two rows of filters between the search field and a shorter list.
    getFiltersButton (editor).triggerClick();
    ASSERT_TRUE (tavik::test::drainMessageQueue());   // the click has been handled
    ASSERT_TRUE (getChildByRole (editor, "filters")->isVisible());

    const struct { const char* role; juce::Rectangle<int> bounds; } unfolded[] = {
        { "filters", { 24, 150, 392, 54 } },
        { "list",    { 24, 220, 392, 354 } },
        { "overlay", { 24, 220, 392, 354 } },
        { "keyCard", { 24, 220, 392, 354 } },
    };

    for (const auto& row : unfolded)
        EXPECT_EQ (boundsOf (editor, row.role), row.bounds) << row.role;

    auto& bar = getFilterBar (editor);
    const struct { const char* role; juce::Rectangle<int> bounds; } filters[] = {
        { "duration", { 0, 0, 93, 24 } },   { "kind", { 99, 0, 93, 24 } },     { "key", { 198, 0, 93, 24 } },
        { "category", { 297, 0, 95, 24 } }, { "bpmLabel", { 0, 30, 36, 24 } }, { "bpmMin", { 36, 30, 52, 24 } },
        { "bpmMax", { 94, 30, 52, 24 } },   { "nearTempo", { 164, 30, 228, 24 } },
    };

    for (const auto& row : filters)
        EXPECT_EQ (boundsOf (bar, row.role), row.bounds) << row.role;

    // Tiny windows clamp everything to nothing rather than below it.
    for (const auto size : { juce::Point<int> (0, 0), juce::Point<int> (100, 70), juce::Point<int> (60, 300) })
    {
        editor.setSize (size.x, size.y);

        for (const auto* role : { "autoPlay", "filtersButton", "filters", "keyCard", "list" })
        {
            EXPECT_GE (getChildByRole (editor, role)->getWidth(), 0) << role;
            EXPECT_GE (getChildByRole (editor, role)->getHeight(), 0) << role;
        }
    }
}

//==============================================================================
// Filters set in the window reach the service and the plug-in state, and a reopened window
// shows them again.
TEST (WorkflowEditor, FiltersFromTheWindowReachTheServiceAndTheState)
{
    EditorFixture f (service);
    auto& editor = openWithResults (f);
    auto& bar = getFilterBar (editor);
    getFiltersButton (editor).triggerClick();   // a click is delivered through the message loop
    ASSERT_TRUE (tavik::test::drainMessageQueue());   // the click has been handled

    auto* kind = dynamic_cast<juce::ComboBox*> (getChildByRole (bar, "kind"));
    ASSERT_NE (kind, nullptr);
    kind->setSelectedId (3, juce::sendNotificationSync);
    ASSERT_TRUE (pumpUntil ([&] { return f.server.getNumRequests() == 2; }));
    ASSERT_TRUE (pumpUntil ([&] { return ! getSession (editor).getSearch().isSearching(); })) << "the filter's search was never answered";
    EXPECT_EQ (f.lastQueryValue ("filter"), "license:(\"Attribution\" OR \"Creative Commons 0\") loopable:true");
    EXPECT_EQ (getFiltersButton (editor).getButtonText(), "FILTERS 1");

    // A tempo is taken on return, not at each digit.
    auto* from = dynamic_cast<juce::TextEditor*> (getChildByRole (bar, "bpmMin"));
    ASSERT_NE (from, nullptr);
    from->setText ("12", true);
    from->setText ("120", true);
    ASSERT_TRUE (tavik::test::drainMessageQueue());   // both edits have been handled
    // A search a digit started may have been answered already, or not have reached the server
    // yet; the filters it would have searched with are in the session at once.
    EXPECT_EQ (getSession (editor).getSearch().getFilters().bpmMin, 0) << "a digit was taken as the tempo";
    EXPECT_EQ (getFiltersButton (editor).getButtonText(), "FILTERS 1");
    EXPECT_FALSE (getSession (editor).getSearch().isSearching()) << "a digit started a search";
    EXPECT_EQ (f.server.getNumRequests(), 2u);
    from->onReturnKey();
    ASSERT_TRUE (pumpUntil ([&] { return f.server.getNumRequests() == 3; }));
    EXPECT_EQ (f.lastQueryValue ("filter"), "license:(\"Attribution\" OR \"Creative Commons 0\") loopable:true bpm:[120 TO *]");
    EXPECT_EQ (getFiltersButton (editor).getButtonText(), "FILTERS 2");

    const auto stored = f.processor.getBrowserState().getFilters();
    EXPECT_EQ (stored.kind, tavik::sorn::KindFilter::loops);
    EXPECT_EQ (stored.bpmMin, 120);

    // Folded away, the filters still apply; a reopened window shows them with the list they
    // found, and asks nothing again; the next search uses them.
    getFiltersButton (editor).triggerClick();
    ASSERT_TRUE (tavik::test::drainMessageQueue());   // the click has been handled
    EXPECT_FALSE (bar.isVisible());
    f.processor.editorBeingDeleted (f.editor.get());
    f.editor.reset();

    auto& again = f.open();
    EXPECT_EQ (getFilterBar (again).getFilters().kind, tavik::sorn::KindFilter::loops);
    EXPECT_EQ (getFiltersButton (again).getButtonText(), "FILTERS 2");
    pumpFor (300);
    EXPECT_EQ (f.server.getNumRequests(), 3u) << "the reopened window searched again";

    f.pressReturn();
    ASSERT_TRUE (pumpUntil ([&] { return f.server.getNumRequests() == 4; }));
    EXPECT_EQ (f.lastQueryValue ("filter"), "license:(\"Attribution\" OR \"Creative Commons 0\") loopable:true bpm:[120 TO *]");
}

//==============================================================================
// Keys on the list drive the audition; keys in the search field stay there; keys neither uses
// go on to the host.
TEST (WorkflowEditor, KeysReachTheListTheFieldOrTheHost)
{
    EditorFixture f (service);
    auto& editor = openWithResults (f);
    auto& list = getResultsList (editor);
    const auto requestsBefore = f.server.getNumRequests();

    // Down from no selection: the first row, played at once.
    EXPECT_TRUE (sendKey (list, juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_TRUE (list.isRowSelected (0));
    EXPECT_EQ (f.processor.getBrowserState().getSelectedResultId(), 1);
    ASSERT_TRUE (pumpUntil ([&] { return stateOf (editor, 0) == SampleState::Playing; }));

    // Space stops the selected sound and plays it again; Escape stops.
    EXPECT_TRUE (sendKey (list, juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_EQ (stateOf (editor, 0), SampleState::Idle);
    EXPECT_TRUE (sendKey (list, juce::KeyPress (juce::KeyPress::spaceKey)));
    ASSERT_TRUE (pumpUntil ([&] { return stateOf (editor, 0) == SampleState::Playing; }));
    EXPECT_TRUE (sendKey (list, juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (stateOf (editor, 0), SampleState::Idle);
    EXPECT_FALSE (f.processor.isPreviewPlaying());

    // Nothing to stop, a letter, a modified arrow: the host gets them.
    EXPECT_FALSE (sendKey (list, juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (sendKey (list, juce::KeyPress ('k')));
    EXPECT_FALSE (sendKey (list, juce::KeyPress (juce::KeyPress::F5Key)));

    // Keys typed into the search field stay in the field, whatever the list has selected.
    auto& field = getSearchEditor (editor);
    const auto previewsBefore = previewRequests (f.server);

    for (const auto key : { juce::KeyPress ('x', {}, 'x'), juce::KeyPress (juce::KeyPress::spaceKey, {}, ' '),
                            juce::KeyPress (juce::KeyPress::downKey), juce::KeyPress (juce::KeyPress::escapeKey) })
        EXPECT_TRUE (sendKey (field, key)) << key.getTextDescription();

    EXPECT_EQ (field.getText(), "drumsx ");
    EXPECT_TRUE (list.isRowSelected (0)) << "Down in the field left the list alone";
    ASSERT_TRUE (tavik::test::drainMessageQueue());
    EXPECT_EQ (stateOf (editor, 0), SampleState::Idle) << "a key in the field played the row";   // a play is Loading at once
    EXPECT_EQ (previewRequests (f.server), previewsBefore);

    // Auto-play off, from its switch: Down only selects, and the state remembers it.
    getAutoPlayButton (editor).triggerClick();
    ASSERT_TRUE (tavik::test::drainMessageQueue());   // the click has been handled
    EXPECT_FALSE (f.processor.getBrowserState().getAutoPlay());
    EXPECT_TRUE (sendKey (list, juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_TRUE (list.isRowSelected (1));
    ASSERT_TRUE (tavik::test::drainMessageQueue());
    EXPECT_EQ (stateOf (editor, 1), SampleState::Idle) << "Down played the row with auto-play off";   // a play is Loading at once
    EXPECT_EQ (previewRequests (f.server), previewsBefore);
    EXPECT_GE (f.server.getNumRequests(), requestsBefore);
}

//==============================================================================
// "Find similar" from a row's menu: the field says so; typing returns to the text search.
TEST (WorkflowEditor, FindSimilarFromARowAndBackToTheTextSearch)
{
    EditorFixture f (service);
    auto& editor = openWithResults (f);

    auto* row = dynamic_cast<ResultRowComponent*> (getResultsPanel (editor).refreshComponentForRow (2, false, nullptr));
    ASSERT_NE (row, nullptr);
    row->handleMenuResult (6);
    delete row;

    EXPECT_EQ (getSearchEditor (editor).getText(), "Similar to: sound 3");
    ASSERT_TRUE (pumpUntil ([&] { return getResults (editor).size() == 3 && getResults (editor)[0].id == 500; }));
    EXPECT_EQ (f.lastQueryValue ("similar_to"), "3");
    EXPECT_EQ (f.processor.getBrowserState().getQuery(), "drums") << "the stored query is the text search's";

    // Typing after the caption searches for what was typed.
    f.setSearchText ("Similar to: sound 3k");
    EXPECT_EQ (getSearchEditor (editor).getText(), "k");
    ASSERT_TRUE (pumpUntil ([&] { return f.lastQueryValue ("query") == "k"; }, 3000));
    EXPECT_EQ (f.lastQueryValue ("similar_to"), juce::String());
    EXPECT_EQ (f.processor.getBrowserState().getQuery(), "k");

    // Clearing the caption returns to an empty text search.
    ASSERT_TRUE (pumpUntil ([&] { return getResults (editor).size() == 3; }));
    getSearchBar (editor).findSimilar (getResults (editor)[0]);
    EXPECT_EQ (getSearchEditor (editor).getText(), "Similar to: sound 1");
    f.setSearchText ({});
    ASSERT_TRUE (pumpUntil ([&] { return getStatusLineText (editor) == "Type a search to browse Freesound."; }, 3000));
    EXPECT_TRUE (getResults (editor).empty());
    EXPECT_FALSE (getSession (editor).getSearch().isShowingSimilar());
}

//==============================================================================
// Without a key the window asks for one; the badge's menu changes or removes it later.
TEST (WorkflowEditor, TheKeyCardAndTheBadgesMenu)
{
    if (tavik::sorn::BuildSettings::getDefaultApiKey().isNotEmpty())
        GTEST_SKIP() << "this build has a default API key";

    EditorFixture f ([] (const LoopbackServer::Request& r)
    {
        return r.getHeader ("Authorization") == "Token Refused1" ? Response::text (401, "{\"detail\": \"Invalid token.\"}") : service (r);
    }, "");

    auto& editor = f.open();
    auto& card = getApiKeyCard (editor);
    const auto file = getClient (editor).getStorage().getCredentialsFile();

    ASSERT_TRUE (isApiKeyCardShowing (editor));
    EXPECT_EQ (getLoginBadgeText (editor), "OFFLINE");
    EXPECT_EQ (card.getAddress(), f.server.getOrigin() + "/apiv2/apply/");
    EXPECT_EQ (dynamic_cast<juce::Label*> (getChildByRole (card, "address"))->getText(), card.getAddress());
    EXPECT_EQ (dynamic_cast<juce::Label*> (getChildByRole (card, "explanation"))->getText(), ApiKeyCard::explanation);
    EXPECT_EQ (juce::StringArray::fromLines (ApiKeyCard::explanation).size(), 2);
    EXPECT_FALSE (getChildByRole (card, "cancel")->isVisible()) << "the first-run card cannot be put away";

    // The card is drawn over the list instead of the empty state's block.
    const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    EXPECT_EQ (image.getPixelAt (50, 179), juce::Colour (0xffff7332)) << "the card's accent bar";

    dynamic_cast<juce::Button*> (getChildByRole (card, "copy"))->triggerClick();
    ASSERT_TRUE (tavik::test::drainMessageQueue());   // the click has been handled
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), card.getAddress());

    auto* field = dynamic_cast<juce::TextEditor*> (getChildByRole (card, "field"));
    ASSERT_NE (field, nullptr);
    const auto before = file.loadFileAsString();

    // Bad input, then a refused key: the card stays, with the reason, and the file is untouched.
    field->setText ("not-a-key");
    field->onReturnKey();
    EXPECT_EQ (card.getMessage(), "A Freesound API key has only letters and digits.");
    field->setText ("Refused1");
    dynamic_cast<juce::Button*> (getChildByRole (card, "connect"))->triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return card.getMessage() == "Freesound refused this key."; }));
    EXPECT_TRUE (isApiKeyCardShowing (editor));
    EXPECT_EQ (file.loadFileAsString(), before);

    // Accepted: stored, the badge goes ONLINE, the card goes and the typed query runs.
    f.setSearchText ("drums");
    field->setText ("  Accepted42 ");
    field->onReturnKey();
    ASSERT_TRUE (pumpUntil ([&] { return ! isApiKeyCardShowing (editor); }));
    EXPECT_EQ (getLoginBadgeText (editor), "ONLINE");
    EXPECT_EQ (file.loadFileAsString(), "{\"client_id\": \"\", \"api_key\": \"Accepted42\"}");
    struct stat st {};
    ASSERT_EQ (stat (file.getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0600u);
    ASSERT_TRUE (pumpUntil ([&] { return getResults (editor).size() == 3; }));
    EXPECT_EQ (f.server.getRequests().back().getHeader ("Authorization"), "Token Accepted42");

    // The badge's menu shows the key's last four characters only.
    juce::StringArray texts;
    std::vector<int> enabled;

    const auto menu = getHeader (editor).buildBadgeMenu();

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (! it.getItem().isSeparator)
        {
            texts.add (it.getItem().text);

            if (it.getItem().isEnabled)
                enabled.push_back (it.getItem().itemID);
        }

    EXPECT_EQ (texts.joinIntoString ("|"), juce::StringArray (juce::String::fromUTF8 ("Key ending in \xe2\x80\xa6" "ed42"),
                                         juce::String::fromUTF8 ("Change API key\xe2\x80\xa6"), "Remove API key",
                                         "Sign in for original files", "Keep original files when saving and dragging").joinIntoString ("|"));
    EXPECT_EQ (enabled, (std::vector<int> { 2, 3, 4 })) << "keeping originals waits for a sign-in";

    // Change: the card comes back, can be put away, and leaves the key alone.
    getHeader (editor).handleBadgeMenuResult (2);
    ASSERT_TRUE (isApiKeyCardShowing (editor));
    EXPECT_TRUE (getChildByRole (card, "cancel")->isVisible());
    EXPECT_EQ (field->getText(), juce::String()) << "the key in use is never shown whole";
    dynamic_cast<juce::Button*> (getChildByRole (card, "cancel"))->triggerClick();
    ASSERT_TRUE (tavik::test::drainMessageQueue());   // the click has been handled
    EXPECT_FALSE (isApiKeyCardShowing (editor));

    // Remove: the file keeps its format, the first-run card is back.
    getHeader (editor).handleBadgeMenuResult (3);
    EXPECT_EQ (file.loadFileAsString(), "{\"client_id\": \"\", \"api_key\": \"\"}");
    EXPECT_TRUE (isApiKeyCardShowing (editor));
    EXPECT_EQ (getLoginBadgeText (editor), "OFFLINE");
}

TEST (ApiKeyCard, TheKeyIsMaskedAsItIsTypedOrPastedUntilTheUserAsksToSeeIt)
{
    TavikSornLookAndFeel lookAndFeel;
    ApiKeyCard card;
    card.setLookAndFeel (&lookAndFeel);
    card.setSize (440, 400);

    auto* field = dynamic_cast<juce::TextEditor*> (getChildByRole (card, "field"));
    auto* show = dynamic_cast<juce::Button*> (getChildByRole (card, "show"));
    ASSERT_NE (field, nullptr);
    ASSERT_NE (show, nullptr);
    EXPECT_TRUE (show->isVisible());
    EXPECT_FALSE (show->getBounds().intersects (field->getBounds()));

    juce::String submitted;
    card.onSubmit = [&] (const juce::String& typed) { submitted = typed; };

    // Entered as a paste enters it; two keys of one length then look alike.
    const auto enter = [&] (const juce::String& key)
    {
        field->clear();
        field->insertTextAtCaret (key);
        return field->createComponentSnapshot (field->getLocalBounds());
    };

    const auto same = [] (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;

        return true;
    };

    const auto blank = enter ({});
    const auto first = enter ("Abcd1234Efgh5678");
    const auto second = enter ("Zyxw9876Vuts5432");
    EXPECT_FALSE (same (first, blank)) << "the masked key shows as many dots";
    EXPECT_TRUE (same (first, second)) << "masked: nothing of the key can be read";

    field->onReturnKey();
    EXPECT_EQ (submitted, "Zyxw9876Vuts5432") << "the key itself is what is submitted";

    show->triggerClick();   // delivered through the message loop
    ASSERT_TRUE (tavik::test::drainMessageQueue());   // the click has been handled
    EXPECT_FALSE (same (enter ("Abcd1234Efgh5678"), enter ("Zyxw9876Vuts5432"))) << "shown: the keys read differently";

    show->triggerClick();   // delivered through the message loop
    ASSERT_TRUE (tavik::test::drainMessageQueue());   // the click has been handled
    EXPECT_TRUE (same (enter ("Abcd1234Efgh5678"), enter ("Zyxw9876Vuts5432"))) << "hidden again";

    card.setLookAndFeel (nullptr);
}

//==============================================================================
// The host restores a state while the window is open (a project reload, an undone preset): the
// window shows it at once and searches with it, and the next edit in the window starts from it.
// Before, the window and the session kept copies of the query, sort and filters, and the next
// edit wrote the old ones back over the restored state.
TEST (WorkflowEditor, AStateRestoredWhileTheWindowIsOpenIsWhatTheNextEditStartsFrom)
{
    using tavik::sorn::DurationFilter;
    using tavik::sorn::KindFilter;

    struct Stored { juce::String query, sort; DurationFilter duration; KindFilter kind; bool autoPlay; };

    const auto read = [] (const juce::MemoryBlock& blob)
    {
        TavikAudioProcessor reader ("http://127.0.0.1:1", {});
        reader.setStateInformation (blob.getData(), (int) blob.getSize());
        const auto& state = reader.getBrowserState();
        return Stored { state.getQuery(), state.getSortName(), state.getFilters().duration, state.getFilters().kind, state.getAutoPlay() };
    };

    const Stored restored { "rain", "duration_desc", DurationFilter::oneToFive, KindFilter::any, false };

    const struct
    {
        const char* edit;
        std::function<void (EditorFixture&, TavikAudioEditor&)> make;
        Stored expected;
    } cases[] = {
        { "sort", [] (EditorFixture&, TavikAudioEditor& editor) { getSortBox (editor).setSelectedId (5, juce::sendNotificationSync); },
          { "rain", "created_desc", DurationFilter::oneToFive, KindFilter::any, false } },
        { "filter", [] (EditorFixture&, TavikAudioEditor& editor)
          {
              auto* kind = dynamic_cast<juce::ComboBox*> (getChildByRole (getFilterBar (editor), "kind"));
              ASSERT_NE (kind, nullptr);
              kind->setSelectedId (3, juce::sendNotificationSync);
          },
          { "rain", "duration_desc", DurationFilter::oneToFive, KindFilter::loops, false } },
        { "query", [] (EditorFixture& f, TavikAudioEditor&) { f.setSearchText ("rainy"); },
          { "rainy", "duration_desc", DurationFilter::oneToFive, KindFilter::any, false } },
        { "auto-play", [] (EditorFixture&, TavikAudioEditor& editor) { getAutoPlayButton (editor).setToggleState (true, juce::sendNotificationSync); },
          { "rain", "duration_desc", DurationFilter::oneToFive, KindFilter::any, true } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.edit);
        EditorFixture f (service);
        f.processor.getBrowserState().setQuery ("drums");
        auto& editor = f.open();
        ASSERT_TRUE (pumpUntil ([&] { return getResults (editor).size() == 3; }));

        // The host restores a state saved by another instance.
        juce::MemoryBlock blob;
        {
            TavikAudioProcessor other ("http://127.0.0.1:1", {});
            auto& state = other.getBrowserState();
            state.setQuery (restored.query);
            state.setSortName (restored.sort);
            tavik::sorn::SearchFilters filters;
            filters.duration = restored.duration;
            state.setFilters (filters);
            state.setAutoPlay (restored.autoPlay);
            other.getStateInformation (blob);
        }

        const auto requestsBefore = f.server.getNumRequests();
        f.processor.setStateInformation (blob.getData(), (int) blob.getSize());

        // The window shows it at once, and searches with it.
        EXPECT_EQ (getSearchEditor (editor).getText(), "rain");
        EXPECT_EQ (getSortBox (editor).getText(), "Longest");
        EXPECT_EQ (getFilterBar (editor).getFilters().duration, DurationFilter::oneToFive);
        EXPECT_FALSE (getAutoPlayButton (editor).getToggleState());
        EXPECT_EQ (getFiltersButton (editor).getButtonText(), "FILTERS 1");
        ASSERT_TRUE (pumpUntil ([&] { return f.server.getNumRequests() == requestsBefore + 1; }));
        EXPECT_EQ (f.lastQueryValue ("query"), "rain");
        EXPECT_EQ (f.lastQueryValue ("sort"), "duration_desc");
        ASSERT_TRUE (pumpUntil ([&] { return getStatusLineText (editor) == "Showing 3 results."; }));

        // One edit: everything else stays as restored.
        c.make (f, editor);

        // Every edit but auto-play's searches again (the query's after its pause).
        if (juce::String (c.edit) != "auto-play")
            ASSERT_TRUE (pumpUntil ([&] { return f.server.getNumRequests() == requestsBefore + 2; }));
        else
            ASSERT_TRUE (tavik::test::drainMessageQueue());

        juce::MemoryBlock after;
        f.processor.getStateInformation (after);
        const auto got = read (after);
        EXPECT_EQ (got.query, c.expected.query);
        EXPECT_EQ (got.sort, c.expected.sort);
        EXPECT_EQ (got.duration, c.expected.duration);
        EXPECT_EQ (got.kind, c.expected.kind);
        EXPECT_EQ (got.autoPlay, c.expected.autoPlay);

        if (juce::String (c.edit) != "auto-play")
        {
            EXPECT_EQ (f.lastQueryValue ("query"), c.expected.query) << "the edit's search uses the restored state";
        }
    }
}

//==============================================================================
// The keyboard reached with the mouse: real input events go to the window's peer, as the
// window system sends them, and the previews asked of the server say what played.
namespace
{
    /** The window on the desktop with three results listed; off the desktop when it ends. */
    struct WindowOnDesktop
    {
        explicit WindowOnDesktop (EditorFixture& fixture) : f (fixture), editor (openWithResults (fixture))
        {
            editor.setTopLeftPosition (40, 40);
            editor.addToDesktop (0);
            editor.setVisible (true);
            pumpUntil ([this] { return editor.isShowing() && editor.getPeer() != nullptr; });
            pumpFor (200);   // mapped, so that it may take the keyboard focus
        }

        ~WindowOnDesktop()   { editor.removeFromDesktop(); }

        /** Takes the X focus back, as a user's window has it: other test processes may share
            the display and take it. JUCE gives it back to the component that last had it. */
        void holdFocus()
        {
            if (auto* peer = editor.getPeer(); peer != nullptr && ! peer->isFocused())
            {
                peer->grabFocus();
                pumpUntil ([peer] { return peer->isFocused(); }, 1000);
            }
        }

        void click (juce::Point<int> inEditor)
        {
            holdFocus();
            auto* peer = editor.getPeer();
            ASSERT_NE (peer, nullptr);
            const auto at = inEditor.toFloat();
            const auto now = juce::Time::currentTimeMillis();
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, {}, juce::MouseInputSource::defaultPressure, 0.0f, now);
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                    juce::MouseInputSource::defaultPressure, 0.0f, now + 1);
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, {}, juce::MouseInputSource::defaultPressure, 0.0f, now + 60);
            ASSERT_TRUE (tavik::test::drainMessageQueue());   // what the click posted has been handled
        }

        /** Moves the mouse, with no button down, to a point in the editor (or outside it). */
        void moveMouse (juce::Point<int> inEditor)
        {
            holdFocus();   // tips show only in the application that has the focus
            auto* peer = editor.getPeer();
            ASSERT_NE (peer, nullptr);
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inEditor.toFloat(), {},
                                    juce::MouseInputSource::defaultPressure, 0.0f, juce::Time::currentTimeMillis());
            ASSERT_TRUE (tavik::test::drainMessageQueue());
        }

        /** Clicks the middle of the row's name. */
        void clickRowName (int index)
        {
            auto* row = dynamic_cast<ResultRowComponent*> (getResultsList (editor).getComponentForRowNumber (index));
            ASSERT_NE (row, nullptr);
            click (editor.getLocalPoint (row, row->nameLabel.getBounds().getCentre()));
        }

        bool press (const juce::KeyPress& key)
        {
            holdFocus();
            auto* peer = editor.getPeer();
            return peer != nullptr && peer->handleKeyPress (key);
        }

        size_t previewsOf (int id) const
        {
            size_t n = 0;

            for (const auto& r : f.server.getRequests())
                n += r.path == "/previews/" + juce::String (id) + ".mp3" ? 1 : 0;

            return n;
        }

        EditorFixture& f;
        TavikAudioEditor& editor;
    };

    const juce::KeyPress spaceKey (juce::KeyPress::spaceKey, {}, ' ');
    const juce::KeyPress downKey (juce::KeyPress::downKey);

    /** The window on the desktop, for tests that need an X display (scripts/test.sh runs them under Xvfb). */
    class WorkflowEditorOnDesktop : public ::testing::Test
    {
    protected:
        explicit WorkflowEditorOnDesktop (LoopbackServer::Handler handler = service) : f (std::move (handler)) {}

        void SetUp() override
        {
            if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
                GTEST_SKIP() << "needs an X display (scripts/test.sh runs the tests under Xvfb)";

            // The tests' processes share one display: two windows taking the keyboard focus in
            // turn would take it from each other, so these tests hold the display one at a time.
            displayLock = std::make_unique<tavik::test::DisplayLock>();
            ASSERT_TRUE (displayLock->isHeld());
            window = std::make_unique<WindowOnDesktop> (f);
        }

        void TearDown() override
        {
            window.reset();
            displayLock.reset();
        }

        std::unique_ptr<tavik::test::DisplayLock> displayLock;

        EditorFixture f;
        std::unique_ptr<WindowOnDesktop> window;
    };

    /** The window with sounds whose tempo the service knows: 120 BPM. */
    class TimedWorkflowOnDesktop : public WorkflowEditorOnDesktop
    {
    protected:
        TimedWorkflowOnDesktop() : WorkflowEditorOnDesktop ([] (const LoopbackServer::Request& r)
        {
            if (r.path.startsWith ("/previews/"))
                return service (r);

            const auto page = service (r).body.toString();
            return Response::text (200, page.replace ("\"username\": \"u\"", "\"username\": \"u\", \"bpm\": 120"));
        })
        {
        }
    };
} // namespace

TEST_F (WorkflowEditorOnDesktop, AClickOnARowsNameThenSpacePlaysThatRow)
{
    auto& list = getResultsList (window->editor);

    window->clickRowName (1);
    EXPECT_TRUE (list.isRowSelected (1));
    EXPECT_TRUE (list.hasKeyboardFocus (false)) << "the click left the keyboard elsewhere";
    EXPECT_EQ (stateOf (window->editor, 1), SampleState::Idle) << "a click on the name only selects";   // a play is Loading at once
    EXPECT_EQ (window->previewsOf (2), 0u);

    EXPECT_TRUE (window->press (spaceKey));
    ASSERT_TRUE (pumpUntil ([&] { return stateOf (window->editor, 1) == SampleState::Playing; }));
    EXPECT_EQ (window->previewsOf (2), 1u);
    EXPECT_EQ (window->previewsOf (1) + window->previewsOf (3), 0u);

    // Escape stops it, from the same focus.
    EXPECT_TRUE (window->press (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (stateOf (window->editor, 1), SampleState::Idle);
}

TEST_F (WorkflowEditorOnDesktop, AClickOnARowThenDownPlaysTheNextWithAutoPlay)
{
    ASSERT_TRUE (f.processor.getBrowserState().getAutoPlay());

    window->clickRowName (0);
    EXPECT_TRUE (window->press (downKey));
    EXPECT_TRUE (getResultsList (window->editor).isRowSelected (1));
    ASSERT_TRUE (pumpUntil ([&] { return stateOf (window->editor, 1) == SampleState::Playing; }));
    EXPECT_EQ (window->previewsOf (2), 1u);
    EXPECT_EQ (window->previewsOf (1), 0u);
}

TEST_F (WorkflowEditorOnDesktop, DownInTheSearchFieldMovesIntoTheListAndSpacePlaysTheFirstRow)
{
    auto& field = getSearchEditor (window->editor);
    auto& list = getResultsList (window->editor);

    window->click (boundsOf (window->editor, field).getCentre());
    ASSERT_TRUE (field.hasKeyboardFocus (false));

    EXPECT_TRUE (window->press (downKey));
    EXPECT_TRUE (list.hasKeyboardFocus (false));
    EXPECT_TRUE (list.isRowSelected (0));
    EXPECT_EQ (field.getText(), "drums");
    ASSERT_TRUE (tavik::test::drainMessageQueue());
    EXPECT_EQ (stateOf (window->editor, 0), SampleState::Idle) << "moving into the list only selects";   // a play is Loading at once
    EXPECT_EQ (window->previewsOf (1), 0u);

    EXPECT_TRUE (window->press (spaceKey));
    ASSERT_TRUE (pumpUntil ([&] { return stateOf (window->editor, 0) == SampleState::Playing; }));
    EXPECT_EQ (window->previewsOf (1), 1u);

    // Tab and Shift+Tab: from the list on to the sort menu, and back to the list.
    EXPECT_TRUE (window->press (juce::KeyPress (juce::KeyPress::tabKey)));
    EXPECT_TRUE (getSortBox (window->editor).hasKeyboardFocus (false));
    EXPECT_TRUE (window->press (juce::KeyPress (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_TRUE (list.hasKeyboardFocus (false));
    EXPECT_TRUE (window->press (juce::KeyPress (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_TRUE (field.hasKeyboardFocus (false));
}

TEST_F (WorkflowEditorOnDesktop, ALetterTypedInTheListGoesToTheSearchField)
{
    auto& field = getSearchEditor (window->editor);

    window->clickRowName (2);
    ASSERT_TRUE (getResultsList (window->editor).hasKeyboardFocus (false));

    EXPECT_TRUE (window->press (juce::KeyPress ('k', {}, 'k')));
    EXPECT_TRUE (field.hasKeyboardFocus (false));
    EXPECT_TRUE (window->press (juce::KeyPress ('i', {}, 'i')));
    EXPECT_EQ (field.getText(), "drumski");
    ASSERT_TRUE (tavik::test::drainMessageQueue());
    EXPECT_EQ (stateOf (window->editor, 2), SampleState::Idle) << "a letter played the row";   // a play is Loading at once
    EXPECT_EQ (window->previewsOf (3), 0u);
}

// SYNC and the project's key, set with the mouse and the keys as a user sets them: SYNC leaves
// the keyboard with the list, the key is picked from its menu with the arrows, and Tab goes on
// through the header's choices.
TEST_F (WorkflowEditorOnDesktop, SyncIsSwitchedAndTheKeyPickedWithRealInput)
{
    auto& editor = window->editor;
    auto& state = f.processor.getBrowserState();
    auto& bar = getTimeBar (editor);
    auto* sync = getChildByRole (bar, "sync");
    auto* key = dynamic_cast<juce::ComboBox*> (getChildByRole (bar, "key"));
    auto* start = getChildByRole (bar, "start");
    ASSERT_TRUE (sync != nullptr && key != nullptr && start != nullptr);
    EXPECT_EQ (getChildByRole (bar, "tempo"), nullptr) << "a plug-in takes the host's tempo";

    window->clickRowName (1);
    window->click (editor.getLocalPoint (sync, sync->getLocalBounds().getCentre()));
    EXPECT_TRUE (state.getSync());
    EXPECT_TRUE (getResultsList (editor).hasKeyboardFocus (false)) << "SYNC took the keyboard from the list";

    window->click (editor.getLocalPoint (sync, sync->getLocalBounds().getCentre()));
    EXPECT_FALSE (state.getSync());
    window->click (editor.getLocalPoint (sync, sync->getLocalBounds().getCentre()));
    EXPECT_TRUE (state.getSync());

    // The key's menu opens on "No key"; three down is D major.
    window->click (editor.getLocalPoint (key, key->getLocalBounds().getCentre()));
    ASSERT_TRUE (pumpUntil ([] { return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent()) == nullptr
                                        && juce::Component::getCurrentlyModalComponent() != nullptr; }));

    for (int i = 0; i < 3; ++i)
        window->press (downKey);

    window->press (juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (pumpUntil ([&] { return state.getProjectKey() != -1; }));
    EXPECT_EQ (state.getProjectKey(), tavik::sorn::MusicalKey::fromName ("D major"));
    EXPECT_EQ (key->getText(), "D major");

    // From the key, Shift+Tab goes back through the start chooser to the sort menu.
    ASSERT_TRUE (pumpUntil ([&] { return juce::Component::getCurrentlyModalComponent() == nullptr; }));
    key->grabKeyboardFocus();
    EXPECT_TRUE (window->press (juce::KeyPress (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_TRUE (start->hasKeyboardFocus (false));
    EXPECT_TRUE (window->press (juce::KeyPress (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_TRUE (getSortBox (editor).hasKeyboardFocus (false));

    // Both are in the plug-in's state.
    juce::MemoryBlock blob;
    f.processor.getStateInformation (blob);
    const auto xml = juce::String::fromUTF8 (static_cast<const char*> (blob.getData()) + 8, (int) blob.getSize() - 9);
    EXPECT_TRUE (xml.contains ("sync=\"1\"")) << xml;
    EXPECT_TRUE (xml.contains ("projectKey=\"2\"")) << xml;
}

// A caret blinks on a timer: only the field that has the keyboard focus runs one, so that an
// idle window with several fields does not wake for carets nobody sees.
TEST_F (WorkflowEditorOnDesktop, OnlyTheFocusedFieldsCaretBlinks)
{
    auto& editor = window->editor;
    auto& search = getSearchEditor (editor);

    std::vector<FocusedCaret*> carets;
    tavik::ui::findDescendant (editor, [&carets] (const juce::Component& c)
    {
        if (auto* caret = dynamic_cast<const FocusedCaret*> (&c))
            carets.push_back (const_cast<FocusedCaret*> (caret));

        return false;
    });
    ASSERT_GE (carets.size(), 3u) << "every text field in the window has the window's caret";

    const auto blinking = [&carets]
    {
        std::vector<juce::Component*> owners;

        for (auto* caret : carets)
            if (caret->isBlinking())
                owners.push_back (caret->findParentComponentOfClass<juce::TextEditor>());

        return owners;
    };

    window->click (editor.getLocalPoint (&search, search.getLocalBounds().getCentre()));
    ASSERT_TRUE (search.hasKeyboardFocus (true));
    EXPECT_EQ (blinking(), std::vector<juce::Component*> { &search }) << "only the search field's caret blinks";

    // It blinks: shown, then hidden, then shown again.
    auto* searchCaret = findChildOfType<FocusedCaret> (search);
    ASSERT_NE (searchCaret, nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return ! searchCaret->isVisible(); }));
    ASSERT_TRUE (pumpUntil ([&] { return searchCaret->isVisible(); }));

    // The list takes the keyboard: no caret is left blinking, and none shows.
    window->clickRowName (0);
    ASSERT_TRUE (getResultsList (editor).hasKeyboardFocus (false));
    EXPECT_TRUE (blinking().empty()) << blinking().size() << " carets still blink in fields without the focus";
    EXPECT_FALSE (searchCaret->isVisible());

    // Back in the field, it blinks again.
    window->click (editor.getLocalPoint (&search, search.getLocalBounds().getCentre()));
    EXPECT_EQ (blinking(), std::vector<juce::Component*> { &search });
}

// JUCE's tooltip window looks at the mouse eight times a second while it exists: the window has
// one only while the mouse is over it and has moved lately, or a tip shows.
TEST_F (WorkflowEditorOnDesktop, TooltipsAreLookedForOnlyWhileTheMouseMovesOverTheWindow)
{
    auto& editor = window->editor;
    const auto tooltips = [&editor] { return findChildOfType<juce::TooltipWindow> (editor); };
    const juce::Point<int> outside { -40, -40 };

    window->moveMouse (outside);
    EXPECT_EQ (tooltips(), nullptr) << "a tooltip window while the mouse is elsewhere";

    // Over the badge, its tip shows.
    window->moveMouse (boundsOf (editor, "badge").getCentre());
    ASSERT_NE (tooltips(), nullptr) << "the mouse over the window brings no tooltips";
    EXPECT_TRUE (pumpUntil ([&]
    {
        auto* tips = tooltips();
        return tips != nullptr && tips->isVisible();
    }, 20000)) << "the badge's tip never showed";

    // Resting there, the tip goes after a while, and does not come back by itself: JUCE fakes
    // a move where the mouse is when a component under it goes.
    ASSERT_TRUE (pumpUntil ([&] { return tooltips() == nullptr; }, 20000)) << "the tip stays while the mouse rests";
    ASSERT_TRUE (tavik::test::drainMessageQueue());
    EXPECT_EQ (tooltips(), nullptr) << "the tip came back with no movement";

    // A move brings it back; leaving the window ends it.
    window->moveMouse (boundsOf (editor, "badge").getCentre().translated (3, 0));
    ASSERT_NE (tooltips(), nullptr);
    window->moveMouse (outside);
    EXPECT_EQ (tooltips(), nullptr) << "the tooltip window outlives the mouse leaving";

    // The mouse resting where there is no tip: the tooltip window goes with no further input.
    window->moveMouse ({ 4, 4 });
    ASSERT_NE (tooltips(), nullptr);
    EXPECT_TRUE (pumpUntil ([&] { return tooltips() == nullptr; }, 20000)) << "the resting mouse keeps the tooltips looking";

    // A move brings it back.
    window->moveMouse ({ 6, 6 });
    EXPECT_NE (tooltips(), nullptr);
}

// With SYNC switched on in the window, the row's save button keeps what is heard: the sound at
// the project's tempo, rendered to a WAV file listed under it, while the window goes on.
TEST_F (TimedWorkflowOnDesktop, SaveWithSyncOnKeepsTheSoundAtTheProjectsTempo)
{
    auto& editor = window->editor;
    auto& state = f.processor.getBrowserState();
    state.setProjectTempo (90.0);   // no host tempo: the stored one

    auto* sync = getChildByRole (getTimeBar (editor), "sync");
    ASSERT_NE (sync, nullptr);
    window->click (editor.getLocalPoint (sync, sync->getLocalBounds().getCentre()));
    ASSERT_TRUE (state.getSync());

    auto* row = dynamic_cast<ResultRowComponent*> (getResultsList (editor).getComponentForRowNumber (0));
    ASSERT_NE (row, nullptr);
    window->click (editor.getLocalPoint (&row->downloadArea, row->downloadArea.getLocalBounds().getCentre()));

    const auto wav = getClient (editor).getStorage().getSamplesFolder().getChildFile ("freesound-1-sound-1-90bpm.wav");
    ASSERT_TRUE (pumpUntil ([&] { return getStatusLineText (editor).startsWith ("Saved to library: "); })) << getStatusLineText (editor);
    EXPECT_EQ (getStatusLineText (editor), "Saved to library: freesound-1-sound-1-90bpm.wav.");
    EXPECT_TRUE (wav.existsAsFile());
    EXPECT_EQ (stateOf (editor, 0), SampleState::Saved);

    // Stretched from 120 to 90 BPM: a third longer than the preview, at the plug-in's rate.
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (wav.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, f.processor.getCurrentSampleRate());

    juce::String error;
    const auto preview = tavik::sorn::Mpg123Decoder::open (tavik::sorn::PreviewBytes::forCompleteFile (getTestDataFile ("mono-44100.mp3")), error);
    ASSERT_NE (preview, nullptr) << error;
    const auto expected = (double) preview->getLengthInFrames() / preview->getSampleRate() * 120.0 / 90.0;
    EXPECT_NEAR ((double) reader->lengthInSamples / reader->sampleRate, expected, 0.05 * expected);

    const auto index = getClient (editor).getStorage().loadLibrary();
    ASSERT_EQ (index.count (1), 1u);
    ASSERT_EQ (index.at (1).renders.size(), 1u);
    EXPECT_EQ (index.at (1).renders[0].path, wav.getFullPathName());
    EXPECT_EQ (index.at (1).renders[0].renderTempo, 90.0);
}

// A tempo halved from a row's menu is the sound's in the state: the row shows it, the timing
// the preview plays with takes it, and a reopened window still shows it.
TEST (WorkflowEditor, ATempoCorrectedOnARowIsKeptAndUsed)
{
    EditorFixture f ([] (const LoopbackServer::Request&)
    {
        return Response::text (200, "{\"count\": 1, \"next\": null, \"results\": [{\"id\": 5, \"name\": \"groove\", "
                                    "\"username\": \"u\", \"license\": \"Creative Commons 0\", \"bpm\": 174, "
                                    "\"loopable\": true, \"tonality\": \"E minor\"}]}");
    });

    auto& editor = openWithResults (f, 1);
    auto* row = dynamic_cast<ResultRowComponent*> (getResultsList (editor).getComponentForRowNumber (0));
    ASSERT_NE (row, nullptr);
    EXPECT_EQ (row->timingLabel.getText(), "174 BPM  loop  E minor");

    row->handleMenuResult (10);
    EXPECT_EQ (row->timingLabel.getText(), "87 BPM  loop  E minor");
    EXPECT_EQ (f.processor.getBrowserState().getAdjustments (5).tempo, 87.0);

    f.processor.getBrowserState().setProjectKey (tavik::sorn::MusicalKey::fromName ("A minor"));
    const auto timing = getSession (editor).getAudition().getTimingFor (getResults (editor)[0]);
    EXPECT_EQ (timing.sourceTempo, 87.0);
    EXPECT_TRUE (timing.loop);
    EXPECT_EQ (timing.pitchSemitones, 5) << "E minor (G) up to A minor (C)";

    f.processor.editorBeingDeleted (f.editor.get());
    f.editor.reset();
    auto& again = f.open();
    ASSERT_TRUE (pumpUntil ([&] { return getResults (again).size() == 1; }));
    getResultsList (again).updateContent();
    auto* reopened = dynamic_cast<ResultRowComponent*> (getResultsList (again).getComponentForRowNumber (0));
    ASSERT_NE (reopened, nullptr);
    EXPECT_EQ (reopened->timingLabel.getText(), "87 BPM  loop  E minor");
}

//==============================================================================
// A window that grows: its limits, its layout at the smallest, a middle and the largest size,
// and the size kept in the plug-in's state.
TEST (WorkflowEditor, TheWindowGrowsAndTheListAndTheNamesTakeTheRoom)
{
    EditorFixture f (service);
    auto& editor = openWithResults (f);

    ASSERT_TRUE (editor.isResizable());
    auto* limits = editor.getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_EQ (limits->getMinimumWidth(), 440);
    EXPECT_EQ (limits->getMinimumHeight(), 640);
    EXPECT_GE (limits->getMaximumWidth(), 1600);
    EXPECT_GE (limits->getMaximumHeight(), 1400);
    EXPECT_EQ (editor.getBounds().getWidth(), 440);
    EXPECT_EQ (editor.getBounds().getHeight(), 640);

    const char* controls[] = { "title", "subtitle", "autoPlay", "filtersButton", "badge", "credits", "timeBar", "search", "sort",
                               "list", "status", "volumeLabel", "volume" };
    int lastRows = 0, lastNameWidth = 0;

    for (const auto size : { juce::Point<int> (440, 640), juce::Point<int> (900, 1000), juce::Point<int> (1600, 1400) })
    {
        editor.setSize (size.x, size.y);
        ASSERT_TRUE (tavik::test::drainMessageQueue());   // the list has laid out its rows
        SCOPED_TRACE (size.toString());

        for (const auto* a : controls)
        {
            const auto bounds = boundsOf (editor, a);
            EXPECT_TRUE (editor.getLocalBounds().contains (bounds)) << a;
            EXPECT_GT (bounds.getWidth(), 0) << a;

            for (const auto* b : controls)
            {
                if (a != b)
                {
                    EXPECT_FALSE (bounds.intersects (boundsOf (editor, b))) << a << " and " << b;
                }
            }
        }

        auto& list = getResultsList (editor);
        const auto rowsShown = list.getHeight() / list.getRowHeight();
        EXPECT_GT (rowsShown, lastRows) << "the list shows more rows";
        lastRows = rowsShown;

        auto* row = dynamic_cast<ResultRowComponent*> (list.getComponentForRowNumber (0));
        ASSERT_NE (row, nullptr);
        const auto nameWidth = row->nameLabel.getWidth();
        EXPECT_GT (nameWidth, lastNameWidth) << "the name column takes the width";
        EXPECT_GE (nameWidth, row->getWidth() / 3);
        lastNameWidth = nameWidth;
    }
}

TEST (WorkflowEditor, TheWindowsSizeIsKeptInTheStateAndOlderStatesOpenAtTheSmallest)
{
    EditorFixture f (service);
    auto& editor = f.open();

    // A state saved before the window grew has no size, and keeps its bytes.
    juce::MemoryBlock fresh;
    f.processor.getStateInformation (fresh);
    EXPECT_FALSE (fresh.toString().contains ("windowWidth"));

    editor.setSize (900, 1000);
    EXPECT_EQ (f.processor.getBrowserState().getWindowWidth(), 900);
    EXPECT_EQ (f.processor.getBrowserState().getWindowHeight(), 1000);
    juce::MemoryBlock grown;
    f.processor.getStateInformation (grown);

    // Reopened, the window has its size again.
    f.processor.editorBeingDeleted (f.editor.get());
    f.editor.reset();
    EXPECT_EQ (f.open().getWidth(), 900);
    EXPECT_EQ (f.editor->getHeight(), 1000);

    // An older state restored while the window is open brings it back to the smallest, and
    // saves as it was.
    f.processor.setStateInformation (fresh.getData(), (int) fresh.getSize());
    pumpUntil ([&] { return f.editor->getWidth() == 440; });
    EXPECT_EQ (f.editor->getWidth(), 440);
    EXPECT_EQ (f.editor->getHeight(), 640);
    juce::MemoryBlock again;
    f.processor.getStateInformation (again);
    EXPECT_EQ (again, fresh);

    // A grown state restored resizes the open window; a stored size past the limits is held to them.
    f.processor.setStateInformation (grown.getData(), (int) grown.getSize());
    pumpUntil ([&] { return f.editor->getWidth() == 900; });
    EXPECT_EQ (f.editor->getWidth(), 900);
    EXPECT_EQ (f.editor->getHeight(), 1000);

    f.processor.getBrowserState().setWindowSize (5000, 10);
    f.processor.getBrowserState().restore (f.processor.getBrowserState().copyTree());
    pumpUntil ([&] { return f.editor->getWidth() == 1600; });
    EXPECT_EQ (f.editor->getWidth(), 1600);
    EXPECT_EQ (f.editor->getHeight(), 640);
}

//==============================================================================
// Signing in and keeping an original through the window on the desktop, with real clicks and
// keys, against a loopback Freesound.
TEST (WorkflowEditorSignIn, SignsInWithThePastedCodeAndTheSaveButtonKeepsTheOriginal)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs an X display (scripts/test.sh runs the tests under Xvfb)";

    const tavik::test::DisplayLock displayLock;
    ASSERT_TRUE (displayLock.isHeld());

    constexpr juce::int64 size = 300000;
    FakeService fake;
    fake.others = [] (const FakeRequest&) { return originalsSearchAnswer (1, size, "flac"); };
    fake.files = [] (const FakeRequest& r) { return fileAnswer (r, size); };

    EditorFixture f ([&fake] (const LoopbackServer::Request& r) { return fake.answer (r); }, "secret1");
    WindowOnDesktop window (f);
    auto& editor = window.editor;
    std::vector<juce::URL> opened;
    SessionTestAccess::setBrowserLauncher (getSession (editor), [&opened] (const juce::URL& url) { opened.push_back (url); return true; });

    const auto itemsOf = [] (const juce::PopupMenu& menu)
    {
        juce::StringArray items;

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (it.getItem().isEnabled)
                items.add (it.getItem().text);

        return items;
    };

    const auto clickOn = [&] (juce::Component& c) { window.click (editor.getLocalPoint (&c, c.getLocalBounds().getCentre())); };
    const auto typeKeys = [&] (const juce::String& text)
    {
        for (const auto c : text)
            EXPECT_TRUE (window.press (juce::KeyPress ((int) c, {}, c)));
    };

    // Credentials without a client id: signing in opens the key card, which asks for it.
    ASSERT_TRUE (itemsOf (getHeader (editor).buildBadgeMenu()).contains ("Sign in for original files"));
    getHeader (editor).handleBadgeMenuResult (4);
    EXPECT_TRUE (opened.empty());
    ASSERT_TRUE (isApiKeyCardShowing (editor));
    auto& card = getApiKeyCard (editor);
    ASSERT_TRUE (card.isAskingForClientId());
    EXPECT_EQ (dynamic_cast<juce::Label*> (getChildByRole (card, "clientIdNote"))->getText(), ApiKeyCard::clientIdNote);

    clickOn (*getChildByRole (card, "clientId"));
    typeKeys ("cid");
    clickOn (*getChildByRole (card, "connect"));
    ASSERT_TRUE (pumpUntil ([&] { return ! isApiKeyCardShowing (editor); }));
    EXPECT_EQ (tavik::sorn::TavikSornStorage (f.root.get(), {}).loadCredentials().clientId, "cid");

    // The sign-in goes on: the browser opens at the authorise address and the window asks
    // for the code.
    ASSERT_TRUE (pumpUntil ([&] { return opened.size() == 1; }));
    EXPECT_TRUE (opened[0].toString (true).startsWith (f.server.getOrigin() + "/apiv2/oauth2/authorize/?client_id=cid&response_type=code&state="))
        << opened[0].toString (true);

    auto& band = childByRole<SignInCodeField> (editor, "codeField");
    ASSERT_TRUE (band.isShowing());
    EXPECT_EQ (dynamic_cast<juce::Label*> (getChildByRole (band, "prompt"))->getText(), "Paste the code Freesound shows you");
    auto* codeField = getChildByRole (band, "field");
    clickOn (*codeField);
    ASSERT_TRUE (codeField->hasKeyboardFocus (false));

    typeKeys ("goodcode");
    EXPECT_TRUE (window.press (juce::KeyPress (juce::KeyPress::returnKey)));
    ASSERT_TRUE (pumpUntil ([&] { return getLoginBadgeText (editor) == "fieldrecordist"; }));
    EXPECT_FALSE (band.isVisible());
    EXPECT_EQ (getStatusLineText (editor), "Signed in to Freesound as fieldrecordist.");
    EXPECT_TRUE (itemsOf (getHeader (editor).buildBadgeMenu()).contains ("Sign out"));

    // The row's menu offers the original; with the setting on, the save button keeps it.
    auto* row = dynamic_cast<ResultRowComponent*> (getResultsList (editor).getComponentForRowNumber (0));
    ASSERT_NE (row, nullptr);
    EXPECT_TRUE (itemsOf (row->buildContextMenu()).contains ("Save original"));
    getHeader (editor).handleBadgeMenuResult (6);
    ASSERT_TRUE (f.processor.getBrowserState().getKeepOriginals());

    clickOn (row->downloadArea);
    ASSERT_TRUE (pumpUntil ([&] { return stateOf (editor, 0) == SampleState::Saved; }));

    const auto file = getSession (editor).getRows().getRowState (getResults (editor)[0]).file;
    EXPECT_EQ (file.getFileName(), "freesound-1-rain-1-original.flac");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    EXPECT_TRUE (bytes == originalBytes (size));

    const auto index = tavik::sorn::TavikSornStorage (f.root.get(), {}).loadLibrary();
    ASSERT_EQ (index.count (1), 1u);
    EXPECT_TRUE (index.at (1).original);
    EXPECT_EQ (index.at (1).format, "flac");
    EXPECT_EQ (index.at (1).size, size);
    EXPECT_EQ (index.at (1).path, file.getFullPathName());
    EXPECT_TRUE (getStatusLineText (editor).startsWith ("Original saved to library: freesound-1-rain-1-original.flac"));
}

//==============================================================================
// The window is a view of its instance's session: closed and opened twenty times while a
// preview plays, each new window shows the rows, the selection and the playing row in its first
// paint and asks the service nothing; the preview plays on throughout, and Escape pressed in the
// last window, through its peer, stops it.
TEST (WorkflowEditor, AWindowOpenedAgainShowsTheSessionAsItWasAndAsksNothing)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs an X display (scripts/test.sh runs the tests under Xvfb)";

    const tavik::test::DisplayLock displayLock;
    ASSERT_TRUE (displayLock.isHeld());

    // A ten-second preview, so that it outlasts the windows.
    EditorFixture f ([] (const LoopbackServer::Request& r)
    {
        return r.path.startsWith ("/previews/") ? Response::file (getTestDataFile ("long-mono-22050.mp3")) : service (r);
    });

    // The host's audio runs a block at a time between the steps, as a preview no audio renders
    // is soon no longer said to play.
    f.processor.prepareToPlay (44100.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    const auto renderBlock = [&] { f.processor.processBlock (block, midi); };

    auto* editor = &openWithResults (f);
    auto& session = getSession (*editor);
    session.getAudition().selectSample (getResults (*editor)[1]);
    session.getAudition().play (getResults (*editor)[1]);
    ASSERT_TRUE (pumpUntil ([&] { renderBlock(); return stateOf (*editor, 1) == SampleState::Playing; }));
    const auto requestsBefore = f.server.getNumRequests();

    for (int i = 0; i < 20; ++i)
    {
        renderBlock();
        f.processor.editorBeingDeleted (editor);
        f.editor.reset();
        ASSERT_TRUE (f.processor.isPreviewPlaying()) << "closing window " << i << " stopped the preview";
        pumpFor (10);
        renderBlock();

        editor = &f.open();
        ASSERT_EQ (&getSession (*editor), &session) << "the window made a session of its own";

        // What the first paint shows, before the message loop has run once.
        const auto shown = editor->createComponentSnapshot (editor->getLocalBounds());
        auto& list = getResultsList (*editor);
        EXPECT_EQ (getResults (*editor).size(), 3u) << "window " << i;
        EXPECT_EQ (list.getModel()->getNumRows(), 3) << "window " << i;
        EXPECT_TRUE (list.isRowSelected (1)) << "window " << i;
        EXPECT_FALSE (childByRole (*editor, "overlay").isVisible()) << "window " << i << " shows the loading overlay";

        auto* row = dynamic_cast<ResultRowComponent*> (list.getComponentForRowNumber (1));
        ASSERT_NE (row, nullptr);
        EXPECT_EQ (row->state, SampleState::Playing) << "window " << i;
        EXPECT_EQ (row->sample.id, 2);
        EXPECT_TRUE (shown.isValid());
        renderBlock();
    }

    ASSERT_TRUE (tavik::test::drainMessageQueue());
    EXPECT_EQ (f.server.getNumRequests(), requestsBefore) << "a reopened window asked the service again";

    // Escape in the last window stops the preview the first one started.
    editor->setTopLeftPosition (40, 40);
    editor->addToDesktop (0);
    editor->setVisible (true);
    ASSERT_TRUE (pumpUntil ([&] { renderBlock(); return editor->isShowing() && editor->getPeer() != nullptr; }));
    auto* peer = editor->getPeer();
    ASSERT_NE (peer, nullptr);
    peer->grabFocus();
    pumpUntil ([&] { renderBlock(); return peer->isFocused(); }, 1000);
    renderBlock();
    ASSERT_EQ (stateOf (*editor, 1), SampleState::Playing);
    getResultsList (*editor).grabKeyboardFocus();
    ASSERT_TRUE (getResultsList (*editor).hasKeyboardFocus (false));
    EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (stateOf (*editor, 1), SampleState::Idle);
    EXPECT_FALSE (f.processor.isPreviewPlaying());
    editor->removeFromDesktop();
}

//==============================================================================
// A fresh list asks for its first page only, whatever list was shown before: "Find similar" on
// the first row of a short list of 14 asks for one page of 30, and the next only once the view
// comes near the end of the list.
TEST (WorkflowEditor, FindSimilarAfterAShortListAsksForOnePage)
{
    EditorFixture f ([] (const LoopbackServer::Request& r)
    {
        if (r.getQueryValue ("similar_to").isNotEmpty())
            return Response::text (200, resultsPage (500 + 30 * (r.getQueryValue ("page").getIntValue() - 1), 30, true));

        return Response::text (200, resultsPage (1, 14, false));
    });

    auto& editor = openWithResults (f, 14);
    ASSERT_TRUE (tavik::test::drainMessageQueue());
    pumpFor (300);

    const auto similarPages = [&f] (int page)
    {
        size_t n = 0;

        for (const auto& r : f.server.getRequests())
            n += r.getQueryValue ("similar_to").isNotEmpty() && r.getQueryValue ("page") == juce::String (page) ? 1 : 0;

        return n;
    };

    const auto first = getResults (editor)[0];   // a copy, as a row's menu holds it: the list is emptied
    getResultsPanel (editor).onFindSimilar (first);
    ASSERT_TRUE (pumpUntil ([&] { return getResults (editor).size() == 30; }));
    pumpFor (600);
    EXPECT_EQ (similarPages (1), 1u);
    EXPECT_EQ (similarPages (2), 0u) << "the second page was asked for before the view came near the end";

    // Scrolled to the end, the list asks for the next page.
    getResultsList (editor).scrollToEnsureRowIsOnscreen (29);
    ASSERT_TRUE (pumpUntil ([&] { return getResults (editor).size() == 60; }));
    EXPECT_EQ (similarPages (2), 1u);
}

//==============================================================================
// Two instances of the plug-in in one process, each with its window open on the same runtime
// folder: each keeps its own query, list and selection, and a sound saved in one shows as saved
// in the other's list.
TEST (WorkflowEditor, TwoInstancesListTheirOwnSearchesAndShareTheLibrary)
{
    // "rain" lists sounds 2 to 4, anything else 1 to 3.
    const auto answer = [] (const LoopbackServer::Request& r)
    {
        if (r.path.startsWith ("/previews/"))
            return service (r);

        return threeResults (r, r.getQueryValue ("query") == "rain" ? 2 : 1);
    };

    EditorFixture a (answer);
    EditorFixture b (answer, "testkey", a.server.getOrigin(), a.root.get());

    auto& first = openWithResults (a);
    auto& second = b.open();
    b.setSearchText ("rain");
    b.pressReturn();
    ASSERT_TRUE (pumpUntil ([&] { return getResults (second).size() == 3; }));

    getSession (first).getAudition().select (2);
    getSession (second).getAudition().select (0);

    EXPECT_EQ (a.processor.getBrowserState().getQuery(), "drums");
    EXPECT_EQ (b.processor.getBrowserState().getQuery(), "rain");
    EXPECT_EQ (getResults (first).front().id, 1);
    EXPECT_EQ (getResults (second).front().id, 2);
    EXPECT_EQ (a.processor.getBrowserState().getSelectedResultId(), 3);
    EXPECT_EQ (b.processor.getBrowserState().getSelectedResultId(), 2);
    EXPECT_NE (&getSession (first), &getSession (second));

    // Sound 2, saved in the first instance, shows as saved in the second's list.
    const auto sound2 = getResults (first)[1];
    getSession (first).getKeeping().save (sound2);
    ASSERT_TRUE (pumpUntil ([&] { return stateOf (first, 1) == SampleState::Saved; }));
    EXPECT_TRUE (pumpUntil ([&] { return stateOf (second, 0) == SampleState::Saved; }, 3000)) << "the other instance never saw the save";
    EXPECT_EQ (getSearchEditor (first).getText(), "drums");
    EXPECT_EQ (getSearchEditor (second).getText(), "rain");
}

//==============================================================================
// An instance removed while its preview still downloads (the window closed first, as a host
// does) calls the download off and leaves no partial file in the preview cache.
TEST (WorkflowEditor, RemovingAnInstanceWhileAPreviewDownloadsLeavesNoPartialFile)
{
    LoopbackServer server ([] (const LoopbackServer::Request& r)
    {
        if (! r.path.startsWith ("/previews/"))
            return service (r);

        auto slow = Response::file (getTestDataFile ("long-mono-22050.mp3"));
        slow.bytesPerSecond = 4000.0;   // ten seconds for the whole preview
        return slow;
    });

    tavik::test::TempFolder root;
    const tavik::sorn::TavikSornStorage storage (root.get(), {});
    tavik::sorn::TavikSornStorage::writeJsonFile (storage.getCredentialsFile(), juce::JSON::parse ("{\"api_key\": \"testkey\"}"));

    auto processor = std::make_unique<TavikAudioProcessor> (server.getOrigin(), root.get());
    processor->getBrowserState().setQuery ("drums");
    std::unique_ptr<TavikAudioEditor> editor (dynamic_cast<TavikAudioEditor*> (processor->createEditor()));
    ASSERT_TRUE (pumpUntil ([&] { return getResults (*editor).size() == 3; }));

    const auto sound = getResults (*editor)[0];
    getSession (*editor).getAudition().play (sound);

    const auto partialFiles = [&storage] { return storage.getPreviewCacheFolder().findChildFiles (juce::File::findFiles, false, "*.part"); };
    ASSERT_TRUE (pumpUntil ([&] { return ! partialFiles().isEmpty() && partialFiles().getFirst().getSize() > 0; }));

    processor->editorBeingDeleted (editor.get());
    editor.reset();
    processor.reset();

    // What the instance left in the message queue (a load's answer, holding its stream) goes as
    // the host's message loop runs on.
    EXPECT_TRUE (pumpUntil ([&] { return partialFiles().isEmpty(); }, 3000)) << partialFiles().getFirst().getFileName().toStdString();
}

//==============================================================================
// The list's scroll position is the session's: a window opened again shows the list where the
// last one left it, and a fresh search starts the next window at the top.
TEST (WorkflowEditor, AWindowOpenedAgainShowsTheListWhereTheLastOneLeftIt)
{
    EditorFixture f ([] (const LoopbackServer::Request&) { return Response::text (200, resultsPage (1, 30, false)); });
    auto* editor = &openWithResults (f, 30);

    const auto reopen = [&]
    {
        f.processor.editorBeingDeleted (editor);
        f.editor.reset();
        editor = &f.open();
        return getResultsList (*editor).getVerticalScrollBar().getCurrentRangeStart();
    };

    const auto scrolledTo = 12.0 * getResultsList (*editor).getRowHeight() + 20.0;
    getResultsList (*editor).getVerticalScrollBar().setCurrentRangeStart (scrolledTo);
    ASSERT_TRUE (tavik::test::drainMessageQueue());
    ASSERT_EQ (getResultsList (*editor).getVerticalScrollBar().getCurrentRangeStart(), scrolledTo);

    EXPECT_EQ (reopen(), scrolledTo);
    EXPECT_EQ (reopen(), scrolledTo) << "a window that was never scrolled forgot where the list was";

    f.pressReturn();
    ASSERT_TRUE (pumpUntil ([&] { return f.server.getNumRequests() == 2 && getResults (*editor).size() == 30; }));
    ASSERT_TRUE (tavik::test::drainMessageQueue());
    EXPECT_EQ (reopen(), 0.0);
}

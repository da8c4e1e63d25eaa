/*
 * Drives the library view of the plug-in's editor with no service to reach, from the row labels
 * down to the files on the disk. A fixture writes sound files and an index into a temporary
 * storage root, and the editor is opened on that root afterwards, so the index has to be complete
 * before open(). The tests then switch views, act on rows through callbacks, menu results or
 * window events, and compare what the panel lists with the status line, the browser state and the
 * stored index. Much of the interface answers through the message queue, so many checks wait for a
 * condition first. The last test needs a display and feeds native-level mouse and key events to a
 * real window.
 */
#include "DisplayLock.h"
#include "EditorFixture.h"
#include "ProcessorHelpers.h"

#include "storage/FileUri.h"
#include "storage/FreedesktopTrash.h"
#include "ui/LibraryPanel.h"
#include "ui/ResultRowComponent.h"

#include <gtest/gtest.h>

using tavik::sorn::BrowserState;
using tavik::sorn::FreedesktopTrash;
using tavik::sorn::LibraryIndex;
using tavik::sorn::LibraryItem;
using tavik::sorn::TavikSornStorage;
using tavik::test::EditorFixture;
using tavik::test::getTestDataFile;
using tavik::test::LoopbackServer;
using tavik::test::drainMessageQueue;
using tavik::test::pumpFor;
using tavik::test::pumpUntil;
using tavik::test::TempFolder;
using Response = LoopbackServer::Response;
using namespace tavik::test::parts;

namespace
{
    /** A port nothing listens on: the service cannot be reached. */
    const juce::String unreachableOrigin ("http://127.0.0.1:9");

    /** The plug-in with no network and no key (no credentials.json at all), and three saved
        sounds: a kick and a rain loop on the disk, and a vocal whose file has gone. */
    struct OfflineLibrary
    {
        // The body runs after f has been built, so f.root exists here. The editor is not open yet,
        // which lets the tests start from a finished index.
        OfflineLibrary()
        {
            const TavikSornStorage storage (f.root.get(), {});
            // Has to happen before open(): the tests begin by expecting the card that asks for a
            // key.
            storage.getCredentialsFile().deleteFile();
            storage.getSamplesFolder().createDirectory();

            // File names start with the sound's id. No file is made for id 13, although the index
            // below names 13_vox.mp3, and that is what makes it the missing one.
            kickFile = storage.getSamplesFolder().getChildFile ("11_kick.mp3");
            rainFile = storage.getSamplesFolder().getChildFile ("12_rain.mp3");
            getTestDataFile ("mono-44100.mp3").copyFileTo (kickFile);
            getTestDataFile ("stereo-48000.mp3").copyFileTo (rainFile);

            const auto item = [] (int id, const juce::File& file, const char* name, const char* author, const char* licence, int day)
            {
                LibraryItem i { id, file.getFullPathName(), name, author, licence };
                i.pageUrl = "https://freesound.org/people/" + juce::String (author) + "/sounds/" + juce::String (id) + "/";
                i.format = "mp3";
                // juce::Time counts months from 0, so 0 is January, and the last argument, false,
                // reads the fields as UTC. Noon keeps the calendar day the same in local time from
                // UTC-12 to just under UTC+12, so day 9 can be expected as 2026-01-09.
                i.savedAtMs = juce::Time (2026, 0, day, 12, 0, 0, 0, false).toMilliseconds();
                i.duration = 1.0;
                return i;
            };

            // The days 3, 9 and 5 put the sounds in the order 12, 13, 11 when the newest comes
            // first. That differs from the order of ids, forwards or backwards, and from the order
            // of names, so a list sorted by the wrong field is noticed.
            EXPECT_TRUE (storage.updateLibrary ([&] (LibraryIndex& index)
            {
                index[11] = item (11, kickFile, "Kick 909", "drummer", "Creative Commons 0", 3);
                index[11].singleEvent = true;
                index[12] = item (12, rainFile, "Rain texture", "walker", "Attribution", 9);
                index[12].bpm = 120;
                index[12].loopable = true;
                index[12].tonality = "C minor";
                index[12].favourite = true;
                index[13] = item (13, storage.getSamplesFolder().getChildFile ("13_vox.mp3"), "Vox chop", "singer", "Creative Commons 0", 5);
            }).wasOk());
        }

        TavikAudioEditor& open()
        {
            // A known size, tall enough for the rows to have components: the helpers below can
            // read a sound's name only from a row component.
            auto& editor = f.open();
            editor.setSize (560, 760);
            return editor;
        }

        /** Shows the library as a click on the header's switch does. */
        static void showLibrary (TavikAudioEditor& editor)
        {
            // triggerClick() posts the click instead of carrying it out, so the panel appears only
            // once messages have been pumped.
            childByRole<ViewSwitch> (editor, "viewSwitch").libraryButton.triggerClick();
            pumpUntil ([&] { return childByRole<LibraryPanel> (editor, "library").isVisible(); }, 10000);
        }

        // Compares the stored name, not the label, which is in capitals and may carry a prefix
        // such as "MISSING: ". Gives nullptr when a filter hides the sound or its row has no
        // component. Look the row up again after the list changes, since a list box may reuse its
        // components for other rows.
        static ResultRowComponent* rowNamed (LibraryPanel& panel, const juce::String& name)
        {
            for (int row = 0; row < panel.getNumRows(); ++row)
                if (auto* component = panel.getRowComponent (row); component != nullptr && component->sample.name == name)
                    return component;

            return nullptr;
        }

        // The server's handler answers 500 with an empty object, so a request that did arrive
        // there could not supply results. The member is initialised before the constructor's body,
        // which depends on its root folder.
        EditorFixture f { [] (const LoopbackServer::Request&) { return Response::text (500, "{}"); }, {}, unreachableOrigin };
        juce::File kickFile, rainFile;
    };

    // Collects names from the top row down, so one comparison checks both which sounds are listed
    // and their order. Rows without a component are left out.
    std::vector<juce::String> namesListed (LibraryPanel& panel)
    {
        std::vector<juce::String> names;

        for (int row = 0; row < panel.getNumRows(); ++row)
            if (auto* component = panel.getRowComponent (row))
                names.push_back (component->sample.name);

        return names;
    }

    // Renders one stereo block and returns the largest absolute sample of both channels. The block
    // is cleared first, so a peak above zero comes from the processor and not from old memory. The
    // 512 samples match the block size given to prepareToPlay() in the desktop test.
    float renderPeak (TavikAudioProcessor& processor)
    {
        juce::AudioBuffer<float> block (2, 512);
        block.clear();
        juce::MidiBuffer midi;
        processor.processBlock (block, midi);
        return block.getMagnitude (0, 512);
    }
} // namespace

//==============================================================================
TEST (LibraryWindow, OfflineWithNoKeyTheLibraryIsListedAndTheKeyCardStaysWithTheSearch)
{
    OfflineLibrary o;
    auto& editor = o.open();
    auto& panel = childByRole<LibraryPanel> (editor, "library");

    ASSERT_TRUE (isApiKeyCardShowing (editor)) << "the search asks for a key";
    EXPECT_FALSE (panel.isVisible());
    // Kept from before the first switch, to be compared after coming back: each view has its own
    // status text.
    const auto searchStatus = getStatusLineText (editor);

    OfflineLibrary::showLibrary (editor);
    EXPECT_EQ (getStatusLineText (editor), "3 saved sounds");
    EXPECT_EQ (o.f.processor.getBrowserState().getView(), BrowserState::View::library);
    EXPECT_FALSE (isApiKeyCardShowing (editor)) << "the key card never covers the library";
    EXPECT_TRUE (childByRole<ViewSwitch> (editor, "viewSwitch").libraryButton.getToggleState());
    EXPECT_FALSE (isVisibleInWindow (editor, getSearchEditor (editor)));
    EXPECT_FALSE (isVisibleInWindow (editor, getResultsList (editor)));

    // Newest saved first; the whole row as a search result shows it, with the saved date.
    EXPECT_EQ (namesListed (panel), (std::vector<juce::String> { "Rain texture", "Vox chop", "Kick 909" }));
    EXPECT_EQ (getCountText (panel), "3 SOUNDS");

    // The labels follow from the fixture's fields: a duration of 1.0 gives "0:01", day 9 of month
    // 0 gives "2026-01-09", and bpm 120, loopable and "C minor" are joined by two spaces into the
    // timing text.
    auto* rain = OfflineLibrary::rowNamed (panel, "Rain texture");
    ASSERT_NE (rain, nullptr);
    EXPECT_EQ (rain->nameLabel.getText(), "RAIN TEXTURE");
    EXPECT_EQ (rain->userLabel.getText(), "walker  SAVED 2026-01-09");
    EXPECT_EQ (rain->metaLabel.getText(), "0:01  ATTRIBUTION");
    EXPECT_EQ (rain->timingLabel.getText(), "120 BPM  loop  C minor");
    EXPECT_TRUE (rain->showsStar && rain->favourite);
    EXPECT_FALSE (rain->downloadArea.isVisible()) << "a saved sound has nothing to save";

    // The missing file says so, offers finding it again and removal, and never plays or drags.
    auto* vox = OfflineLibrary::rowNamed (panel, "Vox chop");
    ASSERT_NE (vox, nullptr);
    EXPECT_EQ (vox->nameLabel.getText(), "MISSING: VOX CHOP");
    const auto menu = vox->buildContextMenu();
    std::map<juce::String, bool> items;

    // Entries without text, such as separators, are skipped. The map holds whether each remaining
    // entry can be chosen.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text.isNotEmpty())
            items[it.getItem().text] = it.getItem().isEnabled;

    // at() throws for a text that is not in the map, so an entry absent from the menu fails the
    // test. With [] it would be added as false and pass for a disabled one.
    EXPECT_FALSE (items.at ("Drag to DAW"));
    EXPECT_FALSE (items.at (ResultRowComponent::getShowFileText()));
    EXPECT_TRUE (items.at ("Find on Freesound again"));
    EXPECT_TRUE (items.at ("Remove from library"));

    // Calls the row's callback directly, without a mouse event. The queue is drained before the
    // checks, so a playback or selection that was merely posted would have taken effect by then.
    vox->onPlay();
    ASSERT_TRUE (drainMessageQueue());
    EXPECT_EQ (getList (panel).getNumSelectedRows(), 0);
    // 0 stands for no sound playing; the ids in this index start at 11.
    EXPECT_EQ (getSession (editor).getLibrary().getAudition().getPlayingSampleId(), 0);
    EXPECT_TRUE (getStatusLineText (editor).startsWith ("The file of Vox chop is missing"));
    vox->onDragToDaw (*vox);
    juce::StringArray files;
    bool canMove = true;
    // The details are empty on purpose: the desktop test passes the same empty details during a
    // drag and gets the file, so the answer depends on the drag the panel has noted, not on this
    // argument.
    const juce::DragAndDropTarget::SourceDetails details ({}, nullptr, {});
    EXPECT_FALSE (getResultsPanel (editor).shouldDropFilesWhenDraggedExternally (details, files, canMove));

    // Back to the search: the card asks for the key there again, and the status line says
    // what the search last said.
    childByRole<ViewSwitch> (editor, "viewSwitch").searchButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return isApiKeyCardShowing (editor); }, 10000));
    EXPECT_FALSE (panel.isVisible());
    EXPECT_EQ (o.f.processor.getBrowserState().getView(), BrowserState::View::search);
    EXPECT_EQ (getStatusLineText (editor), searchStatus);

    // The vocal's file put back while the search was shown: the library shows it playable.
    ASSERT_TRUE (getTestDataFile ("mono-44100.mp3").copyFileTo (o.kickFile.getSiblingFile ("13_vox.mp3")));
    OfflineLibrary::showLibrary (editor);
    EXPECT_TRUE (getStatusLineText (editor).startsWith ("The file of Vox chop is missing")) << "the library's line kept its message";
    // Fetched again because the list was refreshed by the switch; the earlier pointer may now
    // belong to another row.
    vox = OfflineLibrary::rowNamed (panel, "Vox chop");
    ASSERT_NE (vox, nullptr);
    EXPECT_EQ (vox->nameLabel.getText(), "VOX CHOP");
    vox->onPlay();
    EXPECT_TRUE (pumpUntil ([&] { return getSession (editor).getLibrary().getAudition().getPlayingSampleId() == 13; }, 10000));
}

TEST (LibraryWindow, TheSwitchAndThePanelAreLaidOutAtEverySize)
{
    OfflineLibrary o;
    auto& editor = o.open();
    OfflineLibrary::showLibrary (editor);

    // The two limits of the editor's size and one between them, as a layout can hold at one end
    // and break at the other.
    const juce::Point<int> sizes[] = { { TavikAudioEditor::minimumWidth, TavikAudioEditor::minimumHeight }, { 900, 900 },
                                       { TavikAudioEditor::maximumWidth, TavikAudioEditor::maximumHeight } };

    for (const auto& size : sizes)
    {
        SCOPED_TRACE (size.toString());
        // setSize() lays the children out before it returns, so the bounds can be read at once
        // without pumping messages.
        editor.setSize (size.x, size.y);

        // getBounds() is in the parent's coordinates. The panel is therefore compared with the
        // editor's local bounds, and the panel's own controls further down with the panel's.
        const auto switchArea = childByRole<ViewSwitch> (editor, "viewSwitch").getBounds();
        const auto panel = childByRole<LibraryPanel> (editor, "library").getBounds();
        auto& p = childByRole<LibraryPanel> (editor, "library");

        EXPECT_GE (switchArea.getWidth(), 120) << "both words fit";
        for (const auto* role : { "subtitle", "title", "badge", "credits", "autoPlay", "filtersButton" })
            EXPECT_FALSE (switchArea.intersects (getChildByRole (editor, role)->getBounds())) << role;

        EXPECT_TRUE (editor.getLocalBounds().contains (panel));
        // Together with the next check this holds the panel between the bottom of the switch and
        // the top of the status line; touching edges are allowed.
        EXPECT_GE (panel.getY(), switchArea.getBottom());
        EXPECT_LE (panel.getBottom(), boundsOf (editor, "status").getY());
        EXPECT_GE (p.getFindField().getWidth(), 150);
        // Three rows of 72 pixels need a list at least 216 pixels high.
        EXPECT_GE (getList (p).getHeight(), 3 * 72) << "three rows show at the smallest size";

        for (auto* c : std::initializer_list<juce::Component*> { &getSortBox (p), &getFavouritesButton (p), &getFiltersButton (p), &getList (p) })
            EXPECT_TRUE (p.getLocalBounds().contains (c->getBounds()));

        EXPECT_FALSE (p.getFindField().getBounds().intersects (getSortBox (p).getBounds()));
        EXPECT_FALSE (getFavouritesButton (p).getBounds().intersects (getList (p).getBounds()));
    }
}

TEST (LibraryWindow, TheStarAndTheFavouritesFilterInBothViews)
{
    OfflineLibrary o;
    auto& editor = o.open();
    auto& panel = childByRole<LibraryPanel> (editor, "library");
    // A second storage object on the same folder, so the checks go by what was stored and not by
    // what the panel holds in memory.
    const TavikSornStorage storage (o.f.root.get(), {});
    const auto favouriteInIndex = [&] (int id) { return storage.loadLibrary().at (id).favourite; };

    OfflineLibrary::showLibrary (editor);

    // A click on the star of the kick marks it, in library.json.
    auto* kick = OfflineLibrary::rowNamed (panel, "Kick 909");
    ASSERT_NE (kick, nullptr);
    ASSERT_FALSE (kick->favourite);
    // The point is in the row's own coordinates, as mouseDown() expects. The handler is called
    // directly, so the stored mark can be checked on return without waiting.
    const auto star = kick->starArea.getCentre();
    kick->mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), star.toFloat(), {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                       kick, kick, juce::Time::getCurrentTime(), star.toFloat(), juce::Time::getCurrentTime(), 1, false));
    EXPECT_TRUE (favouriteInIndex (11));
    EXPECT_FALSE (favouriteInIndex (13));
    EXPECT_EQ (getSession (editor).getLibrary().getAudition().getPlayingSampleId(), 0) << "the star only marks";

    getFavouritesButton (panel).triggerClick();
    // Two rows remain: sound 12, marked by the fixture, and sound 11, marked just now. The filter
    // keeps the newest-first order, so day 9 comes before day 3.
    ASSERT_TRUE (pumpUntil ([&] { return panel.getNumRows() == 2; }, 10000));
    EXPECT_EQ (namesListed (panel), (std::vector<juce::String> { "Rain texture", "Kick 909" }));
    EXPECT_EQ (getCountText (panel), "2 OF 3");

    // Its menu takes the mark away again; the filter follows.
    OfflineLibrary::rowNamed (panel, "Rain texture")->handleMenuResult (ResultRowComponent::favouriteItem);
    EXPECT_FALSE (favouriteInIndex (12));
    EXPECT_EQ (namesListed (panel), (std::vector<juce::String> { "Kick 909" }));

    // Find-as-you-type with the filter on: nothing matches, and the list says so.
    panel.getFindField().setText ("rain", true);
    ASSERT_TRUE (pumpUntil ([&] { return panel.getNumRows() == 0; }, 10000));
    EXPECT_EQ (getEmptyText (panel), "No saved sound matches.");
    // Turns the favourites filter off while "rain" stays in the field, so the one row that returns
    // is "Rain texture".
    getFavouritesButton (panel).triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return panel.getNumRows() == 1; }, 10000));

    // A search result that is saved shows the same star; one that is not has none.
    ResultRowComponent searchRow;
    searchRow.setBounds (0, 0, 520, 72);
    // The first argument gives the row a star, the second leaves it unmarked, which is why the
    // menu offers adding and not removing.
    searchRow.setFavourite (true, false);
    EXPECT_FALSE (searchRow.starArea.isEmpty());
    bool offersTheStar = false;

    const auto menu = searchRow.buildContextMenu();   // the iterator keeps a reference to it

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        offersTheStar = offersTheStar || it.getItem().text == "Add to favourites";

    EXPECT_TRUE (offersTheStar);
    ResultRowComponent notSaved;
    // The same size as the row above, so the empty star area comes from not being a saved sound
    // and not from a row without a layout.
    notSaved.setBounds (0, 0, 520, 72);
    EXPECT_TRUE (notSaved.starArea.isEmpty());
}

TEST (LibraryWindow, RemoveTrashesTheFileAndFindAgainSearchesForTheSoundsId)
{
    OfflineLibrary o;
    TempFolder trashHome;
    auto& editor = o.open();
    auto& panel = childByRole<LibraryPanel> (editor, "library");
    const FreedesktopTrash trash (trashHome / "Trash");
    // Must come before the removal, so that the file goes to a temporary trash folder and not to
    // the one of the user running the tests.
    WindowTestAccess::setTrash (panel, trash);
    OfflineLibrary::showLibrary (editor);

    // The kick goes to the trash with its .trashinfo, then out of the index and the list.
    runRowAction (panel, 2, ResultRowComponent::removeFromLibraryItem);
    EXPECT_FALSE (o.kickFile.exists());
    EXPECT_TRUE (trash.getFolder().getChildFile ("files/11_kick.mp3").existsAsFile());
    // Only the start is compared, because the deletion date that such a file also carries changes
    // with each run. The path is expected in its escaped form.
    EXPECT_TRUE (trash.getFolder().getChildFile ("info/11_kick.mp3.trashinfo").loadFileAsString()
                     .startsWith ("[Trash Info]\nPath=" + tavik::sorn::escapeUriPath (o.kickFile.getFullPathName()) + "\n"));
    EXPECT_EQ (TavikSornStorage (o.f.root.get(), {}).loadLibrary().count (11), 0u);
    EXPECT_EQ (namesListed (panel), (std::vector<juce::String> { "Rain texture", "Vox chop" }));

    // The missing vocal: a search for its id, in the search view.
    runRowAction (panel, 1, ResultRowComponent::findAgainItem);
    EXPECT_EQ (o.f.processor.getBrowserState().getView(), BrowserState::View::search);
    EXPECT_EQ (getSearchEditor (editor).getText(), "id:13");

    // Builds the address from the query the search now holds, without sending it. The text "id:13"
    // has to leave the query empty and become the last term of the filter; the space before it
    // separates it from the terms in front.
    tavik::sorn::SearchRequest request;
    request.query = getSession (editor).getSearch().getQuery();
    const auto url = getClient (editor).makeSearchUrl (request, 1);
    EXPECT_EQ (url.getParameterValues()[url.getParameterNames().indexOf ("query")], "");
    EXPECT_TRUE (url.getParameterValues()[url.getParameterNames().indexOf ("filter")].endsWith (" id:13"));

    // 0 means that the text is not an id query. The four cases are no digits, a letter after the
    // digits, a word in front, and a number above 2147483647, the largest 32-bit int.
    for (const auto* notAnId : { "id:", "id:12a", "kick id:13", "id:9999999999" })
        EXPECT_EQ (tavik::sorn::SearchRequest::parseSoundIdQuery (notAnId), 0) << notAnId;
}

//==============================================================================
// The whole offline path with real input: the window on the desktop, the service unreachable
// and no key; the switch clicked, a word typed, the keys select and play (heard at the
// processor's output, read from the saved file), and a row dragged.
TEST (LibraryWindowOnDesktop, OfflineTypeSelectPlayAndDragASavedSound)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs an X display (scripts/test.sh runs the tests under Xvfb)";

    // Declared before the fixture, so it is destroyed after it: the lock is held until the editor
    // and its window are gone.
    const tavik::test::DisplayLock displayLock;
    ASSERT_TRUE (displayLock.isHeld());

    OfflineLibrary o;
    // Nothing but this test pulls audio from the processor, so it has to be prepared here before
    // renderPeak() asks for blocks.
    o.f.processor.prepareToPlay (44100.0, 512);
    tavik::test::setGain (o.f.processor, 0.5f);
    auto& editor = o.open();
    auto& panel = childByRole<LibraryPanel> (editor, "library");

    editor.setTopLeftPosition (40, 40);
    // Gives the editor a native window of its own. The events below go in through that window's
    // peer, so the test cannot go on until the peer exists.
    editor.addToDesktop (0);
    editor.setVisible (true);
    ASSERT_TRUE (pumpUntil ([&] { return editor.isShowing() && editor.getPeer() != nullptr; }));
    pumpFor (200);
    // Valid until removeFromDesktop() at the end of the test. The lambdas below capture it by
    // reference and must not run after that.
    auto* peer = editor.getPeer();

    // Takes the focus back only when it has been lost, and waits up to a second for it. Keys reach
    // a control only while the window has the focus.
    const auto holdFocus = [&]
    {
        if (! peer->isFocused())
        {
            peer->grabFocus();
            pumpUntil ([&] { return peer->isFocused(); }, 1000);
        }
    };

    // Positions are relative to the editor, which is the window itself. The caller supplies the
    // time stamp, so a gesture has fixed intervals however slowly the test runs.
    const auto mouse = [&] (juce::Point<int> at, juce::ModifierKeys mods, juce::int64 time)
    {
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at.toFloat(), mods,
                                juce::MouseInputSource::defaultPressure, 0.0f, time);
    };

    const auto click = [&] (juce::Component& c, juce::Point<int> inC)
    {
        holdFocus();
        const auto at = editor.getLocalPoint (&c, inC);
        const auto now = juce::Time::currentTimeMillis();
        // A move without a button brings the pointer over the control, then come the press and,
        // stamped 60 ms later, the release. Empty modifiers mean that no button is down.
        mouse (at, {}, now);
        mouse (at, juce::ModifierKeys::leftButtonModifier, now + 1);
        mouse (at, {}, now + 60);
        ASSERT_TRUE (drainMessageQueue());   // what the click posted has been handled
    };

    // Sends the key through the window, so it goes to whichever control has the keyboard, and
    // returns whether something used it.
    const auto press = [&] (const juce::KeyPress& key)
    {
        holdFocus();
        return peer->handleKeyPress (key);
    };

    ASSERT_TRUE (isApiKeyCardShowing (editor));
    click (childByRole<ViewSwitch> (editor, "viewSwitch").libraryButton, childByRole<ViewSwitch> (editor, "viewSwitch").libraryButton.getLocalBounds().getCentre());
    ASSERT_TRUE (pumpUntil ([&] { return panel.isVisible() && panel.getNumRows() == 3; }, 10000));
    EXPECT_FALSE (isApiKeyCardShowing (editor));
    EXPECT_TRUE (panel.getFindField().hasKeyboardFocus (false)) << "the switch hands the keyboard to the library's field";
    EXPECT_EQ (getStatusLineText (editor), "3 saved sounds") << "the library's own status, not the search's";

    // Typed into the find field: each key filters.
    click (panel.getFindField(), panel.getFindField().getLocalBounds().getCentre());
    // The focus is taken back on each poll, so losing it while waiting does not end in a time-out.
    ASSERT_TRUE (pumpUntil ([&] { holdFocus(); return panel.getFindField().hasKeyboardFocus (false); }, 3000));

    // The third argument of KeyPress is the character that a text field inserts; the key code
    // alone is not the text.
    for (const auto c : juce::String ("rai"))
        EXPECT_TRUE (press (juce::KeyPress ((int) c, {}, c)));

    EXPECT_EQ (panel.getFindField().getText(), "rai");
    ASSERT_TRUE (pumpUntil ([&] { return panel.getNumRows() == 1; }, 10000));
    EXPECT_EQ (getStatusLineText (editor), "1 of 3 saved sounds match");

    // Down into the list selects; Space plays the saved file, heard at the output.
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_TRUE (getList (panel).hasKeyboardFocus (false));
    EXPECT_TRUE (getList (panel).isRowSelected (0));
    EXPECT_EQ (o.f.processor.getBrowserState().getSelectedResultId(), 12);
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::spaceKey, {}, ' ')));

    // Each poll renders one more block of 512 samples, about 11.6 ms at 44100 Hz. The largest peak
    // so far is kept, so silent blocks before playback starts, or at the start of the sound, do
    // not matter.
    float heard = 0.0f;
    pumpUntil ([&] { heard = juce::jmax (heard, renderPeak (o.f.processor)); return heard > 0.0f; }, 10000);

    EXPECT_GT (heard, 0.0f) << "the saved file is heard";
    EXPECT_TRUE (pumpUntil ([&] { return getSession (editor).getLibrary().getAudition().getPlayingSampleId() == 12; }, 10000));
    EXPECT_EQ (getStatusLineText (editor), "Playing: Rain texture");
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (getSession (editor).getLibrary().getAudition().getPlayingSampleId(), 0);

    // A click on the row's play square plays it and leaves the keyboard in the library: the
    // keys that follow go on moving through the list, not into the timing bar's choosers.
    auto* row = panel.getRowComponent (0);
    ASSERT_NE (row, nullptr);
    click (*row, row->playArea.getCentre());
    EXPECT_TRUE (pumpUntil ([&] { return getSession (editor).getLibrary().getAudition().getPlayingSampleId() == 12; }, 10000));
    // The window may have lost the display's focus meanwhile (a loaded machine): it is taken
    // back first, which returns the keyboard to the control inside that last had it.
    EXPECT_TRUE (pumpUntil ([&] { holdFocus(); return panel.hasKeyboardFocus (true); }, 3000))
        << "the keyboard stays in the library's part of the window";
    EXPECT_FALSE (getTimeBar (editor).hasKeyboardFocus (true));
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (getSession (editor).getLibrary().getAudition().getPlayingSampleId(), 0);

    // A drag from the row's name hands over the saved file and credits the sound.
    row = panel.getRowComponent (0);
    ASSERT_NE (row, nullptr);
    holdFocus();
    const auto from = editor.getLocalPoint (row, row->nameLabel.getBounds().getCentre());
    const auto now = juce::Time::currentTimeMillis();
    mouse (from, {}, now);
    mouse (from, juce::ModifierKeys::leftButtonModifier, now + 1);

    // Four moves of 6 pixels each, stamped 20 ms apart, take the pointer 24 pixels from the press,
    // so the gesture counts as a drag and not as a click. The release follows at that same point.
    for (int step = 1; step <= 4; ++step)
        mouse (from + juce::Point<int> (0, 6 * step), juce::ModifierKeys::leftButtonModifier, now + 20 * step);

    mouse (from + juce::Point<int> (0, 24), {}, now + 120);
    ASSERT_TRUE (drainMessageQueue());

    juce::StringArray files;
    // Starts as true, so the false expected below has to be set by the panel: the receiver may
    // copy the library's file but not move it away.
    bool canMove = true;
    const juce::DragAndDropTarget::SourceDetails details ({}, nullptr, {});
    EXPECT_TRUE (getResultsPanel (editor).shouldDropFilesWhenDraggedExternally (details, files, canMove));
    EXPECT_EQ (files, juce::StringArray (o.rainFile.getFullPathName()));
    EXPECT_FALSE (canMove);
    EXPECT_EQ (getStatusLineText (editor), "Dragging: Rain texture");

    const auto credits = o.f.processor.getProjectCredits().getEntries();
    // One entry is expected although the sound was played twice and dragged once. ASSERT stops the
    // test here if the list is empty, before credits[0] is read.
    ASSERT_EQ (credits.size(), 1u);
    EXPECT_EQ (credits[0].id, 12);
    EXPECT_EQ (credits[0].username, "walker");

    // Destroys the native window while the editor still exists; peer must not be used from here
    // on.
    editor.removeFromDesktop();
}

#include "SessionFixture.h"

#include "model/BuildSettings.h"
#include "model/MusicalKey.h"

#include <atomic>
#include <map>
#include <cstring>
#include <thread>
#include <sys/stat.h>

//==============================================================================
TEST (BrowserSession, TheQueryRestsBeforeASearchAndTheViewPullsFurtherPages)
{
    SessionFixture f (service);
    int resultChanges = 0;
    f.session->getSearch().onResultsChanged = [&] { ++resultChanges; };

    f.session->getSearch().queryEdited ("r");
    f.clock.advance (200.0);
    f.session->getSearch().queryEdited ("rain");
    f.clock.advance (300.0);
    f.session->tick();
    EXPECT_NE (f.session->getStatus().getText(), "Searching Freesound...") << "the query rested only 300 ms";
    EXPECT_TRUE (f.session->getSearch().isSearching());

    // A search starts in the tick after 325 ms, and says so before its request goes out.

    f.clock.advance (30.0);
    f.session->tick();
    EXPECT_EQ (f.session->getStatus().getText(), "Searching Freesound...");
    ASSERT_TRUE (pumpUntil ([&] { return f.session->getRows().getResults().size() == 30; }));
    EXPECT_EQ (f.server.getRequests()[0].getQueryValue ("query"), "rain");
    EXPECT_EQ (f.session->getStatus().getText(), "Showing 30 of 1,204 results.");
    EXPECT_FALSE (f.session->getSearch().isSearching());
    EXPECT_GE (resultChanges, 1);

    // Rows 0 to 5 in view: no follow-up; the view within four rows of the end asks for page 2.
    f.session->getSearch().viewShows (0, 6);
    f.session->tick();
    EXPECT_FALSE (f.session->getSearch().isSearching()) << "a follow-up page was asked for";
    EXPECT_EQ (f.session->getStatus().getText(), "Showing 30 of 1,204 results.");

    f.session->getSearch().viewShows (20, 6);
    ASSERT_TRUE (pumpUntil ([&] { return f.session->getRows().getResults().size() == 60; }));
    EXPECT_EQ (f.session->getRows().getResults()[30].id, 31);
    EXPECT_EQ (f.session->getStatus().getText(), "Showing 60 of 1,204 results.");
}

TEST (BrowserSession, ANewerSearchSupersedesTheAnswerOfAnOlderOne)
{
    SessionFixture f ([] (const LoopbackServer::Request& r)
    {
        auto answer = Response::text (200, page (r, r.getQueryValue ("query") == "slow" ? 100 : 200, 3, false));
        answer.delayMs = r.getQueryValue ("query") == "slow" ? 400 : 0;
        return answer;
    });

    setSearch (*f.session, "slow", SearchSort::relevant);
    f.session->getSearch().searchNow();
    setSearch (*f.session, "fast", SearchSort::newest);
    f.session->getSearch().searchNow();

    ASSERT_TRUE (f.server.waitForRequests (2, 20000));
    ASSERT_TRUE (f.waitForEarlierJobs()) << "both answers were handled";
    ASSERT_EQ (f.session->getRows().getResults().size(), 3u);
    EXPECT_EQ (f.session->getRows().getResults()[0].id, 200) << "the older answer changed nothing";

    // The two requests run on separate workers, so they may reach the service in either order.
    for (const auto& request : f.server.getRequests())
        EXPECT_EQ (request.getQueryValue ("sort"), request.getQueryValue ("query") == "fast" ? "created_desc" : "score");

    // An empty query asks for nothing.
    setSearch (*f.session, "  ", SearchSort::relevant);
    f.session->getSearch().searchNow();
    EXPECT_FALSE (f.session->getSearch().isSearching()) << "a request was sent";
    EXPECT_TRUE (f.session->getRows().getResults().empty());
    EXPECT_EQ (f.session->getStatus().getText(), "Type a search to browse Freesound.");
}

//==============================================================================
// A follow-up page that fails is asked for again only after a back-off: 2 s doubling to a minute,
// and after a 429 a minute or the service's Retry-After. The failure stays on the status line.
TEST (BrowserSession, AFailingFollowUpPageIsRetriedOnlyAfterABackOff)
{
    struct Case
    {
        int status;
        juce::String retryAfter;
        size_t expectedPage2Requests;   // within one simulated minute
        juce::String failure;           // the status line after the first failure
    };

    // 503: at 0, 2, 6, 14 and 30 s. 429: only the first, or at 0, 20 and 40 s.
    const Case cases[] = { { 503, {}, 5, "Freesound is unavailable (503). Trying again in 2 s." },
                           { 429, {}, 1, "Freesound asks for fewer requests (429). Trying again in 60 s." },
                           { 429, "20", 3, "Freesound asks for fewer requests (429). Trying again in 20 s." } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.status) + " Retry-After " + c.retryAfter);

        SessionFixture f ([c] (const LoopbackServer::Request& r)
        {
            if (r.getQueryValue ("page") == "1")
                return Response::text (200, page (r, 1, 3, true));

            auto answer = Response::text (c.status, "{\"detail\": \"Try later.\"}");

            if (c.retryAfter.isNotEmpty())
                answer.headers.set ("Retry-After", c.retryAfter);

            return answer;
        });

        const auto& failure = c.failure;

        setSearch (*f.session, "rain", SearchSort::relevant);
        f.session->getSearch().viewShows (0, 6);
        f.session->getSearch().searchNow();
        ASSERT_TRUE (pumpUntil ([&] { return f.session->getRows().getResults().size() == 3; }));
        f.session->tick();
        ASSERT_TRUE (pumpUntil ([&] { return f.session->getStatus().getText() == failure; }));

        // A simulated minute in half-second ticks, with the view at the end of the list all along.
        for (int step = 0; step < 119; ++step)
        {
            f.clock.advance (500.0);
            f.session->tick();
            f.session->getSearch().viewShows (0, 6);
            ASSERT_TRUE (pumpUntil ([&] { return ! f.session->getSearch().isSearching(); })) << "step " << step;
        }

        EXPECT_EQ (f.requestsForPage (2), c.expectedPage2Requests);
        EXPECT_TRUE (f.session->getStatus().getText().startsWith (failure.upToFirstOccurrenceOf (" Trying again", true, false)))
            << f.session->getStatus().getText();
        EXPECT_EQ (f.session->getRows().getResults().size(), 3u);

        // A new search starts afresh: its follow-up page is asked for at once.
        const auto before = f.requestsForPage (2);
        f.session->getSearch().searchNow();
        ASSERT_TRUE (pumpUntil ([&] { return f.session->getRows().getResults().size() == 3; }));
        f.session->tick();
        EXPECT_TRUE (pumpUntil ([&] { return f.requestsForPage (2) == before + 1; }));
    }
}

//==============================================================================
TEST (BrowserSession, RowStatesFollowPlayStopSaveAndTheLibrary)
{
    SessionFixture f ([] (const LoopbackServer::Request& r)
    {
        if (r.path == "/previews/2.mp3")
            return Response::text (404, "{\"detail\": \"Not found.\"}");

        return r.path.startsWith ("/previews/") ? Response::file (monoFile) : Response::text (200, page (r, 1, 3, false));
    });

    std::vector<int> changedRows;
    f.session->getRows().onRowChanged = [&] (int index) { changedRows.push_back (index); };

    setSearch (*f.session, "kick", SearchSort::relevant);
    f.session->getSearch().searchNow();
    ASSERT_TRUE (pumpUntil ([&] { return f.session->getRows().getResults().size() == 3; }));
    const auto results = f.session->getRows().getResults();

    // Play: Loading, then Playing with the clip handed to the playback; again: stopped.
    f.session->getAudition().play (results[0]);
    EXPECT_EQ (f.state (0), SampleState::Loading);
    EXPECT_EQ (f.session->getStatus().getText(), "Loading preview...");
    ASSERT_TRUE (pumpUntil ([&] { return f.state (0) == SampleState::Playing; }));
    EXPECT_TRUE (f.playback.isPreviewPlaying());
    EXPECT_EQ (f.session->getStatus().getText(), "Playing: sound 1");
    EXPECT_NE (std::find (changedRows.begin(), changedRows.end(), 0), changedRows.end());

    f.session->getAudition().play (results[0]);
    EXPECT_EQ (f.state (0), SampleState::Idle);
    EXPECT_FALSE (f.playback.isPreviewPlaying());
    EXPECT_EQ (f.session->getStatus().getText(), "Preview stopped.");

    // A preview that fails: Failed with the message, nothing plays.
    f.session->getAudition().play (results[1]);
    ASSERT_TRUE (pumpUntil ([&] { return f.state (1) == SampleState::Failed; }));
    EXPECT_EQ (f.session->getRows().getRowState (results[1]).message, "Freesound could not find it (404).");
    EXPECT_FALSE (f.playback.isPreviewPlaying());

    // The end of a preview rests its row at the next tick.
    f.session->getAudition().play (results[2]);
    ASSERT_TRUE (pumpUntil ([&] { return f.state (2) == SampleState::Playing; }));
    f.playback.stopPreview();
    f.session->tick();
    EXPECT_EQ (f.state (2), SampleState::Idle);
    EXPECT_EQ (f.session->getStatus().getText(), "");

    // Save: Saving, then Saved with the library file; the file is what a drag offers.
    f.session->getKeeping().save (results[0]);
    EXPECT_EQ (f.state (0), SampleState::Saving);
    ASSERT_TRUE (pumpUntil ([&] { return f.state (0) == SampleState::Saved; }));
    const auto saved = f.session->getRows().getRowState (results[0]).file;
    EXPECT_TRUE (saved.existsAsFile());
    EXPECT_EQ (f.session->getStatus().getText(), "Saved to library.");
    EXPECT_EQ (f.session->getKeeping().fileToDrag (results[0]), saved);

    // Another process saves sound 3 and removes sound 1: the rows follow at the next tick.
    const TavikSornStorage other (f.root.get(), {});
    const auto third = other.getSamplesFolder().getChildFile ("third.mp3");
    ASSERT_TRUE (third.replaceWithText ("mp3"));
    ASSERT_TRUE (other.updateLibrary ([&] (LibraryIndex& index)
    {
        index.erase (1);
        index[3] = { 3, third.getFullPathName(), "sound 3", "u", "Creative Commons 0" };
    }).wasOk());
    ASSERT_TRUE (saved.deleteFile());

    f.session->tick();
    EXPECT_EQ (f.state (2), SampleState::Saved);
    EXPECT_EQ (f.session->getRows().getRowState (results[2]).file, third);
    EXPECT_EQ (f.state (0), SampleState::Idle);

    // Dragging a sample that is not saved starts a save instead.
    EXPECT_EQ (f.session->getKeeping().fileToDrag (results[1]), juce::File());
    EXPECT_EQ (f.state (1), SampleState::Saving);
    ASSERT_TRUE (pumpUntil ([&] { return f.state (1) != SampleState::Saving; }));
}

TEST (BrowserSession, APreviewThatNoAudioRendersIsNotClaimedToPlay)
{
    for (const bool standalone : { true, false })
    {
        SCOPED_TRACE (standalone ? "Standalone" : "plug-in");
        SessionFixture f ([] (const LoopbackServer::Request& r)
        {
            return r.path.startsWith ("/previews/") ? Response::file (monoFile) : Response::text (200, page (r, 1, 3, false));
        });

        f.playback.standalone = standalone;
        setSearch (*f.session, "kick", SearchSort::relevant);
        f.session->getSearch().searchNow();
        ASSERT_TRUE (pumpUntil ([&] { return f.session->getRows().getResults().size() == 3; }));
        const auto results = f.session->getRows().getResults();

        // While audio runs, a long preview keeps playing whatever the time.
        f.session->getAudition().play (results[0]);
        ASSERT_TRUE (pumpUntil ([&] { return f.state (0) == SampleState::Playing; }));

        for (int i = 0; i < 50; ++i)
        {
            f.clock.advance (100.0);
            f.session->tick();
        }

        EXPECT_EQ (f.state (0), SampleState::Playing);
        EXPECT_EQ (f.session->getStatus().getText(), "Playing: sound 1");

        // The audio stops: for just under half a second nothing changes, then the row rests,
        // the preview stops and the status line says why.
        f.playback.audioRuns = false;
        f.session->tick();
        f.clock.advance (490.0);
        f.session->tick();
        EXPECT_EQ (f.state (0), SampleState::Playing);

        f.clock.advance (20.0);
        f.session->tick();
        EXPECT_EQ (f.state (0), SampleState::Idle);
        EXPECT_FALSE (f.playback.isPreviewPlaying());
        EXPECT_EQ (f.session->getAudition().getPlayingSampleId(), 0);
        EXPECT_EQ (f.session->getStatus().getText(), standalone ? "No audio output: choose a device in Options > Audio/MIDI Settings..."
                                                          : "No audio output: the host is not running the plug-in's audio.");

        // A preview started while no audio runs gets the same answer half a second later.
        f.session->getAudition().play (results[1]);
        ASSERT_TRUE (pumpUntil ([&] { return f.state (1) == SampleState::Playing; }));
        f.clock.advance (600.0);
        f.session->tick();
        EXPECT_EQ (f.state (1), SampleState::Idle);
        EXPECT_TRUE (f.session->getStatus().getText().startsWith ("No audio output"));
    }
}

//==============================================================================
// A drag of a sample that is not saved: from the cache when its preview is there (at once, with
// its index entry), else the save starts and the user is asked to drag again. Whatever is
// handed out (dragged or its path copied) is credited to the project, once per sound.
TEST (BrowserSession, ADragSavesWhatWasHeardFirstAndCreditsTheProject)
{
    SessionFixture f ([] (const LoopbackServer::Request& r)
    {
        if (r.path.startsWith ("/previews/"))
            return Response::file (monoFile);

        // Sound 3 carries an attribution licence.
        return Response::text (200, page (r, 1, 3, false).replace ("\"id\": 3, \"name\": \"sound 3\", \"username\": \"u\", "
                                                                   "\"license\": \"http://creativecommons.org/publicdomain/zero/1.0/\"",
                                                                   "\"id\": 3, \"name\": \"sound 3\", \"username\": \"u\", "
                                                                   "\"license\": \"https://creativecommons.org/licenses/by/4.0/\""));
    });

    ProjectCredits credits;
    f.session->getKeeping().setProjectCredits (&credits);
    setSearch (*f.session, "kick", SearchSort::relevant);
    f.session->getSearch().searchNow();
    ASSERT_TRUE (pumpUntil ([&] { return f.session->getRows().getResults().size() == 3; }));
    const auto results = f.session->getRows().getResults();
    const auto& storage = f.session->getClient().getStorage();

    // Heard: sound 1 plays, then stops; its preview stays in the cache.
    f.session->getAudition().play (results[0]);
    ASSERT_TRUE (pumpUntil ([&] { return f.state (0) == SampleState::Playing; }));
    ASSERT_TRUE (pumpUntil ([&] { return f.session->getClient().getCachedPreviewFile (results[0]) != juce::File(); }));
    f.session->getAudition().play (results[0]);
    const auto requestsBefore = f.server.getNumRequests();

    const auto dragged = f.session->getKeeping().fileToDrag (results[0]);
    ASSERT_TRUE (dragged.existsAsFile());
    EXPECT_EQ (dragged.getParentDirectory(), storage.getSamplesFolder());
    EXPECT_EQ (dragged.getFileName(), "freesound-1-sound-1.mp3");
    EXPECT_EQ (dragged.getSize(), monoFile.getSize());
    EXPECT_EQ (f.server.getNumRequests(), requestsBefore) << "saved from the cache, without a transfer";
    EXPECT_FALSE (dragged.getSiblingFile (dragged.getFileName() + ".part").exists());
    EXPECT_EQ (f.state (0), SampleState::Saved);
    EXPECT_EQ (f.session->getStatus().getText(), "Dragging: sound 1");

    const auto index = storage.loadLibrary();
    ASSERT_EQ (index.count (1), 1u);
    EXPECT_EQ (index.at (1).path, dragged.getFullPathName());
    EXPECT_EQ (index.at (1).name, "sound 1");
    EXPECT_EQ (index.at (1).license, "Creative Commons 0");

    // Not cached: the drag starts the save and hands out nothing; a second drag while it runs
    // starts no second save; once saved, a drag hands out the file.
    EXPECT_EQ (f.session->getKeeping().fileToDrag (results[2]), juce::File());
    EXPECT_EQ (f.state (2), SampleState::Saving);
    EXPECT_EQ (f.session->getStatus().getText(), juce::String::fromUTF8 ("Saving\xe2\x80\xa6 drag again when it is saved"));
    EXPECT_EQ (f.session->getKeeping().fileToDrag (results[2]), juce::File());
    ASSERT_TRUE (pumpUntil ([&] { return f.state (2) == SampleState::Saved; }));
    size_t previewRequests = 0;

    for (const auto& r : f.server.getRequests())
        previewRequests += r.path == "/previews/3.mp3" ? 1 : 0;

    EXPECT_EQ (previewRequests, 1u);
    EXPECT_EQ (credits.getEntries().size(), 1u) << "a save alone hands nothing to the project";
    EXPECT_TRUE (f.session->getKeeping().fileToDrag (results[2]).existsAsFile());

    // Copying a path credits too; a sound without a file hands out nothing; repeats add nothing.
    EXPECT_EQ (f.session->getKeeping().fileForPathCopy (results[1]), juce::File());
    EXPECT_EQ (f.session->getKeeping().fileForPathCopy (results[0]), dragged);
    f.session->getKeeping().fileToDrag (results[0]);

    const auto entries = credits.getEntries();
    ASSERT_EQ (entries.size(), 2u);
    EXPECT_EQ (entries[0].id, 1);
    EXPECT_EQ (entries[0].name, "sound 1");
    EXPECT_EQ (entries[0].username, "u");
    EXPECT_FALSE (entries[0].requiresAttribution());
    EXPECT_EQ (entries[1].id, 3);
    EXPECT_EQ (entries[1].license, "Attribution");
    EXPECT_TRUE (entries[1].requiresAttribution());
}

//==============================================================================
// A preview load or a save that takes longer than half a second shows how far it has got, from
// the bytes received and the announced length; a quick one shows only its spinner.
TEST (BrowserSession, SlowLoadsAndSavesShowTheirProgress)
{
    const auto longFile = juce::File (TAVIK_TEST_DATA_DIR).getChildFile ("long-mono-22050.mp3");
    auto longBytes = std::make_shared<juce::MemoryBlock>();
    ASSERT_TRUE (longFile.loadFileAsData (*longBytes));

    // Preview 1 sends its first 100 bytes (less than one MP3 frame: nothing to play yet), then
    // waits until the test opens the gate.
    constexpr int bytesBeforeTheGate = 100;
    auto gate = std::make_shared<tavik::test::AnswerGate>();

    SessionFixture f ([longFile, longBytes, gate] (const LoopbackServer::Request& r)
    {
        if (r.path == "/previews/1.mp3")
        {
            Response answer;
            answer.headers.set ("Content-Type", "audio/mpeg");
            answer.bodySourceLength = (juce::int64) longBytes->getSize();
            answer.pieceBytes = bytesBeforeTheGate;
            answer.fill = [longBytes, gate] (juce::int64 offset, char* destination, int numBytes)
            {
                if (offset >= bytesBeforeTheGate)
                    gate->wait();

                std::memcpy (destination, static_cast<const char*> (longBytes->getData()) + offset, (size_t) numBytes);
            };
            return answer;
        }

        if (r.path == "/previews/2.mp3")
        {
            auto answer = Response::file (longFile);
            answer.bytesPerSecond = 12000.0;   // a slow line
            return answer;
        }

        return r.path.startsWith ("/previews/") ? Response::file (monoFile) : Response::text (200, page (r, 1, 3, false));
    });

    const juce::ScopeGuard openTheGateBeforeTheServerGoes { [gate] { gate->open(); } };

    setSearch (*f.session, "field", SearchSort::relevant);
    f.session->getSearch().searchNow();
    ASSERT_TRUE (pumpUntil ([&] { return f.session->getRows().getResults().size() == 3; }));
    const auto results = f.session->getRows().getResults();

    // The preview: while it loads, nothing for half a second, then the share that has arrived.
    f.session->getAudition().play (results[0]);
    ASSERT_TRUE (pumpUntil ([&] { TransferProgress::Bytes b; return f.session->getClient().getProgress().get (1, TransferProgress::Kind::preview, b); }));
    ASSERT_EQ (f.state (0), SampleState::Loading);
    EXPECT_EQ (f.session->getRows().getProgress (results[0]), -1.0) << "not yet half a second";
    f.clock.advance (501.0);
    const auto loading = f.session->getRows().getProgress (results[0]);
    EXPECT_GT (loading, 0.0);
    EXPECT_LT (loading, 0.5);
    const auto rows = f.session->getRows().getRowProgress();
    ASSERT_EQ (rows.size(), 1u);
    EXPECT_EQ (rows[0].first, 0);
    EXPECT_EQ (f.state (0), SampleState::Loading);
    gate->open();
    ASSERT_TRUE (pumpUntil ([&] { return f.state (0) == SampleState::Playing; }, 15000));
    EXPECT_EQ (f.session->getRows().getProgress (results[0]), -1.0) << "a playing row shows no load progress";
    f.session->getAudition().play (results[0]);

    // The save grows towards the whole file, and ends with the row saved and no bar.
    f.session->getKeeping().save (results[1]);
    f.clock.advance (600.0);
    double last = -1.0;
    bool grew = false;

    while (f.state (1) == SampleState::Saving && pumpUntil ([&] { return f.session->getRows().getProgress (results[1]) > last || f.state (1) != SampleState::Saving; }))
    {
        const auto now = f.session->getRows().getProgress (results[1]);

        if (f.state (1) != SampleState::Saving)
            break;

        EXPECT_LE (now, 1.0);
        grew = grew || (last > 0.0 && now > last);
        last = now;
    }

    EXPECT_TRUE (grew) << "the bar grew while the bytes arrived";
    EXPECT_EQ (f.state (1), SampleState::Saved);
    EXPECT_EQ (f.session->getRows().getProgress (results[1]), -1.0);
    EXPECT_TRUE (f.session->getRows().getRowProgress().empty());

    // A quick save shows no progress, whatever its bytes.
    f.session->getKeeping().save (results[2]);
    EXPECT_EQ (f.session->getRows().getProgress (results[2]), -1.0);
    ASSERT_TRUE (pumpUntil ([&] { return f.state (2) == SampleState::Saved; }));
}

//==============================================================================
// Filters, the tempo order and similar sounds reach the service through the session: a change
// searches again from page 1; typing or leaving returns to the text search.
TEST (BrowserSession, FiltersTheTempoOrderAndSimilarSoundsAreAskedOfTheService)
{
    SessionFixture f ([] (const LoopbackServer::Request& r)
    {
        const auto start = r.getQueryValue ("similar_to").isNotEmpty() ? 500 : 1;
        return Response::text (200, page (r, start + (r.getQueryValue ("page").getIntValue() - 1) * 30, 30, true));
    });

    const auto last = [&] { return f.server.getRequests().back(); };
    const juce::String licence ("license:(\"Attribution\" OR \"Creative Commons 0\")");

    setSearch (*f.session, "bass", SearchSort::popular);
    f.session->getSearch().searchNow();
    ASSERT_TRUE (pumpUntil ([&] { return f.session->getRows().getResults().size() == 30; }));
    EXPECT_EQ (last().path, "/apiv2/search/");
    EXPECT_EQ (last().getQueryValue ("filter"), licence);

    SearchFilters filters;
    filters.kind = KindFilter::oneShots;
    filters.duration = DurationFilter::underOneSecond;
    f.session->getSearch().setFilters (filters);
    EXPECT_TRUE (f.session->getRows().getResults().empty()) << "a new filter starts the list afresh";
    ASSERT_TRUE (pumpUntil ([&] { return f.server.getNumRequests() == 2 && f.session->getRows().getResults().size() == 30; }));
    EXPECT_EQ (last().getQueryValue ("filter"), licence + " duration:[* TO 1] single_event:true");
    EXPECT_EQ (last().getQueryValue ("page"), "1");

    // The same filters again ask for nothing: the list stays, no search starts, and the next
    // request the service sees is the tempo order's below.
    f.session->getSearch().setFilters (filters);
    EXPECT_EQ (f.session->getRows().getResults().size(), 30u);
    EXPECT_FALSE (f.session->getSearch().isSearching()) << "no search under way or waiting for its moment";

    // The tempo order: the host's tempo as the sort; without a tempo the sort box's order.
    filters.nearProjectTempo = true;
    f.session->getSearch().setFilters (filters);
    ASSERT_TRUE (pumpUntil ([&] { return f.server.getNumRequests() == 3; }));
    EXPECT_EQ (last().getQueryValue ("sort"), "downloads_desc");
    EXPECT_TRUE (last().getQueryValue ("fields").endsWith (",tonality,bpm")) << "the tempo is asked for with any order";

    f.session->getSearch().setProjectTempoSource ([] { return 93.2; });
    f.session->getSearch().searchNow();
    ASSERT_TRUE (pumpUntil ([&] { return f.server.getNumRequests() == 4; }));
    EXPECT_EQ (last().getQueryValue ("sort"), "bpm:93");
    EXPECT_TRUE (last().getQueryValue ("fields").endsWith (",url,images,tags,description,category,loopable,single_event,tonality,bpm"));
    ASSERT_TRUE (pumpUntil ([&] { return f.session->getRows().getResults().size() == 30; }));

    // Find similar: the same fields, filters and paging, similar_to instead of the query.
    const auto seventh = f.session->getRows().getResults()[6];
    f.session->getSearch().findSimilar (seventh);
    EXPECT_EQ (f.session->getSearch().getSimilarCaption(), "Similar to: sound 7");
    ASSERT_TRUE (pumpUntil ([&] { return f.session->getRows().getResults().size() == 30 && f.session->getRows().getResults()[0].id == 500; }));
    EXPECT_EQ (last().getQueryValue ("similar_to"), "7");
    EXPECT_EQ (last().getQueryValue ("query"), juce::String());
    EXPECT_FALSE (last().rawQuery.contains ("sort="));
    EXPECT_EQ (last().getQueryValue ("filter"), licence + " duration:[* TO 1] single_event:true");

    f.session->getSearch().viewShows (24, 6);
    ASSERT_TRUE (pumpUntil ([&] { return f.session->getRows().getResults().size() == 60; }));
    EXPECT_EQ (last().getQueryValue ("similar_to"), "7");
    EXPECT_EQ (last().getQueryValue ("page"), "2");

    // Typing returns to the text search.
    const auto before = f.server.getNumRequests();
    f.session->getSearch().queryEdited ("bass2");
    EXPECT_FALSE (f.session->getSearch().isShowingSimilar());
    EXPECT_EQ (f.session->getSearch().getSimilarCaption(), juce::String());
    f.clock.advance (400.0);
    f.session->tick();
    ASSERT_TRUE (pumpUntil ([&] { return f.server.getNumRequests() == before + 1; }));
    EXPECT_EQ (last().getQueryValue ("query"), "bass2");
    EXPECT_EQ (last().getQueryValue ("similar_to"), juce::String());

    // Leaving the similar sounds with nothing typed shows the empty state.
    ASSERT_TRUE (pumpUntil ([&] { return f.session->getRows().getResults().size() == 30; }));
    f.session->getSearch().findSimilar (f.session->getRows().getResults()[0]);
    setSearch (*f.session, {}, SearchSort::relevant);
    f.session->getSearch().leaveSimilar();
    EXPECT_TRUE (f.session->getRows().getResults().empty());
    EXPECT_EQ (f.session->getStatus().getText(), "Type a search to browse Freesound.");
}

//==============================================================================
// Holding Down through thirty rows with auto-play, on a service slow to start each answer: each
// newer selection calls off the load before it, download and all. No superseded load reaches the
// service after the key is let go, no transfer is left running beside the last, and only the
// last preview is answered in full.
TEST (BrowserSession, KeyboardAuditionCancelsTheDownloadsItSupersedes)
{
    const auto longFile = juce::File (TAVIK_TEST_DATA_DIR).getChildFile ("long-mono-22050.mp3");

    SessionFixture f ([longFile] (const LoopbackServer::Request& r)
    {
        if (r.path.startsWith ("/previews/"))
        {
            auto answer = Response::file (longFile);
            answer.delayMs = 1000;              // a second before the first byte
            answer.bytesPerSecond = 16000.0;    // then 40 kB in two and a half seconds
            return answer;
        }

        return Response::text (200, page (r, 1, 30, false));
    });

    std::vector<int> followed;
    f.session->getAudition().onSelectionChanged = [&] (int index) { followed.push_back (index); };

    setSearch (*f.session, "loop", SearchSort::relevant);
    f.session->getSearch().searchNow();
    ASSERT_TRUE (pumpUntil ([&] { return f.session->getRows().getResults().size() == 30; }));
    EXPECT_TRUE (f.session->getAudition().isAutoPlay()) << "on by default";

    const auto previewRequests = [&]
    {
        size_t n = 0;

        for (const auto& r : f.server.getRequests())
            n += r.path.startsWith ("/previews/") ? 1 : 0;

        return n;
    };

    f.session->getAudition().select (0);
    EXPECT_FALSE (f.session->getAudition().moveSelection (-1)) << "already at the top: nothing moves, nothing plays";
    EXPECT_EQ (previewRequests(), 0u);

    // Key repeat at about 30 a second, down to the last row.
    for (int row = 1; row < 30; ++row)
    {
        EXPECT_TRUE (f.session->getAudition().moveSelection (1));
        pumpFor (30);
    }

    EXPECT_FALSE (f.session->getAudition().moveSelection (1)) << "the last row has no neighbour below";
    EXPECT_EQ (f.session->getAudition().getSelectedIndex(), 29);
    ASSERT_EQ (followed.size(), 29u);
    EXPECT_EQ (followed.front(), 1);
    EXPECT_EQ (followed.back(), 29);

    // The transfers called off end while the last one, which goes on, is still on its way.
    EXPECT_TRUE (pumpUntil ([&] { return f.server.getNumAnswering() == 1; }, 20000))
        << f.server.getNumAnswering() << " answers still under way";
    EXPECT_FALSE (f.server.getPathsAnsweredInFull().contains ("/previews/30.mp3")) << "a transfer called off ran as long as the last";

    for (const auto& path : f.server.getPathsAnsweredInFull())
        EXPECT_FALSE (path.startsWith ("/previews/")) << path << " was called off but sent in full";

    ASSERT_TRUE (pumpUntil ([&] { return f.state (29) == SampleState::Playing; }, 20000));
    EXPECT_EQ (f.session->getStatus().getText(), "Playing: sound 30");

    for (int row = 1; row < 29; ++row)
        EXPECT_EQ (f.state (row), SampleState::Idle) << "row " << row << " is not left spinning";

    ASSERT_TRUE (pumpUntil ([&] { return f.server.getPathsAnsweredInFull().contains ("/previews/30.mp3"); }, 20000));
    ASSERT_TRUE (f.waitForEarlierJobs()) << "every load has ended";
    // A load called off just as it began may still reach the service after the key was let go
    // (which request wins that race is up to the scheduler), but no row is asked for twice.
    EXPECT_LE (previewRequests(), 29u);
    {
        std::map<juce::String, int> askedFor;

        for (const auto& r : f.server.getRequests())
        {
            if (r.path.startsWith ("/previews/"))
            {
                EXPECT_EQ (++askedFor[r.path], 1) << r.path << " was asked for twice";
            }
        }
    }

    auto fullPreviews = f.server.getPathsAnsweredInFull();
    fullPreviews.removeString ("/apiv2/search/");
    EXPECT_EQ (fullPreviews, juce::StringArray ("/previews/30.mp3"));
    EXPECT_TRUE (pumpUntil ([&] { return f.server.getNumAnswering() == 0; }));

    // The last download moves into the cache once its whole body is in; nothing else can.
    const auto cached = [&] { return f.session->getClient().getStorage().getPreviewCacheFolder().findChildFiles (juce::File::findFiles, false, "*.mp3"); };
    ASSERT_TRUE (pumpUntil ([&] { return ! cached().isEmpty(); }));
    EXPECT_EQ (cached().size(), 1) << "only the last preview reached the cache";
}

// Space plays or stops the selection, Escape stops, and a load still awaited is called off by either.
TEST (BrowserSession, SpaceAndEscapeWithAndWithoutAutoPlay)
{
    const auto longFile = juce::File (TAVIK_TEST_DATA_DIR).getChildFile ("long-mono-22050.mp3");
    std::atomic<bool> slow { false };

    SessionFixture f ([&] (const LoopbackServer::Request& r)
    {
        if (r.path.startsWith ("/previews/"))
        {
            auto answer = Response::file (longFile);
            answer.delayMs = slow ? 3000 : 0;
            return answer;
        }

        return Response::text (200, page (r, 1, 5, false));
    });

    setSearch (*f.session, "pad", SearchSort::relevant);
    f.session->getSearch().searchNow();
    ASSERT_TRUE (pumpUntil ([&] { return f.session->getRows().getResults().size() == 5; }));

    // Nothing selected: Space and Escape have nothing to act on.
    EXPECT_FALSE (f.session->getAudition().playOrStopSelected());
    EXPECT_FALSE (f.session->getAudition().stopPlayback());

    // Auto-play off: moving only selects.
    f.session->getAudition().setAutoPlay (false);
    EXPECT_TRUE (f.session->getAudition().moveSelection (1));
    EXPECT_EQ (f.session->getAudition().getSelectedIndex(), 0);
    EXPECT_EQ (f.state (0), SampleState::Idle) << "a load started";

    EXPECT_TRUE (f.session->getAudition().playOrStopSelected());
    ASSERT_TRUE (pumpUntil ([&] { return f.state (0) == SampleState::Playing; }));
    EXPECT_TRUE (f.session->getAudition().playOrStopSelected());
    EXPECT_FALSE (f.playback.isPreviewPlaying());
    EXPECT_EQ (f.state (0), SampleState::Idle);
    EXPECT_EQ (f.session->getStatus().getText(), "Preview stopped.");

    EXPECT_TRUE (f.session->getAudition().playOrStopSelected());
    ASSERT_TRUE (pumpUntil ([&] { return f.state (0) == SampleState::Playing; }));
    EXPECT_TRUE (f.session->getAudition().stopPlayback());
    EXPECT_FALSE (f.playback.isPreviewPlaying());
    EXPECT_FALSE (f.session->getAudition().stopPlayback()) << "nothing left to stop";

    // A load still awaited: Escape calls it off, and its answer, when it comes, plays nothing.
    slow = true;
    f.session->getAudition().setAutoPlay (true);
    EXPECT_TRUE (f.session->getAudition().moveSelection (1));
    EXPECT_EQ (f.state (1), SampleState::Loading);
    ASSERT_TRUE (f.server.waitForRequests (3, 20000));
    EXPECT_TRUE (f.session->getAudition().stopPlayback());
    EXPECT_EQ (f.state (1), SampleState::Idle);
    ASSERT_TRUE (f.waitForEarlierJobs()) << "the load called off has ended";
    EXPECT_FALSE (f.playback.isPreviewPlaying());
    EXPECT_EQ (f.state (1), SampleState::Idle);
    EXPECT_EQ (f.session->getStatus().getText(), "Preview stopped.");
}

//==============================================================================
// The key card's paths: input refused before any request, a key Freesound refuses, a key
// accepted (stored trimmed, owner-only, in the file's own format with client_id kept, and the
// typed query runs), a check that fails otherwise (the key is kept), and the key removed.
TEST (BrowserSession, AnApiKeyIsCheckedWithOneSearchThenStoredOwnerOnly)
{
    std::atomic<int> outage { 0 };

    SessionFixture f ([&] (const LoopbackServer::Request& r)
    {
        if (outage.load() != 0)
            return Response::text (outage.load(), "{\"detail\": \"Down.\"}");

        if (r.getHeader ("Authorization") != "Token Good1234key" && r.getHeader ("Authorization") != "Token Other5678")
            return Response::text (401, "{\"detail\": \"Invalid token.\"}");

        return Response::text (200, page (r, 1, 3, false));
    });

    const auto file = f.session->getClient().getStorage().getCredentialsFile();
    ASSERT_TRUE (file.replaceWithText ("{\"client_id\": \"abc\", \"api_key\": \"\"}"));
    ASSERT_EQ (chmod (file.getFullPathName().toRawUTF8(), 0644), 0);

    const auto bytes = [&] { return file.loadFileAsString(); };
    const auto mode = [&] { struct stat st {}; stat (file.getFullPathName().toRawUTF8(), &st); return st.st_mode & 0777; };
    int cardChanges = 0;
    f.session->getAccount().onApiKeyChanged = [&] { ++cardChanges; };

    if (BuildSettings::getDefaultApiKey().isEmpty())
    {
        EXPECT_TRUE (f.session->getAccount().needsApiKey());
        EXPECT_EQ (f.session->getAccount().getApiKeyEnding(), juce::String());
    }

    // Refused at once: nothing is sent, the file is untouched.
    const std::pair<const char*, const char*> refused[] = {
        { "",               "Paste your Freesound API key first." },
        { "   \t ",         "Paste your Freesound API key first." },
        { "abc-123",        "A Freesound API key has only letters and digits." },
        { "abc 123",        "A Freesound API key has only letters and digits." },
        { "\"abc\"",        "A Freesound API key has only letters and digits." },
        { "caf\xc3\xa9" "1", "A Freesound API key has only letters and digits." },
    };

    for (const auto& [typed, message] : refused)
    {
        f.session->getAccount().submitApiKey (juce::String::fromUTF8 (typed));
        EXPECT_EQ (f.session->getAccount().getApiKeyMessage(), message) << typed;
        EXPECT_FALSE (f.session->getAccount().isCheckingApiKey());
    }

    EXPECT_EQ (f.server.getNumRequests(), 0u);
    EXPECT_EQ (bytes(), "{\"client_id\": \"abc\", \"api_key\": \"\"}");
    EXPECT_GE (cardChanges, 1);

    // Refused by Freesound: one request with that key; the card stays, the file is untouched.
    // That it is the only request also shows that none of the keys refused above was sent.
    f.session->getAccount().submitApiKey ("Wrong9999");
    EXPECT_TRUE (f.session->getAccount().isCheckingApiKey());
    ASSERT_TRUE (pumpUntil ([&] { return ! f.session->getAccount().isCheckingApiKey(); }));
    EXPECT_EQ (f.session->getAccount().getApiKeyMessage(), "Freesound refused this key.");
    EXPECT_EQ (f.server.getNumRequests(), 1u);
    EXPECT_EQ (f.server.getRequests()[0].getHeader ("Authorization"), "Token Wrong9999");
    EXPECT_EQ (bytes(), "{\"client_id\": \"abc\", \"api_key\": \"\"}");
    EXPECT_EQ (mode(), 0644u);

    // Accepted, with spaces around it: stored trimmed, owner-only. The check is the typed query
    // itself, sent with the new key: its answer is shown as the results, nothing is asked twice.
    setSearch (*f.session, "rain", SearchSort::relevant);
    f.session->getAccount().submitApiKey ("  Good1234key \n");
    ASSERT_TRUE (pumpUntil ([&] { return f.session->getRows().getResults().size() == 3; }));
    EXPECT_EQ (f.session->getAccount().getApiKeyMessage(), juce::String());
    EXPECT_EQ (bytes(), "{\"client_id\": \"abc\", \"api_key\": \"Good1234key\"}");
    EXPECT_EQ (mode(), 0600u);
    EXPECT_FALSE (f.session->getAccount().needsApiKey());
    EXPECT_EQ (f.session->getAccount().getApiKeyEnding(), "4key");

    EXPECT_EQ (f.session->getStatus().getText(), "Showing 3 results.");
    ASSERT_TRUE (f.waitForEarlierJobs());

    const auto requests = f.server.getRequests();
    ASSERT_EQ (requests.size(), 2u) << "the refused check, then one search that checks the new key";
    EXPECT_EQ (requests[1].getHeader ("Authorization"), "Token Good1234key");
    EXPECT_EQ (requests[1].getQueryValue ("query"), "rain");

    // With nothing typed the check is one first page, not shown.
    setSearch (*f.session, {}, SearchSort::relevant);
    f.session->getAccount().submitApiKey ("Other5678");
    ASSERT_TRUE (pumpUntil ([&] { return ! f.session->getAccount().isCheckingApiKey(); }));
    EXPECT_EQ (f.session->getStatus().getText(), "The key is saved.");
    EXPECT_EQ (f.server.getNumRequests(), 3u);
    EXPECT_EQ (f.server.getRequests()[2].getHeader ("Authorization"), "Token Other5678");

    // Freesound cannot be asked: the key is kept, and the failure reported.
    outage = 503;
    f.session->getAccount().submitApiKey ("Other5678");
    ASSERT_TRUE (pumpUntil ([&] { return ! f.session->getAccount().isCheckingApiKey(); }));
    EXPECT_EQ (bytes(), "{\"client_id\": \"abc\", \"api_key\": \"Other5678\"}");
    EXPECT_EQ (f.session->getStatus().getText(), "The key is saved, but Freesound could not be asked about it: Freesound is unavailable (503).");
    EXPECT_EQ (f.session->getAccount().getApiKeyEnding(), "5678");

    // Removed: the file keeps its client_id and format.
    f.session->getAccount().removeApiKey();
    EXPECT_EQ (bytes(), "{\"client_id\": \"abc\", \"api_key\": \"\"}");
    EXPECT_EQ (mode(), 0600u);
    EXPECT_EQ (f.session->getAccount().needsApiKey(), BuildSettings::getDefaultApiKey().isEmpty());
}

//==============================================================================
// "Find similar" asks for its first page only, wherever the list before it was scrolled to; its
// second page comes when the view nears the end, as for a text search.
TEST (BrowserSession, FindSimilarAsksForPageOneUntilTheViewNearsTheEnd)
{
    SessionFixture f (service);
    auto& search = f.session->getSearch();
    const auto similarPages = [&] (int number)
    {
        size_t n = 0;

        for (const auto& r : f.server.getRequests())
            n += r.getQueryValue ("similar_to").isNotEmpty() && r.getQueryValue ("page") == juce::String (number) ? 1 : 0;

        return n;
    };

    setSearch (*f.session, "rain", SearchSort::relevant);
    search.searchNow();
    ASSERT_TRUE (pumpUntil ([&] { return f.session->getRows().getResults().size() == 30; }));
    search.viewShows (22, 6);
    ASSERT_TRUE (pumpUntil ([&] { return f.session->getRows().getResults().size() == 60; }));

    search.findSimilar (f.session->getRows().getResults()[3]);
    ASSERT_TRUE (pumpUntil ([&] { return f.session->getRows().getResults().size() == 30; }));

    for (int i = 0; i < 5; ++i)
    {
        f.clock.advance (100.0);
        f.session->tick();
        ASSERT_TRUE (f.waitForEarlierJobs());
    }

    EXPECT_EQ (similarPages (1), 1u);
    EXPECT_EQ (similarPages (2), 0u) << "nobody scrolled the similar sounds";

    search.viewShows (22, 6);
    ASSERT_TRUE (pumpUntil ([&] { return f.session->getRows().getResults().size() == 60; }));
    EXPECT_EQ (similarPages (2), 1u);
}

//==============================================================================
// A state restored from outside (the host) is what the session shows and searches with, and
// the next edit changes only what it edits.
TEST (BrowserSession, ARestoredStateIsSearchedAndTheNextEditStartsFromIt)
{
    SessionFixture f (service);
    auto& search = f.session->getSearch();
    setSearch (*f.session, "drums", SearchSort::popular);
    search.searchNow();
    ASSERT_TRUE (pumpUntil ([&] { return f.session->getRows().getResults().size() == 30; }));

    int restoredCalls = 0;
    f.session->onStateRestored = [&] { ++restoredCalls; EXPECT_EQ (search.getQuery(), "rain"); };

    BrowserState other;
    other.setQuery ("rain");
    other.setSort (SearchSort::longest);
    SearchFilters filters;
    filters.kind = KindFilter::loops;
    other.setFilters (filters);
    f.session->getState().restore (other.copyTree());

    EXPECT_EQ (restoredCalls, 1) << "told at once on the message thread";
    ASSERT_TRUE (f.server.waitForRequests (2, 20000));
    EXPECT_EQ (f.server.getRequests()[1].getQueryValue ("query"), "rain");
    EXPECT_EQ (f.server.getRequests()[1].getQueryValue ("sort"), "duration_desc");
    ASSERT_TRUE (pumpUntil ([&] { return f.session->getStatus().getText() == "Showing 30 of 1,204 results."; }));

    search.setSort (SearchSort::newest);
    ASSERT_TRUE (f.server.waitForRequests (3, 20000));
    const auto last = f.server.getRequests()[2];
    EXPECT_EQ (last.getQueryValue ("query"), "rain");
    EXPECT_EQ (last.getQueryValue ("sort"), "created_desc");
    EXPECT_TRUE (last.getQueryValue ("filter").contains ("loopable:true"));
    EXPECT_EQ (f.session->getState().getQuery(), "rain");
    EXPECT_EQ (f.session->getState().getFilters().kind, KindFilter::loops);

    // A restore on another thread is told on the message thread, afterwards.
    std::thread ([&] { f.session->getState().restore (other.copyTree()); }).join();
    EXPECT_EQ (restoredCalls, 1);
    ASSERT_TRUE (pumpUntil ([&] { return restoredCalls == 2; }));
}

// What the service's analysis says of a sound, the user's corrections and the project's key
// make its timing; the corrections live in the stored state, and only while something is set.
TEST (BrowserSession, ASoundsTimingComesFromTheServiceTheUsersCorrectionsAndTheProjectsKey)
{
    SessionFixture f ([] (const LoopbackServer::Request&)
    {
        return Response::text (200, "{\"count\": 2, \"next\": null, \"results\": ["
                                    "{\"id\": 11, \"name\": \"loop\", \"username\": \"u\", \"license\": \"Creative Commons 0\", "
                                    "\"bpm\": 120, \"loopable\": true, \"single_event\": false, \"tonality\": \"A minor\"}, "
                                    "{\"id\": 12, \"name\": \"hit\", \"username\": \"u\", \"license\": \"Creative Commons 0\", "
                                    "\"bpm\": null, \"loopable\": false, \"single_event\": true, \"tonality\": \"\"}]}");
    });

    setSearch (*f.session, "loops", SearchSort::relevant);
    f.session->getSearch().searchNow();
    ASSERT_TRUE (pumpUntil ([&] { return f.session->getRows().getResults().size() == 2; }));

    auto& audition = f.session->getAudition();
    auto& state = f.session->getState();
    const auto loop = f.session->getRows().getResults()[0];
    const auto hit = f.session->getRows().getResults()[1];
    const auto blank = state.copyTree().toXmlString();

    EXPECT_TRUE (audition.getTimingFor (loop) == (PreviewTiming { 120.0, true, 0 }));
    EXPECT_TRUE (audition.getTimingFor (hit) == PreviewTiming());

    state.setProjectKey (MusicalKey::fromName ("D major"));
    EXPECT_TRUE (audition.getTimingFor (loop) == (PreviewTiming { 120.0, true, 2 }));
    EXPECT_TRUE (audition.getTimingFor (hit) == PreviewTiming()) << "no tonality: no shift";

    // The user halves the loop's tempo, turns its loop off and shifts it down an octave; the
    // other sound gets a typed tempo beyond the range, kept at its end.
    SoundAdjustments halved;
    halved.tempo = 60.0;
    halved.loop = false;
    halved.semitones = -12;
    audition.setAdjustments (loop, halved);
    SoundAdjustments typed;
    typed.tempo = 1000.0;
    audition.setAdjustments (hit, typed);

    EXPECT_TRUE (audition.getTimingFor (loop) == (PreviewTiming { 60.0, false, -12 }));
    EXPECT_TRUE (audition.getTimingFor (hit) == (PreviewTiming { 400.0, false, 0 }));
    EXPECT_EQ (audition.getAdjustments (hit).tempo, 400.0);

    // Corrected again, a sound keeps its place in the stored list; all of it survives a restore.
    halved.semitones = 3;
    audition.setAdjustments (loop, halved);
    const auto stored = state.copyTree();
    EXPECT_EQ (stored.getChildWithName ("SoundAdjustments").getNumChildren(), 2);
    EXPECT_EQ ((int) stored.getChildWithName ("SoundAdjustments").getChild (0)["id"], 11);

    BrowserState other;
    other.restore (juce::ValueTree::fromXml (stored.toXmlString()));
    EXPECT_TRUE (other.getAdjustments (11) == halved);
    EXPECT_EQ (other.getAdjustments (12).tempo, 400.0);

    // Taken back, the corrections leave no trace in the state.
    audition.setAdjustments (loop, {});
    audition.setAdjustments (hit, {});
    state.setProjectKey (-1);
    EXPECT_TRUE (audition.getTimingFor (loop) == (PreviewTiming { 120.0, true, 0 }));
    EXPECT_FALSE (state.copyTree().getChildWithName ("SoundAdjustments").isValid());
    EXPECT_EQ (state.copyTree().toXmlString().replace (" projectKey=\"-1\"", ""), blank);
}

//==============================================================================
// The session belongs to the plug-in instance, not to its window. With no window attached it
// keeps its own time only while something moves: a preview that ends returns its row to rest
// without a window, and then nothing runs. A window attached keeps the time itself.
TEST (BrowserSession, WithNoWindowItKeepsTimeOnlyWhileAPreviewPlays)
{
    SessionFixture f (service);
    auto& session = *f.session;

    session.attachView();
    setSearch (session, "rain", SearchSort::relevant);
    session.getSearch().searchNow();
    ASSERT_TRUE (pumpUntil ([&] { return session.getRows().getResults().size() == 30; }));

    // Nothing moves: a window that goes leaves nothing running.
    session.detachView();
    EXPECT_FALSE (SessionTestAccess::isKeepingTime (session));

    session.attachView();
    session.getAudition().play (session.getRows().getResults()[2]);
    ASSERT_TRUE (pumpUntil ([&] { return f.state (2) == SampleState::Playing; }));
    EXPECT_FALSE (SessionTestAccess::isKeepingTime (session)) << "the window keeps the time while it is attached";

    // The window goes while the preview plays: the preview plays on, and its end is noticed.
    const auto requests = f.server.getNumRequests();
    session.detachView();
    EXPECT_TRUE (SessionTestAccess::isKeepingTime (session));
    pumpFor (200);
    EXPECT_EQ (f.state (2), SampleState::Playing);
    EXPECT_TRUE (f.playback.isPreviewPlaying());

    f.playback.playing.reset();   // played to its end
    ASSERT_TRUE (pumpUntil ([&] { return f.state (2) == SampleState::Idle; })) << "the end of the preview went unnoticed";
    EXPECT_TRUE (pumpUntil ([&] { return ! SessionTestAccess::isKeepingTime (session); })) << "the session's time runs on with nothing moving";
    EXPECT_EQ (f.server.getNumRequests(), requests);

    // A window attached again finds the list and the selection as they were.
    session.attachView();
    EXPECT_EQ (session.getRows().getResults().size(), 30u);
    EXPECT_TRUE (session.getSearch().hasSearched());
}

//==============================================================================
// A host may restore the state on a thread of its own; the news reaches the session through the
// message loop. A session made in the meantime (the first window opened at once) reads the
// restored state and searches it: the late news of that same restore must not search again.
// A restore after the session was made is searched.
TEST (BrowserSession, ARestoreTheSessionHasAlreadyReadIsNotSearchedAgain)
{
    LoopbackServer server (service);
    TempFolder root;
    TavikSornStorage::writeJsonFile (TavikSornStorage (root.get(), {}).getCredentialsFile(), juce::JSON::parse ("{\"api_key\": \"testkey\"}"));
    FakePlayback playback;
    BrowserState state;

    const auto restoreOnAnotherThread = [&state] (const juce::String& query)
    {
        juce::ValueTree stored (BrowserState::treeType);
        stored.setProperty ("query", query, nullptr);
        std::thread ([&state, stored] { state.restore (stored); }).join();
    };

    restoreOnAnotherThread ("rain");
    BrowserSession session (server.getOrigin(), root.get(), state, playback);
    session.getSearch().searchNow();
    pumpFor (500);
    ASSERT_EQ (server.getNumRequests(), 1u);
    EXPECT_EQ (server.getRequests().back().getQueryValue ("query"), "rain");

    restoreOnAnotherThread ("kick");
    ASSERT_TRUE (pumpUntil ([&] { return server.getNumRequests() == 2; }));
    EXPECT_EQ (server.getRequests().back().getQueryValue ("query"), "kick");
    pumpFor (300);
    EXPECT_EQ (server.getNumRequests(), 2u);
}

//==============================================================================
// Two instances of one process, on one runtime folder, each saving fifty sounds at once: the
// index lists all hundred, every file is there, and each instance's rows show all its own saved.
TEST (BrowserSession, TwoInstancesSavingFiftySoundsEachAtOnceLoseNothing)
{
    SessionFixture f ([] (const LoopbackServer::Request& r)
    {
        if (r.path.startsWith ("/previews/"))
            return Response::file (monoFile);

        return Response::text (200, page (r, r.getQueryValue ("query") == "first" ? 1 : 51, 50, false));
    });

    FakePlayback otherPlayback;
    BrowserSession other (f.server.getOrigin(), f.root.get(), otherPlayback);
    SessionTestAccess::setClock (other, f.clock);

    setSearch (*f.session, "first", SearchSort::relevant);
    setSearch (other, "second", SearchSort::relevant);
    f.session->getSearch().searchNow();
    other.getSearch().searchNow();
    ASSERT_TRUE (pumpUntil ([&] { return f.session->getRows().getResults().size() == 50 && other.getRows().getResults().size() == 50; }));

    for (size_t i = 0; i < 50; ++i)
    {
        f.session->getKeeping().save (f.session->getRows().getResults()[i]);
        other.getKeeping().save (other.getRows().getResults()[i]);
    }

    const TavikSornStorage storage (f.root.get(), {});
    const auto allSaved = [] (BrowserSession& session)
    {
        const auto& rows = session.getRows();
        return std::all_of (rows.getResults().begin(), rows.getResults().end(),
                            [&rows] (const auto& sample) { return rows.getRowState (sample).state == SampleState::Saved; });
    };

    EXPECT_TRUE (pumpUntil ([&] { return allSaved (*f.session) && allSaved (other); }, 60000));

    const auto index = storage.loadLibrary();
    EXPECT_EQ (index.size(), 100u);

    for (auto* session : { f.session.get(), &other })
    {
        for (const auto& sample : session->getRows().getResults())
        {
            EXPECT_EQ (index.count (sample.id), 1u) << "sound " << sample.id << " is missing from the index";
            EXPECT_TRUE (TavikSornStorage::findSavedFile (index, storage.getSamplesFolder(), sample).existsAsFile()) << "sound " << sample.id << "'s file is missing";
        }
    }

    EXPECT_TRUE (storage.getSamplesFolder().findChildFiles (juce::File::findFiles, true, "*.part").isEmpty());

    // Another process (a Standalone beside the plug-in) removes a sound from the library: the
    // instance that listed it shows it at its next tick.
    const auto& gone = other.getRows().getResults().front();
    ASSERT_TRUE (TavikSornStorage::findSavedFile (index, storage.getSamplesFolder(), gone).deleteFile());
    ASSERT_TRUE (storage.updateLibrary ([&gone] (LibraryIndex& entries) { entries.erase (gone.id); }).wasOk());
    f.clock.advance (1000.0);
    f.session->tick();
    other.tick();
    EXPECT_EQ (other.getRows().getRowState (gone).state, SampleState::Idle);
    EXPECT_EQ (f.session->getRows().getRowState (f.session->getRows().getResults().front()).state, SampleState::Saved);
}

#pragma once

// What the session's tests share: a loopback service with pages of results, a stand-in for
// the playback, and a session with no window and a clock the test moves.

#include "ClientJobs.h"
#include "LoopbackServer.h"
#include "MessageLoop.h"
#include "TempFolder.h"
#include "ManualClock.h"
#include "SessionAccess.h"

#include "session/BrowserSession.h"

#include <gtest/gtest.h>

using namespace tavik::sorn;
using tavik::test::LoopbackServer;
using tavik::test::ManualClock;
using tavik::test::pumpFor;
using tavik::test::pumpUntil;
using tavik::test::TempFolder;
using Response = LoopbackServer::Response;

namespace
{
    const juce::File monoFile = juce::File (TAVIK_TEST_DATA_DIR).getChildFile ("mono-44100.mp3");

    /** A page of CC0 results from `firstId`, each with a preview on the same server. */
    juce::String page (const LoopbackServer::Request& r, int firstId, int count, bool more)
    {
        const auto origin = "http://" + r.getHeader ("Host");
        juce::String items;

        for (int id = firstId; id < firstId + count; ++id)
            items << (id > firstId ? ", " : "") << "{\"id\": " << id << ", \"name\": \"sound " << id << "\", \"username\": \"u\", "
                  << "\"license\": \"http://creativecommons.org/publicdomain/zero/1.0/\", "
                  << "\"previews\": {\"preview-hq-mp3\": \"" << origin << "/previews/" << id << ".mp3\"}}";

        return "{\"count\": " + juce::String (more ? 1204 : count) + ", \"next\": " + juce::String (more ? "\"https://x/?page=n\"" : "null") + ", \"results\": [" + items + "]}";
    }

    /** Thirty results a page, three pages; previews are the mono test file. */
    Response service (const LoopbackServer::Request& r)
    {
        if (r.path.startsWith ("/previews/"))
            return Response::file (monoFile);

        const auto number = r.getQueryValue ("page").getIntValue();
        return Response::text (200, page (r, (number - 1) * 30 + 1, 30, number < 3));
    }

    /** Stores a query and sort order without searching, as a restored state holds them. */
    inline void setSearch (BrowserSession& session, const juce::String& query, SearchSort sort)
    {
        session.getState().setQuery (query);
        session.getState().setSort (sort);
    }

    struct FakePlayback final : BrowserSession::Playback
    {
        void startPreview (std::shared_ptr<PreviewStream> stream) override   { playing = stream; }
        void stopPreview() override                                           { playing.reset(); }
        bool isPreviewPlaying() const override                                { return playing != nullptr; }
        std::shared_ptr<PreviewStream> getPreviewStream() const override      { return playing; }

        // Audio runs unless a test stops it: every look at the count finds it moved on.
        juce::uint64 getNumAudioBlocksRendered() const override               { return audioRuns ? ++blocks : blocks; }
        bool choosesItsOwnAudioDevice() const override                        { return standalone; }

        std::shared_ptr<PreviewStream> playing;
        bool audioRuns = true, standalone = false;
        mutable juce::uint64 blocks = 0;
    };

    /** A session with no window, a loopback service, a temporary runtime folder and a clock
        that moves only when the test says so. */
    struct SessionFixture
    {
        explicit SessionFixture (LoopbackServer::Handler handler)
            : server (std::move (handler))
        {
            TavikSornStorage::writeJsonFile (TavikSornStorage (root.get(), {}).getCredentialsFile(),
                                             juce::JSON::parse ("{\"api_key\": \"testkey\"}"));
            session = std::make_unique<BrowserSession> (server.getOrigin(), root.get(), playback);
            SessionTestAccess::setClock (*session, clock);
            tavik::test::holdEarlierJobsMarkers (server);
        }

        /** Waits until every search, lookup, preview load and save the session asked its client
            for so far has ended and had its answer handled. */
        bool waitForEarlierJobs()   { return tavik::test::waitForEarlierJobs (session->getClient(), server); }

        size_t requestsForPage (int number) const
        {
            size_t n = 0;

            for (const auto& r : server.getRequests())
                n += r.path.startsWith ("/apiv2") && r.getQueryValue ("page") == juce::String (number) ? 1 : 0;

            return n;
        }

        SampleState state (int index) const   { return session->getRows().getRowState (session->getRows().getResults()[(size_t) index]).state; }

        TempFolder root;
        LoopbackServer server;
        FakePlayback playback;
        ManualClock clock;
        std::unique_ptr<BrowserSession> session;
    };
} // namespace

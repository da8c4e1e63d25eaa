/*
 * Runs FreesoundClient against an HTTP server inside the test process and checks its searches,
 * previews, downloads and saves. In most tests a handler decides what the server answers, a
 * request is started on the client, and the message loop is pumped until the callback has
 * delivered its outcome. The test then compares three things: what the callback got, what the
 * server received, and what lies in the temporary runtime folder. The API key comes from the
 * credentials file in that folder, so it is written before the first request is made. Tests of
 * closing destroy the client while its jobs still run, and then look at the connections, files and
 * callbacks that remain.
 */
#include "ClientJobs.h"
#include "LoopbackServer.h"
#include "MessageLoop.h"
#include "TempFolder.h"
#include "TestHelpers.h"

#include "model/BuildSettings.h"
#include "freesound/FreesoundClient.h"
#include "storage/FileNaming.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavik::sorn;
using tavik::test::LoopbackServer;
using tavik::test::pumpUntil;
using tavik::test::TempFolder;
using Response = LoopbackServer::Response;

namespace
{
    const juce::File dataFolder (TAVIK_TEST_DATA_DIR);

    // ASSERT_TRUE returns from the function it stands in, so this helper has to be void, and a
    // failed write ends the helper but not the test that called it. The key is pasted into the
    // JSON text without escaping: it must hold no quote or backslash.
    void writeCredentials (const TavikSornStorage& storage, const juce::String& key)
    {
        ASSERT_TRUE (TavikSornStorage::writeJsonFile (storage.getCredentialsFile(),
                                                      juce::JSON::parse ("{\"client_id\": \"c\", \"api_key\": \"" + key + "\"}")).wasOk());
    }

    // Builds the answer to a search with made-up results numbered from 1. A count of 2 gives the
    // ids 1 and 2, named s1 and s2, and "next" is null, so no further page is announced. The
    // licence is one that the client's rule lets through; with another one the results could be
    // filtered away and the size checks would fail.
    juce::String searchBody (int count = 1)
    {
        juce::String results;

        for (int i = 1; i <= count; ++i)
            results << (i > 1 ? ", " : "") << "{\"id\": " << i << ", \"name\": \"s" << i << "\", \"license\": \"https://creativecommons.org/licenses/by/4.0/\"}";

        return "{\"count\": " + juce::String (count) + ", \"next\": null, \"results\": [" + results + "]}";
    }

    /** A client on a temporary root, talking to a loopback server, with an API key. */
    struct ClientFixture
    {
        // The server has to run before the client is made, because its origin, with the port in
        // it, is the client's base address. The credentials come last because their path is asked
        // from the client's storage; the client must therefore read the key when a request is made
        // and not while it is constructed.
        explicit ClientFixture (LoopbackServer::Handler handler)
            : server (std::move (handler)),
              client (std::make_unique<FreesoundClient> (server.getOrigin(), root.get()))
        {
            writeCredentials (client->getStorage(), "testkey");
            tavik::test::holdEarlierJobsMarkers (server);
        }

        // Turns the asynchronous search into a call that returns its page. The callback writes
        // into locals of this function, so the loop is pumped here until it has come. After 20 s
        // without an answer the test is marked as failed, but it goes on with an empty page.
        SearchPage search (const juce::String& query, SearchSort sort = SearchSort::relevant, int pageNumber = 1)
        {
            SearchPage result;
            bool done = false;
            client->searchSamples (query, sort, pageNumber, 1, [&] (int, SearchPage p) { result = std::move (p); done = true; });
            EXPECT_TRUE (pumpUntil ([&] { return done; }, 20000));
            return result;
        }

        struct PreviewOutcome
        {
            // A juce::Result cannot be default-constructed, so it starts as a success. After a
            // timeout an outcome therefore reads as ok with a null stream, which is why the tests
            // check the stream as well as the result.
            juce::Result result = juce::Result::ok();
            std::shared_ptr<PreviewStream> stream;
            juce::File file;
        };

        // Waits for the preview's callback as search() does for its page. The file is handed on
        // for failures too: the tests compare its name and whether it exists even when no stream
        // was made.
        PreviewOutcome preview (const FreesoundSample& sample)
        {
            PreviewOutcome outcome;
            bool done = false;
            client->loadPreview (sample, [&] (const FreesoundSample&, juce::Result r, std::shared_ptr<PreviewStream> c, juce::File f)
            {
                outcome = { r, std::move (c), f };
                done = true;
            });
            EXPECT_TRUE (pumpUntil ([&] { return done; }, 20000));
            return outcome;
        }

        // Waits for a save to end, and returns its result with the file it names. Like the other
        // waiting helpers it must run on the thread that pumps the message loop, or the callback
        // would not be delivered.
        std::pair<juce::Result, juce::File> save (const FreesoundSample& sample)
        {
            std::pair<juce::Result, juce::File> outcome { juce::Result::ok(), {} };
            bool done = false;
            client->savePreviewMp3 (sample, [&] (const FreesoundSample&, juce::Result r, juce::File f)
            {
                outcome = { r, f };
                done = true;
            });
            EXPECT_TRUE (pumpUntil ([&] { return done; }, 20000));
            return outcome;
        }

        // Makes a search result as the client would hand it out. The name feeds the file names
        // that tests expect: id 4 becomes "Sound 4" and is cached as preview-4-sound-4.mp3.
        FreesoundSample sample (int id, const juce::String& path, const juce::String& license = "Attribution") const
        {
            FreesoundSample s;
            s.id = id;
            s.name = "Sound " + juce::String (id);
            s.username = "someone";
            s.license = license;
            // An empty path leaves the address empty instead of making it the bare origin. This is
            // how a test asks for a result that has no preview.
            s.previewUrl = path.isEmpty() ? juce::String() : server.getOrigin() + path;
            return s;
        }

        // The order of these members matters. They are made from top to bottom and destroyed from
        // bottom to top, so the client ends its jobs while the server still answers and the folder
        // still exists, and the folder goes last.
        TempFolder root;
        LoopbackServer server;
        std::unique_ptr<FreesoundClient> client;
    };

    // Picks the audio by a word in the requested path, so a test chooses its format through the
    // sample's address: /p/11-stereo.mp3 gets the 48 kHz stereo file, /previews/3-long.mp3 the
    // long one, and /p/5.mp3, with neither word, the mono one.
    Response previewFile (const LoopbackServer::Request& r)
    {
        if (r.path.contains ("stereo"))
            return Response::file (dataFolder.getChildFile ("stereo-48000.mp3"));

        if (r.path.contains ("long"))
            return Response::file (dataFolder.getChildFile ("long-mono-22050.mp3"));

        return Response::file (dataFolder.getChildFile ("mono-44100.mp3"));
    }
} // namespace

//==============================================================================
TEST (FreesoundSearch, RequestAsTheServiceReceivesIt)
{
    ClientFixture f ([] (const LoopbackServer::Request&) { return Response::text (200, searchBody()); });

    // The query holds characters that would change the request if sent raw: an ampersand would
    // start a new parameter and a plus sign could be read as a space. The accented letter is given
    // as its two UTF-8 bytes, C3 A9, and must arrive as %C3%A9. CharPointer_UTF8 is needed because
    // juce::String takes a plain char pointer as ASCII.
    const auto page = f.search (juce::CharPointer_UTF8 ("rain & thunder+ caf\xc3\xa9"), SearchSort::newest, 2);
    ASSERT_TRUE (page.errorMessage.isEmpty()) << page.errorMessage;
    ASSERT_EQ (page.results.size(), 1u);

    const auto request = f.server.getRequests().at (0);
    EXPECT_EQ (request.method, "GET");
    EXPECT_EQ (request.path, "/apiv2/search/");
    // The raw text is compared, not the decoded values, so a change in the order of the
    // parameters, in the list of fields or in what is escaped fails here. Brackets stay as they
    // are, while colons, commas and quotes are escaped.
    EXPECT_EQ (request.rawQuery,
               "query=rain%20%26%20thunder%2B%20caf%C3%A9"
               "&filter=license%3A(%22Attribution%22%20OR%20%22Creative%20Commons%200%22)"
               "&fields=id%2Cname%2Cusername%2Clicense%2Cduration%2Ctype%2Cfilesize%2Coriginal_filename%2Cpreviews%2Cdownload%2Cnum_downloads%2Curl%2Cimages%2Ctags%2Cdescription%2Ccategory%2Cloopable%2Csingle_event%2Ctonality%2Cbpm"
               "&page=2&page_size=30&sort=created_desc");
    EXPECT_TRUE (request.headerLines.contains ("Authorization: Token testkey")) << request.headerLines.joinIntoString ("|");
    EXPECT_TRUE (request.headerLines.contains ("Accept: application/json")) << request.headerLines.joinIntoString ("|");

    // Every sort order's string.
    const std::pair<SearchSort, const char*> sorts[] = { { SearchSort::relevant, "score" }, { SearchSort::popular, "downloads_desc" },
                                                         { SearchSort::shortest, "duration_asc" }, { SearchSort::longest, "duration_desc" },
                                                         { SearchSort::newest, "created_desc" } };

    for (const auto& [sort, text] : sorts)
    {
        // search() returns only once its answer is in, so the last request the server noted
        // belongs to this sort order. It is checked twice: decoded, and as the end of the raw
        // query, which shows that nothing follows it.
        f.search ("x", sort);
        EXPECT_EQ (f.server.getRequests().back().getQueryValue ("sort"), text);
        EXPECT_TRUE (f.server.getRequests().back().rawQuery.endsWith ("&sort=" + juce::String (text)));
    }
}

// Each filter as the service receives it, alone and together, after the licence rule.
TEST (FreesoundSearch, FiltersSimilarSoundsAndTheTempoOrderAsTheServiceReceivesThem)
{
    ClientFixture f ([] (const LoopbackServer::Request&) { return Response::text (200, searchBody()); });
    const juce::String licence ("license%3A(%22Attribution%22%20OR%20%22Creative%20Commons%200%22)");
    const juce::String fields ("id%2Cname%2Cusername%2Clicense%2Cduration%2Ctype%2Cfilesize%2Coriginal_filename%2Cpreviews%2Cdownload%2Cnum_downloads%2Curl%2Cimages%2Ctags%2Cdescription%2Ccategory%2Cloopable%2Csingle_event%2Ctonality%2Cbpm");

    // Sends a request for page 1 and returns it as the server saw it. Requests go one at a time,
    // so the last one noted is the one just sent. A search that ends in an error is reported here,
    // so the cases below need only compare the query.
    const auto send = [&] (const SearchRequest& request)
    {
        SearchPage result;
        bool done = false;
        f.client->searchSamples (request, 1, 1, [&] (int, SearchPage p) { result = std::move (p); done = true; });
        EXPECT_TRUE (pumpUntil ([&] { return done; }, 20000));
        EXPECT_TRUE (result.errorMessage.isEmpty()) << result.errorMessage;
        return f.server.getRequests().back();
    };

    // One filter setting and the text it must add. The function changes a fresh set of filters,
    // and the clauses begin with an escaped space because they are appended directly to the
    // licence rule.
    struct Case
    {
        const char* what;
        std::function<void (SearchFilters&)> set;
        juce::String clauses;   // escaped, after the licence rule
    };

    // An open end of a range is written as a star: a bpmMin of 90 alone becomes bpm:[90 TO *], and
    // a bpmMax of 80 alone bpm:[* TO 80]. Bounds given the wrong way round are swapped, so 140 and
    // 120 arrive as [120 TO 140]. Quotes inside a category are dropped, so the value stays one
    // quoted string.
    const Case cases[] = {
        { "under 1 s",  [] (SearchFilters& x) { x.duration = DurationFilter::underOneSecond; }, "%20duration%3A%5B%2A%20TO%201%5D" },
        { "1 to 5 s",   [] (SearchFilters& x) { x.duration = DurationFilter::oneToFive; },      "%20duration%3A%5B1%20TO%205%5D" },
        { "5 to 30 s",  [] (SearchFilters& x) { x.duration = DurationFilter::fiveToThirty; },   "%20duration%3A%5B5%20TO%2030%5D" },
        { "over 30 s",  [] (SearchFilters& x) { x.duration = DurationFilter::overThirty; },     "%20duration%3A%5B30%20TO%20%2A%5D" },
        { "one-shots",  [] (SearchFilters& x) { x.kind = KindFilter::oneShots; },               "%20single_event%3Atrue" },
        { "loops",      [] (SearchFilters& x) { x.kind = KindFilter::loops; },                  "%20loopable%3Atrue" },
        { "bpm range",  [] (SearchFilters& x) { x.bpmMin = 118; x.bpmMax = 122; },              "%20bpm%3A%5B118%20TO%20122%5D" },
        { "bpm from",   [] (SearchFilters& x) { x.bpmMin = 90; },                               "%20bpm%3A%5B90%20TO%20%2A%5D" },
        { "bpm upto",   [] (SearchFilters& x) { x.bpmMax = 80; },                               "%20bpm%3A%5B%2A%20TO%2080%5D" },
        { "bpm swapped", [] (SearchFilters& x) { x.bpmMin = 140; x.bpmMax = 120; },             "%20bpm%3A%5B120%20TO%20140%5D" },
        { "key",        [] (SearchFilters& x) { x.key = "F# minor"; },                          "%20tonality%3A%22F%23%20minor%22" },
        // The analyser spells these keys either way: both spellings are asked for, sharp first.
        { "key Bb",     [] (SearchFilters& x) { x.key = "Bb minor"; },   "%20tonality%3A(%22A%23%20minor%22%20OR%20%22Bb%20minor%22)" },
        { "key Eb",     [] (SearchFilters& x) { x.key = "Eb major"; },   "%20tonality%3A(%22D%23%20major%22%20OR%20%22Eb%20major%22)" },
        { "key G#",     [] (SearchFilters& x) { x.key = "G# minor"; },   "%20tonality%3A(%22G%23%20minor%22%20OR%20%22Ab%20minor%22)" },
        { "category",   [] (SearchFilters& x) { x.category = "Instrument samples"; },           "%20category%3A%22Instrument%20samples%22" },
        { "quote in a category cannot end the value", [] (SearchFilters& x) { x.category = "Music\" OR x:\"y"; },
          "%20category%3A%22Music%20OR%20x%3Ay%22" },
        { "everything", [] (SearchFilters& x)
          {
              // With everything set the clauses come in a fixed order: duration, kind, tempo, key,
              // category. The expected text depends on that order.
              x.duration = DurationFilter::oneToFive; x.kind = KindFilter::loops; x.bpmMin = 120; x.bpmMax = 128;
              x.key = "C minor"; x.category = "Music";
          },
          "%20duration%3A%5B1%20TO%205%5D%20loopable%3Atrue%20bpm%3A%5B120%20TO%20128%5D%20tonality%3A%22C%20minor%22%20category%3A%22Music%22" },
    };

    for (const auto& c : cases)
    {
        // Each case starts from a new request, so no filter of an earlier case is left in it.
        SearchRequest request;
        request.query = "kick";
        c.set (request.filters);
        const auto received = send (request);
        EXPECT_EQ (received.path, "/apiv2/search/") << c.what;
        EXPECT_EQ (received.rawQuery, "query=kick&filter=" + licence + c.clauses + "&fields=" + fields + "&page=1&page_size=30&sort=score") << c.what;
    }

    // As the service reads it.
    SearchRequest flat;
    // Here the decoded value is compared, which shows what the escapes above stand for. A key
    // given with its flat name is still asked for in both spellings with the sharp one first, so
    // Ab major becomes G# major OR Ab major.
    flat.query = "pad";
    flat.filters.key = "Ab major";
    EXPECT_EQ (send (flat).getQueryValue ("filter"),
               "license:(\"Attribution\" OR \"Creative Commons 0\") tonality:(\"G# major\" OR \"Ab major\")");

    // The tempo order: sort by closeness to the project's tempo, only while a tempo is known.
    SearchRequest tempo;
    // nearProjectTempo is set while the project's tempo is still unknown, so the chosen order
    // stays in force and downloads_desc is sent.
    tempo.query = "loop";
    tempo.sort = SearchSort::popular;
    tempo.filters.nearProjectTempo = true;
    EXPECT_EQ (send (tempo).rawQuery, "query=loop&filter=" + licence + "&fields=" + fields + "&page=1&page_size=30&sort=downloads_desc");

    // With a tempo known, closeness to it replaces the chosen order. The tempo is rounded to a
    // whole number: 127.6 is sent as bpm:128.
    tempo.projectTempo = 127.6;
    EXPECT_EQ (send (tempo).rawQuery, "query=loop&filter=" + licence + "&fields=" + fields + "&page=1&page_size=30&sort=bpm%3A128");

    // Similar sounds: similar_to in place of the query, the same fields, licence rule and paging,
    // in the order of likeness.
    SearchRequest similar;
    // The query and the sort order are filled in on purpose. Neither appears in the expected text,
    // which shows that similarToId takes precedence over both.
    similar.similarToId = 4242;
    similar.query = "ignored";
    similar.sort = SearchSort::newest;
    bool done = false;
    f.client->searchSamples (similar, 3, 1, [&] (int, SearchPage) { done = true; });
    ASSERT_TRUE (pumpUntil ([&] { return done; }));
    EXPECT_EQ (f.server.getRequests().back().rawQuery, "similar_to=4242&filter=" + licence + "&fields=" + fields + "&page=3&page_size=30");
}

// An address the service hands back is followed, with the key; a key given for the request is
// the one sent.
TEST (FreesoundSearch, RedirectsAreFollowedWithTheKeyAndAGivenKeyIsSent)
{
    ClientFixture f ([] (const LoopbackServer::Request& r)
    {
        // Only the search address redirects, so the second request is answered and the client does
        // not go round in a loop. The handler has to append the query itself, since a redirect's
        // address replaces the whole of the old one.
        return r.path == "/apiv2/search/" ? Response::redirect ("/apiv2/moved/?" + r.rawQuery) : Response::text (200, searchBody (2));
    });

    SearchRequest request;
    request.query = "kick";
    SearchPage page;
    bool done = false;
    // The last argument is a key for this one request, with spaces around it that must be trimmed.
    // The credentials file holds testkey, so seeing given7 at the server proves that the given key
    // wins over the stored one.
    f.client->searchSamples (request, 1, 1, [&] (int, SearchPage p) { page = std::move (p); done = true; }, "  given7  ");
    ASSERT_TRUE (pumpUntil ([&] { return done; }));
    EXPECT_EQ (page.results.size(), 2u) << page.errorMessage;

    const auto requests = f.server.getRequests();
    // This stops the test if the redirect was not followed, because the checks below read the
    // second request by its index.
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (requests[1].path, "/apiv2/moved/");
    EXPECT_EQ (requests[1].getQueryValue ("query"), "kick");

    for (const auto& r : requests)
        EXPECT_EQ (r.getHeader ("Authorization"), "Token given7");
}

TEST (FreesoundSearch, FailuresReachTheUserAsMessages)
{
    const juce::String html ("<html><head><title>503 Service Unavailable</title></head><body>down</body></html>");

    // Each case pairs one answer with the exact message the user gets. Of the status codes, only
    // 400 carries the service's own detail into its message. The oversized body is 4 MiB plus a
    // single byte, the smallest size that must be refused. The cut-off one announces 1 MiB and
    // ends after 1000 bytes, so it must be told apart from a connection that gave no answer at
    // all.
    const struct { const char* what; Response response; juce::String expected; } cases[] = {
        { "401", Response::text (401, "{\"detail\": \"Invalid token.\"}\n"), "Freesound refused this key." },
        { "404", Response::text (404, "{\"detail\": \"Not found.\"}"),       "Freesound could not find it (404)." },
        { "400", Response::text (400, "{\"detail\": \"Invalid filter\"}"),    "Freesound did not accept the request: Invalid filter." },
        { "429", Response::text (429, "{\"detail\": \"Request was throttled.\"}"), "Freesound asks for fewer requests (429)." },
        { "500", Response::text (500, "{\"detail\": \"Server error\"}"),     "Freesound is unavailable (500)." },
        { "503 page", Response::text (503, html, "text/html"),              "Freesound is unavailable (503)." },
        { "503 empty", Response::text (503, "  "),                           "Freesound is unavailable (503)." },
        { "HTML with 200", Response::text (200, html, "text/html"),          "Freesound sent an answer that could not be read." },
        { "closed", [] { Response r; r.closeWithoutAnswer = true; return r; }(), "No connection to Freesound." },
        { "over 4 MiB", [] { Response r; r.body.setSize ((4 << 20) + 1, true); return r; }(), "The Freesound search answer is larger than 4 MiB." },
        { "cut off", [] { Response r; r.body.setSize (1 << 20, true); r.cutAfterBytes = 1000; return r; }(),
          "The connection to Freesound was lost before the whole answer arrived." },
        { "redirect elsewhere", Response::redirect ("http://freesound.example/apiv2/"),
          "Could not load http://freesound.example/apiv2/: only Freesound's own https addresses are allowed." },
    };

    for (const auto& c : cases)
    {
        // Each case has a server and a folder of its own, so nothing one failure leaves behind can
        // affect the next. The handler refers to the case in the table, which outlives the
        // fixture.
        ClientFixture f ([&c] (const LoopbackServer::Request&) { return c.response; });
        const auto page = f.search ("kick");
        EXPECT_EQ (page.errorMessage, c.expected) << c.what;
        EXPECT_TRUE (page.results.empty()) << c.what;
        EXPECT_EQ (page.totalCount, 0) << c.what;
        EXPECT_FALSE (page.hasMore) << c.what;
        // A failed page still says which page and page size were asked for, although it has no
        // results and announces no more.
        EXPECT_EQ (page.page, 1);
        EXPECT_EQ (page.pageSize, 30);
    }
}

TEST (FreesoundSearch, KeyGatesAndUnreachableService)
{
    {
        // No key at all: nothing is sent.
        if (BuildSettings::getDefaultApiKey().isNotEmpty())
            GTEST_SKIP() << "this build has a default API key";

        ClientFixture f ([] (const LoopbackServer::Request&) { return Response::text (200, searchBody()); });
        // This replaces the key the fixture wrote with two spaces: a key of nothing but spaces
        // counts as missing.
        writeCredentials (f.client->getStorage(), "  ");
        EXPECT_EQ (f.search ("kick").errorMessage, "Missing Freesound api_key in Auth/credentials.json");
        EXPECT_EQ (f.server.getNumRequests(), 0u);
    }

    {
        // The key never travels unencrypted to another machine.
        TempFolder root;
        // The name is under .example, which is reserved and belongs to no real service. The
        // address is plain http and not the local machine, so the request must be refused because
        // of the key. The refusal arrives through the callback, with the caller's request id 7,
        // like an ordinary answer.
        FreesoundClient client ("http://freesound.example", root.get());
        writeCredentials (client.getStorage(), "testkey");
        SearchPage page;
        bool done = false;
        client.searchSamples ("kick", SearchSort::relevant, 1, 7, [&] (int id, SearchPage p) { EXPECT_EQ (id, 7); page = p; done = true; });
        ASSERT_TRUE (pumpUntil ([&] { return done; }));
        EXPECT_EQ (page.errorMessage, "Refusing to send the Freesound API key over an unencrypted connection to freesound.example.");
    }

    {
        // Nobody listening.
        int closedPort = 0;
        {
            // A server is started only to learn a free port, and is gone at the end of this block.
            // The client made below then connects to a port where nothing listens.
            LoopbackServer gone ([] (const LoopbackServer::Request&) { return Response(); });
            closedPort = gone.getPort();
        }

        TempFolder root;
        FreesoundClient client ("http://127.0.0.1:" + juce::String (closedPort), root.get());
        writeCredentials (client.getStorage(), "testkey");
        SearchPage page;
        bool done = false;
        client.searchSamples ("kick", SearchSort::relevant, 3, 1, [&] (int, SearchPage p) { page = p; done = true; });
        ASSERT_TRUE (pumpUntil ([&] { return done; }));
        EXPECT_EQ (page.errorMessage, "No connection to Freesound.");
        EXPECT_EQ (page.page, 3);
    }

    // The key may go over https, or over plain http to this machine itself. The whole host name
    // has to match: 127.0.0.1.example.com starts like the loopback address but is a different
    // host. For ftp even the loopback address is refused.
    EXPECT_TRUE (FreesoundClient::mayCarryApiKey (juce::URL ("https://freesound.org/apiv2/")));
    EXPECT_TRUE (FreesoundClient::mayCarryApiKey (juce::URL ("http://127.0.0.1:8080/apiv2/")));
    EXPECT_TRUE (FreesoundClient::mayCarryApiKey (juce::URL ("http://localhost:1/x")));
    EXPECT_FALSE (FreesoundClient::mayCarryApiKey (juce::URL ("http://freesound.org/apiv2/")));
    EXPECT_FALSE (FreesoundClient::mayCarryApiKey (juce::URL ("http://127.0.0.1.example.com/")));
    EXPECT_FALSE (FreesoundClient::mayCarryApiKey (juce::URL ("ftp://127.0.0.1/")));
}

//==============================================================================
TEST (FreesoundJobs, ThreeRunAtOnceTheFourthWaitsAndEachCallsBackOnceLater)
{
    // Each answer is held for 700 ms so that the jobs overlap; with instant answers the server
    // might see one request at a time and the limit would not show. The path decides whether the
    // request is a search or a preview.
    ClientFixture f ([] (const LoopbackServer::Request& r)
    {
        auto response = r.path.startsWith ("/apiv2") ? Response::text (200, searchBody()) : previewFile (r);
        response.delayMs = 700;
        return response;
    });

    // Callbacks are counted for each request id, so a request answered twice cannot hide one that
    // was not answered.
    std::map<int, int> searchCalls;
    int previewCalls = 0;

    for (int id = 1; id <= 3; ++id)
        f.client->searchSamples ("slow", SearchSort::relevant, 1, id, [&] (int requestId, SearchPage) { ++searchCalls[requestId]; });

    f.client->loadPreview (f.sample (9, "/p/9.mp3"), [&] (const FreesoundSample&, juce::Result, std::shared_ptr<PreviewStream>, juce::File) { ++previewCalls; });

    // Never called from inside the request operations.
    EXPECT_TRUE (searchCalls.empty());
    // The loop has not been pumped yet, so a count above zero could only come from a callback made
    // inside searchSamples or loadPreview itself.
    EXPECT_EQ (previewCalls, 0);

    // The preview waits for a free worker: the service, which holds each answer 700 ms, never
    // has more than three requests under way.
    ASSERT_TRUE (f.server.waitForRequests (3, 20000));
    ASSERT_TRUE (pumpUntil ([&] { return previewCalls == 1 && searchCalls.size() == 3; }));
    ASSERT_TRUE (tavik::test::waitForEarlierJobs (*f.client, f.server)) << "a second callback would have come before this";

    EXPECT_EQ (f.server.getNumRequests(), 4u);
    // The number must be exactly three: four would mean that the preview did not wait, and fewer
    // that the searches did not run side by side.
    EXPECT_EQ (f.server.getMaxConcurrent(), 3) << "the preview must wait for a free worker";
    EXPECT_EQ (previewCalls, 1);

    for (int id = 1; id <= 3; ++id)
        EXPECT_EQ (searchCalls[id], 1) << id;
}

TEST (FreesoundJobs, AJobEndsInItsFailureFunctionWhateverItThrows)
{
    // A null reason means that the work ends normally and the failure function must not be called.
    // A standard exception passes on its own text, except that bad_alloc gets a plain wording.
    // Something that is no standard exception, such as the number 42, and an exception with an
    // empty text both become "an unexpected error", so the reason is not left blank.
    const struct { std::function<void()> work; const char* expectedReason; } cases[] = {
        { [] {},                                                    nullptr },
        { [] { throw std::bad_alloc(); },                           "not enough memory" },
        { [] { throw std::length_error ("vector too long"); },      "vector too long" },
        { [] { throw 42; },                                         "an unexpected error" },
        { [] { throw std::runtime_error (""); },                    "an unexpected error" },
    };

    juce::ThreadPool pool (1);

    for (const auto& c : cases)
    {
        // The job writes to these variables by reference, so it has to be finished before this
        // round of the loop ends and they are gone.
        juce::WaitableEvent finished;
        juce::String reason;
        bool failed = false;

        pool.addJob (new FreesoundClient::FunctionJob ("test", [&c, &finished]
        {
            // The guard signals when this function is left, also when the work throws. At that
            // moment the failure function has yet to run, so the event alone does not make it
            // right to read the reason; the call to removeAllJobs below does.
            const juce::ScopeGuard signal { [&finished] { finished.signal(); } };
            c.work();
        },
        [&] (const juce::String& r)
        {
            reason = r;
            failed = true;
        }), true);

        ASSERT_TRUE (finished.wait (5000));
        pool.removeAllJobs (false, 5000);   // waits for the job, failure function included

        EXPECT_EQ (failed, c.expectedReason != nullptr);

        if (c.expectedReason != nullptr)
        {
            EXPECT_EQ (reason, c.expectedReason);
        }
    }
}

TEST (FreesoundJobs, ClosingDropsQueuedJobsAndDoesNotWaitForAStalledService)
{
    // The server takes each request and does not answer it, so a worker that has sent one stays
    // busy until its transfer is cancelled.
    ClientFixture f ([] (const LoopbackServer::Request&) { Response r; r.stall = true; return r; });
    std::set<int> called;

    for (int id = 1; id <= 6; ++id)
        f.client->searchSamples ("stall", SearchSort::relevant, 1, id, [&called] (int requestId, SearchPage) { called.insert (requestId); });

    // Closing has to meet three transfers that are truly under way. Without this wait the client
    // could go before a worker had connected, and the test would say nothing about stalled
    // connections.
    ASSERT_TRUE (f.server.waitForRequests (3, 20000));
    f.client.reset();

    // A cancelled transfer wakes from its wait for the network and hangs up (a transfer left
    // running, or a worker killed in its wait, would keep its connection for 15 s or for good).
    // The benchmark prints how long closing takes.
    EXPECT_TRUE (f.server.waitUntilIdle (5000)) << f.server.getNumAnswering() << " stalled connections still open";
    // Still three after closing: cancelling the running searches frees their workers, but these
    // must not pick up the queued ones.
    EXPECT_EQ (f.server.getNumRequests(), 3u);

    // Jobs 4 to 6 were still queued: they never ran and never call back.
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }

    // The searches that ran may or may not call back, so both are accepted and only the ids above
    // 3 are ruled out. The loop above has emptied the message queue first, so a late callback
    // would have been noted by now.
    for (const auto id : called)
        EXPECT_LE (id, 3) << "queued job " << id << " called back";
}

// Every instance's client of one site and folder runs on the process's one engine: three
// transfers at once for all of them, made with the first client and gone with the last. A client
// that goes calls off its own jobs only: another instance's search, stalled in the same threads
// or waiting behind them, goes on and is answered.
TEST (FreesoundJobs, TheClientsOfOneSiteShareOneEngineAndEachCallsOffOnlyItsOwn)
{
    // The handler reads this flag while the test sets it, so it is atomic.
    std::atomic<bool> release { false };
    LoopbackServer server ([&release] (const LoopbackServer::Request& r)
    {
        if (r.getQueryValue ("query") == "stall")
        {
            Response stalled;
            stalled.stall = true;
            return stalled;
        }

        // The other instance's searches wait until the test lets them answer.
        while (! release.load())
            juce::Thread::sleep (5);

        return Response::text (200, searchBody());
    });

    TempFolder root, otherRoot;
    auto first = std::make_unique<FreesoundClient> (server.getOrigin(), root.get());
    // The address differs from the first client's by a slash at the end. The two must still be
    // taken for the same site and get the same engine.
    auto second = std::make_unique<FreesoundClient> (server.getOrigin() + "/", root.get());
    const FreesoundClient elsewhere (server.getOrigin(), otherRoot.get());
    writeCredentials (first->getStorage(), "testkey");

    ASSERT_EQ (first->getEngine(), second->getEngine());
    EXPECT_NE (first->getEngine(), elsewhere.getEngine()) << "another runtime folder has an engine of its own";
    // The pointer is weak so that the test does not keep the engine alive itself; with a shared
    // one the check at the end could not succeed.
    const std::weak_ptr<FreesoundEngine> engine = first->getEngine();

    // Two stalled searches of the first, two of the second: three run, one waits its turn.
    int firstAnswered = 0;
    std::atomic<int> secondAnswered { 0 };

    // Both clients use the request ids 1 and 2. Calling off one client's jobs must therefore go by
    // the client they belong to and not by the id.
    for (int id = 1; id <= 2; ++id)
        first->searchSamples ("stall", SearchSort::relevant, 1, id, [&firstAnswered] (int, SearchPage page) { firstAnswered += page.results.empty() ? 0 : 1; });

    for (int id = 1; id <= 2; ++id)
        second->searchSamples ("kick", SearchSort::relevant, 1, id, [&secondAnswered] (int, SearchPage page)
        {
            secondAnswered += page.errorMessage.isEmpty() && page.results.size() == 1 ? 1 : 0;
        });

    ASSERT_TRUE (server.waitForRequests (3, 20000));
    // The wait above ends as soon as three requests are in. These 200 ms give a fourth, which must
    // not come yet, the time to show itself.
    tavik::test::pumpFor (200);
    EXPECT_EQ (server.getNumRequests(), 3u) << "more than three transfers ran at once";
    EXPECT_EQ (engine.lock()->getPool().getNumThreads(), FreesoundEngine::maxTransfersAtOnce);

    // The first instance goes: its stalled searches are called off at once; the second's run on.
    first.reset();
    // The answers are released only after the first client is gone, so the second one's running
    // search has lived through the calling off, and its queued one then gets a worker.
    release = true;
    ASSERT_TRUE (pumpUntil ([&] { return secondAnswered.load() == 2; })) << secondAnswered.load() << " of 2 answered";
    // Two stalled searches and two answered ones make four: the second client's search that was
    // under way was not sent again.
    EXPECT_EQ (server.getNumRequests(), 4u);
    EXPECT_TRUE (server.waitUntilIdle (5000)) << "a called-off search keeps its connection";
    EXPECT_EQ (firstAnswered, 0);

    second.reset();
    EXPECT_TRUE (engine.expired()) << "the engine outlives its last client";
}

// The service counts requests per key, whichever instance sends them: every client of the
// process counts into the engine's one budget, and a 429 to one instance pauses the key's
// background work (the library's look-ups) in every instance, without a request more, for as
// long as the service asked. A search by hand still goes: the service decides. Another key goes on.
TEST (FreesoundJobs, AKeyThrottledForOneInstancePausesItsBackgroundWorkInEveryInstance)
{
    // Only one query of one key is throttled. A later search with the same key would get a normal
    // answer, so if a request does not reach the server, the client itself held it back.
    LoopbackServer server ([] (const LoopbackServer::Request& r)
    {
        if (r.getHeader ("Authorization") == "Token testkey" && r.getQueryValue ("query") == "first")
        {
            auto throttled = Response::text (429, "{\"detail\": \"Request was throttled. Expected available in 30 seconds.\"}");
            throttled.headers.set ("Retry-After", "30");
            return throttled;
        }

        return Response::text (200, searchBody());
    });

    TempFolder root, otherRoot;
    // The first two clients share a folder, so writing the key once serves both. The third has a
    // folder of its own, and with it another key and another engine.
    FreesoundClient first (server.getOrigin(), root.get());
    FreesoundClient second (server.getOrigin(), root.get());
    FreesoundClient otherKey (server.getOrigin(), otherRoot.get());
    writeCredentials (first.getStorage(), "testkey");
    writeCredentials (otherKey.getStorage(), "otherkey");
    auto& budget = first.getEngine()->getBudget();

    // Takes a function that starts a request with the callback it is handed, then pumps until the
    // page is there. The optional tells "no answer yet" from an empty page, and value_or keeps a
    // timeout from reading an answer that did not come.
    const auto answerOf = [] (auto ask)
    {
        std::optional<SearchPage> answer;
        ask ([&answer] (int, SearchPage page) { answer = std::move (page); });
        EXPECT_TRUE (pumpUntil ([&] { return answer.has_value(); }));
        return answer.value_or (SearchPage {});
    };

    const auto search = [&] (FreesoundClient& client, const juce::String& query)
    {
        return answerOf ([&] (auto callback) { client.searchSamples (query, SearchSort::relevant, 1, 1, callback); });
    };

    const auto lookUp = [&] (FreesoundClient& client)
    {
        return answerOf ([&] (auto callback) { client.lookUpSounds ({ 1, 2 }, 1, callback); });
    };

    // The same look-up succeeds before the key is throttled, so its refusal further down can only
    // come from the 429 in between.
    EXPECT_TRUE (lookUp (second).errorMessage.isEmpty());
    const auto throttled = search (first, "first");
    EXPECT_EQ (throttled.statusCode, 429);
    EXPECT_EQ (server.getNumRequests(), 2u);
    EXPECT_EQ (budget.getUse ("testkey").lastMinute, 2) << "both instances' requests count against the key";
    EXPECT_EQ (budget.getUse ("testkey").lastDay, 2);

    // The other instance's look-up waits, unsent, and says how long.
    const auto refused = lookUp (second);
    EXPECT_EQ (server.getNumRequests(), 2u) << "a throttled key sent background work";
    EXPECT_EQ (refused.statusCode, 429);
    // The refusal reports what is left of the 30 seconds and not the full time. The range allows
    // up to five seconds to pass between the 429 and this look-up.
    EXPECT_TRUE (refused.retryAfterSeconds > 25 && refused.retryAfterSeconds <= 30) << refused.retryAfterSeconds;
    EXPECT_EQ (refused.errorMessage, throttled.errorMessage);

    // A search by hand is sent; so is another key's look-up.
    EXPECT_TRUE (search (second, "kick").errorMessage.isEmpty());
    EXPECT_TRUE (lookUp (otherKey).errorMessage.isEmpty());
    EXPECT_EQ (server.getNumRequests(), 4u);
    // Three requests count for this key: the first look-up, the throttled search and the search by
    // hand. The refused look-up was not sent and does not count.
    EXPECT_EQ (budget.getUse ("testkey").lastMinute, 3);
    EXPECT_EQ (otherKey.getEngine()->getBudget().getUse ("otherkey").lastMinute, 1);
}

// The count by minute and by day, and the pause a 429 leaves, on a clock the test moves.
TEST (FreesoundJobs, TheBudgetCountsByMinuteAndByDayAndPausesAsLongAsAsked)
{
    // The budget reads this variable through its clock function, so the test moves time by
    // assigning to it and does not have to wait.
    double nowMs = 1000.0;
    RequestBudget budget ([&nowMs] { return nowMs; });
    constexpr double second = 1000.0, minute = 60 * second, day = 24 * 60 * minute;

    // Times are counted from the start, not from the step before. A request leaves the count once
    // it is exactly as old as the window: at 60 s the three from 0 s are gone and the one from 59
    // s remains, giving 1. At one day and 59 s the first four have left the day, so five from the
    // tenth minute and one new one give 6.
    const struct { double atMs; int sends; int lastMinute; int lastDay; } steps[] = {
        { 0.0,                  3, 3, 3 },   // three at once
        { 59 * second,          1, 4, 4 },   // the first three are still within the minute
        { minute,               0, 1, 4 },   // now they are not
        { 10 * minute,          5, 5, 9 },
        { day - 1,              0, 0, 9 },
        { day + 59 * second,    1, 1, 6 },   // the first four have left the day
        { 3 * day,              0, 0, 0 },
    };

    for (const auto& step : steps)
    {
        nowMs = 1000.0 + step.atMs;

        for (int i = 0; i < step.sends; ++i)
            budget.noteSent ("key");

        EXPECT_EQ (budget.getUse ("key").lastMinute, step.lastMinute) << "at " << step.atMs << " ms";
        EXPECT_EQ (budget.getUse ("key").lastDay, step.lastDay) << "at " << step.atMs << " ms";
    }

    // A key that was not used before has a count of zero and no pause; asking about it needs no
    // preparation.
    EXPECT_EQ (budget.getUse ("never used").lastDay, 0);
    EXPECT_EQ (budget.millisecondsUntilAllowed ("key"), 0.0);

    // A 429 with Retry-After waits that long; without one, a minute; a shorter wait asked later
    // does not cut a longer one short.
    budget.noteThrottled ("key", 5);
    // The pause goes from 5 s to a minute and stays there: -1 stands for a 429 without Retry-After
    // and counts as 60 s, which is longer than the 5 s and replaces them, while the 1 s asked for
    // last is shorter and changes nothing.
    EXPECT_EQ (budget.millisecondsUntilAllowed ("key"), 5 * second);
    budget.noteThrottled ("key", -1);
    EXPECT_EQ (budget.millisecondsUntilAllowed ("key"), minute);
    budget.noteThrottled ("key", 1);
    EXPECT_EQ (budget.millisecondsUntilAllowed ("key"), minute);
    EXPECT_EQ (budget.millisecondsUntilAllowed ("another key"), 0.0);

    // At exactly the end of the minute the key is free again, so the end of the pause is not part
    // of it.
    nowMs += minute;
    EXPECT_EQ (budget.millisecondsUntilAllowed ("key"), 0.0);
}

TEST (FreesoundJobs, ClosingGivesARunningSaveAShortGraceThenCancelsIt)
{
    // One save answers after 300 ms and lands; one stalls and is cancelled when the grace ends.
    ClientFixture f ([] (const LoopbackServer::Request& r)
    {
        if (r.path == "/stall.mp3")
        {
            Response stalled;
            stalled.stall = true;
            return stalled;
        }

        auto slow = Response::file (dataFolder.getChildFile ("mono-44100.mp3"));
        slow.delayMs = 300;
        return slow;
    });

    const auto slowSample = f.sample (1, "/slow.mp3");
    const auto stalledSample = f.sample (2, "/stall.mp3");
    int callbacks = 0;
    f.client->savePreviewMp3 (slowSample, [&] (const FreesoundSample&, juce::Result, juce::File) { ++callbacks; });
    f.client->savePreviewMp3 (stalledSample, [&] (const FreesoundSample&, juce::Result, juce::File) { ++callbacks; });
    // Both saves must have reached the server before the client closes. One that was still queued
    // would be dropped, and the grace would not be tested.
    ASSERT_TRUE (f.server.waitForRequests (2, 20000));

    // The folder is copied, and a second storage is opened on the same root, because the client's
    // own storage is gone after the reset.
    const auto samples = f.client->getStorage().getSamplesFolder();
    const tavik::sorn::TavikSornStorage storage (f.root.get(), {});

    f.client.reset();

    // The slow save landed within the grace; the stalled one was cancelled and hung up.
    EXPECT_TRUE (f.server.waitUntilIdle (5000)) << "the stalled save's connection is still open";
    // A save counts as landed only when both parts are there: the file under its final name and
    // the entry in the library index. For the cancelled one neither may exist, nor its partial
    // file.
    EXPECT_TRUE (samples.getChildFile (makeStableDownloadFilename (slowSample)).existsAsFile());
    EXPECT_EQ (storage.loadLibrary().count (1), 1u);

    EXPECT_FALSE (samples.getChildFile (makeStableDownloadFilename (stalledSample)).exists());
    EXPECT_FALSE (samples.getChildFile (makeStableDownloadFilename (stalledSample) + ".part").exists());
    EXPECT_EQ (storage.loadLibrary().count (2), 0u);

    // The callbacks are delivered by the message loop after the client has been destroyed, so the
    // loop is pumped until both are in; they also refer to a counter in this test, which must
    // still exist then.
    EXPECT_TRUE (pumpUntil ([&] { return callbacks == 2; }, 20000)) << "both jobs ran, so both call back";
}

//==============================================================================
TEST (FreesoundPreview, DownloadsOnceThenPlaysFromTheCache)
{
    ClientFixture f (previewFile);

    // The long one (ten seconds of a 440 Hz tone, MPEG-2 at 22.05 kHz) promises twice the length
    // it holds, and the decoder runs out of frames long before that: it must play anyway, all of it.
    const struct { const char* path; int channels; double rate; double seconds; } cases[] = {
        { "/previews/1-mono.mp3", 1, 44100.0, 0.4 },
        { "/previews/2-stereo.mp3", 2, 48000.0, 0.4 },
        { "/previews/3-long.mp3", 1, 22050.0, 10.0 },
    };

    int id = 1;

    for (const auto& c : cases)
    {
        const auto sample = f.sample (id++, c.path);
        const auto first = f.preview (sample);
        ASSERT_TRUE (first.result.wasOk()) << first.result.getErrorMessage();
        ASSERT_NE (first.stream, nullptr);
        EXPECT_EQ (first.stream->getNumChannels(), c.channels);
        EXPECT_EQ (first.stream->getSampleRate(), c.rate);
        const auto firstAudio = tavik::test::playToEnd (*first.stream);
        EXPECT_TRUE (first.stream->getErrorMessage().isEmpty()) << first.stream->getErrorMessage();
        // The lower bound lets one sample go to rounding, and the upper one allows half a second
        // of silence after the sound. For the long file that means at least 220499 samples and
        // fewer than 231525.
        EXPECT_GE (firstAudio.getNumSamples(), (int) (c.seconds * c.rate) - 1);
        EXPECT_LT (firstAudio.getNumSamples(), (int) ((c.seconds + 0.5) * c.rate)) << "not much silence after it";
        // The length alone would also be right for silence; the peak level shows that sound was
        // decoded.
        EXPECT_GT (firstAudio.getMagnitude (0, firstAudio.getNumSamples()), 0.1f);
        EXPECT_EQ (first.file, f.client->getStorage().getPreviewCacheFolder().getChildFile (makePreviewCacheFilename (sample)));

        const auto requestsBefore = f.server.getNumRequests();
        // Months count from 0 in juce::Time, so this is noon on 1 January 2020. With a time so far
        // in the past, a cache hit that touched the file would show.
        const juce::Time past (2020, 0, 1, 12, 0);
        ASSERT_TRUE (first.file.setLastModificationTime (past));

        const auto second = f.preview (sample);
        ASSERT_TRUE (second.result.wasOk());
        EXPECT_EQ (tavik::test::playToEnd (*second.stream).getNumSamples(), firstAudio.getNumSamples());
        EXPECT_EQ (f.server.getNumRequests(), requestsBefore) << "a cache hit sends no request";
        EXPECT_EQ (second.file.getLastModificationTime(), past) << "a cache hit leaves the file's time alone";
    }
}

TEST (FreesoundPreview, PrunesAfterADownloadButNotAfterAHit)
{
    ClientFixture f (previewFile);
    const auto& cache = f.client->getStorage().getPreviewCacheFolder();

    // An old 600 MiB file (sparse) puts the cache over its limit.
    const auto old = cache.getChildFile ("preview-999-old.mp3");
    old.create();
    // Extending an empty file with truncate gives it a length of 600 MiB without writing that much
    // to the disk. The date set below makes it the oldest file, and so the first to be pruned.
    ASSERT_EQ (truncate (old.getFullPathName().toRawUTF8(), 600ll << 20), 0);
    old.setLastModificationTime (juce::Time (2001, 0, 1, 0, 0));

    const auto hitSample = f.sample (5, "/p/5.mp3");
    // The audio is put into the cache under the name the client will look for, so the first
    // preview is a hit although nothing was downloaded.
    dataFolder.getChildFile ("mono-44100.mp3").copyFileTo (cache.getChildFile (makePreviewCacheFilename (hitSample)));
    ASSERT_TRUE (f.preview (hitSample).result.wasOk());
    EXPECT_TRUE (old.existsAsFile()) << "no pruning after a cache hit";

    // The download goes on while its stream plays, and the pruning follows it.
    const auto downloaded = f.preview (f.sample (6, "/p/6.mp3"));
    ASSERT_TRUE (downloaded.result.wasOk());
    // The callback comes while the download may still be running, and the pruning happens after
    // it. The test has to wait for the old file to go and cannot check for it at once.
    EXPECT_TRUE (pumpUntil ([&] { return ! old.existsAsFile(); })) << "pruning after a download";
    EXPECT_TRUE (downloaded.file.existsAsFile()) << "the pruning spares the preview that plays";
    EXPECT_EQ (f.server.getNumRequests(), 1u);
}

TEST (FreesoundPreview, UndecodableAndMissingPreviews)
{
    ClientFixture f ([] (const LoopbackServer::Request&) { return Response::text (200, "<html><body>Sorry</body></html>", "text/html"); });

    const auto sample = f.sample (3, "/p/3.mp3");

    // The first round downloads the page and fails to decode it; the second finds the file in the
    // cache and fails in the same way. The single request counted below shows that a bad file is
    // not fetched again each time.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        const auto outcome = f.preview (sample);
        EXPECT_EQ (outcome.result.getErrorMessage(), "Could not decode preview audio.") << attempt;
        EXPECT_EQ (outcome.stream, nullptr);
        EXPECT_TRUE (outcome.file.existsAsFile()) << "an undecodable file stays in the cache";
    }

    EXPECT_EQ (f.server.getNumRequests(), 1u);

    // Without a preview address the client fails before it sends anything, yet still names the
    // cache file it would have used.
    const auto none = f.preview (f.sample (4, {}));
    EXPECT_EQ (none.result.getErrorMessage(), "This result does not include a preview file.");
    EXPECT_EQ (none.stream, nullptr);
    EXPECT_EQ (none.file.getFileName(), "preview-4-sound-4.mp3");
    EXPECT_EQ (f.server.getNumRequests(), 1u);

    // A failed download creates no cache file.
    f.server.setHandler ([] (const LoopbackServer::Request&) { return Response::text (404, "{\"detail\": \"Not found.\"}"); });
    const auto missing = f.preview (f.sample (8, "/p/8.mp3"));
    EXPECT_EQ (missing.result.getErrorMessage(), "Freesound could not find it (404).");
    EXPECT_FALSE (missing.file.exists());
}

TEST (FreesoundPreview, TwoJobsForOneSampleBothSucceedWithAnIntactFile)
{
    // Holding each answer for half a second lets both jobs overlap on the same cache file, the
    // situation in which one could spoil what the other writes.
    ClientFixture f ([] (const LoopbackServer::Request& r)
    {
        auto response = previewFile (r);
        response.delayMs = 500;
        return response;
    });

    const auto sample = f.sample (11, "/p/11-stereo.mp3");
    int ok = 0, done = 0;
    std::vector<std::shared_ptr<PreviewStream>> streams;

    for (int i = 0; i < 2; ++i)
        f.client->loadPreview (sample, [&] (const FreesoundSample&, juce::Result r, std::shared_ptr<PreviewStream> stream, juce::File)
        {
            ++done;
            ok += (r.wasOk() && stream != nullptr && stream->getNumChannels() == 2) ? 1 : 0;
            streams.push_back (stream);
        });

    ASSERT_TRUE (pumpUntil ([&] { return done == 2; }));
    EXPECT_EQ (ok, 2);

    // Both streams are played to the end before the cached file is read, because a stream may be
    // handed out while its download is still going on.
    for (auto& stream : streams)
    {
        ASSERT_NE (stream, nullptr);
        EXPECT_GT (tavik::test::playToEnd (*stream).getNumSamples(), 0);
    }

    juce::MemoryBlock expected, cached;
    dataFolder.getChildFile ("stereo-48000.mp3").loadFileAsData (expected);
    f.client->getStorage().getPreviewCacheFolder().getChildFile (makePreviewCacheFilename (sample)).loadFileAsData (cached);
    // Comparing all the bytes shows that the two jobs did not mix their writes, which a check of
    // the size alone could miss.
    EXPECT_EQ (cached, expected);
    EXPECT_FALSE (f.client->getStorage().getPreviewCacheFolder().getChildFile (makePreviewCacheFilename (sample) + ".part").exists());
}

//==============================================================================
TEST (FreesoundDownload, DownloadToFile)
{
    TempFolder temp;
    juce::MemoryBlock mp3;
    dataFolder.getChildFile ("mono-44100.mp3").loadFileAsData (mp3);

    // The path chooses how the server behaves. A body for /big is one byte over the 1 MiB limit
    // used below; /cut announces 2 MiB and hangs up after the first. An unknown path gets the mono
    // file.
    LoopbackServer server ([] (const LoopbackServer::Request& r)
    {
        if (r.path == "/missing")   return Response::text (404, " {\"detail\": \"Not found.\"} ");
        if (r.path == "/moved")     return Response::redirect ("/file.mp3");
        if (r.path == "/closed")    { Response x; x.closeWithoutAnswer = true; return x; }
        if (r.path == "/away")      return Response::redirect ("http://freesound.example/x.mp3");
        if (r.path == "/file-scheme") return Response::redirect ("file:///etc/passwd");

        if (r.path == "/big")
        {
            Response big;
            big.body.setSize ((1 << 20) + 1, true);
            return big;
        }

        if (r.path == "/cut")
        {
            Response big;
            big.body.setSize (2 << 20, true);
            big.cutAfterBytes = 1 << 20;
            return big;
        }

        return Response::file (dataFolder.getChildFile ("mono-44100.mp3"));
    });

    // The folder in this path is not created by the test, so the first download has to make it.
    auto target = [&temp] (const juce::String& name) { return temp.get().getChildFile ("new folder").getChildFile (name); };
    const ServiceHosts hosts (server.getOrigin());
    // downloadToFile is called without a client: it runs on this thread and returns its result
    // directly, so nothing has to be pumped. The hosts are made from the server's own origin,
    // which is why its addresses are accepted and others are not.
    auto download = [&server, &hosts] (const juce::String& path, const juce::File& t) { return FreesoundClient::downloadToFile (juce::URL (server.getOrigin() + path), {}, t, hosts); };

    // Success through a redirect, into a folder that did not exist.
    const auto redirected = target ("redirected.mp3");
    ASSERT_TRUE (download ("/moved", redirected).wasOk());
    juce::MemoryBlock got;
    redirected.loadFileAsData (got);
    EXPECT_EQ (got, mp3);
    EXPECT_FALSE (redirected.getSiblingFile ("redirected.mp3.part").exists());

    // A 404: the message with the body; neither target nor partial file.
    const auto missing = target ("missing.mp3");
    EXPECT_EQ (download ("/missing", missing).getErrorMessage(), "Freesound could not find it (404).");
    EXPECT_FALSE (missing.exists());
    EXPECT_FALSE (missing.getSiblingFile ("missing.mp3.part").exists());

    // A body cut off by the server after a 200 is a network failure, and never takes the target's name.
    const auto cut = target ("cut.mp3");
    // A cut-off transfer leaves its partial file behind, unlike a 404 or a body over the limit,
    // which leave nothing. The target's name stays free in all three cases, so a file under that
    // name is a whole one.
    EXPECT_EQ (download ("/cut", cut).getErrorMessage(), "The connection was lost before the whole file arrived.");
    EXPECT_FALSE (cut.exists());
    EXPECT_TRUE (cut.getSiblingFile ("cut.mp3.part").existsAsFile());

    // A body over the size limit: nothing is kept.
    const auto large = target ("large.mp3");
    EXPECT_EQ (FreesoundClient::downloadToFile (juce::URL (server.getOrigin() + "/big"), {}, large, hosts, nullptr, {}, 1 << 20).getErrorMessage(),
               "The file is larger than 1 MiB.");
    EXPECT_FALSE (large.exists());
    EXPECT_FALSE (large.getSiblingFile ("large.mp3.part").exists());

    // Only the service's own addresses, for the address and for every redirect.
    const auto elsewhere = target ("elsewhere.mp3");
    // The first address is the server's own in each of these two downloads; it is the address in
    // the redirect that gets refused. The message names that refused address and not the one first
    // asked for.
    EXPECT_EQ (download ("/away", elsewhere).getErrorMessage(), "Could not load http://freesound.example/x.mp3: only Freesound's own https addresses are allowed.");
    EXPECT_EQ (download ("/file-scheme", elsewhere).getErrorMessage(), "Could not load file:///etc/passwd: only Freesound's own https addresses are allowed.");
    EXPECT_EQ (FreesoundClient::downloadToFile (juce::URL ("ftp://127.0.0.1/x"), {}, elsewhere, hosts).getErrorMessage(),
               "Could not load ftp://127.0.0.1/x: only Freesound's own https addresses are allowed.");
    EXPECT_FALSE (elsewhere.exists());

    // A cancelled transfer says so.
    FreesoundClient::Transfers cancelled;
    // The transfers are cancelled before any has begun. The cancelling has to last, so that a
    // download started afterwards with the same object ends at once.
    cancelled.cancelAll();
    EXPECT_EQ (FreesoundClient::downloadToFile (juce::URL (server.getOrigin() + "/file.mp3"), {}, target ("c.mp3"), hosts, &cancelled).getErrorMessage(),
               "The transfer was cancelled.");

    // No answer at all.
    EXPECT_EQ (download ("/closed", target ("closed.mp3")).getErrorMessage(), "No connection to Freesound.");

    // An old partial file is replaced; an existing target is overwritten.
    const auto again = target ("again.mp3");
    again.replaceWithText ("old");
    again.getSiblingFile ("again.mp3.part").replaceWithText ("stale");
    ASSERT_TRUE (download ("/file.mp3", again).wasOk());
    // The size must be that of the new file alone. Had the download been appended to the stale
    // partial file, it would be five bytes more.
    EXPECT_EQ (again.getSize(), (juce::int64) mp3.getSize());
    EXPECT_FALSE (again.getSiblingFile ("again.mp3.part").exists());

    // A folder where the partial file cannot be created.
    const auto locked = temp.get().getChildFile ("locked");
    locked.createDirectory();
    chmod (locked.getFullPathName().toRawUTF8(), 0555);
    juce::Result result = juce::Result::ok();
    {
        // Root may write into a folder whatever its permission bits say, so the test gives up that
        // privilege for this one download. The block ends before the permissions are restored.
        const tavik::test::ScopedUnprivilegedFileAccess unprivileged;
        result = download ("/file.mp3", locked.getChildFile ("x.mp3"));
    }
    // The write permission is given back so that the temporary folder can be cleared away
    // afterwards.
    chmod (locked.getFullPathName().toRawUTF8(), 0755);
    EXPECT_EQ (result.getErrorMessage(), "Could not create x.mp3.part");
}

//==============================================================================
TEST (FreesoundSave, GatesInOrder)
{
    ClientFixture f (previewFile);

    // This sample breaks two rules at once, the licence and the missing preview. The message shows
    // which is checked first: the licence.
    EXPECT_EQ (f.save (f.sample (1, {}, "Attribution NonCommercial")).first.getErrorMessage(),
               "Only commercial-safe Freesound licenses are enabled in Tavik Sorn.");
    EXPECT_EQ (f.save (f.sample (1, "/p/1.mp3", "https://creativecommons.org/licenses/by-nc/4.0/")).first.getErrorMessage(),
               "Only commercial-safe Freesound licenses are enabled in Tavik Sorn.");
    EXPECT_EQ (f.save (f.sample (1, {}, "Creative Commons 0")).first.getErrorMessage(),
               "This result does not provide a preview MP3 file.");

    if (BuildSettings::getDefaultApiKey().isEmpty())
    {
        // With the key blank and the preview missing as well, the key is what gets reported.
        // Together with the other cases this fixes the order: licence, then key, then preview. It
        // can only be tried in a build without a default key, which would otherwise step in for
        // the blank one.
        writeCredentials (f.client->getStorage(), "");
        EXPECT_EQ (f.save (f.sample (1, {}, "Attribution")).first.getErrorMessage(),
                   "Add api_key to Auth/credentials.json to save preview MP3 files.");
        EXPECT_EQ (f.save (f.sample (1, {}, "Attribution NonCommercial")).first.getErrorMessage(),
                   "Only commercial-safe Freesound licenses are enabled in Tavik Sorn.");
    }

    // All the gates close before anything is sent or written, so the server, the index and the
    // samples folder are untouched.
    EXPECT_EQ (f.server.getNumRequests(), 0u);
    EXPECT_TRUE (f.client->getStorage().loadLibrary().empty());
    EXPECT_EQ (f.client->getStorage().getSamplesFolder().getNumberOfChildFiles (juce::File::findFiles), 0);
}

TEST (FreesoundSave, SavesIntoTheLibraryAndRewritesTheIndex)
{
    ClientFixture f (previewFile);
    auto& storage = f.client->getStorage();

    // An index with an unusable entry and an entry with an extra key.
    juce::MemoryBlock unused;
    // The entry with id 0 is unusable and will be dropped on the next write. The one with only an
    // id is kept and filled with empty values, and the unknown key "extra" is lost from entry 50.
    ASSERT_TRUE (storage.getLibraryFile().replaceWithText (
        "{\"items\": [{\"id\": 0, \"path\": \"/x\"}, {\"id\": 50, \"path\": \"/y.mp3\", \"name\": \"n\", \"username\": \"u\", "
        "\"license\": \"Attribution\", \"extra\": true}, {\"id\": 9}]}", false, false, nullptr));

    // The licence is given as an address and must be stored under its short name, Attribution.
    auto sample = f.sample (20, "/p/20.mp3", "https://creativecommons.org/licenses/by/4.0/");
    sample.name = "Big Kick";
    const auto before = juce::Time::currentTimeMillis();
    const auto [result, file] = f.save (sample);
    const auto after = juce::Time::currentTimeMillis();
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ (file, storage.getSamplesFolder().getChildFile ("freesound-20-big-kick.mp3"));
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (f.server.getNumRequests(), 1u);

    // Every entry with the keys added later; the saved one with its format and the time it was saved.
    const auto text = storage.getLibraryFile().loadFileAsString();
    // Only the entry just saved has a saved_at, so the first one found in the text is the right
    // one. If the save starts at 5700 ms and the time is written as second 5, it reads back as
    // 5000, which is why the lower bound is cut to whole seconds too.
    const auto savedAt = text.fromFirstOccurrenceOf ("\"saved_at\": \"", false, false).upToFirstOccurrenceOf ("\"", false, false);
    // The time is written to the second, cut short: it lies between the whole second before the
    // save and the moment after it.
    EXPECT_GE (parseSavedTime (savedAt), before / 1000 * 1000) << text;
    EXPECT_LE (parseSavedTime (savedAt), after) << text;

    const juce::String later (", \"url\": \"\", \"license_url\": \"\", \"format\": \"\", \"favourite\": false, \"duration\": 0.0, "
                              "\"loopable\": false, \"single_event\": false, \"tonality\": \"\", \"category\": \"\", \"tags\": [], \"description\": \"\"");
    // The saved entry differs from the others only here: its format is filled in, and the time
    // follows it. The time is taken from the file itself, since the test cannot know it
    // beforehand; its value was checked above.
    const auto savedLater = later.replace ("\"format\": \"\"", "\"format\": \"mp3\", \"saved_at\": \"" + savedAt + "\"");

    EXPECT_EQ (text,
               "{\"items\": [{\"id\": 9, \"path\": \"\", \"name\": \"\", \"username\": \"\", \"license\": \"\"" + later + "}, "
               "{\"id\": 20, \"path\": \"" + file.getFullPathName() + "\", \"name\": \"Big Kick\", \"username\": \"someone\", \"license\": \"Attribution\"" + savedLater + "}, "
               "{\"id\": 50, \"path\": \"/y.mp3\", \"name\": \"n\", \"username\": \"u\", \"license\": \"Attribution\"" + later + "}]}");

    // Saving again reuses the file without a request and writes the entry again.
    ASSERT_TRUE (storage.updateLibrary ([] (LibraryIndex& index) { index.erase (20); }).wasOk());
    // The entry was just removed from the index while the file stayed. The save finds the file,
    // sends nothing and only has to write the entry back.
    ASSERT_TRUE (f.save (sample).first.wasOk());
    EXPECT_EQ (f.server.getNumRequests(), 1u);
    EXPECT_EQ (storage.loadLibrary().at (20).path, file.getFullPathName());
}

TEST (FreesoundSave, FailedDownloadLeavesLibraryAndIndexUnchanged)
{
    ClientFixture f ([] (const LoopbackServer::Request&) { return Response::text (404, "{\"detail\": \"Not found.\"}"); });
    const auto [result, file] = f.save (f.sample (30, "/p/30.mp3"));
    EXPECT_EQ (result.getErrorMessage(), "Freesound could not find it (404).");
    EXPECT_FALSE (file.exists());
    EXPECT_EQ (f.client->getStorage().getLibraryFile().loadFileAsString(), "{\"items\": []}");
}

TEST (FreesoundSave, AnUnreadableIndexIsKeptAsideAndTheSaveSaysSoOnce)
{
    ClientFixture f (previewFile);
    const auto& storage = f.client->getStorage();
    // The JSON stops in the middle of an entry, as after an interrupted write. Entry 1 is complete
    // in the text, but it is not rescued into the new index; it survives only in the copy kept
    // aside.
    const juce::String cut ("{\"items\": [{\"id\": 1, \"path\": \"/s/1.mp3\"}, {\"id\": 2, \"pa");
    storage.getLibraryFile().replaceWithText (cut);

    ASSERT_TRUE (f.save (f.sample (3, "/p/3.mp3")).first.wasOk());
    // Only the beginning is compared, because the name of the kept copy ends in a part that
    // varies. Taking the notice also clears it, so the second call gets an empty text.
    EXPECT_TRUE (f.client->takeLibraryNotice().startsWith ("library.json could not be read: it was kept as library.json.unreadable-"));
    EXPECT_TRUE (f.client->takeLibraryNotice().isEmpty()) << "taken once";

    const auto kept = storage.getIndexFolder().findChildFiles (juce::File::findFiles, false, "library.json.unreadable-*");
    ASSERT_EQ (kept.size(), 1);
    EXPECT_EQ (kept[0].loadFileAsString(), cut);
    EXPECT_EQ (storage.loadLibrary().count (3), 1u);

    // The index written by the first save can be read, so this one gives no notice. The library
    // then holds the samples 3 and 4 only.
    ASSERT_TRUE (f.save (f.sample (4, "/p/4.mp3")).first.wasOk());
    EXPECT_TRUE (f.client->takeLibraryNotice().isEmpty());
    EXPECT_EQ (storage.loadLibrary().size(), 2u);
}

TEST (FreesoundSave, OverlappingSavesFromTwoClientsLoseNothing)
{
    ClientFixture f ([] (const LoopbackServer::Request& r)
    {
        auto response = previewFile (r);
        response.delayMs = 20;
        return response;
    });

    // The second client has the same site and folder, so both write to one library.json.
    FreesoundClient second (f.server.getOrigin(), f.root.get());
    int done = 0, ok = 0;

    for (int i = 1; i <= 25; ++i)
    {
        for (auto* client : { f.client.get(), &second })
        {
            // The ids are kept apart, 1 to 25 for one client and 101 to 125 for the other, so a
            // missing entry shows whose save was lost.
            const auto id = client == &second ? 100 + i : i;
            client->savePreviewMp3 (f.sample (id, "/p/" + juce::String (id) + ".mp3"), [&] (const FreesoundSample&, juce::Result r, juce::File)
            {
                ++done;
                ok += r.wasOk() ? 1 : 0;
            });
        }
    }

    ASSERT_TRUE (pumpUntil ([&] { return done == 50; }, 30000));
    EXPECT_EQ (ok, 50);

    const auto index = f.client->getStorage().loadLibrary();
    // A save may report success and still be undone when another one writes back an index it read
    // earlier. Counting the entries catches this, which the count of successful callbacks cannot.
    EXPECT_EQ (index.size(), 50u);

    for (int i = 1; i <= 25; ++i)
    {
        EXPECT_EQ (index.count (i), 1u) << i;
        EXPECT_EQ (index.count (100 + i), 1u) << 100 + i;
    }
}

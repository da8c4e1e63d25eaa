#include "LoopbackServer.h"
#include "MessageLoop.h"
#include "TempFolder.h"

#include "freesound/FreesoundClient.h"
#include "freesound/HttpStream.h"
#include "freesound/ServiceHosts.h"
#include "freesound/WaveformFetcher.h"
#include "storage/FileNaming.h"

#include <gtest/gtest.h>

#include <png.h>

#include <ctime>

using namespace tavik::sorn;
using tavik::test::LoopbackServer;
using tavik::test::pumpUntil;
using tavik::test::TempFolder;
using Response = LoopbackServer::Response;

namespace
{
    const juce::File dataFolder (TAVIK_TEST_DATA_DIR);

    /** What the two sockets' buffers may hold beyond what the client read: the server's send
        buffer is kept small; the client's receive buffer is the system's. */
    constexpr juce::int64 socketSlackBytes = juce::int64 (1) << 20;

    constexpr juce::int64 hugeBodyBytes = juce::int64 (300) << 20;

    Response hugeAnswer (int status, juce::int64 bodyBytes = hugeBodyBytes)
    {
        Response r;
        r.status = status;
        r.reason = status == 200 ? "OK" : "Service Unavailable";
        r.headers.set ("Content-Type", "text/html");
        r.generatedBodyBytes = bodyBytes;
        return r;
    }

    /** A small waveform picture: a dark band across a light background. */
    juce::MemoryBlock waveformPng()
    {
        png_image image {};
        image.version = PNG_IMAGE_VERSION;
        image.width = 40;
        image.height = 20;
        image.format = PNG_FORMAT_RGBA;

        std::vector<png_byte> pixels ((size_t) image.width * image.height * 4, 255);

        for (png_uint_32 y = 8; y < 12; ++y)
            for (png_uint_32 x = 0; x < image.width; ++x)
                for (int c = 0; c < 3; ++c)
                    pixels[(y * image.width + x) * 4 + (png_uint_32) c] = 0;

        png_alloc_size_t size = 0;
        png_image_write_to_memory (&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
        juce::MemoryBlock block (size);
        png_image_write_to_memory (&image, block.getData(), &size, 0, pixels.data(), 0, nullptr);
        block.setSize (size);
        return block;
    }

    struct Fixture
    {
        explicit Fixture (LoopbackServer::Handler handler, const HttpStream::Settings& settings = {})
            : server (std::move (handler)),
              client (server.getOrigin(), root.get(), settings)
        {
            EXPECT_TRUE (TavikSornStorage::writeJsonFile (client.getStorage().getCredentialsFile(),
                                                          juce::JSON::parse ("{\"client_id\": \"c\", \"api_key\": \"testkey\"}")).wasOk());
        }

        FreesoundSample sample (int id, const juce::String& previewPath, const juce::String& waveformPath = {}) const
        {
            FreesoundSample s;
            s.id = id;
            s.name = "Sound " + juce::String (id);
            s.username = "someone";
            s.license = "Attribution";
            s.previewUrl = previewPath.startsWith ("/") ? server.getOrigin() + previewPath : previewPath;
            s.waveformUrl = waveformPath.startsWith ("/") ? server.getOrigin() + waveformPath : waveformPath;
            return s;
        }

        juce::Result preview (const FreesoundSample& s)
        {
            auto result = juce::Result::ok();
            bool done = false;
            client.loadPreview (s, [&] (const FreesoundSample&, juce::Result r, std::shared_ptr<PreviewStream>, juce::File)
            {
                result = r;
                done = true;
            });
            EXPECT_TRUE (pumpUntil ([&] { return done; }, 60000));
            return result;
        }

        juce::Result save (const FreesoundSample& s)
        {
            auto result = juce::Result::ok();
            bool done = false;
            client.savePreviewMp3 (s, [&] (const FreesoundSample&, juce::Result r, juce::File) { result = r; done = true; });
            EXPECT_TRUE (pumpUntil ([&] { return done; }, 60000));
            return result;
        }

        bool waveform (WaveformFetcher& fetcher, const FreesoundSample& s)
        {
            bool done = false, drawn = false;
            fetcher.fetch (s, [&] (int, std::shared_ptr<const WaveformPeaks> peaks) { drawn = peaks != nullptr; done = true; });
            EXPECT_TRUE (pumpUntil ([&] { return done; }, 60000));
            return drawn;
        }

        /** The body bytes the server sent for everything so far, once it has stopped sending. */
        juce::int64 bodyBytesSent() const
        {
            EXPECT_TRUE (server.waitUntilIdle (60000));
            return server.getBodyBytesSent();
        }

        TempFolder root;
        LoopbackServer server;
        FreesoundClient client;
    };

    Response goodFile (const LoopbackServer::Request& r)
    {
        if (r.path.endsWith (".png"))
        {
            Response png;
            png.headers.set ("Content-Type", "image/png");
            png.body = waveformPng();
            return png;
        }

        return Response::file (dataFolder.getChildFile ("mono-44100.mp3"));
    }
} // namespace

//==============================================================================
TEST (NetworkLimits, AHugeErrorPageIsReadOnlyToItsLimitThenTheNextActionWorks)
{
    const auto mp3Size = dataFolder.getChildFile ("mono-44100.mp3").getSize();

    // A preview, a waveform picture and a save, each answered with a 503 and 300 MB of HTML.
    const struct { const char* what; int kind; } cases[] = { { "preview", 0 }, { "waveform", 1 }, { "save", 2 } };

    for (const auto& c : cases)
    {
        Fixture f ([] (const LoopbackServer::Request& r) { return r.path.startsWith ("/huge") ? hugeAnswer (503) : goodFile (r); });
        WaveformFetcher fetcher (f.client);
        juce::int64 goodBytes = 0;

        if (c.kind == 0)
        {
            EXPECT_EQ (f.preview (f.sample (1, "/huge.mp3")).getErrorMessage(), "Freesound is unavailable (503).") << c.what;
            const auto sent = f.bodyBytesSent();
            EXPECT_LE (sent, HttpStream::maxErrorBodyBytes + socketSlackBytes) << c.what;
            EXPECT_TRUE (f.preview (f.sample (2, "/good.mp3")).wasOk()) << c.what;
            goodBytes = sent + mp3Size;
        }
        else if (c.kind == 1)
        {
            EXPECT_FALSE (f.waveform (fetcher, f.sample (1, {}, "/huge.png"))) << c.what;
            const auto sent = f.bodyBytesSent();
            EXPECT_LE (sent, HttpStream::maxErrorBodyBytes + socketSlackBytes) << c.what;
            EXPECT_TRUE (f.waveform (fetcher, f.sample (2, {}, "/good.png"))) << c.what;
            goodBytes = -1;
        }
        else
        {
            EXPECT_EQ (f.save (f.sample (1, "/huge.mp3")).getErrorMessage(), "Freesound is unavailable (503).") << c.what;
            const auto sent = f.bodyBytesSent();
            EXPECT_LE (sent, HttpStream::maxErrorBodyBytes + socketSlackBytes) << c.what;
            EXPECT_TRUE (f.save (f.sample (2, "/good.mp3")).wasOk()) << c.what;
            goodBytes = sent + mp3Size;
        }

        // The good answer went out whole, after the huge one had stopped.
        if (goodBytes >= 0)
        {
            EXPECT_EQ (f.bodyBytesSent(), goodBytes) << c.what;
        }

        // Nothing of the error page is kept anywhere.
        EXPECT_EQ (f.root.get().findChildFiles (juce::File::findFiles, true, "*huge*").size()
                     + f.root.get().findChildFiles (juce::File::findFiles, true, "*1.mp3*").size()
                     + f.root.get().findChildFiles (juce::File::findFiles, true, "waveform-1*").size(), 0) << c.what;
    }
}

TEST (NetworkLimits, SuccessBodiesOverTheirCapStopAndLeaveNothing)
{
    // 300 MB for a preview and a picture; a save may take more, and gets 600 MiB.
    Fixture f ([] (const LoopbackServer::Request& r)
    {
        return r.path.startsWith ("/huge") ? hugeAnswer (200, r.path.contains ("save") ? juce::int64 (600) << 20 : hugeBodyBytes) : goodFile (r);
    });

    EXPECT_EQ (f.preview (f.sample (1, "/huge.mp3")).getErrorMessage(), "The file is larger than 64 MiB.");
    EXPECT_EQ (f.save (f.sample (2, "/huge-save.mp3")).getErrorMessage(), "The file is larger than 512 MiB.");

    WaveformFetcher fetcher (f.client);
    EXPECT_FALSE (f.waveform (fetcher, f.sample (3, {}, "/huge.png")));

    EXPECT_LE (f.bodyBytesSent(), 3 * socketSlackBytes);
    EXPECT_EQ (f.root.get().findChildFiles (juce::File::findFiles, true, "*").size()
                 - f.root.get().findChildFiles (juce::File::findFiles, true, "*.json").size(), 0);

    // The figures the caps stand for: an hour of the service's 128 kbit/s preview fits.
    EXPECT_GE (FreesoundClient::maxPreviewBytes, juce::int64 (3600) * 128000 / 8);
    EXPECT_EQ (WaveformFetcher::maxImageBytes, juce::int64 (1) << 20);
}

//==============================================================================
TEST (ServiceHostsRule, AddressesAreAllowedUpgradedOrRefused)
{
    const ServiceHosts service ("https://freesound.org");
    const ServiceHosts local ("http://127.0.0.1:8123");

    const struct { const char* address; const char* atService; const char* atLocal; } table[] = {
        { "https://freesound.org/apiv2/search/?query=a", "https://freesound.org/apiv2/search/?query=a", "https://freesound.org/apiv2/search/?query=a" },
        { "https://cdn.freesound.org/previews/1/1-hq.mp3", "https://cdn.freesound.org/previews/1/1-hq.mp3", "https://cdn.freesound.org/previews/1/1-hq.mp3" },
        { "HTTPS://CDN.Freesound.ORG/x.png", "https://cdn.freesound.org/x.png", "https://cdn.freesound.org/x.png" },
        // http on the service's hosts is upgraded.
        { "http://cdn.freesound.org/previews/1.mp3", "https://cdn.freesound.org/previews/1.mp3", "https://cdn.freesound.org/previews/1.mp3" },
        { "http://freesound.org:80/x", "https://freesound.org/x", "https://freesound.org/x" },
        { "https://freesound.org:443/x", "https://freesound.org/x", "https://freesound.org/x" },
        // Other ports, hosts, schemes, literals and this machine.
        { "https://freesound.org:8443/x", "", "" },
        { "http://freesound.org:8080/x", "", "" },
        { "https://freesound.org.evil.example/x", "", "" },
        { "https://evilfreesound.org/x", "", "" },
        { "https://evil.example/x", "", "" },
        { "http://evil.example/x", "", "" },
        { "ftp://cdn.freesound.org/x", "", "" },
        { "file:///etc/passwd", "", "" },
        { "https://151.101.1.1/x", "", "" },
        { "https://[2001:db8::1]/x", "", "" },
        { "http://localhost:8123/x", "", "" },
        { "http://127.0.0.1/x", "", "" },
        { "http://127.0.0.2:8123/x", "", "" },
        { "http://[::1]:8123/x", "", "" },
        { "//cdn.freesound.org/x", "", "" },
        { "cdn.freesound.org/x", "", "" },
        { "", "", "" },
        // User-name tricks: the host is what follows the "@".
        { "https://freesound.org@evil.example/x", "", "" },
        { "https://freesound.org:443@evil.example/x", "", "" },
        { "https://user:pass@cdn.freesound.org/x", "", "" },
        { "http://freesound.org@127.0.0.1:8123/x", "", "" },
        // The loopback origin itself, exactly: scheme, host and port.
        { "http://127.0.0.1:8123/previews/1.mp3", "", "http://127.0.0.1:8123/previews/1.mp3" },
        { "https://127.0.0.1:8123/x", "", "" },
        { "http://127.0.0.1:8124/x", "", "" },
    };

    for (const auto& row : table)
    {
        EXPECT_EQ (service.vet (row.address), juce::String (row.atService)) << row.address << " at the service";
        EXPECT_EQ (local.vet (row.address), juce::String (row.atLocal)) << row.address << " at a loopback origin";
    }

    // Credentials go to the site origin alone: not to its CDN, another port, or a user-name trick.
    EXPECT_TRUE (service.isSiteOrigin ("https://freesound.org/apiv2/"));
    EXPECT_TRUE (service.isSiteOrigin ("https://FREESOUND.org:443/apiv2/"));
    EXPECT_FALSE (service.isSiteOrigin ("https://cdn.freesound.org/apiv2/"));
    EXPECT_FALSE (service.isSiteOrigin ("http://freesound.org/apiv2/"));
    EXPECT_FALSE (service.isSiteOrigin ("https://freesound.org@evil.example/"));
    EXPECT_TRUE (local.isSiteOrigin ("http://127.0.0.1:8123/apiv2/"));
    EXPECT_FALSE (local.isSiteOrigin ("http://localhost:8123/apiv2/"));
}

TEST (ServiceHostsRule, AddressesFromAnAnswerNeverReachThisMachine)
{
    // Every address below would reach this server if it were followed; the server counts what
    // arrives. Only the origin's own requests may.
    Fixture f ([] (const LoopbackServer::Request& r)
    {
        const auto port = r.getQueryValue ("port");

        if (r.path == "/to-localhost")
            return Response::redirect ("http://localhost:" + port + "/file.mp3");

        if (r.path == "/to-userinfo")
            return Response::redirect ("http://freesound.org@127.0.0.1:" + port + "/file.mp3");

        if (r.path == "/to-other-host")
            return Response::redirect ("https://evil.example/file.mp3");

        if (r.path == "/to-origin")
            return Response::redirect ("/file.mp3");

        return goodFile (r);
    });

    const auto port = juce::String (f.server.getPort());
    const juce::String refused (": only Freesound's own https addresses are allowed.");

    const struct { juce::String address; size_t requests; juce::String message; } table[] = {
        { "http://localhost:" + port + "/file.mp3", 0, "Could not load http://localhost:" + port + "/file.mp3" + refused },
        { "http://freesound.org@127.0.0.1:" + port + "/file.mp3", 0, "Could not load http://freesound.org@127.0.0.1:" + port + "/file.mp3" + refused },
        { "http://0.0.0.0:" + port + "/file.mp3", 0, "Could not load http://0.0.0.0:" + port + "/file.mp3" + refused },
        { f.server.getOrigin() + "/to-localhost?port=" + port, 1, "Could not load http://localhost:" + port + "/file.mp3" + refused },
        { f.server.getOrigin() + "/to-userinfo?port=" + port, 1, "Could not load http://freesound.org@127.0.0.1:" + port + "/file.mp3" + refused },
        { f.server.getOrigin() + "/to-other-host", 1, "Could not load https://evil.example/file.mp3" + refused },
        { f.server.getOrigin() + "/to-origin", 2, {} },
    };

    int id = 1;

    for (const auto& row : table)
    {
        const auto before = f.server.getNumRequests();
        const auto result = f.save (f.sample (id++, row.address));
        EXPECT_EQ (result.getErrorMessage(), row.message) << row.address;
        EXPECT_EQ (f.server.getNumRequests() - before, row.requests) << row.address;
    }

    const auto requests = f.server.getRequests();

    for (const auto& r : requests)
        EXPECT_TRUE (r.getHeader ("Authorization").isEmpty()) << r.path << ": previews and saves carry no key";
}

//==============================================================================
TEST (TransferDeadlines, AStalledTransferIsDroppedAndFreesItsThread)
{
    // A deadline of one second instead of fifteen; three stalled saves fill the pool's three
    // threads, and the search behind them runs once they are dropped.
    HttpStream::Settings quick;
    quick.stallSeconds = 1;
    quick.minBytesPerSecond = 1024;

    Fixture f ([] (const LoopbackServer::Request& r)
    {
        if (r.path.startsWith ("/stall"))
        {
            Response stalled;
            stalled.stall = true;
            return stalled;
        }

        if (r.path.startsWith ("/trickle"))
        {
            auto slow = Response::file (dataFolder.getChildFile ("mono-44100.mp3"));
            slow.bytesPerSecond = 200.0;
            return slow;
        }

        return Response::text (200, "{\"count\": 0, \"next\": null, \"results\": []}");
    }, quick);

    const auto stalledMessage = juce::String ("The transfer stalled: less than 1024 bytes a second for 1 seconds.");
    std::vector<juce::String> saveMessages;
    bool searched = false;
    SearchPage page;

    f.client.savePreviewMp3 (f.sample (1, "/stall-1.mp3"), [&] (const FreesoundSample&, juce::Result r, juce::File) { saveMessages.push_back (r.getErrorMessage()); });
    f.client.savePreviewMp3 (f.sample (2, "/stall-2.mp3"), [&] (const FreesoundSample&, juce::Result r, juce::File) { saveMessages.push_back (r.getErrorMessage()); });
    f.client.savePreviewMp3 (f.sample (3, "/trickle-3.mp3"), [&] (const FreesoundSample&, juce::Result r, juce::File) { saveMessages.push_back (r.getErrorMessage()); });
    f.client.searchSamples ("kick", SearchSort::relevant, 1, 1, [&] (int, SearchPage p) { page = std::move (p); searched = true; });

    ASSERT_TRUE (pumpUntil ([&] { return searched && saveMessages.size() == 3; }, 60000));
    EXPECT_TRUE (page.errorMessage.isEmpty()) << page.errorMessage;

    for (const auto& message : saveMessages)
        EXPECT_EQ (message, stalledMessage);

    // The search could only run on a thread a dropped save had freed.
    const auto requests = f.server.getRequests();
    ASSERT_EQ (requests.size(), 4u);
    EXPECT_EQ (requests.back().path, "/apiv2/search/");

    // Dropped transfers leave nothing in the library.
    EXPECT_EQ (f.client.getStorage().getSamplesFolder().findChildFiles (juce::File::findFiles, true, "*").size(), 0);

    // A stalled preview says so too, and frees its thread the same way.
    EXPECT_EQ (f.preview (f.sample (4, "/stall-4.mp3")).getErrorMessage(), stalledMessage);
}

//==============================================================================
TEST (RetryAfter, HonouredUpToAnHourElseTheBackOff)
{
    const juce::int64 now = 1'700'000'000;   // 2023-11-14 22:13:20 GMT

    const struct { const char* value; int seconds; } table[] = {
        { "0", 0 },
        { "120", 120 },
        { " 3600 ", 3600 },
        { "3601", -1 },
        { "86400", -1 },
        { "99999999999999999999", -1 },
        { "-5", -1 },
        { "1.5", -1 },
        { "+60", -1 },
        { "60s", -1 },
        { "soon", -1 },
        { "", -1 },
        { "Tue, 14 Nov 2023 22:14:20 GMT", 60 },     // an HTTP date a minute ahead
        { "Tue, 14 Nov 2023 23:13:20 GMT", 3600 },
        { "Tue, 14 Nov 2023 23:13:21 GMT", -1 },     // beyond the hour
        { "Tue, 14 Nov 2023 22:00:00 GMT", 0 },      // already past: at once
        { "Tue, 99 Nov 2023 25:61:00 GMT", -1 },
    };

    for (const auto& row : table)
        EXPECT_EQ (HttpStream::parseRetryAfter (row.value, now), row.seconds) << "\"" << row.value << "\"";

    // Through a search: what the back-off will see.
    for (const auto& [header, expected] : { std::pair<const char*, int> { "30", 30 }, { "7200", -1 }, { "later", -1 } })
    {
        Fixture f ([header = juce::String (header)] (const LoopbackServer::Request&)
        {
            auto throttled = Response::text (429, "{\"detail\": \"Request was throttled.\"}");
            throttled.headers.set ("Retry-After", header);
            return throttled;
        });

        SearchPage page;
        bool done = false;
        f.client.searchSamples ("kick", SearchSort::relevant, 1, 1, [&] (int, SearchPage p) { page = std::move (p); done = true; });
        ASSERT_TRUE (pumpUntil ([&] { return done; }));
        EXPECT_EQ (page.statusCode, 429);
        EXPECT_EQ (page.retryAfterSeconds, expected) << header;
    }
}

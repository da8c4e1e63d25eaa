// What the user sees, and what is on disk afterwards, when the service, the network or the disk
// lets the browser down. Everything runs through the real window, client and storage against a
// server on 127.0.0.1.

#include "EditorFixture.h"
#include "FileSizeLimit.h"

#include "freesound/HttpStream.h"
#include "model/BuildSettings.h"
#include "storage/FileNaming.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace tavik::test;
using tavik::sorn::FreesoundSample;
using tavik::sorn::SampleState;

namespace
{
    const juce::File monoFile = getTestDataFile ("mono-44100.mp3");

    /** One search answer: kick 1 and kick 2, CC0, previews under /previews/. */
    Response searchAnswer (const LoopbackServer::Request& r)
    {
        const auto origin = "http://" + r.getHeader ("Host");
        juce::String items;

        for (int id = 1; id <= 2; ++id)
            items << (id > 1 ? ", " : "") << "{\"id\": " << id << ", \"name\": \"kick " << id << "\", \"username\": \"maker\", "
                  << "\"license\": \"http://creativecommons.org/publicdomain/zero/1.0/\", \"duration\": 0.5, "
                  << "\"previews\": {\"preview-hq-mp3\": \"" << origin << "/previews/" << id << ".mp3\"}}";

        return Response::text (200, "{\"count\": 2, \"next\": null, \"results\": [" + items + "]}");
    }

    Response cutOff (juce::MemoryBlock body)
    {
        Response r;
        r.headers.set ("Content-Type", "application/json");
        r.cutAfterBytes = (int) body.getSize() / 2;
        r.body = std::move (body);
        return r;
    }

    /** The status line once the search has given up or answered. */
    juce::String searchAndWait (EditorFixture& f, int timeoutMs = 10000)
    {
        f.setSearchText ("kick");
        f.pressReturn();
        pumpUntil ([&] { return getStatusLineText (*f.editor) != "Searching Freesound..."; }, timeoutMs);
        return getStatusLineText (*f.editor);
    }

    /** Every file under the folder, relative, sorted. */
    juce::StringArray listFiles (const juce::File& folder)
    {
        juce::StringArray names;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
            names.add (entry.getFile().getRelativePathFrom (folder));

        names.sort (false);
        return names;
    }

    /** Makes a folder refuse new files, even to root (as the tests may run): the immutable flag. */
    struct ScopedImmutableFolder
    {
        explicit ScopedImmutableFolder (const juce::File& f) : folder (f)
        {
            set (true);
        }

        ~ScopedImmutableFolder()   { set (false); }

        bool set (bool immutable)
        {
            const auto fd = open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY);

            if (fd < 0)
                return false;

            int flags = 0;
            auto ok = ioctl (fd, FS_IOC_GETFLAGS, &flags) == 0;

            if (ok)
            {
                flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
                ok = ioctl (fd, FS_IOC_SETFLAGS, &flags) == 0;
            }

            close (fd);

            if (immutable)
                works = ok || (geteuid() != 0 && chmod (folder.getFullPathName().toRawUTF8(), 0555) == 0);
            else if (geteuid() != 0)
                chmod (folder.getFullPathName().toRawUTF8(), 0755);

            return ok;
        }

        juce::File folder;
        bool works = false;
    };

    struct BrowserFixture
    {
        explicit BrowserFixture (LoopbackServer::Handler previews, const juce::File& rootInstead = {})
            : f ([previews] (const LoopbackServer::Request& r)
                 {
                     return r.path.startsWith ("/previews/") ? previews (r) : searchAnswer (r);
                 }, "testkey", {}, rootInstead)
        {
            f.processor.prepareToPlay (44100.0, 512);
        }

        TavikAudioEditor& open()
        {
            auto& editor = f.open();
            EXPECT_EQ (searchAndWait (f), "Showing 2 results.");
            return editor;
        }

        const FreesoundSample& sample (int index)    { return getResults (*f.editor)[(size_t) index]; }
        SampleState state (int index)                { return getSession (*f.editor).getRows().getRowState (sample (index)).state; }

        /** Presses play or save and waits for the row to settle; returns the status line. */
        juce::String play (int index)
        {
            getResultsPanel (*f.editor).handlePlayPressed (sample (index));
            pumpUntil ([&] { return state (index) != SampleState::Loading; }, 20000);
            return getStatusLineText (*f.editor);
        }

        juce::String save (int index)
        {
            getResultsPanel (*f.editor).handleDownloadPressed (sample (index));
            pumpUntil ([&] { return state (index) != SampleState::Saving; }, 20000);
            return getStatusLineText (*f.editor);
        }

        tavik::sorn::TavikSornStorage storage() const   { return tavik::sorn::TavikSornStorage (f.root.get(), {}); }
        juce::File runtime() const                      { return storage().getSamplesFolder().getParentDirectory(); }

        juce::File libraryFileFor (int index)
        {
            return storage().getSamplesFolder().getChildFile (tavik::sorn::makeStableDownloadFilename (sample (index)));
        }

        EditorFixture f;
    };

    Response previewFile (const LoopbackServer::Request&)   { return Response::file (monoFile); }
} // namespace

//==============================================================================
TEST (FaultMatrix, SearchFailuresShowTheServicesWordsAndWriteNothing)
{
    juce::MemoryBlock page;
    page.append (searchAnswer ({}).body.getData(), searchAnswer ({}).body.getSize());

    const struct { const char* what; std::function<Response()> answer; const char* status; } table[] = {
        { "401", [] { return Response::text (401, "{\"detail\": \"Invalid token.\"}"); },
          "Freesound refused this key." },
        { "429 without Retry-After", [] { return Response::text (429, "{\"detail\": \"Request was throttled.\"}"); },
          "Freesound asks for fewer requests (429)." },
        { "500 JSON", [] { return Response::text (500, "{\"detail\": \"Server error.\"}"); },
          "Freesound is unavailable (500)." },
        { "503 HTML", [] { return Response::text (503, "<html><body><h1>Down for maintenance</h1></body></html>\n", "text/html"); },
          "Freesound is unavailable (503)." },
        { "200 cut off", [page] { return cutOff (page); },
          "The connection to Freesound was lost before the whole answer arrived." },
        { "closed without an answer", [] { Response r; r.closeWithoutAnswer = true; return r; },
          "No connection to Freesound." },
    };

    for (const auto& c : table)
    {
        auto answer = c.answer;
        EditorFixture f ([answer] (const LoopbackServer::Request&) { return answer(); });
        f.open();
        const auto before = listFiles (f.root.get());

        EXPECT_EQ (searchAndWait (f), c.status) << c.what;
        EXPECT_TRUE (getResults (*f.editor).empty()) << c.what;
        EXPECT_FALSE (isLoadingOverlayShowing (*f.editor)) << c.what;
        EXPECT_EQ (listFiles (f.root.get()), before) << c.what << ": nothing written";
    }
}

TEST (FaultMatrix, AClosedPortAndAStalledServiceEndInAMessage)
{
    // Nothing listens on a port the system just handed out and took back.
    int closedPort = 0;
    {
        juce::StreamingSocket probe;
        ASSERT_TRUE (probe.createListener (0, "127.0.0.1"));
        closedPort = probe.getBoundPort();
    }

    {
        EditorFixture f (searchAnswer, "testkey", "http://127.0.0.1:" + juce::String (closedPort));
        f.open();
        EXPECT_EQ (searchAndWait (f), "No connection to Freesound.");
    }

    // A service that accepts and then says nothing: the transfer gives up once it has had less
    // than 1 KB a second for 15 seconds (the benchmark prints how long that took).
    EditorFixture f ([] (const LoopbackServer::Request&) { Response r; r.stall = true; return r; });
    f.open();
    EXPECT_EQ (searchAndWait (f, 60000), "The transfer stalled: less than 1024 bytes a second for 15 seconds.");
}

TEST (FaultMatrix, AServiceThatHangsUpMidRequestOrMidAnswerRaisesNoSigpipe)
{
    // A connection reset while the request is still being written, or while the answer is
    // being read, is a failed transfer and nothing more: the plug-in must never raise SIGPIPE in
    // its host (the test program fails loudly on one).
    struct HangUp { size_t bytesToRead; const char* answer; };

    for (const auto& hangUp : { HangUp { 0, "" }, HangUp { 64, "" },
                                HangUp { 1 << 30, "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\npartial" } })
    {
        const auto listener = ::socket (AF_INET, SOCK_STREAM, 0);
        ASSERT_GE (listener, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);
        ASSERT_EQ (::bind (listener, reinterpret_cast<sockaddr*> (&address), length), 0);
        ASSERT_EQ (::listen (listener, 1), 0);
        ASSERT_EQ (::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length), 0);

        std::thread service ([listener, hangUp]
        {
            const auto connection = ::accept (listener, nullptr, nullptr);

            if (connection < 0)
                return;

            const timeval patience { 10, 0 };
            ::setsockopt (connection, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof (patience));

            // Read the request up to its end (or the given number of bytes), answer, then reset.
            std::string request;
            char buffer[4096];

            while (request.size() < hangUp.bytesToRead && request.find ("\r\n\r\n") == std::string::npos)
            {
                const auto n = ::recv (connection, buffer, std::min (sizeof (buffer), hangUp.bytesToRead - request.size()), 0);

                if (n <= 0)
                    break;

                request.append (buffer, (size_t) n);
            }

            // Mid-request the connection is reset; mid-answer it is closed, so that what was
            // sent of the answer still arrives.
            if (*hangUp.answer != 0)
            {
                ::send (connection, hangUp.answer, std::strlen (hangUp.answer), MSG_NOSIGNAL);
            }
            else
            {
                const linger reset { 1, 0 };
                ::setsockopt (connection, SOL_SOCKET, SO_LINGER, &reset, sizeof (reset));
            }

            ::close (connection);
        });

        // A request far larger than the socket buffers, so that it is still being written when
        // the connection is reset.
        const auto url = "http://127.0.0.1:" + juce::String (ntohs (address.sin_port)) + "/apiv2/search/?query="
                         + juce::String::repeatedString ("a", 4 << 20);
        {
            tavik::sorn::HttpStream::Settings settings;
            settings.connectTimeoutMs = 5000;
            settings.maxRedirects = 0;
            tavik::sorn::HttpStream stream (juce::URL (url), {}, tavik::sorn::ServiceHosts (url.upToLastOccurrenceOf ("/apiv2", false, false)),
                                            settings);
            if (stream.connect())
            {
                char buffer[4096];

                while (stream.read (buffer, sizeof (buffer)) > 0) {}
            }

            EXPECT_TRUE (stream.isError()) << "hung up after " << hangUp.bytesToRead << " bytes of the request";
        }

        service.join();
        ::close (listener);
    }
}

TEST (FaultMatrix, PreviewFailures)
{
    // Not audio: the HTML page is cached as it came and fails the same way every time.
    {
        BrowserFixture b ([] (const LoopbackServer::Request&) { return Response::text (200, "<html>not audio</html>", "text/html"); });
        b.open();
        EXPECT_EQ (b.play (0), "Could not decode preview audio.");
        EXPECT_EQ (b.state (0), SampleState::Failed);
        const auto requests = b.f.server.getNumRequests();
        EXPECT_EQ (b.play (0), "Could not decode preview audio.");
        EXPECT_EQ (b.f.server.getNumRequests(), requests) << "served from the cache";
        EXPECT_FALSE (b.f.processor.isPreviewPlaying());
        EXPECT_EQ (listFiles (b.storage().getPreviewCacheFolder()), juce::StringArray { "preview-1-kick-1.mp3" });
    }

    // Missing, and cut off part-way: nothing is cached under the preview's name (a cut-off body
    // leaves only its partial file, which the next attempt starts afresh). What arrived of a
    // cut-off body plays first, then the row tells why the rest did not come.
    const struct { const char* what; std::function<Response()> answer; bool playsFirst; const char* status; } table[] = {
        { "404", [] { return Response::text (404, "{\"detail\": \"Not found.\"}"); }, false, "Freesound could not find it (404)." },
        { "cut off", [] { juce::MemoryBlock mp3; monoFile.loadFileAsData (mp3); return cutOff (mp3); }, true, "The connection was lost before the whole file arrived." },
    };

    for (const auto& c : table)
    {
        auto answer = c.answer;
        BrowserFixture b ([answer] (const LoopbackServer::Request&) { return answer(); });
        b.open();
        auto status = b.play (0);

        if (c.playsFirst)
        {
            EXPECT_EQ (status, "Playing: kick 1") << c.what;
            juce::AudioBuffer<float> block (2, 512);
            juce::MidiBuffer midi;
            float heard = 0.0f;

            for (int i = 0; i < 5000 && b.f.processor.isPreviewPlaying(); ++i)
            {
                b.f.processor.processBlock (block, midi);
                heard = juce::jmax (heard, block.getMagnitude (0, 512));
                juce::Thread::sleep (1);
            }

            EXPECT_GT (heard, 0.0f) << "what arrived is heard";
            pumpUntil ([&] { return b.state (0) == SampleState::Failed; }, 20000);
            status = getStatusLineText (*b.f.editor);
        }

        EXPECT_EQ (status, c.status) << c.what;
        EXPECT_EQ (b.state (0), SampleState::Failed) << c.what;
        EXPECT_FALSE (listFiles (b.storage().getPreviewCacheFolder()).contains ("preview-1-kick-1.mp3")) << c.what;
    }
}

TEST (FaultMatrix, AFullDiskFailsTheSaveAndKeepsWhatWasSaved)
{
    BrowserFixture b (previewFile);
    b.open();
    ASSERT_EQ (b.save (0), "Saved to library.");
    const auto saved = b.libraryFileFor (0);
    const auto indexBefore = b.storage().getLibraryFile().loadFileAsString();

    {
        // Room for the library index, none for an MP3 of several kilobytes.
        const ScopedFileSizeLimit diskAlmostFull (2048);
        EXPECT_EQ (b.save (1), "Could not write download data to disk.");
    }

    EXPECT_EQ (b.state (1), SampleState::Failed);
    EXPECT_FALSE (b.libraryFileFor (1).exists()) << "no half file under the sample's name";
    EXPECT_EQ (b.storage().getLibraryFile().loadFileAsString(), indexBefore);
    EXPECT_EQ (saved.getSize(), monoFile.getSize()) << "the earlier save is untouched";

    EXPECT_EQ (b.save (1), "Saved to library.") << "with room again, the same row saves";
}

TEST (FaultMatrix, AReadOnlyLibraryFailsTheSaveWithoutTouchingIt)
{
    BrowserFixture b (previewFile);
    b.open();
    ASSERT_EQ (b.save (0), "Saved to library.");
    const auto indexBefore = b.storage().getLibraryFile().loadFileAsString();
    const auto samplesBefore = listFiles (b.storage().getSamplesFolder());

    {
        ScopedImmutableFolder readOnly (b.storage().getSamplesFolder());

        if (! readOnly.works)
            GTEST_SKIP() << "cannot make a folder read-only here";

        EXPECT_EQ (b.save (1), "Could not create " + b.libraryFileFor (1).getFileName() + ".part");
        EXPECT_EQ (b.state (1), SampleState::Failed);
    }

    EXPECT_EQ (listFiles (b.storage().getSamplesFolder()), samplesBefore);
    EXPECT_EQ (b.storage().getLibraryFile().loadFileAsString(), indexBefore);

    // An index that cannot be rewritten: the file is in place, but the save is reported as failed.
    {
        ScopedImmutableFolder readOnlyIndex (b.storage().getLibraryFile().getParentDirectory());
        EXPECT_EQ (b.save (1), "Could not write library.json");
        EXPECT_EQ (b.state (1), SampleState::Failed);
    }

    EXPECT_EQ (b.storage().getLibraryFile().loadFileAsString(), indexBefore);
}

TEST (FaultMatrix, TheRuntimeFolderDeletedWhileTheWindowIsOpen)
{
    if (tavik::sorn::BuildSettings::getDefaultApiKey().isNotEmpty())
        GTEST_SKIP() << "this build has a default API key";

    BrowserFixture b (previewFile);
    b.open();
    ASSERT_EQ (b.save (0), "Saved to library.");

    ASSERT_TRUE (b.runtime().deleteRecursively());

    // The key went with the folder: the user is told where it belongs, and the folder is back.
    EXPECT_EQ (b.save (1), "Add api_key to Auth/credentials.json to save preview MP3 files.");
    EXPECT_TRUE (b.storage().getCredentialsFile().existsAsFile());
    EXPECT_TRUE (pumpUntil ([&] { return getLoginBadgeText (*b.f.editor) == "OFFLINE"; }, 20000));
    EXPECT_EQ (searchAndWait (b.f), "Missing Freesound api_key in Auth/credentials.json");

    // With the key back, saving works again and a new index is written.
    tavik::sorn::TavikSornStorage::writeJsonFile (b.storage().getCredentialsFile(), juce::JSON::parse ("{\"api_key\": \"testkey\"}"));
    EXPECT_EQ (searchAndWait (b.f), "Showing 2 results.");
    EXPECT_EQ (b.state (0), SampleState::Idle) << "its file went with the folder";
    EXPECT_EQ (b.save (1), "Saved to library.");
    EXPECT_TRUE (b.libraryFileFor (1).existsAsFile());
    EXPECT_EQ (b.storage().loadLibrary().count (2), 1u);
}

TEST (FaultMatrix, TwoWindowsSavingAtOnceLoseNothing)
{
    // Slow previews, so that the saves overlap.
    auto slowPreview = [] (const LoopbackServer::Request&)
    {
        auto r = Response::file (monoFile);
        r.delayMs = 200;
        return r;
    };

    BrowserFixture first (slowPreview);
    BrowserFixture second (slowPreview, first.f.root.get());   // one runtime folder
    first.open();
    second.open();

    // Both save kick 1; each saves a sample of its own besides.
    getResultsPanel (*first.f.editor).handleDownloadPressed (first.sample (0));
    getResultsPanel (*second.f.editor).handleDownloadPressed (second.sample (0));
    getResultsPanel (*first.f.editor).handleDownloadPressed (first.sample (1));

    ASSERT_TRUE (pumpUntil ([&] { return first.state (0) != SampleState::Saving && second.state (0) != SampleState::Saving
                                         && first.state (1) != SampleState::Saving; }, 20000));

    EXPECT_EQ (first.state (0), SampleState::Saved);
    EXPECT_EQ (second.state (0), SampleState::Saved);
    EXPECT_EQ (first.state (1), SampleState::Saved);

    const auto index = first.storage().loadLibrary();
    EXPECT_EQ (index.size(), 2u);
    EXPECT_EQ (first.libraryFileFor (0).getSize(), monoFile.getSize()) << "the sample both saved is whole";
    EXPECT_EQ (first.libraryFileFor (1).getSize(), monoFile.getSize());
    EXPECT_EQ (listFiles (first.storage().getSamplesFolder()).size(), 2) << "no partial files left";
}

TEST (FaultMatrix, AFullDiskNeverCutsTheLibraryIndexShort)
{
    tavik::test::TempFolder root;
    const tavik::sorn::TavikSornStorage storage (root.get(), {});

    const auto addEntries = [&] (int first, int count)
    {
        return storage.updateLibrary ([&] (tavik::sorn::LibraryIndex& index)
        {
            for (int id = first; id < first + count; ++id)
                index[id] = { id, "/samples/freesound-" + juce::String (id) + ".mp3", "sound " + juce::String (id), "maker", "Attribution" };
        });
    };

    ASSERT_TRUE (addEntries (1, 100).wasOk());
    const auto before = storage.getLibraryFile().loadFileAsString();

    {
        // The grown index no longer fits; the stream itself reports nothing wrong.
        const ScopedFileSizeLimit diskAlmostFull ((rlim_t) before.getNumBytesAsUTF8() + 16);
        EXPECT_EQ (addEntries (101, 10).getErrorMessage(), "Could not write library.json");
    }

    EXPECT_EQ (storage.getLibraryFile().loadFileAsString(), before);
    EXPECT_EQ (storage.loadLibrary().size(), 100u);
}

// Signing in to Freesound and keeping original files, against a loopback service.

#include "FakeOAuthService.h"
#include "FileSizeLimit.h"
#include "LoopbackServer.h"
#include "MessageLoop.h"
#include "TempFolder.h"

#include "freesound/FreesoundAuth.h"
#include "freesound/OriginalDownload.h"
#include "freesound/ServiceAddress.h"
#include "storage/FileNaming.h"
#include "storage/JsonText.h"
#include "storage/LibraryJson.h"
#include "storage/TokenStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>

using namespace tavik::sorn;
using tavik::test::LoopbackServer;
using tavik::test::ScopedFileSizeLimit;
using tavik::test::TempFolder;
using Request = LoopbackServer::Request;
using Response = LoopbackServer::Response;

namespace
{
    // Masks off the file type bits, so the result compares directly with an octal mode such as
    // 0600, while the set-user-id, set-group-id and sticky bits still count as a difference.
    mode_t modeOf (const juce::File& f)
    {
        // Zeroed because the result of stat is not looked at: a path it cannot read then gives
        // mode 0, which fails a comparison with 0600 instead of comparing leftover bytes.
        struct stat st {};
        stat (f.getFullPathName().toRawUTF8(), &st);
        return st.st_mode & 07777;
    }

    /** A temporary runtime folder with credentials, a loopback service and the sign-in on it,
        with a clock the test moves. */
    struct Fixture
    {
        // The credentials are written after every member has been built, the sign-in included.
        // That works because the sign-in reads the file when it needs it, and for the same reason
        // tests can rewrite the credentials halfway through.
        Fixture()
        {
            writeCredentials ("cid", "secret1");
        }

        // Replaces the credentials file. The JSON is put together by plain concatenation, so
        // neither value may hold a quote or a backslash. An ASSERT needs a function returning
        // void, so it could not stand in the constructor itself.
        void writeCredentials (const juce::String& clientId, const juce::String& key)
        {
            ASSERT_TRUE (TavikSornStorage::writeJsonFile (storage.getCredentialsFile(),
                                                          juce::JSON::parse ("{\"client_id\": \"" + clientId + "\", \"api_key\": \"" + key + "\"}")).wasOk());
        }

        // Goes straight to the code exchange, without opening the authorise page. It leaves "acc1"
        // and "ref1" stored, valid for 86399 s from the fixture's clock, and it counts as one
        // request to the service, which later request counts include.
        void signIn()
        {
            ASSERT_TRUE (auth.exchangeCode ("goodcode").wasOk());
        }

        // Copies the requests whose path matches exactly, in the order they came, so front is the
        // first and back the latest. Calling back on the result needs at least one match.
        std::vector<Request> requestsTo (const juce::String& path) const
        {
            std::vector<Request> found;

            for (const auto& r : server.getRequests())
                if (r.path == path)
                    found.push_back (r);

            return found;
        }

        // The order of these members matters. The storage needs the folder, the server's handler
        // needs the service, and the sign-in needs the server's origin, the storage, the clock and
        // the browser members. Destruction runs the other way round, so the sign-in goes before
        // all it refers to, and the server goes before the service that answers for it.
        TempFolder root;
        FakeService service;
        // Each request is passed on to the service as it is at that moment, so a test that sets
        // service.files or service.download changes the answers from then on. setHandler replaces
        // this handler altogether.
        LoopbackServer server { [this] (const Request& r) { return service.answer (r); } };
        TavikSornStorage storage { root.get(), {} };
        // Milliseconds since 1970, while the token file and the service count in seconds. The cast
        // comes before the multiplication because 1800000000 * 1000 does not fit in 32 bits. Fixed
        // at this value, a token good for 86399 s expires at 1800086399.
        std::atomic<juce::int64> now { juce::int64 (1800000000) * 1000 };
        std::vector<juce::URL> opened;
        // What the browser callback reports back. The address is recorded in opened first, so it
        // is listed even when the test makes the browser fail.
        bool browserOpens = true;
        FreesoundAuth auth { server.getOrigin(), storage,
                             [this] (const juce::URL& url) { opened.push_back (url); return browserOpens; },
                             [this] { return now.load(); } };
    };

    // Makes a sound as a search would return it. The type, not the ending of originalFilename,
    // decides the ending of the saved file, and a filesize of 0 stands for a size the search did
    // not give.
    FreesoundSample makeSound (int id, juce::int64 filesize, const juce::String& type = "wav")
    {
        FreesoundSample s;
        s.id = id;
        s.name = "Rain Loop";
        s.username = "fieldrecordist";
        // The library entry made from this sound carries the short name "Attribution" for this
        // address, which the download test checks.
        s.license = normalizeLicense ("http://creativecommons.org/licenses/by/4.0/");
        s.type = type;
        s.filesize = filesize;
        s.originalFilename = "Rain Loop.WAV";
        return s;
    }
} // namespace

//==============================================================================
TEST (TokenStore, KeepsTheTokensOwnerOnlyAndAtomicallyAndSignOutRemovesThem)
{
    TempFolder root;
    // The test does not make the Auth folder, so the first store has to.
    const TokenStore store (root / "Auth");

    // The expiry goes in as milliseconds and is written as whole seconds: 1800086399000 becomes
    // 1800086399 in the file.
    ASSERT_TRUE (store.store ({ "acc-1.x", "ref_1~", juce::int64 (1800086399) * 1000 }).wasOk());

    // Compares the whole text, so the order of the keys, the lack of spaces and the missing line
    // end are all part of what is kept.
    EXPECT_EQ (store.getFile().loadFileAsString(),
               "{\"access_token\":\"acc-1.x\",\"expires_at\":1800086399,\"refresh_token\":\"ref_1~\"}");
    EXPECT_EQ (modeOf (store.getFile()), 0600u);

    // A file the user opened up to others is owner-only again after the next write.
    chmod (store.getFile().getFullPathName().toRawUTF8(), 0644);
    ASSERT_TRUE (store.store ({ "acc2", "ref2", juce::int64 (1800000000) * 1000 }).wasOk());
    EXPECT_EQ (modeOf (store.getFile()), 0600u);
    // The listing does not ask JUCE to skip hidden files, so a leftover temporary file would be
    // counted even if its name began with a dot.
    EXPECT_EQ (store.getFile().getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no).size(), 1)
        << "no temporary file is left beside it";

    // Reads back the second pair, which shows that a store replaces the earlier tokens, and that
    // the seconds in the file become milliseconds again.
    const auto loaded = store.load();
    ASSERT_TRUE (loaded.has_value());
    EXPECT_EQ (loaded->accessToken, "acc2");
    EXPECT_EQ (loaded->refreshToken, "ref2");
    EXPECT_EQ (loaded->expiresAtMs, juce::int64 (1800000000) * 1000);

    // Tokens that could carry a second header line never reach the file.
    const auto before = store.getFile().loadFileAsString();
    // The access token goes into an Authorization header, where a line break would begin a new
    // header. The store has to refuse before it touches the file, since the text is compared with
    // what was there before.
    EXPECT_TRUE (store.store ({ "acc3\r\nX-Evil: 1", "ref3", 0 }).failed());
    // An empty refresh token is refused as well: such a sign-in could not be renewed once its
    // access token ran out.
    EXPECT_TRUE (store.store ({ "acc3", "", 0 }).failed());
    EXPECT_EQ (store.getFile().loadFileAsString(), before);

    ASSERT_TRUE (store.clear().wasOk());
    EXPECT_FALSE (store.getFile().exists());
    // A missing file is an ordinary signed-out state, so load gives an empty optional and no
    // error.
    EXPECT_FALSE (store.load().has_value());
    EXPECT_TRUE (store.clear().wasOk()) << "signing out twice is no error";
}

TEST (TokenStore, ContentThatIsNotWellFormedReadsAsSignedOut)
{
    TempFolder root;
    const TokenStore store (root / "Auth");
    ASSERT_TRUE ((root / "Auth").createDirectory().wasOk());

    // The well-formed text that the entries below depart from. It is loaded at the end to show
    // that the refusals come from the content and not from the folder or the file name.
    const juce::String good ("{\"access_token\":\"a\",\"expires_at\":1800000000,\"refresh_token\":\"r\"}");
    // Most entries break a single rule: a missing key, a line break or space inside a token, an
    // object in place of a string, an expiry given as text or below zero, a letter outside ASCII.
    // The two huge expiries lie beyond what 64 bits hold (about 9.2e18), so they have to be range
    // checked before any conversion to an integer.
    const char* const hostile[] = {
        "",
        "not json",
        "[]",
        "{\"access_token\":\"a\",\"expires_at\":1800000000}",
        "{\"access_token\":\"a\\r\\nX: y\",\"expires_at\":1800000000,\"refresh_token\":\"r\"}",
        "{\"access_token\":\"a b\",\"expires_at\":1800000000,\"refresh_token\":\"r\"}",
        "{\"access_token\":{\"x\":1},\"expires_at\":1800000000,\"refresh_token\":\"r\"}",
        "{\"access_token\":\"a\",\"expires_at\":\"1800000000\",\"refresh_token\":\"r\"}",
        "{\"access_token\":\"a\",\"expires_at\":-5,\"refresh_token\":\"r\"}",
        "{\"access_token\":\"a\",\"expires_at\":1e300,\"refresh_token\":\"r\"}",
        "{\"access_token\":\"a\",\"expires_at\":99999999999999999999,\"refresh_token\":\"r\"}",
        "{\"access_token\":\"\xc3\xa9\",\"expires_at\":1800000000,\"refresh_token\":\"r\"}",
    };

    for (const auto* text : hostile)
    {
        // The flags ask for plain UTF-8 without a byte order mark, and the null line ending keeps
        // line breaks as they are, so the file holds just the text under test.
        ASSERT_TRUE (store.getFile().replaceWithText (text, false, false, nullptr));
        EXPECT_FALSE (store.load().has_value()) << text;
    }

    // A well-formed file padded beyond any size this program writes is not read.
    ASSERT_TRUE (store.getFile().replaceWithText (good + juce::String::repeatedString (" ", 20000), false, false, nullptr));
    // Spaces after the closing brace are valid JSON, so only the file's size can be the reason for
    // refusing it.
    EXPECT_FALSE (store.load().has_value());

    ASSERT_TRUE (store.getFile().replaceWithText (good, false, false, nullptr));
    EXPECT_TRUE (store.load().has_value()) << "the same file, well formed, reads";

    // A folder in the file's place is no sign-in either.
    ASSERT_TRUE (store.getFile().deleteFile());
    ASSERT_TRUE (store.getFile().createDirectory().wasOk());
    EXPECT_FALSE (store.load().has_value());
}

//==============================================================================
TEST (ServiceAddress, OnlyTheServiceItselfOrItsLoopbackOriginBelong)
{
    // origin is where the program's service lives: the real one, or a loopback server as in these
    // tests. belongs is the expected verdict for an address the program might be sent to.
    struct Case { const char* address; const char* origin; bool belongs; };

    const Case cases[] = {
        { "https://freesound.org/apiv2/sounds/1/download/", "https://freesound.org", true },
        { "https://cdn.freesound.org/sounds/1.wav", "https://freesound.org", true },
        { "https://FREESOUND.ORG/x", "https://freesound.org", true },
        { "http://cdn.freesound.org/sounds/1.wav", "https://freesound.org", false },
        { "https://cdn.freesound.org:8443/x", "https://freesound.org", false },
        { "https://notfreesound.org/x", "https://freesound.org", false },
        { "https://freesound.org.example.com/x", "https://freesound.org", false },
        { "https://freesound.org@example.com/x", "https://freesound.org", false },
        { "https://user:pw@freesound.org/x", "https://freesound.org", false },
        { "ftp://freesound.org/x", "https://freesound.org", false },
        { "http://127.0.0.1:8080/files/1.wav", "http://127.0.0.1:8080", true },
        { "http://127.0.0.1:8081/files/1.wav", "http://127.0.0.1:8080", false },
        { "http://localhost:8080/files/1.wav", "http://127.0.0.1:8080", false },
        { "https://freesound.org/x", "http://127.0.0.1:8080", true },   // the service's own hosts always are
        { "not an address", "https://freesound.org", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isServiceAddress (c.address, c.origin), c.belongs) << c.address << " from " << c.origin;

    // A Location that begins with a slash replaces the whole path and keeps the scheme, host and
    // port of the address it came from. An absolute one is taken as it stands, and an empty one
    // stays empty so that the caller can tell there is nowhere to go.
    EXPECT_EQ (resolveRedirect ("http://127.0.0.1:9/apiv2/sounds/1/download/", "/files/1.wav"), "http://127.0.0.1:9/files/1.wav");
    EXPECT_EQ (resolveRedirect ("https://freesound.org/a/b", "https://cdn.freesound.org/c"), "https://cdn.freesound.org/c");
    EXPECT_EQ (resolveRedirect ("https://freesound.org/a/b", ""), "");
}

// The type is trimmed and put in lower case before it becomes the ending, so " aiff " gives
// ".aiff". A type that cannot be used gives an empty name instead of a guessed one, which keeps
// something like "../wav" out of a path.
TEST (OriginalNaming, TheFileKeepsItsOwnTypeAfterTheLibrarysRules)
{
    // The id 42 and the name "Rain Loop" give the stem "freesound-42-rain-loop-original"; the loop
    // below changes nothing but the type.
    auto sound = makeSound (42, 0);

    struct Case { const char* type; const char* name; };
    const Case cases[] = {
        { "wav", "freesound-42-rain-loop-original.wav" },
        { "FLAC", "freesound-42-rain-loop-original.flac" },
        { " aiff ", "freesound-42-rain-loop-original.aiff" },
        { "mp3", "freesound-42-rain-loop-original.mp3" },
        { "m4a", "freesound-42-rain-loop-original.m4a" },
        { "", "" },
        { "../wav", "" },
        { "w a v", "" },
        { "waveform", "" },
    };

    for (const auto& c : cases)
    {
        sound.type = c.type;
        EXPECT_EQ (makeOriginalFilename (sound), c.name) << c.type;
    }

    sound.type = "mp3";
    // Both files have the ending mp3 and the same id, so without "-original" in the name, saving
    // one would overwrite the other.
    EXPECT_NE (makeOriginalFilename (sound), makeStableDownloadFilename (sound)) << "an MP3 original never takes the preview's name";
}

TEST (LibraryIndex, OriginalEntriesKeepTheirFormatSizeAndMarkAndPreviewsStayAsTheyWere)
{
    LibraryIndex index;
    // Left unmarked, so this entry stands for a saved preview.
    index[1] = { 1, "/l/freesound-1-a.mp3", "a", "u", "Creative Commons 0" };
    LibraryItem original { 2, "/l/freesound-2-b-original.flac", "b", "v", "Attribution" };
    original.format = "flac";
    // Above 2147483647, so the size survives the round trip only if it is kept in 64 bits all the
    // way.
    original.size = 3000000000;
    original.original = true;
    index[2] = original;

    const auto text = toSingleLineJson (libraryToJson (index));
    const auto json = juce::JSON::parse (text);
    // The entries are written in the order of their ids, so items[0] is the preview and items[1]
    // the original. Leaving the extra keys out keeps a preview's entry in its earlier form.
    EXPECT_FALSE (json["items"][0].hasProperty ("original")) << "a preview's entry has no keys of an original: " << text;
    EXPECT_FALSE (json["items"][0].hasProperty ("size"));
    EXPECT_TRUE ((bool) json["items"][1]["original"]);

    // Takes the bytes and their count, so the length has to be that of the UTF-8 text and not the
    // number of characters.
    const auto read = parseLibraryJson (text.toRawUTF8(), text.getNumBytesAsUTF8());
    ASSERT_TRUE (read.has_value());
    EXPECT_FALSE (read->at (1).original);
    EXPECT_TRUE (read->at (2).original);
    EXPECT_EQ (read->at (2).format, "flac");
    EXPECT_EQ (read->at (2).size, 3000000000);
    EXPECT_EQ (read->at (2).license, "Attribution");

    // The size of an entry not marked as an original is not taken; a size that is no whole number reads as 0.
    const juce::String odd ("{\"items\": [{\"id\": 3, \"path\": \"p\", \"format\": \"wav\", \"size\": 5, \"original\": \"yes\"},"
                            " {\"id\": 4, \"path\": \"q\", \"format\": \"wav\", \"size\": -5, \"original\": true}]}");
    // Entry 3 has "yes" where a boolean is needed, so it reads as a preview and its size of 5 is
    // dropped. Entry 4 is truly marked but its size is -5, which becomes 0. Neither fault loses
    // the entry or the rest of the list.
    const auto oddRead = parseLibraryJson (odd.toRawUTF8(), odd.getNumBytesAsUTF8());
    ASSERT_TRUE (oddRead.has_value());
    EXPECT_FALSE (oddRead->at (3).original);
    EXPECT_EQ (oddRead->at (3).size, 0);
    EXPECT_TRUE (oddRead->at (4).original);
    EXPECT_EQ (oddRead->at (4).size, 0);
}

//==============================================================================
TEST (FreesoundAuth, SignInOpensTheAuthorisePageWithAFreshRandomState)
{
    Fixture f;

    ASSERT_TRUE (f.auth.beginSignIn().wasOk());
    // Signing in again without finishing the first attempt is allowed; the second state then takes
    // the place of the first as the pending one.
    ASSERT_TRUE (f.auth.beginSignIn().wasOk());
    ASSERT_EQ (f.opened.size(), 2u);

    const auto& url = f.opened[0];
    // toString (false) leaves out the parameters, so the page's address and its parameters are
    // checked apart.
    EXPECT_EQ (url.toString (false), f.server.getOrigin() + "/apiv2/oauth2/authorize/");
    EXPECT_EQ (url.getParameterNames(), juce::StringArray ({ "client_id", "response_type", "state" }));
    EXPECT_EQ (url.getParameterValues()[0], "cid");
    EXPECT_EQ (url.getParameterValues()[1], "code");

    const auto state = url.getParameterValues()[2];
    // 32 hexadecimal digits hold 16 bytes, or 128 bits.
    EXPECT_EQ (state.length(), 32);
    EXPECT_TRUE (state.containsOnly ("0123456789abcdef"));
    EXPECT_NE (f.opened[1].getParameterValues()[2], state) << "each sign-in has its own state";
    EXPECT_EQ (f.auth.getPendingState(), f.opened[1].getParameterValues()[2]);

    // Without the key's client id nothing opens, and the message says where to find it.
    f.writeCredentials ("", "secret1");
    const auto noClient = f.auth.beginSignIn();
    EXPECT_TRUE (noClient.getErrorMessage().contains ("client id"));
    // Still the two pages from before: the missing client id is noticed before the browser is
    // asked for anything.
    EXPECT_EQ (f.opened.size(), 2u);

    f.writeCredentials ("cid", "secret1");
    // The client id is valid again, so the failure that follows can come only from the browser
    // callback returning false.
    f.browserOpens = false;
    EXPECT_TRUE (f.auth.beginSignIn().getErrorMessage().contains ("web browser"));
    EXPECT_EQ (f.server.getNumRequests(), 0u) << "opening the page is the browser's job";
}

TEST (FreesoundAuth, TheCodeIsExchangedWithTheExactFormAndTheTokensAreKept)
{
    Fixture f;

    // Spaces and line breaks around a pasted code are trimmed; the form checked below carries
    // plain "goodcode".
    ASSERT_TRUE (f.auth.exchangeCode ("  goodcode\n").wasOk());

    const auto exchanges = f.requestsTo ("/apiv2/oauth2/access_token/");
    ASSERT_EQ (exchanges.size(), 1u);
    EXPECT_EQ (exchanges[0].method, "POST");
    EXPECT_EQ (exchanges[0].getHeader ("Content-Type"), "application/x-www-form-urlencoded");
    // getHeader gives an empty string for a header that was not sent. The program proves who it is
    // through the form fields, so no bearer token belongs on this request.
    EXPECT_EQ (exchanges[0].getHeader ("Authorization"), "");

    const auto form = formFields (exchanges[0].body);
    // Comparing the lists checks the order of the fields too, and that no others are sent.
    EXPECT_EQ (form.getAllKeys(), juce::StringArray ({ "client_id", "client_secret", "grant_type", "code" }));
    EXPECT_EQ (form["client_id"], "cid");
    // The API key from the credentials file doubles as the client secret.
    EXPECT_EQ (form["client_secret"], "secret1");
    EXPECT_EQ (form["grant_type"], "authorization_code");
    EXPECT_EQ (form["code"], "goodcode");

    const auto file = f.auth.getTokenStore().getFile();
    EXPECT_EQ (file, f.storage.getAuthFolder().getChildFile ("oauth-tokens.json"));
    // The expiry is the clock's time at the exchange plus the 86399 s the service grants.
    EXPECT_EQ (file.loadFileAsString(), "{\"access_token\":\"acc1\",\"expires_at\":" + juce::String (1800000000 + 86399) + ",\"refresh_token\":\"ref1\"}");
    EXPECT_EQ (modeOf (file), 0600u);
    EXPECT_TRUE (f.auth.isSignedIn());

    juce::String username;
    ASSERT_TRUE (f.auth.fetchUsername (username).wasOk());
    EXPECT_EQ (username, "fieldrecordist");
    EXPECT_EQ (f.requestsTo ("/apiv2/me/").back().getHeader ("Authorization"), "Bearer acc1");

    ASSERT_TRUE (f.auth.signOut().wasOk());
    // Signing out deletes the tokens from the disk, so the sign-in is gone after a restart too.
    // The later fetchUsername fails with a request to sign in.
    EXPECT_FALSE (file.exists());
    EXPECT_FALSE (f.auth.isSignedIn());
    EXPECT_TRUE (f.auth.fetchUsername (username).getErrorMessage().contains ("Sign in"));
}

TEST (FreesoundAuth, BadInputGetsAClearMessageAndLeavesTheFilesUntouched)
{
    // One way for an exchange to fail, with what the user should read and whether the service
    // should have been asked at all.
    struct Case
    {
        const char* name;
        juce::String code;
        const char* clientId;
        std::function<Response (const Request&)> override;   // replaces the service's answer when set
        const char* message;
        // False for a code that can be refused on sight, which must not cost a request.
        bool reachesTheService;
    };

    // The first four codes are refused before anything is sent: one is empty once trimmed, two
    // hold a space or line break, and one is 300 letters long. The last two are answered with
    // status 200, which shows that success alone is not enough: the tokens in the body must be
    // well formed and complete before the old ones are replaced.
    const Case cases[] = {
        { "empty code", " \n ", "cid", {}, "Paste the code Freesound shows you", false },
        { "code with other characters", "abc def", "cid", {}, "not a code from Freesound", false },
        { "code with a line break inside", "abc\r\nX-Evil: 1", "cid", {}, "not a code from Freesound", false },
        { "code far too long", juce::String::repeatedString ("a", 300), "cid", {}, "not a code from Freesound", false },
        { "expired or used code", "oldcode", "cid", {}, "expired or was used already", true },
        { "wrong client id", "goodcode", "wrong", {}, "client id", true },
        { "wrong client id, said as 400", "goodcode", "cid",
          [] (const Request&) { return Response::text (400, "{\"error\": \"invalid_client\"}"); }, "client id", true },
        { "network failure", "goodcode", "cid", [] (const Request&) { Response r; r.closeWithoutAnswer = true; return r; }, "Could not reach Freesound", true },
        { "service error", "goodcode", "cid", [] (const Request&) { return Response::text (503, "busy"); }, "(503)", true },
        { "answer that is no token", "goodcode", "cid", [] (const Request&) { return Response::text (200, "{\"access_token\": \"a b\", \"expires_in\": 5}"); }, "could not be read", true },
        { "answer without a refresh token", "goodcode", "cid", [] (const Request&) { return Response::text (200, "{\"access_token\": \"ab\", \"expires_in\": 5}"); }, "could not be read", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Fixture f;
        f.signIn();   // an earlier sign-in, which a failed one must not disturb
        // Comes after the sign-in, which needs the right client id to succeed.
        f.writeCredentials (c.clientId, "secret1");

        // Set only now, so the earlier sign-in still had the service's normal answer and left real
        // tokens behind.
        if (c.override)
            f.server.setHandler (c.override);

        const auto tokensBefore = f.auth.getTokenStore().getFile().loadFileAsString();
        const auto credentialsBefore = f.storage.getCredentialsFile().loadFileAsString();
        // Taken after the sign-in, whose own request must not count as this exchange reaching the
        // service.
        const auto requestsBefore = f.server.getNumRequests();

        const auto result = f.auth.exchangeCode (c.code);

        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().contains (c.message)) << result.getErrorMessage();
        EXPECT_EQ (f.server.getNumRequests() > requestsBefore, c.reachesTheService);
        // A failed exchange keeps the earlier sign-in byte for byte, even when the service did
        // answer.
        EXPECT_EQ (f.auth.getTokenStore().getFile().loadFileAsString(), tokensBefore);
        EXPECT_EQ (f.storage.getCredentialsFile().loadFileAsString(), credentialsBefore);
        EXPECT_FALSE (result.getErrorMessage().contains ("secret1")) << "the API key is never shown";
    }
}

TEST (FreesoundAuth, TheTokenIsRenewedBeforeItExpiresAndOnceAfterA401)
{
    // The fake service hands out numbered tokens, acc1 and ref1, then acc2 and ref2, so each token
    // seen below tells which renewal it came from.
    Fixture f;
    f.signIn();

    // Fresh: handed out without asking the service.
    auto access = f.auth.getAccessToken();
    EXPECT_EQ (access.token, "acc1");
    // The one request is the sign-in's own exchange.
    EXPECT_EQ (f.requestsTo ("/apiv2/oauth2/access_token/").size(), 1u);

    // Four minutes before it expires: renewed first, with the refresh token.
    f.now += (juce::int64) (86399 - 4 * 60) * 1000;
    // The clock now stands at 86399 - 240 s after the sign-in, so 240 s are left. The token still
    // works but is renewed all the same, so that it does not run out in the middle of a call.
    access = f.auth.getAccessToken();
    ASSERT_TRUE (access.ok()) << access.error;
    EXPECT_EQ (access.token, "acc2");

    const auto renewal = f.requestsTo ("/apiv2/oauth2/access_token/").back();
    const auto form = formFields (renewal.body);
    EXPECT_EQ (form.getAllKeys(), juce::StringArray ({ "client_id", "client_secret", "grant_type", "refresh_token" }));
    EXPECT_EQ (form["grant_type"], "refresh_token");
    // A renewal sends the refresh token from the last answer; here that is the sign-in's.
    EXPECT_EQ (form["refresh_token"], "ref1");
    EXPECT_EQ (form["client_secret"], "secret1");

    const auto stored = f.auth.getTokenStore().load();
    ASSERT_TRUE (stored.has_value());
    EXPECT_EQ (stored->refreshToken, "ref2") << "each renewal's new refresh token is kept";
    // The new lifetime is counted from the moved clock, not from the first sign-in.
    EXPECT_EQ (stored->expiresAtMs, f.now.load() + juce::int64 (86399) * 1000);

    // The service drops the access token early: the call's 401 renews once and the call runs again.
    {
        // The service is shared with the server that answers requests, so its fields are changed
        // under its lock. The block ends before the next call, so the lock is free again when the
        // service has to answer.
        const std::lock_guard<std::mutex> guard (f.service.lock);
        f.service.validAccess = "revoked";
    }

    juce::String username;
    ASSERT_TRUE (f.auth.fetchUsername (username).wasOk());
    EXPECT_EQ (username, "fieldrecordist");

    const auto me = f.requestsTo ("/apiv2/me/");
    // The refused call and its repeat. The repeat has to carry the renewed token, or it would be
    // refused in the same way.
    ASSERT_EQ (me.size(), 2u);
    EXPECT_EQ (me[0].getHeader ("Authorization"), "Bearer acc2");
    EXPECT_EQ (me[1].getHeader ("Authorization"), "Bearer acc3");
    // One for the sign-in, one for the early renewal and one after the 401.
    EXPECT_EQ (f.requestsTo ("/apiv2/oauth2/access_token/").size(), 3u);

    // A token already renewed by another call is used, not renewed again.
    access = f.auth.renewAfterUnauthorised ("acc2");
    EXPECT_EQ (access.token, "acc3");
    EXPECT_EQ (f.requestsTo ("/apiv2/oauth2/access_token/").size(), 3u);
}

TEST (FreesoundAuth, ARenewalTheServiceRefusesSignsOutAndOneThatCannotBeMadeDoesNot)
{
    // The service no longer knows the refresh token.
    {
        Fixture f;
        f.signIn();
        // 86400 s is one second past the token's 86399 s, so it has really expired and a renewal
        // cannot be put off.
        f.now += juce::int64 (86400) * 1000;

        {
            const std::lock_guard<std::mutex> guard (f.service.lock);
            f.service.validRefresh = "forgotten";
        }

        const auto access = f.auth.getAccessToken();
        // The service has said no to the refresh token itself, so trying later would not help: the
        // tokens are deleted and the caller is told to ask for a new sign-in.
        EXPECT_TRUE (access.signedOut);
        EXPECT_EQ (access.error, FreesoundAuth::signedOutMessage);
        EXPECT_FALSE (f.auth.getTokenStore().getFile().exists());
    }

    // A token refused again right after its renewal.
    {
        Fixture f;
        f.signIn();
        // Refuses just the call for the user name. Renewals still go to the fake service and
        // succeed, so the second 401 meets a brand new token, and renewing again would go on for
        // ever.
        f.server.setHandler ([&f] (const Request& r)
        {
            return r.path == "/apiv2/me/" ? Response::text (401, "{}") : f.service.answer (r);
        });

        juce::String username;
        bool signedOut = false;
        // The second argument is optional and tells a lost sign-in apart from other failures.
        const auto result = f.auth.fetchUsername (username, &signedOut);
        EXPECT_TRUE (signedOut);
        EXPECT_TRUE (result.getErrorMessage().contains ("signed out"));
        EXPECT_EQ (f.requestsTo ("/apiv2/me/").size(), 2u) << "one renewal, one more try, no more";
        EXPECT_FALSE (f.auth.isSignedIn());
    }

    // The service cannot be reached: the sign-in stays for later.
    {
        Fixture f;
        f.signIn();
        f.now += juce::int64 (86400) * 1000;
        const auto before = f.auth.getTokenStore().getFile().loadFileAsString();
        f.server.setHandler ([] (const Request&) { Response r; r.closeWithoutAnswer = true; return r; });

        const auto access = f.auth.getAccessToken();
        // The expired token is not handed out, yet signedOut stays false: no answer says nothing
        // about whether the refresh token is still good.
        EXPECT_FALSE (access.ok());
        EXPECT_FALSE (access.signedOut);
        EXPECT_TRUE (access.error.contains ("Could not reach Freesound"));
        EXPECT_EQ (f.auth.getTokenStore().getFile().loadFileAsString(), before);
    }
}

//==============================================================================
namespace
{
    // Adds a downloader to a signed-in fixture. The downloader uses the sign-in and the storage of
    // the base, which is built before it and destroyed after it.
    struct DownloadFixture : Fixture
    {
        DownloadFixture()
        {
            signIn();
        }

        // Runs one download to its end and returns the outcome. The progress is cleared first, so
        // it tells of the latest call alone.
        OriginalDownloader::Outcome save (const FreesoundSample& sound)
        {
            progress.clear();
            return downloader.save (sound, nullptr, [this] (juce::int64 written, juce::int64 total) { progress.push_back ({ written, total }); });
        }

        juce::File target (const FreesoundSample& sound) const   { return storage.getSamplesFolder().getChildFile (makeOriginalFilename (sound)); }
        // The partial file lies beside the finished one under the same name with ".part" added. A
        // download moves from one name to the other, so the target exists only once it is whole.
        juce::File part (const FreesoundSample& sound) const     { return target (sound).getSiblingFile (target (sound).getFileName() + ".part"); }
        // Reads the library from the disk each time, so it sees what was really written.
        bool listed (int id) const                               { return storage.loadLibrary().count (id) > 0; }

        // Compares every byte, so a file of the right length with a misplaced or repeated piece
        // still fails. A file that cannot be read counts as not held.
        bool holdsTheOriginal (const FreesoundSample& sound, juce::int64 size) const
        {
            juce::MemoryBlock bytes;
            return target (sound).loadFileAsData (bytes) && bytes == originalBytes (size);
        }

        // 2^40 bytes, far more than any download here needs. The downloader asks through the
        // callback below, so a test can lower the figure after the fixture is made.
        juce::int64 freeBytes = juce::int64 (1) << 40;
        std::vector<std::pair<juce::int64, juce::int64>> progress;
        OriginalDownloader downloader { auth, storage, [this] (const juce::File&) { return freeBytes; } };
    };
} // namespace

TEST (OriginalDownload, FetchesThroughTheRedirectWithoutTheTokenAndListsTheOriginal)
{
    DownloadFixture f;
    // 3158073 bytes: not a round number of blocks, so the last piece is a short one.
    constexpr juce::int64 size = 3 * 1048576 + 12345;
    f.service.files = [] (const Request& r) { return fileAnswer (r, size); };
    const auto sound = makeSound (42, size);

    const auto outcome = f.save (sound);
    ASSERT_TRUE (outcome.result.wasOk()) << outcome.result.getErrorMessage();

    EXPECT_EQ (outcome.file.getFileName(), "freesound-42-rain-loop-original.wav");
    EXPECT_TRUE (f.holdsTheOriginal (sound, size));
    EXPECT_FALSE (f.part (sound).exists());

    const auto requests = f.server.getRequests();
    ASSERT_EQ (requests.size(), 3u);   // the exchange, the download, the file store
    EXPECT_EQ (requests[1].path, "/apiv2/sounds/42/download/");
    EXPECT_EQ (requests[1].getHeader ("Authorization"), "Bearer acc1");
    EXPECT_EQ (requests[2].path, "/files/42.wav");
    EXPECT_EQ (requests[2].getHeader ("Authorization"), "") << "the token never goes to the file store";
    // With no partial file there is nothing to resume, so the whole file is asked for.
    EXPECT_EQ (requests[2].getHeader ("Range"), "");

    const auto index = f.storage.loadLibrary();
    ASSERT_EQ (index.count (42), 1u);
    const auto& entry = index.at (42);
    EXPECT_EQ (entry.path, outcome.file.getFullPathName());
    EXPECT_TRUE (entry.original);
    EXPECT_EQ (entry.format, "wav");
    EXPECT_EQ (entry.size, size);
    EXPECT_EQ (entry.name, "Rain Loop");
    EXPECT_EQ (entry.username, "fieldrecordist");
    EXPECT_EQ (entry.license, "Attribution");

    // Progress counts up to the whole size, which it knows from the start.
    ASSERT_GE (f.progress.size(), 3u);
    EXPECT_EQ (f.progress.back(), std::make_pair (size, size));

    for (size_t i = 1; i < f.progress.size(); ++i)
    {
        // Equal neighbours are allowed; the count must just not go back.
        EXPECT_LE (f.progress[i - 1].first, f.progress[i].first);
        EXPECT_EQ (f.progress[i].second, size);
    }

    // Kept already: listed again, nothing fetched.
    const auto again = f.save (sound);
    EXPECT_TRUE (again.result.wasOk());
    // Still the three requests of the first download: the file on the disk is enough, and not even
    // the service is asked.
    EXPECT_EQ (f.server.getNumRequests(), 3u);

    // Without a size from the search, the announced length is the whole.
    auto unsized = makeSound (43, 0, "flac");
    const auto withoutSize = f.save (unsized);
    ASSERT_TRUE (withoutSize.result.wasOk()) << withoutSize.result.getErrorMessage();
    EXPECT_EQ (withoutSize.file.getFileName(), "freesound-43-rain-loop-original.flac");
    EXPECT_TRUE (f.holdsTheOriginal (unsized, size));
    EXPECT_EQ (f.progress.back(), std::make_pair (size, size));
}

TEST (OriginalDownload, ACutOffTransferResumesWithARangeAndStartsOverWhenTheServerSendsItAll)
{
    constexpr juce::int64 size = 600000;

    // Both rounds break off in the same way; they differ in whether the server then sends the
    // missing part or the whole file.
    for (const bool honoursRange : { true, false })
    {
        SCOPED_TRACE (honoursRange ? "range honoured" : "range ignored");
        DownloadFixture f;
        const auto sound = makeSound (7, size);

        // The answer is for all 600000 bytes but the connection closes after 200000, so the
        // downloader can tell that the file is not complete.
        f.service.files = [] (const Request& r) { auto a = fileAnswer (r, size); a.cutAfterBytes = 200000; return a; };
        const auto cut = f.save (sound);

        EXPECT_TRUE (cut.result.getErrorMessage().contains ("connection was lost")) << cut.result.getErrorMessage();
        EXPECT_TRUE (cut.partKept);
        // What did arrive is kept to the byte, because its length decides where the next attempt
        // goes on.
        EXPECT_EQ (f.part (sound).getSize(), 200000);
        EXPECT_FALSE (f.target (sound).exists());
        EXPECT_FALSE (f.listed (7)) << "nothing is listed for a partial file";

        f.service.files = [honoursRange] (const Request& r) { return fileAnswer (r, size, honoursRange); };
        const auto resumed = f.save (sound);

        ASSERT_TRUE (resumed.result.wasOk()) << resumed.result.getErrorMessage();
        // Ranges count from 0, so with bytes 0 to 199999 held, the first one missing is 200000.
        // The open end asks for all the rest.
        EXPECT_EQ (f.requestsTo ("/files/7.wav").back().getHeader ("Range"), "bytes=200000-");
        EXPECT_TRUE (f.holdsTheOriginal (sound, size));
        EXPECT_FALSE (f.part (sound).exists());
        EXPECT_TRUE (f.listed (7));
        // The first report shows where writing began. When the server sends everything again, the
        // kept part must be thrown away: adding to it would make a file of 800000 bytes with its
        // start repeated.
        EXPECT_EQ (f.progress.front().first, honoursRange ? 200000 : 0);
    }
}

TEST (OriginalDownload, FaultsEndWithAClearMessageAndNoBrokenFileInTheLibrary)
{
    // One fault, with how the file store and the disk behave in it and what should be left
    // afterwards.
    struct Case
    {
        const char* name;
        juce::int64 announcedSize;     // the sound's filesize
        juce::int64 servedSize;        // what the file store sends
        std::function<Response (const Request&, const juce::String& otherOrigin)> download;   // replaces the download's redirect
        // Changes the file store's answer after it has been made, for instance to cut it short.
        // Left empty, the answer goes out as it is.
        std::function<void (Response&)> alterFile;
        juce::int64 freeBytes;
        rlim_t fileSizeLimit;          // 0: none
        const char* message;
        bool partKept;
        // How often the file store may be asked: 0 shows that the fault was noticed before any
        // transfer began.
        int fileStoreRequests;
    };

    const auto terabyte = juce::int64 (1) << 40;
    // Makes a replacement that answers the download with a bare status. The code and body are
    // captured by value, because the returned function outlives this call.
    const auto status = [] (int code, const juce::String& body = "{}")
    {
        return [code, body] (const Request&, const juce::String&) { return Response::text (code, body); };
    };

    // Only the truncated body keeps its partial file, since the bytes are right and can be added
    // to; after the other faults they are dropped. "full disk" reports a terabyte free, passes the
    // check made beforehand and then fails while writing at 150000 of 400000 bytes. "not enough
    // free space" offers 300000 for 400000 and stops before the transfer. The last case announces
    // 3 GiB, so its 1000 served bytes are never asked for.
    const Case cases[] = {
        { "403", 1000, 1000, status (403), {}, terabyte, 0, "does not allow this account", false, 0 },
        { "404", 1000, 1000, status (404), {}, terabyte, 0, "no original file", false, 0 },
        { "500", 1000, 1000, status (500), {}, terabyte, 0, "could not send the original just now (500)", false, 0 },
        { "redirect to another loopback server", 1000, 1000,
          [] (const Request&, const juce::String& other) { return Response::redirect (other + "/files/1.wav"); }, {}, terabyte, 0, "not a Freesound address", false, 0 },
        { "redirect to a host on the internet", 1000, 1000,
          [] (const Request&, const juce::String&) { return Response::redirect ("https://files.example.com/1.wav"); }, {}, terabyte, 0, "files.example.com", false, 0 },
        { "truncated body", 200000, 200000, {}, [] (Response& r) { r.cutAfterBytes = 70000; }, terabyte, 0, "connection was lost", true, 1 },
        { "length announced above the sound's size", 100000, 250000, {}, {}, terabyte, 0, "sent more than the original's size", false, 1 },
        { "body larger than the sound's size, no length announced", 100000, 250000, {},
          [] (Response& r) { r.omitContentLength = true; }, terabyte, 0, "sent more than the original's size", false, 1 },
        { "full disk", 400000, 400000, {}, {}, terabyte, 150000, "disk is full", false, 1 },
        { "not enough free space", 400000, 400000, {}, {}, 300000, 0, "Not enough free space", false, 0 },
        { "above 2 GiB", (juce::int64) 3 << 30, 1000, {}, {}, terabyte, 0, "above 2 GiB", false, 0 },
    };

    // A second loopback server on another port. It would answer happily, so its request count is
    // what shows whether a redirect to it was followed.
    LoopbackServer elsewhere ([] (const Request&) { return Response::text (200, "x"); });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DownloadFixture f;
        f.freeBytes = c.freeBytes;
        const auto sound = makeSound (1, c.announcedSize);
        const auto other = elsewhere.getOrigin();

        // Without a replacement the service gives its normal redirect to the file store. The
        // origin is captured by value, while the case lives in the array above and outlasts the
        // fixture.
        if (c.download)
            f.service.download = [&c, other] (const Request& r) { return c.download (r, other); };

        f.service.files = [&c] (const Request& r)
        {
            auto answer = fileAnswer (r, c.servedSize);

            if (c.alterFile)
                c.alterFile (answer);

            return answer;
        };

        OriginalDownloader::Outcome outcome;

        if (c.fileSizeLimit > 0)
        {
            // The limit ends with this block, so the checks below and the fixture of the next case
            // write their files without it.
            const ScopedFileSizeLimit limit (c.fileSizeLimit);
            outcome = f.save (sound);
        }
        else
        {
            outcome = f.save (sound);
        }

        EXPECT_TRUE (outcome.result.failed());
        EXPECT_TRUE (outcome.result.getErrorMessage().contains (c.message)) << outcome.result.getErrorMessage();
        EXPECT_EQ (outcome.partKept, c.partKept);
        // The outcome and the disk must agree about the partial file.
        EXPECT_EQ (f.part (sound).exists(), c.partKept);
        EXPECT_FALSE (f.target (sound).exists());
        EXPECT_FALSE (f.listed (1));
        EXPECT_EQ ((int) f.requestsTo ("/files/1.wav").size(), c.fileStoreRequests);
        // None of these faults may cost the user the sign-in. That matters most for the 403, which
        // refuses this one sound and not the token.
        EXPECT_FALSE (outcome.signedOut);
        EXPECT_TRUE (f.auth.isSignedIn());
    }

    EXPECT_EQ (elsewhere.getNumRequests(), 0u) << "a redirect outside the service is never followed";
}

TEST (OriginalDownload, A401RenewsOnceThenSignsOut)
{
    DownloadFixture f;
    f.service.files = [] (const Request& r) { return fileAnswer (r, 5000); };
    const auto sound = makeSound (9, 5000);

    // Dropped once: renewed, and the download goes on.
    {
        const std::lock_guard<std::mutex> guard (f.service.lock);
        f.service.validAccess = "revoked";
    }

    const auto renewed = f.save (sound);
    ASSERT_TRUE (renewed.result.wasOk()) << renewed.result.getErrorMessage();
    const auto downloads = f.requestsTo ("/apiv2/sounds/9/download/");
    // The same address twice: the refused request and its repeat with the renewed token.
    ASSERT_EQ (downloads.size(), 2u);
    EXPECT_EQ (downloads[0].getHeader ("Authorization"), "Bearer acc1");
    EXPECT_EQ (downloads[1].getHeader ("Authorization"), "Bearer acc2");

    // Refused even when renewed: signed out, with the message saying so.
    f.server.setHandler ([&f] (const Request& r)
    {
        // Refuses the downloads alone; the renewal still reaches the fake service and succeeds, so
        // it is the new token that is refused.
        return r.path.endsWith ("/download/") ? Response::text (401, "{}") : f.service.answer (r);
    });

    // Another id, because sound 9 is kept by now and would be answered without asking the service.
    const auto refused = f.save (makeSound (10, 5000));
    EXPECT_TRUE (refused.signedOut);
    EXPECT_TRUE (refused.result.getErrorMessage().contains ("signed out"));
    EXPECT_FALSE (f.auth.isSignedIn());
    EXPECT_EQ (f.requestsTo ("/apiv2/sounds/10/download/").size(), 2u);
    EXPECT_FALSE (f.listed (10));
}

TEST (OriginalDownload, A429HoldsDownloadsForTheTimeAskedUpToAnHour)
{
    struct Case { const char* retryAfter; int heldSeconds; };
    // "120" is taken as it stands. 7200 s is more than the hour allowed, the third case sends no
    // header and the fourth gives a date instead of seconds; all three fall back to the default.
    const Case cases[] = { { "120", 120 }, { "7200", OriginalDownloader::defaultRetryAfterSeconds }, { nullptr, OriginalDownloader::defaultRetryAfterSeconds }, { "Wed, 21 Oct 2065 07:28:00 GMT", OriginalDownloader::defaultRetryAfterSeconds } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.retryAfter != nullptr ? c.retryAfter : "none");
        DownloadFixture f;
        f.service.files = [] (const Request& r) { return fileAnswer (r, 5000); };
        f.service.download = [&c] (const Request&)
        {
            auto r = Response::text (429, "{\"detail\": \"Request was throttled\"}");

            if (c.retryAfter != nullptr)
                r.headers.set ("Retry-After", c.retryAfter);

            return r;
        };

        const auto sound = makeSound (5, 5000);
        const auto throttled = f.save (sound);
        EXPECT_EQ (throttled.retryAfterSeconds, c.heldSeconds);
        EXPECT_TRUE (throttled.result.getErrorMessage().contains (juce::String (c.heldSeconds) + " s"));

        // Held: no request until the time has passed.
        f.service.download = {};
        // The service would answer normally again, so a failure here can come only from the
        // downloader holding back. For 120 s the clock moves on by 119, which leaves the 1 s
        // reported below.
        f.now += (juce::int64) (c.heldSeconds - 1) * 1000;
        const auto held = f.save (sound);
        EXPECT_TRUE (held.result.failed());
        EXPECT_EQ (held.retryAfterSeconds, 1);
        // The one request is the throttled one; the held call added none.
        EXPECT_EQ (f.requestsTo ("/apiv2/sounds/5/download/").size(), 1u);

        // Now exactly the time asked for has passed, and that is enough: the hold does not include
        // its last moment.
        f.now += 1000;
        const auto later = f.save (sound);
        EXPECT_TRUE (later.result.wasOk()) << later.result.getErrorMessage();
        EXPECT_EQ (f.requestsTo ("/apiv2/sounds/5/download/").size(), 2u);
    }
}

TEST (OriginalDownload, CancelStopsTheTransferAndLeavesNoPartialFile)
{
    DownloadFixture f;
    constexpr juce::int64 size = 4 * 1048576;
    // At 1.5 million bytes a second the 4 MiB take nearly three seconds, which leaves time to
    // cancel after the first MiB.
    f.service.files = [] (const Request& r) { auto a = fileAnswer (r, size); a.bytesPerSecond = 1.5e6; return a; };
    const auto sound = makeSound (11, size);

    // Atomic, so that the progress callback may write it from another thread while the test reads
    // it.
    std::atomic<juce::int64> seen { 0 };
    std::optional<OriginalDownloader::Outcome> done;

    ASSERT_TRUE (f.downloader.start (sound, [&seen] (juce::int64 written, juce::int64) { seen = written; },
                                     [&done] (const FreesoundSample&, OriginalDownloader::Outcome o) { done = std::move (o); }));
    // The refused start is given empty callbacks, as there is no second download to report on.
    EXPECT_FALSE (f.downloader.start (sound, {}, {})) << "one download per sound at a time";
    EXPECT_TRUE (f.downloader.isRunning (11));

    // Waits for a full MiB, so that there is a partial file for the cancel to remove. The message
    // loop runs during the wait, which a blocking wait would not allow.
    ASSERT_TRUE (tavik::test::pumpUntil ([&] { return seen.load() >= 1048576; }, 20000));
    f.downloader.cancel (11);
    ASSERT_TRUE (tavik::test::pumpUntil ([&] { return done.has_value(); }, 20000));

    EXPECT_TRUE (done->result.getErrorMessage().contains ("cancelled")) << done->result.getErrorMessage();
    // Unlike a lost connection, a cancel drops what has arrived, so a later download of the sound
    // begins afresh.
    EXPECT_FALSE (f.part (sound).exists());
    EXPECT_FALSE (f.target (sound).exists());
    EXPECT_FALSE (f.listed (11));
    EXPECT_FALSE (f.downloader.isRunning (11));
}

TEST (OriginalDownload, SavingThePreviewLaterKeepsTheOriginalAsTheSoundsFile)
{
    DownloadFixture f;
    f.service.files = [] (const Request& r) { return fileAnswer (r, 5000); };
    const auto kept = makeSound (12, 5000);
    const auto notKept = makeSound (13, 5000);
    ASSERT_TRUE (f.save (kept).result.wasOk());

    // Works on the same folder as the fixture, so both see the same library and samples.
    FreesoundClient client (f.server.getOrigin(), f.root.get());

    for (const auto& sound : { kept, notKept })
    {
        // Places the preview in the cache by hand under the name the client looks for, so saving
        // it needs no download. The content is not sound, and nothing here decodes it.
        ASSERT_TRUE (client.getStorage().getPreviewCacheFolder().getChildFile (makePreviewCacheFilename (sound)).replaceWithText ("mp3 bytes"));
        juce::File saved;
        ASSERT_TRUE (client.saveFromCache (sound, saved).wasOk());
        // The preview's file is saved for both sounds, even where the library goes on pointing at
        // the original.
        EXPECT_TRUE (saved.existsAsFile());
    }

    const auto index = f.storage.loadLibrary();
    EXPECT_TRUE (index.at (12).original);
    // A library holds one entry for each id, so the preview's entry would otherwise replace the
    // original's and leave that file on the disk unlisted.
    EXPECT_EQ (index.at (12).path, f.target (kept).getFullPathName());
    EXPECT_EQ (f.storage.getDownloadedFileForSample (kept), f.target (kept)) << "the original is what a drag takes";

    // The counterpart: with no original kept, saving the preview lists it in the usual way under
    // its own name.
    EXPECT_FALSE (index.at (13).original);
    EXPECT_TRUE (index.at (13).path.endsWith (makeStableDownloadFilename (notKept)));
}

// Signing in and keeping original files through the session, without a window, against a
// loopback Freesound.

#include "FakeOAuthService.h"
#include "LoopbackServer.h"
#include "ManualClock.h"
#include "MessageLoop.h"
#include "SessionAccess.h"
#include "TempFolder.h"

#include "session/BrowserSession.h"
#include "storage/LibraryJson.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace tavik::sorn;
using tavik::test::LoopbackServer;
using tavik::test::ManualClock;
using tavik::test::pumpFor;
using tavik::test::pumpUntil;
using tavik::test::TempFolder;

namespace
{
    struct NoPlayback final : BrowserSession::Playback
    {
        void startPreview (std::shared_ptr<PreviewStream>) override      {}
        void stopPreview() override                                      {}
        bool isPreviewPlaying() const override                           { return false; }
        std::shared_ptr<PreviewStream> getPreviewStream() const override { return {}; }
        juce::uint64 getNumAudioBlocksRendered() const override          { return ++blocks; }
        bool choosesItsOwnAudioDevice() const override                   { return false; }

        mutable juce::uint64 blocks = 0;
    };

    /** Opens a gate once the test says so: a body held at a byte until then. */
    struct Gate
    {
        juce::WaitableEvent open { true };
        std::atomic<juce::int64> holdAt { -1 };   // the offset the body waits at; -1: never waits (set by the test, read by the server)

        void waitAt (juce::int64 offset, juce::int64 numBytes)
        {
            const auto at = holdAt.load();

            if (at >= 0 && offset <= at && at < offset + numBytes)
                open.wait (20000);
        }
    };

    /** A session on a loopback Freesound with credentials for client "cid" and key "secret1",
        whose browser records the addresses it is asked to open. */
    struct SignInFixture
    {
        explicit SignInFixture (const juce::String& clientId = "cid", juce::int64 filesize = 3000000)
            : size (filesize)
        {
            service.others = [this] (const FakeRequest&) { return originalsSearchAnswer (101, size); };
            service.files = [this] (const FakeRequest& r)
            {
                auto answer = fileAnswer (r, size);
                auto fill = answer.fill;
                answer.fill = [this, fill] (juce::int64 offset, char* destination, int numBytes)
                {
                    gate.waitAt (offset, numBytes);
                    fill (offset, destination, numBytes);
                };
                return answer;
            };

            writeCredentials (clientId);
            makeSession();
        }

        ~SignInFixture()
        {
            gate.open.signal();
            session.reset();
        }

        void writeCredentials (const juce::String& clientId)
        {
            ASSERT_TRUE (TavikSornStorage::writeJsonFile (storage.getCredentialsFile(),
                                                          juce::JSON::parse ("{\"client_id\": \"" + clientId + "\", \"api_key\": \"secret1\"}")).wasOk());
        }

        void makeSession()
        {
            session = std::make_unique<BrowserSession> (server.getOrigin(), root.get(), playback);
            SessionTestAccess::setClock (*session, clock);
            SessionTestAccess::setBrowserLauncher (*session, [this] (const juce::URL& url) { opened.push_back (url); return true; });
        }

        Account& account()   { return session->getAccount(); }
        Keeping& keeping()   { return session->getKeeping(); }

        size_t tokenRequests() const
        {
            size_t n = 0;

            for (const auto& r : server.getRequests())
                n += r.path == "/apiv2/oauth2/access_token/" ? 1 : 0;

            return n;
        }

        void signIn()
        {
            account().beginSignIn();
            account().submitCode ("goodcode");
            ASSERT_TRUE (pumpUntil ([&] { return account().isSignedIn() && account().getUsername().isNotEmpty(); }));
        }

        const std::vector<FreesoundSample>& search()
        {
            session->getSearch().queryEdited ("rain");
            session->getSearch().searchNow();
            EXPECT_TRUE (pumpUntil ([&] { return session->getRows().getResults().size() == 3; }));
            return session->getRows().getResults();
        }

        SampleState state (const FreesoundSample& s) const   { return session->getRows().getRowState (s).state; }

        TempFolder root;
        FakeService service;
        LoopbackServer server { [this] (const FakeRequest& r) { return service.answer (r); } };
        TavikSornStorage storage { root.get(), {} };
        NoPlayback playback;
        ManualClock clock;
        Gate gate;
        juce::int64 size;
        std::vector<juce::URL> opened;
        std::unique_ptr<BrowserSession> session;
    };
} // namespace

//==============================================================================
TEST (SignInSession, OpensTheAuthorisePageTakesThePastedCodeNamesTheUserAndSignsOut)
{
    SignInFixture f;
    int changes = 0;
    f.account().onSignInChanged = [&] { ++changes; };

    EXPECT_FALSE (f.account().isSignedIn());
    f.account().beginSignIn();

    ASSERT_EQ (f.opened.size(), 1u);
    const auto& url = f.opened[0];
    EXPECT_EQ (url.toString (false), f.server.getOrigin() + "/apiv2/oauth2/authorize/");
    EXPECT_EQ (url.getParameterNames().joinIntoString (","), "client_id,response_type,state");
    EXPECT_EQ (url.getParameterValues()[0], "cid");
    EXPECT_EQ (url.getParameterValues()[1], "code");
    EXPECT_TRUE (url.getParameterValues()[2].length() == 32 && url.getParameterValues()[2].containsOnly ("0123456789abcdef"));
    EXPECT_TRUE (f.account().isAwaitingCode());
    EXPECT_GE (changes, 1);

    // Codes refused before anything is sent, then codes the service refuses: each says why
    // and leaves no tokens file.
    struct Case { const char* pasted; const char* message; bool sent; };
    const Case cases[] = {
        { "   ", "Paste the code Freesound shows you first.", false },
        { "ab cd", "That is not a code from Freesound", false },
        { "expiredcode", "it has expired or was used already", true },
    };

    for (const auto& c : cases)
    {
        const auto before = f.tokenRequests();
        f.account().submitCode (c.pasted);
        ASSERT_TRUE (pumpUntil ([&] { return ! f.account().isExchangingCode(); }));
        EXPECT_TRUE (f.account().getSignInMessage().contains (c.message)) << c.pasted << ": " << f.account().getSignInMessage();
        EXPECT_EQ (f.session->getStatus().getText(), f.account().getSignInMessage());
        EXPECT_EQ (f.tokenRequests() - before, c.sent ? 1u : 0u) << c.pasted;
        EXPECT_FALSE (TokenStore (f.storage.getAuthFolder()).getFile().exists());
        EXPECT_FALSE (f.account().isSignedIn());
        EXPECT_TRUE (f.account().isAwaitingCode()) << "the field stays for another code";
    }

    f.account().submitCode ("  goodcode \n");
    EXPECT_TRUE (f.account().isExchangingCode());
    ASSERT_TRUE (pumpUntil ([&] { return f.account().isSignedIn(); }));
    EXPECT_FALSE (f.account().isAwaitingCode());
    EXPECT_EQ (f.account().getUsername(), "fieldrecordist");
    EXPECT_EQ (f.account().getSignInMessage(), juce::String());
    EXPECT_EQ (f.session->getStatus().getText(), "Signed in to Freesound as fieldrecordist.");

    const TokenStore tokens (f.storage.getAuthFolder());
    ASSERT_TRUE (tokens.load().has_value());
    EXPECT_EQ (tokens.load()->accessToken, "acc1");

    // Another window on the same folder is signed in from the start and learns the name.
    {
        BrowserSession other (f.server.getOrigin(), f.root.get(), f.playback);
        EXPECT_TRUE (other.getAccount().isSignedIn());
        ASSERT_TRUE (pumpUntil ([&] { return other.getAccount().getUsername() == "fieldrecordist"; }));

        // It signs out: the first window follows at its next look at the file.
        other.getAccount().signOut();
        EXPECT_FALSE (other.getAccount().isSignedIn());
        EXPECT_EQ (other.getStatus().getText(), "Signed out of Freesound. Previews keep working with the API key.");
    }

    EXPECT_FALSE (tokens.getFile().exists());
    EXPECT_TRUE (f.account().isSignedIn());
    f.clock.advance (Account::signInCheckIntervalMs + 1.0);
    f.session->tick();
    EXPECT_FALSE (f.account().isSignedIn());
    EXPECT_EQ (f.account().getUsername(), juce::String());
}

TEST (SignInSession, WithoutAClientIdSigningInAsksForItAndTheKeyCardStoresIt)
{
    SignInFixture f ("");
    const auto credentials = f.storage.getCredentialsFile();

    EXPECT_TRUE (f.account().needsClientId());
    f.account().beginSignIn();
    EXPECT_TRUE (f.opened.empty());
    EXPECT_FALSE (f.account().isAwaitingCode());
    EXPECT_TRUE (f.session->getStatus().getText().contains ("client id")) << f.session->getStatus().getText();

    // An id that cannot be one is refused with the file untouched.
    const auto before = credentials.loadFileAsString();
    f.account().submitApiKey ({}, "c1d; rm");
    EXPECT_TRUE (f.account().getApiKeyMessage().contains ("client id")) << f.account().getApiKeyMessage();
    EXPECT_EQ (credentials.loadFileAsString(), before);

    // The id alone, beside the stored key: stored without a check, the key kept, and the
    // sign-in that waited for it goes on.
    f.account().submitApiKey ("  ", " cid ");
    EXPECT_EQ (f.account().getApiKeyMessage(), juce::String());
    EXPECT_FALSE (f.account().isCheckingApiKey());
    EXPECT_EQ (credentials.loadFileAsString(), "{\"client_id\": \"cid\", \"api_key\": \"secret1\"}");
    EXPECT_FALSE (f.account().needsClientId());
    EXPECT_EQ (f.server.getNumRequests(), 0u);

    ASSERT_EQ (f.opened.size(), 1u);
    EXPECT_EQ (f.opened[0].getParameterValues()[0], "cid");
    EXPECT_TRUE (f.account().isAwaitingCode());

    // A client id given with a new key is stored once the key is taken, beside it.
    f.account().cancelSignIn();
    f.writeCredentials ("");
    f.account().beginSignIn();
    f.account().submitApiKey ("Other5678", "cid2");
    ASSERT_TRUE (pumpUntil ([&] { return f.opened.size() == 2; }));
    EXPECT_EQ (credentials.loadFileAsString(), "{\"client_id\": \"cid2\", \"api_key\": \"Other5678\"}");
    EXPECT_EQ (f.opened[1].getParameterValues()[0], "cid2");
}

TEST (SignInSession, SavesTheOriginalWithProgressAndDragsIt)
{
    SignInFixture f;
    const auto& results = f.search();
    ASSERT_EQ (results.size(), 3u);

    // Signed out, an original is not fetched: the status line says to sign in.
    f.keeping().saveOriginal (results[0]);
    EXPECT_FALSE (f.keeping().isSavingOriginal (results[0]));
    EXPECT_TRUE (f.session->getStatus().getText().startsWith ("Sign in for original files first"));

    f.signIn();

    // The body waits two thirds of the way: the row and the status line show the bytes so far
    // of the whole, in percent.
    f.gate.holdAt = 2000000;
    f.gate.open.reset();
    f.keeping().saveOriginal (results[0]);
    EXPECT_EQ (f.state (results[0]), SampleState::Saving);
    ASSERT_TRUE (pumpUntil ([&] { f.session->tick(); return f.session->getStatus().getText().contains (" of 3.0 MB ("); }));
    const auto progress = f.session->getStatus().getText();
    EXPECT_TRUE (progress.startsWith ("Saving original: ")) << progress;
    EXPECT_TRUE (progress.endsWith ("%)")) << progress;
    EXPECT_EQ (f.session->getRows().getRowState (results[0]).message, progress);
    f.gate.open.signal();

    ASSERT_TRUE (pumpUntil ([&] { return f.state (results[0]) == SampleState::Saved; }));
    const auto file = f.session->getRows().getRowState (results[0]).file;
    EXPECT_EQ (file.getFileName(), "freesound-101-rain-101-original.wav");
    EXPECT_EQ (f.session->getStatus().getText(), "Original saved to library: freesound-101-rain-101-original.wav (3.0 MB).");

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    EXPECT_TRUE (bytes == originalBytes (3000000));

    const auto index = f.storage.loadLibrary();
    ASSERT_EQ (index.count (101), 1u);
    EXPECT_TRUE (index.at (101).original);
    EXPECT_EQ (index.at (101).format, "wav");
    EXPECT_EQ (index.at (101).size, 3000000);
    EXPECT_EQ (index.at (101).path, file.getFullPathName());
    EXPECT_TRUE (f.keeping().hasOriginal (results[0]));

    // The kept original is what a drag hands out; a preview save does not take its place.
    EXPECT_EQ (f.keeping().fileToDrag (results[0]), file);
    f.keeping().save (results[0]);
    EXPECT_EQ (f.session->getStatus().getText(), "The original of this sound is in the library already.");
    EXPECT_EQ (f.storage.loadLibrary().at (101).path, file.getFullPathName());

    // With originals kept, the save button and the drag fetch the original.
    f.session->getState().setKeepOriginals (true);
    EXPECT_EQ (f.keeping().fileToDrag (results[1]), juce::File());
    EXPECT_TRUE (f.keeping().isSavingOriginal (results[1]) || f.state (results[1]) == SampleState::Saved);
    ASSERT_TRUE (pumpUntil ([&] { return f.state (results[1]) == SampleState::Saved; }));
    EXPECT_EQ (f.keeping().fileToDrag (results[1]).getFileName(), "freesound-102-rain-102-original.wav");

    f.keeping().save (results[2]);
    ASSERT_TRUE (pumpUntil ([&] { return f.state (results[2]) == SampleState::Saved; }));
    EXPECT_TRUE (f.storage.loadLibrary().at (103).original);
}

TEST (SignInSession, CancelFromTheRowAndASignInTheServiceEndedLeaveClearStates)
{
    SignInFixture f;
    const auto& results = f.search();
    f.signIn();

    // Cancelled while the body waits: the row rests, no ".part" is left, nothing is listed.
    f.gate.holdAt = 1500000;
    f.gate.open.reset();
    f.keeping().saveOriginal (results[0]);
    ASSERT_TRUE (pumpUntil ([&] { f.session->tick(); return f.session->getStatus().getText().contains ("%)"); }));
    f.keeping().cancelSave (results[0]);
    f.gate.open.signal();
    ASSERT_TRUE (pumpUntil ([&] { return ! f.keeping().isSavingOriginal (results[0]) && f.state (results[0]) != SampleState::Saving; }));
    EXPECT_EQ (f.state (results[0]), SampleState::Idle);
    EXPECT_EQ (f.session->getStatus().getText(), "The download was cancelled.");
    EXPECT_TRUE (f.storage.getSamplesFolder().findChildFiles (juce::File::findFiles, false, "*").isEmpty());
    EXPECT_EQ (f.storage.loadLibrary().count (101), 0u);

    // The service forgets the tokens: the 401 renews once, the renewal is refused, the user is
    // signed out with a message, and previews go on with the key.
    {
        const std::lock_guard<std::mutex> guard (f.service.lock);
        f.service.validAccess.clear();
        f.service.validRefresh.clear();
    }

    f.gate.holdAt = -1;
    f.keeping().saveOriginal (results[1]);
    ASSERT_TRUE (pumpUntil ([&] { return ! f.account().isSignedIn(); }));
    EXPECT_EQ (f.session->getStatus().getText(), FreesoundAuth::signedOutMessage);
    EXPECT_EQ (f.state (results[1]), SampleState::Failed);
    EXPECT_FALSE (TokenStore (f.storage.getAuthFolder()).getFile().exists());
    EXPECT_FALSE (f.keeping().keepsOriginals());
}

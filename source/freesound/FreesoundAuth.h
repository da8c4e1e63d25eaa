#pragma once

#include "FreesoundClient.h"
#include "storage/TavikSornStorage.h"
#include "storage/TokenStore.h"

#include <functional>
#include <mutex>

namespace tavik::sorn
{

/**
    Signing in to Freesound for original files (OAuth2, authorisation code): opens the user's
    browser at the service's authorise page, exchanges the code the user pastes back for tokens,
    keeps them in the Auth folder (TokenStore), renews the access token before it expires and
    once after a 401, and signs out.

    Every exchange with the service has a deadline and a bounded answer, and carries the tokens
    and the API key to the site's own origin only (redirects are not followed). A failure leaves
    the files as they were, except where the service ends the sign-in: then the tokens file is
    removed and the caller is told so.

    Threads: construct, destroy and call beginSignIn() on the message thread; the blocking calls
    (exchangeCode, getAccessToken, runAuthorised, fetchUsername) on worker threads only, several
    at once if need be: renewals are serialised. cancelAll() and the rest from any thread.
*/
class FreesoundAuth final
{
public:
    /** Opens an address in the user's web browser; false when it could not. */
    using Launcher = std::function<bool (const juce::URL&)>;

    /** The wall-clock time in milliseconds since 1970 (UTC): the tokens' expiry is a time of day
        that outlives the process. */
    using WallClock = std::function<juce::int64()>;

    /** Uses the site origin ("https://freesound.org") and the runtime folder's credentials and
        Auth folder. Without a launcher the system's browser opens; without a clock the
        system's time is used. */
    FreesoundAuth (const juce::String& siteOrigin, const TavikSornStorage& storage,
                   Launcher launcher = {}, WallClock clock = {});

    ~FreesoundAuth();

    //==============================================================================
    /** The authorise address for a client id and a state. */
    juce::URL makeAuthoriseUrl (const juce::String& clientId, const juce::String& state) const;

    /** 32 hexadecimal digits from the system's secure random source. */
    static juce::String makeState();

    /** Opens the authorise page with a fresh state. Fails with a sentence for the user when
        credentials.json has no client id or no API key, or the browser could not be opened. */
    juce::Result beginSignIn();

    /** The state of the last authorise page opened, or empty. */
    juce::String getPendingState() const;

    /** Checks a code as the user pasted it: spaces around it are dropped; an empty code, or one
        of other characters than letters, digits and "-._~" or longer than 256, fails with a
        sentence for the user. */
    static juce::Result validateCode (const juce::String& pasted, juce::String& code);

    /** Exchanges a pasted code for tokens and keeps them. Blocking. On failure (bad code, code
        expired or used, wrong client id, no answer) nothing on the disk changes and the result
        says why. */
    juce::Result exchangeCode (const juce::String& pasted);

    //==============================================================================
    /** What a call that needs the sign-in was given. */
    struct Access
    {
        juce::String token;          // the access token, when error is empty
        juce::String error;          // a sentence for the user, or empty
        bool signedOut = false;      // the service ended the sign-in: the tokens file is gone

        bool ok() const noexcept     { return error.isEmpty(); }
    };

    /** The access token, renewed first when it expires within renewalMarginMs. Blocking. */
    Access getAccessToken();

    /** Renews after a call with the given token was answered 401; when another call has renewed
        meanwhile, hands out that token instead. Blocking. */
    Access renewAfterUnauthorised (const juce::String& rejectedToken);

    /** Runs a call that sends the access token and returns the status it was answered (0 when
        none came). After a 401 the token is renewed once and the call runs again; a second 401
        signs out. Access is ok when the call ran with a token that was not refused. Blocking. */
    Access runAuthorised (const std::function<int (const juce::String& accessToken)>& call);

    /** The signed-in user's name, from "/apiv2/me/". Blocking. */
    juce::Result fetchUsername (juce::String& username, bool* signedOut = nullptr);

    /** Removes the tokens file. */
    juce::Result signOut();

    /** True while a tokens file that can be read exists. */
    bool isSignedIn() const    { return tokens.load().has_value(); }

    /** Cancels every exchange under way and every one started from now on. */
    void cancelAll()           { transfers.cancelAll(); }

    juce::int64 nowMs() const  { return clock(); }

    const TokenStore& getTokenStore() const noexcept   { return tokens; }
    const juce::String& getSiteOrigin() const noexcept { return siteOrigin; }

    static constexpr juce::int64 renewalMarginMs = 5 * 60 * 1000;
    static constexpr int requestDeadlineMs = 20000;
    static constexpr juce::int64 maxAnswerBytes = 65536;

    static constexpr const char* signedOutMessage =
        "Freesound ended the sign-in, so you are signed out. Sign in again for original files; previews keep working with the API key.";

private:
    struct Answer
    {
        int status = 0;
        juce::String body, networkError;
    };

    /** One request to the site with a deadline and a bounded answer: a POST of the form when
        one is given, else a GET. */
    Answer exchange (const juce::String& path, const juce::String& headers, const juce::String* form);
    Answer post (const juce::String& path, const juce::String& form);
    Answer get (const juce::String& path, const juce::String& accessToken);
    Access renewLocked (const OAuthTokens& current);

    juce::String siteOrigin;
    TavikSornStorage storage;
    TokenStore tokens;
    Launcher launcher;
    WallClock clock;
    FreesoundClient::Transfers transfers;
    std::mutex renewLock;
    mutable std::mutex stateLock;
    juce::String pendingState;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FreesoundAuth)
};

} // namespace tavik::sorn

#pragma once

#include "Search.h"
#include "freesound/FreesoundAuth.h"
#include "model/WorkerPool.h"

#include <memory>

namespace tavik::sorn
{

/**
    The account: the API key and client id in credentials.json, the key card's check of a
    pasted key, and signing in to Freesound for original files. The key's check is the search
    the user asked for, sent with the new key: its answer says whether the service takes the
    key and is shown as the results.

    Signing in opens the service's authorise page in the user's browser; the user pastes back
    the code it shows, which is exchanged for tokens on a worker thread, and "/apiv2/me/" then
    names the user. Renewing the tokens is FreesoundAuth's work; a download that finds the
    sign-in ended tells the account through signInEnded().

    Threads: message thread only. The exchanges run on a worker of the account's own; their
    answers come back through the message loop and are dropped when the account is gone.
*/
class Account final
{
public:
    Account (SessionContext& context, Search& search, FreesoundAuth& auth);
    ~Account();

    /** Called when the key card's state changed: a check began or ended, a key was stored or removed. */
    std::function<void()> onApiKeyChanged;

    /** True when credentials.json gives no key and the build has none: the window asks for one. */
    bool needsApiKey() const    { return context.client.getStorage().needsApiKey(); }

    /** True while a key is stored or taken from the build. */
    bool hasApiKey() const      { return ! needsApiKey(); }

    /** Checks the key the user pasted with one search request (the typed query, or a first page
        when nothing is typed) and, unless Freesound refuses it, stores it in credentials.json.
        Input that cannot be a key is refused at once and nothing is stored or sent. A client id
        typed beside it is stored with the key; with the key field left empty while a key is
        stored, the client id alone is stored, without a check. */
    void submitApiKey (const juce::String& typed, const juce::String& typedClientId = {});

    /** True when credentials.json gives no client id: the key card asks for it beside the key. */
    bool needsClientId() const   { return context.client.getStorage().loadCredentials().clientId.isEmpty(); }

    /** Takes the key out of credentials.json (the build's default key, if any, applies again). */
    void removeApiKey();

    bool isCheckingApiKey() const noexcept              { return keyCheckGeneration != 0; }

    /** What the card says about the last key entered: why it was refused, or empty. */
    const juce::String& getApiKeyMessage() const noexcept   { return apiKeyMessage; }

    /** The last four characters of the key in use, the most of it ever shown; empty without one. */
    juce::String getApiKeyEnding() const;

    //==============================================================================
    /** Called when the sign-in changed: begun, a code sent or refused, signed in or out, the
        user's name known. */
    std::function<void()> onSignInChanged;

    /** Opens the service's authorise page in the browser; the window then asks for the code.
        Without a client id or a key, or when no browser opens, the status line says why and
        nothing else happens; a sign-in that waits for the client id goes on once the key card
        stores one. */
    void beginSignIn();

    /** True from beginSignIn() until signed in or cancelled: the code field shows. */
    bool isAwaitingCode() const noexcept                 { return awaitingCode; }

    /** Exchanges the code the user pasted. A code that cannot be one is refused at once, with
        nothing sent; a refusal or a failure leaves the files as they were and says why. */
    void submitCode (const juce::String& pasted);

    bool isExchangingCode() const noexcept               { return exchangeGeneration != 0; }

    /** Gives up the sign-in begun: the code field goes, nothing is sent. */
    void cancelSignIn();

    /** What the code field says about the last code: why it was refused, or empty. */
    const juce::String& getSignInMessage() const noexcept    { return signInMessage; }

    bool isSignedIn() const noexcept                     { return signedIn; }

    /** The signed-in user's name as the service gives it, or empty while it is not known. */
    const juce::String& getUsername() const noexcept     { return username; }

    /** Signs out: the tokens file is removed. */
    void signOut();

    /** The service ended the sign-in (a renewal was refused): signed out, the message shown. */
    void signInEnded (const juce::String& message);

    /** Follows a sign-in or sign-out made by another window or process, every few seconds. */
    void tick();

    /** How often tick() looks at the tokens file. */
    static constexpr double signInCheckIntervalMs = 2000.0;

private:
    void setSignedIn (bool isSignedInNow);
    void fetchUsername();
    void exchanged (int generation, juce::Result result, const juce::String& name);
    void signInChanged();
    void clientIdStored();
    bool keyChecked (int generation, const juce::String& key, const juce::String& clientId, const SearchPage& answer, bool shownAsResults);
    void refused (juce::String why);

    SessionContext& context;
    Search& search;
    int keyCheckGeneration = 0;         // the key check awaited; 0 = none
    int keyChecksStarted = 0;
    juce::String apiKeyMessage;

    FreesoundAuth& auth;
    bool signedIn = false, awaitingCode = false, fetchingUsername = false;
    bool signInAfterClientId = false;   // a sign-in waits for the key card's client id
    int exchangeGeneration = 0;         // the code exchange awaited; 0 = none
    int exchangesStarted = 0;
    double lastSignInCheckMs = 0.0;
    juce::String signInMessage, username;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    WorkerPool worker { 1, "tavik-sign-in" };   // last: its job ends before the rest goes

    JUCE_DECLARE_WEAK_REFERENCEABLE (Account)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Account)
};

} // namespace tavik::sorn

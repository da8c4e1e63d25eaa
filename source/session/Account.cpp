/*
 * Keeps the Freesound API key and sign-in state, turning each user action into a storage write, a
 * search request or a worker job. Answers come back on the message thread carrying the number
 * given when their request started; one whose number no longer matches the awaited one is dropped,
 * so setting that number to 0 cancels the wait. Outcomes go to a message field, the status line
 * and the change callbacks. Between actions, tick() compares the stored state with what auth
 * reports.
 */
#include "Account.h"

#include "freesound/ServiceMessages.h"

#include <utility>

namespace tavik::sorn
{

Account::Account (SessionContext& c, Search& s, FreesoundAuth& a)
    : context (c), search (s), auth (a)
{
    // Set directly rather than through setSignedIn(), as no callback can be attached yet; the name
    // arrives later through the message loop.
    signedIn = auth.isSignedIn();

    if (signedIn)
        fetchUsername();
}

Account::~Account()
{
    // Cleared before the worker is emptied, so an answer a job posts while it finishes finds the
    // flag false and touches nothing. The jobs reach auth through this object, hence the wait for
    // them.
    alive->store (false);
    masterReference.clear();

    worker.removeAllJobs (true, 30000);
}

// Callers set keyCheckGeneration to 0 first, so the card no longer shows a check when
// onApiKeyChanged runs.
void Account::refused (juce::String why)
{
    apiKeyMessage = std::move (why);

    if (onApiKeyChanged)
        onApiKeyChanged();

    context.status.set (apiKeyMessage);
}

void Account::submitApiKey (const juce::String& typed, const juce::String& typedClientId)
{
    juce::String key, clientId;

    // Input that cannot be a key or a client id is refused at once: nothing is stored or sent.
    auto valid = TavikSornStorage::validateClientId (typedClientId, clientId);

    // An empty key is let through only beside a client id, and key then stays empty, which selects
    // the branch below. With both fields empty, validateApiKey() gives the verdict.
    if (valid.wasOk() && ! (typed.trim().isEmpty() && clientId.isNotEmpty()))
        valid = TavikSornStorage::validateApiKey (typed, key);

    if (valid.failed())
    {
        // Also abandons an earlier check still awaited, so its answer cannot store a key after
        // this newer entry.
        keyCheckGeneration = 0;
        apiKeyMessage = valid.getErrorMessage();

        if (onApiKeyChanged)
            onApiKeyChanged();

        return;
    }

    // Only the client id, added to the key in use: nothing to check.
    if (key.isEmpty())
    {
        keyCheckGeneration = 0;

        if (const auto stored = context.client.getStorage().storeClientId (clientId); stored.failed())
        {
            refused (stored.getErrorMessage());
            return;
        }

        apiKeyMessage.clear();

        if (onApiKeyChanged)
            onApiKeyChanged();

        context.status.set ("The client id is saved.");
        clientIdStored();
        return;
    }


    // The counter only grows, so an abandoned number is not used again. If check 1 is awaited and
    // a second key is entered, 2 is awaited and answer 1 is ignored. The search text is looked at
    // now because it may change before the answer comes.
    const auto generation = keyCheckGeneration = ++keyChecksStarted;
    const auto shownAsResults = search.hasSomethingToSearch();
    apiKeyMessage.clear();

    if (onApiKeyChanged)
        onApiKeyChanged();

    search.searchWithKey (key, [weakThis = juce::WeakReference<Account> (this), generation, key, clientId, shownAsResults] (const SearchPage& answer)
    {
        auto* account = weakThis.get();
        return account != nullptr && account->keyChecked (generation, key, clientId, answer, shownAsResults);
    });

    context.status.set ("Checking the key with Freesound...");
}

// Returns true only when the key, and any client id, was stored, the answer carries no error and
// there was something to search for when the check began.
bool Account::keyChecked (int generation, const juce::String& key, const juce::String& clientId, const SearchPage& answer, bool shownAsResults)
{
    if (generation != keyCheckGeneration)
        return false;

    keyCheckGeneration = 0;

    // 401 is HTTP's "Unauthorized", the one status taken as a verdict on the key. A server error
    // or a lost connection goes on to the storing below.
    if (answer.statusCode == 401)
    {
        refused (ServiceMessages::refusedKey());
        return false;
    }

    // Any other outcome says nothing against the key: it is kept, and a failure is reported.
    if (const auto stored = context.client.getStorage().storeApiKey (key); stored.failed())
    {
        refused (stored.getErrorMessage());
        return false;
    }

    // The key is already stored here; if this write fails, the key stays and only the failure is
    // shown.
    if (clientId.isNotEmpty())
    {
        if (const auto stored = context.client.getStorage().storeClientId (clientId); stored.failed())
        {
            refused (stored.getErrorMessage());
            return false;
        }
    }

    if (onApiKeyChanged)
        onApiKeyChanged();

    // Posted rather than called, so a waiting sign-in sets its status text after the lines below
    // have set theirs.
    if (clientId.isNotEmpty())
        juce::MessageManager::callAsync ([weakThis = juce::WeakReference<Account> (this)]
        {
            if (auto* account = weakThis.get())
                account->clientIdStored();
        });

    if (answer.errorMessage.isNotEmpty())
    {
        context.status.set ("The key is saved, but Freesound could not be asked about it: " + answer.errorMessage);
        return false;
    }

    if (! shownAsResults)
        context.status.set ("The key is saved.");

    return shownAsResults;
}

void Account::removeApiKey()
{
    // Without this, a check still awaited could store its key again after the removal.
    keyCheckGeneration = 0;
    apiKeyMessage.clear();

    if (const auto result = context.client.getStorage().storeApiKey ({}); result.failed())
        context.status.set (result.getErrorMessage());
    else
        context.status.set ("The API key was removed.");

    if (onApiKeyChanged)
        onApiKeyChanged();
}

juce::String Account::getApiKeyEnding() const
{
    const auto key = context.client.getStorage().loadCredentials().apiKey;
    // A key of 10 characters gives those from index 6 on; one shorter than four starts at 0
    // instead of a negative index.
    return key.substring (juce::jmax (0, key.length() - 4));
}

//==============================================================================
void Account::signInChanged()
{
    if (onSignInChanged)
        onSignInChanged();
}

void Account::setSignedIn (bool isSignedInNow)
{
    if (signedIn == isSignedInNow)
        return;

    signedIn = isSignedInNow;
    // The old name may belong to another user, so it goes before listeners are told; a fetched
    // name triggers a second notification.
    username.clear();

    if (signedIn)
        fetchUsername();

    signInChanged();
}

void Account::clientIdStored()
{
    // The flag is reset before the call because beginSignIn() may set it again.
    if (std::exchange (signInAfterClientId, false))
        beginSignIn();
}

void Account::beginSignIn()
{
    const auto result = auth.beginSignIn();
    signInMessage.clear();
    // Only a failure with no client id leaves the sign-in waiting; a failure for another reason,
    // or a success, clears the flag.
    signInAfterClientId = result.failed() && needsClientId();

    if (result.failed())
    {
        context.status.set (result.getErrorMessage());
        signInChanged();
        return;
    }

    awaitingCode = true;
    exchangeGeneration = 0;
    context.status.set ("Sign in on the Freesound page that opened, then paste the code it shows you.");
    signInChanged();
}

void Account::cancelSignIn()
{
    // A job already running is not stopped; its answer just no longer matches.
    awaitingCode = false;
    exchangeGeneration = 0;
    signInMessage.clear();
    signInChanged();
}

void Account::submitCode (const juce::String& pasted)
{
    juce::String code;

    if (const auto valid = FreesoundAuth::validateCode (pasted, code); valid.failed())
    {
        exchangeGeneration = 0;
        signInMessage = valid.getErrorMessage();
        context.status.set (signInMessage);
        signInChanged();
        return;
    }

    const auto generation = exchangeGeneration = ++exchangesStarted;
    signInMessage.clear();
    context.status.set ("Signing in to Freesound...");
    signInChanged();

    // The weak reference is made here, on the message thread: making one from the worker would
    // race with the message thread making another.
    const auto weakThis = juce::WeakReference<Account> (this);

    // Both functions end in exchanged(), the second turning its reason into a failed result, so
    // that isExchangingCode() does not stay true.
    worker.addJob (new FreesoundClient::FunctionJob ("tavik-sorn-sign-in", [this, weakThis, code, generation, stillAlive = alive]
    {
        auto result = auth.exchangeCode (code);
        juce::String name;

        // Who signed in: a failure here leaves the sign-in standing, only unnamed.
        if (result.wasOk())
            auth.fetchUsername (name);

        juce::MessageManager::callAsync ([weakThis, stillAlive, generation, result, name]
        {
            if (stillAlive->load())
                if (auto* account = weakThis.get())
                    account->exchanged (generation, result, name);
        });
    },
    [weakThis, generation, stillAlive = alive] (const juce::String& reason)
    {
        juce::MessageManager::callAsync ([weakThis, stillAlive, generation, reason]
        {
            if (stillAlive->load())
                if (auto* account = weakThis.get())
                    account->exchanged (generation, juce::Result::fail ("Could not sign in: " + reason + "."), {});
        });
    }), true);
}

void Account::exchanged (int generation, juce::Result result, const juce::String& name)
{
    if (generation != exchangeGeneration)
        return;

    exchangeGeneration = 0;

    // awaitingCode stays true, so the user can paste another code.
    if (result.failed())
    {
        signInMessage = result.getErrorMessage();
        context.status.set (signInMessage);
        signInChanged();
        return;
    }

    awaitingCode = false;
    // Not set through setSignedIn(), which would queue a second request for the name.
    signedIn = true;
    username = name;
    context.status.set (name.isNotEmpty() ? "Signed in to Freesound as " + name + "." : juce::String ("Signed in to Freesound."));
    signInChanged();
}

void Account::fetchUsername()
{
    // One request at a time: the flag is lowered on the message thread by done, which both job
    // functions call.
    if (fetchingUsername)
        return;

    fetchingUsername = true;

    const auto done = [weakThis = juce::WeakReference<Account> (this), stillAlive = alive] (juce::String name, bool endedByService)
    {
        juce::MessageManager::callAsync ([weakThis, stillAlive, name, endedByService]
        {
            auto* account = stillAlive->load() ? weakThis.get() : nullptr;

            if (account == nullptr)
                return;

            // The name is used only if still signed in, since a sign-out may have happened during
            // the request.
            account->fetchingUsername = false;

            if (endedByService)
            {
                account->signInEnded (FreesoundAuth::signedOutMessage);
            }
            else if (account->signedIn && name.isNotEmpty() && name != account->username)
            {
                account->username = name;
                account->signInChanged();
            }
        });
    };

    worker.addJob (new FreesoundClient::FunctionJob ("tavik-sorn-me", [this, done]
    {
        juce::String name;
        bool endedByService = false;
        auth.fetchUsername (name, &endedByService);
        done (name, endedByService);
    },
    [done] (const juce::String&) { done ({}, false); }), true);
}

void Account::signOut()
{
    // On failure the account still counts as signed in.
    if (const auto result = auth.signOut(); result.failed())
    {
        context.status.set (result.getErrorMessage());
        return;
    }

    awaitingCode = false;
    signedIn = false;
    username.clear();
    context.status.set ("Signed out of Freesound. Previews keep working with the API key.");
    signInChanged();
}

void Account::signInEnded (const juce::String& message)
{
    // Asks auth instead of assuming false, so a sign-in it still reports is kept.
    signedIn = auth.isSignedIn();
    username.clear();
    context.status.set (message);
    signInChanged();
}

void Account::tick()
{
    const auto now = context.nowMs();

    // After a look at 10000 ms, a call at 11500 returns and one at 12000 looks again. If the clock
    // jumps back, the second test lets the look happen at once instead of waiting for the clock to
    // catch up.
    if (now - lastSignInCheckMs < signInCheckIntervalMs && now >= lastSignInCheckMs)
        return;

    lastSignInCheckMs = now;
    setSignedIn (auth.isSignedIn());
}

} // namespace tavik::sorn

#include "Account.h"

#include "freesound/ServiceMessages.h"

namespace tavik::sorn
{

Account::Account (SessionContext& c, Search& s)
    : context (c), search (s)
{
}

Account::~Account()
{
    masterReference.clear();
}

void Account::refused (juce::String why)
{
    apiKeyMessage = std::move (why);

    if (onApiKeyChanged)
        onApiKeyChanged();

    context.status.set (apiKeyMessage);
}

void Account::submitApiKey (const juce::String& typed)
{
    juce::String key;

    if (const auto valid = TavikSornStorage::validateApiKey (typed, key); valid.failed())
    {
        keyCheckGeneration = 0;
        apiKeyMessage = valid.getErrorMessage();

        if (onApiKeyChanged)
            onApiKeyChanged();

        return;
    }

    const auto generation = keyCheckGeneration = ++keyChecksStarted;
    const auto shownAsResults = search.hasSomethingToSearch();
    apiKeyMessage.clear();

    if (onApiKeyChanged)
        onApiKeyChanged();

    search.searchWithKey (key, [weakThis = juce::WeakReference<Account> (this), generation, key, shownAsResults] (const SearchPage& answer)
    {
        auto* account = weakThis.get();
        return account != nullptr && account->keyChecked (generation, key, answer, shownAsResults);
    });

    context.status.set ("Checking the key with Freesound...");
}

bool Account::keyChecked (int generation, const juce::String& key, const SearchPage& answer, bool shownAsResults)
{
    if (generation != keyCheckGeneration)
        return false;

    keyCheckGeneration = 0;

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

    if (onApiKeyChanged)
        onApiKeyChanged();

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
    return key.substring (juce::jmax (0, key.length() - 4));
}

} // namespace tavik::sorn

#pragma once

#include "Search.h"

namespace tavik::sorn
{

/**
    The account: the API key in credentials.json, and the key card's check of a pasted key.
    The check is the search the user asked for, sent with the new key: its answer says
    whether the service takes the key and is shown as the results.

    Threads: message thread only.
*/
class Account final
{
public:
    Account (SessionContext& context, Search& search);
    ~Account();

    /** Called when the key card's state changed: a check began or ended, a key was stored or removed. */
    std::function<void()> onApiKeyChanged;

    /** True when credentials.json gives no key and the build has none: the window asks for one. */
    bool needsApiKey() const    { return context.client.getStorage().needsApiKey(); }

    /** True while a key is stored or taken from the build. */
    bool hasApiKey() const      { return ! needsApiKey(); }

    /** Checks the key the user pasted with one search request (the typed query, or a first page
        when nothing is typed) and, unless Freesound refuses it, stores it in credentials.json.
        Input that cannot be a key is refused at once and nothing is stored or sent. */
    void submitApiKey (const juce::String& typed);

    /** Takes the key out of credentials.json (the build's default key, if any, applies again). */
    void removeApiKey();

    bool isCheckingApiKey() const noexcept              { return keyCheckGeneration != 0; }

    /** What the card says about the last key entered: why it was refused, or empty. */
    const juce::String& getApiKeyMessage() const noexcept   { return apiKeyMessage; }

    /** The last four characters of the key in use, the most of it ever shown; empty without one. */
    juce::String getApiKeyEnding() const;

private:
    bool keyChecked (int generation, const juce::String& key, const SearchPage& answer, bool shownAsResults);
    void refused (juce::String why);

    SessionContext& context;
    Search& search;
    int keyCheckGeneration = 0;         // the key check awaited; 0 = none
    int keyChecksStarted = 0;
    juce::String apiKeyMessage;

    JUCE_DECLARE_WEAK_REFERENCEABLE (Account)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Account)
};

} // namespace tavik::sorn

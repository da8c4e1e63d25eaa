/*
 * Converts the sign-in tokens to a small JSON file and back, with the same limits on tokens and
 * expiry in both directions. load() checks the size, reads the bytes and hands them to parse();
 * store() checks the tokens first and then writes what toText() gives. The expiry is in
 * milliseconds in memory and in whole seconds in the file.
 */
#include "TokenStore.h"

#include "TavikSornStorage.h"

#include <nlohmann/json.hpp>

#include <string>

namespace tavik::sorn
{

namespace
{
    using Json = nlohmann::json;

    // Seconds since 1970 up to the year 9999: anything else is not a time this program wrote.
    constexpr juce::int64 latestExpirySeconds = 253402300799;
} // namespace

bool OAuthTokens::isWellFormedToken (const juce::String& token)
{
    return token.isNotEmpty() && token.length() <= 1024
        && token.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~+/=");
}

TokenStore::TokenStore (const juce::File& authFolder)
    : file (authFolder.getChildFile ("oauth-tokens.json"))
{
}

std::optional<OAuthTokens> TokenStore::parse (const char* text, size_t numBytes)
{
    // parse() can be called without load(), so the size limit is applied here too.
    if (text == nullptr || numBytes > (size_t) maxFileBytes)
        return std::nullopt;

    // With exceptions off, malformed text comes back as a discarded value, which is tested next.
    const auto root = Json::parse (text, text + numBytes, nullptr, false);

    if (root.is_discarded() || ! root.is_object())
        return std::nullopt;

    const auto tokenAt = [&root] (const char* key) -> juce::String
    {
        const auto found = root.find (key);

        // A missing or non-text token becomes an empty string, which isWellFormedToken() refuses
        // below.
        if (found == root.end() || ! found->is_string())
            return {};

        const auto& s = found->get_ref<const std::string&>();
        return juce::String::fromUTF8 (s.data(), (int) s.size());
    };

    OAuthTokens tokens;
    tokens.accessToken = tokenAt ("access_token");
    tokens.refreshToken = tokenAt ("refresh_token");

    const auto expires = root.find ("expires_at");

    if (expires == root.end() || ! expires->is_number_integer())
        return std::nullopt;

    const auto seconds = expires->get<juce::int64>();

    // The range is checked before the multiplication by 1000, so that cannot overflow.
    if (seconds < 0 || seconds > latestExpirySeconds
        || ! OAuthTokens::isWellFormedToken (tokens.accessToken)
        || ! OAuthTokens::isWellFormedToken (tokens.refreshToken))
        return std::nullopt;

    tokens.expiresAtMs = seconds * 1000;
    return tokens;
}

juce::String TokenStore::toText (const OAuthTokens& tokens)
{
    Json root;
    root["access_token"] = tokens.accessToken.toStdString();
    root["refresh_token"] = tokens.refreshToken.toStdString();
    // The division drops the milliseconds: 1700000000999 is stored as 1700000000 and reads back as
    // 1700000000000, so an expiry can only move earlier, by less than a second.
    root["expires_at"] = tokens.expiresAtMs / 1000;   // nlohmann keeps the keys in name order
    const auto text = root.dump();
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

std::optional<OAuthTokens> TokenStore::load() const
{
    // Larger than any file this program writes: not read at all.
    if (! file.existsAsFile() || file.getSize() > maxFileBytes)
        return std::nullopt;

    juce::MemoryBlock bytes;

    if (! file.loadFileAsData (bytes))
        return std::nullopt;

    return parse (static_cast<const char*> (bytes.getData()), bytes.getSize());
}

juce::Result TokenStore::store (const OAuthTokens& tokens) const
{
    // These are the limits parse() applies, so tokens it would refuse never replace a readable
    // file.
    if (! OAuthTokens::isWellFormedToken (tokens.accessToken) || ! OAuthTokens::isWellFormedToken (tokens.refreshToken)
        || tokens.expiresAtMs < 0 || tokens.expiresAtMs / 1000 > latestExpirySeconds)
        return juce::Result::fail ("Freesound's sign-in tokens are not well formed.");

    return TavikSornStorage::writeOwnerOnlyFile (file, toText (tokens));
}

juce::Result TokenStore::clear() const
{
    // deleteFile() could remove an empty folder of this name, so a folder is refused first.
    if (file.isDirectory())
        return juce::Result::fail ("Could not remove " + file.getFileName());

    // deleteFile() also succeeds when there is no file, so signing out twice is not an error.
    return file.deleteFile() ? juce::Result::ok() : juce::Result::fail ("Could not remove " + file.getFileName());
}

} // namespace tavik::sorn

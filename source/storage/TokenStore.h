#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace tavik::sorn
{

/** What signing in to Freesound gives: the tokens and when the access token stops working. */
struct OAuthTokens
{
    juce::String accessToken;
    juce::String refreshToken;
    juce::int64 expiresAtMs = 0;   // wall-clock milliseconds since 1970 (UTC)

    /** True for a token of 1 to 1024 characters out of letters, digits and "-._~+/=", so that
        it can go into a header as it is. */
    static bool isWellFormedToken (const juce::String& token);
};

/**
    The tokens of the signed-in user, in a file of their own in the Auth folder: written
    atomically and readable by the owner only, like credentials.json. The tokens are never
    logged and never go into the plug-in's state. A file that is missing, too large, not JSON or
    holding anything but well-formed tokens and a time reads as signed out.

    Holds only the file's path and goes to the disk on every call: any thread may use it; the
    caller serialises a read-renew-write cycle (see FreesoundAuth).
*/
class TokenStore final
{
public:
    /** The tokens file in the given Auth folder. */
    explicit TokenStore (const juce::File& authFolder);

    /** The tokens, or nothing when signed out (no file, or one that cannot be read). */
    std::optional<OAuthTokens> load() const;

    /** Replaces the file with these tokens. Fails, leaving the old file, when a token is not
        well formed or the file cannot be written. */
    juce::Result store (const OAuthTokens& tokens) const;

    /** Signs out: removes the file. */
    juce::Result clear() const;

    const juce::File& getFile() const noexcept   { return file; }

    /** Reads the text of a tokens file: {"access_token", "refresh_token", "expires_at"} with the
        time in whole seconds since 1970. Any thread. */
    static std::optional<OAuthTokens> parse (const char* text, size_t numBytes);

    /** The file's text for the tokens. */
    static juce::String toText (const OAuthTokens& tokens);

    /** The largest file that is read at all. */
    static constexpr juce::int64 maxFileBytes = 16384;

private:
    juce::File file;

    JUCE_LEAK_DETECTOR (TokenStore)
};

} // namespace tavik::sorn

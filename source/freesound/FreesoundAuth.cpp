/*
 * Trades a code pasted by the user for OAuth2 tokens and hands later calls an access token that
 * works. beginSignIn() only opens the browser page; exchangeCode() makes the trade and puts the
 * result in the TokenStore. Calls that need the sign-in then go through runAuthorised(), which
 * starts from getAccessToken() and turns to renewAfterUnauthorised() on a 401; both reach
 * renewLocked() with renewLock held. No copy of the tokens is kept in this class, so each path
 * loads them from the store again. Requests all pass through exchange(), where status 0 means that
 * no complete answer came.
 */
#include "FreesoundAuth.h"

#include "HttpStream.h"
#include "ServiceHosts.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <string>
#include <sys/random.h>

namespace tavik::sorn
{

namespace
{
    using Json = nlohmann::json;

    constexpr int connectTimeoutMs = 15000;

    // Longer than any token's life the service gives; a larger figure is not to be trusted.
    constexpr juce::int64 maxExpiresInSeconds = juce::int64 (366) * 24 * 3600;

    // A missing key and a value that is not a string both give an empty string. The null value
    // parseObject() returns for bad input works too, since find() on a non-object gives end().
    juce::String textOf (const Json& object, const char* key)
    {
        const auto found = object.find (key);

        if (found == object.end() || ! found->is_string())
            return {};

        const auto& s = found->get_ref<const std::string&>();
        return juce::String::fromUTF8 (s.data(), (int) s.size());
    }

    Json parseObject (const juce::String& body)
    {
        const auto* text = body.toRawUTF8();
        // With exceptions turned off, malformed text gives a discarded value, which is not an
        // object, so the caller gets null instead of a throw.
        auto root = Json::parse (text, text + body.getNumBytesAsUTF8(), nullptr, false);
        return root.is_object() ? root : Json();
    }

    /** The tokens in a 200 answer of the token endpoint, or nothing when it is not one. */
    std::optional<OAuthTokens> readTokenAnswer (const juce::String& body, juce::int64 nowMs)
    {
        const auto root = parseObject (body);

        if (! root.is_object())
            return std::nullopt;

        OAuthTokens result;
        result.accessToken = textOf (root, "access_token");
        result.refreshToken = textOf (root, "refresh_token");

        const auto type = root.find ("token_type");
        const auto expiresIn = root.find ("expires_in");

        // Both tokens are required, so an answer without a refresh token is refused. The token
        // type may be absent, but when present it must be "bearer" in any letter case; a type that
        // is not a string becomes empty text and fails.
        if (! OAuthTokens::isWellFormedToken (result.accessToken) || ! OAuthTokens::isWellFormedToken (result.refreshToken)
            || (type != root.end() && ! juce::String (type->is_string() ? type->get<std::string>() : std::string()).equalsIgnoreCase ("bearer"))
            || expiresIn == root.end() || ! expiresIn->is_number())
            return std::nullopt;

        const auto seconds = expiresIn->get<double>();

        // The range is checked while the figure is still a double, so a huge number is refused
        // before the cast and the multiplication below could overflow.
        if (! (seconds >= 1.0 && seconds <= (double) maxExpiresInSeconds))
            return std::nullopt;

        // The cast comes before the multiplication, so a fraction of a second is dropped: 3600.9
        // becomes 3600, and the expiry is nowMs + 3600000.
        result.expiresAtMs = nowMs + (juce::int64) seconds * 1000;
        return result;
    }

    /** The "error" of an OAuth2 error answer, when it is one of the plain codes. */
    juce::String errorCodeOf (const juce::String& body)
    {
        // Anything but a short lower-case code becomes empty, so it matches none of the codes the
        // callers compare with.
        const auto code = textOf (parseObject (body), "error");
        return code.length() <= 64 && code.containsOnly ("abcdefghijklmnopqrstuvwxyz_") ? code : juce::String();
    }

    juce::String describeNetworkFailure (const HttpStream& stream)
    {
        if (stream.wasCancelled())
            return "the exchange was cancelled";

        if (stream.wasBodyTooLarge())
            return "its answer was too large";

        if (stream.getRefusedAddress().isNotEmpty())
            return "only https is allowed";

        return "no answer came in time";
    }
} // namespace

//==============================================================================
FreesoundAuth::FreesoundAuth (const juce::String& origin, const TavikSornStorage& s, Launcher l, WallClock c)
    : siteOrigin (origin.trimCharactersAtEnd ("/")),
      storage (s),
      tokens (s.getAuthFolder()),
      launcher (l ? std::move (l) : Launcher ([] (const juce::URL& url) { return url.launchInDefaultBrowser(); })),
      clock (c ? std::move (c) : WallClock ([] { return juce::Time::currentTimeMillis(); }))
{
}

FreesoundAuth::~FreesoundAuth()
{
    // This stops the exchanges but does not wait for the threads running them; those calls must
    // have returned before the object goes.
    transfers.cancelAll();
}

juce::URL FreesoundAuth::makeAuthoriseUrl (const juce::String& clientId, const juce::String& state) const
{
    return juce::URL (siteOrigin + "/apiv2/oauth2/authorize/")
        .withParameter ("client_id", clientId)
        .withParameter ("response_type", "code")
        .withParameter ("state", state);
}

juce::String FreesoundAuth::makeState()
{
    unsigned char bytes[16] {};
    size_t filled = 0;

    // getrandom() may deliver fewer bytes than asked or be interrupted by a signal. If the first
    // call gives 10 bytes, the next asks for the remaining 6 at offset 10; after EINTR the same
    // request is repeated.
    while (filled < sizeof (bytes))
    {
        const auto n = getrandom (bytes + filled, sizeof (bytes) - filled, 0);

        if (n > 0)
            filled += (size_t) n;
        else if (n < 0 && errno != EINTR)
            throw std::runtime_error ("the system's random source failed");
    }

    return juce::String::toHexString (bytes, (int) sizeof (bytes), 0);
}

juce::Result FreesoundAuth::beginSignIn()
{
    const auto credentials = storage.loadCredentials();

    if (credentials.clientId.isEmpty())
        return juce::Result::fail ("Add your key's client id first: the API key page on Freesound shows it beside the key.");

    // The authorise address does not carry the key, but exchangeCode() needs it as the client
    // secret, so its absence is reported before the user is sent to the browser.
    if (credentials.apiKey.isEmpty())
        return juce::Result::fail ("Add your Freesound API key first.");

    const auto state = makeState();

    {
        // The lock covers only the assignment and is released before the launcher runs, so
        // getPendingState() never waits for the browser to open. A launch that fails leaves the
        // new state in place.
        const std::lock_guard<std::mutex> guard (stateLock);
        pendingState = state;
    }

    if (! launcher (makeAuthoriseUrl (credentials.clientId, state)))
        return juce::Result::fail ("Could not open the web browser for signing in to Freesound.");

    return juce::Result::ok();
}

juce::String FreesoundAuth::getPendingState() const
{
    const std::lock_guard<std::mutex> guard (stateLock);
    return pendingState;
}

juce::Result FreesoundAuth::validateCode (const juce::String& pasted, juce::String& code)
{
    // The output is set even when the check then fails, so callers must look at the result before
    // using it.
    code = pasted.trim();

    if (code.isEmpty())
        return juce::Result::fail ("Paste the code Freesound shows you first.");

    if (code.length() > 256 || ! code.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~"))
        return juce::Result::fail ("That is not a code from Freesound: copy the code its page shows, letters and digits only.");

    return juce::Result::ok();
}

//==============================================================================
FreesoundAuth::Answer FreesoundAuth::exchange (const juce::String& path, const juce::String& headers, const juce::String* form)
{
    Answer answer;
    HttpStream::Settings settings;
    settings.connectTimeoutMs = connectTimeoutMs;
    // The request carries secrets, in the form or in a header, so it must not be passed on to
    // another address.
    settings.maxRedirects = 0;
    settings.totalTimeoutMs = requestDeadlineMs;

    if (form != nullptr)
        settings.formBody = *form;

    // The Accept line is appended directly, so headers passed in must be empty or end with "\r\n",
    // as get() does.
    HttpStream stream (juce::URL (siteOrigin + path), headers + "Accept: application/json", ServiceHosts (siteOrigin), settings);
    // Registered before connecting, so cancelAll() can reach the stream while it blocks, and a
    // stream made after cancelAll() is cancelled at once. Being declared after the stream, the
    // scope is destroyed first and never leaves a dangling pointer in the set.
    const FreesoundClient::Transfers::Scope scope (&transfers, stream);
    stream.limitBodySize (maxAnswerBytes);

    if (stream.connect() && ! stream.isError())
    {
        answer.body = stream.readEntireStreamAsString();

        // The error state is read again because the body can be cut off or exceed its limit while
        // it is read. The status then stays 0, and callers must ignore whatever body arrived.
        if (! stream.isError())
            answer.status = stream.getStatusCode();
    }

    if (answer.status == 0)
        answer.networkError = describeNetworkFailure (stream);

    return answer;
}

FreesoundAuth::Answer FreesoundAuth::post (const juce::String& path, const juce::String& form)
{
    return exchange (path, {}, &form);
}

FreesoundAuth::Answer FreesoundAuth::get (const juce::String& path, const juce::String& accessToken)
{
    return exchange (path, "Authorization: Bearer " + accessToken + "\r\n", nullptr);
}

juce::Result FreesoundAuth::exchangeCode (const juce::String& pasted)
{
    juce::String code;

    if (const auto valid = validateCode (pasted, code); valid.failed())
        return valid;

    const auto credentials = storage.loadCredentials();

    if (credentials.clientId.isEmpty())
        return juce::Result::fail ("Add your key's client id first: the API key page on Freesound shows it beside the key.");

    if (credentials.apiKey.isEmpty())
        return juce::Result::fail ("Add your Freesound API key first.");

    // Each value is escaped as a parameter, so a character such as "&" inside it cannot start
    // another form field.
    const auto form = "client_id=" + juce::URL::addEscapeChars (credentials.clientId, true)
                    + "&client_secret=" + juce::URL::addEscapeChars (credentials.apiKey, true)
                    + "&grant_type=authorization_code"
                    + "&code=" + juce::URL::addEscapeChars (code, true);

    const auto answer = post ("/apiv2/oauth2/access_token/", form);

    if (answer.status == 0)
        return juce::Result::fail ("Could not reach Freesound to sign in (" + answer.networkError + "). Nothing was changed; try again.");

    const auto error = errorCodeOf (answer.body);

    // The specific codes are tested before the plain 400 below, which would otherwise hide them
    // behind its more general message.
    if (answer.status == 401 || error == "invalid_client")
        return juce::Result::fail ("Freesound did not accept the client id with this API key: check the client id on the key's page.");

    if (error == "invalid_grant")
        return juce::Result::fail ("Freesound did not accept the code: it has expired or was used already. Sign in again for a new one.");

    if (answer.status == 400)
        return juce::Result::fail ("Freesound did not accept the code. Sign in again for a new one.");

    if (answer.status != 200)
        return juce::Result::fail ("Freesound answered the sign-in with an error (" + juce::String (answer.status) + "). Nothing was changed; try again later.");

    const auto received = readTokenAnswer (answer.body, clock());

    if (! received.has_value())
        return juce::Result::fail ("Freesound's answer to the sign-in could not be read. Nothing was changed.");

    // Taken only for the store, not during the request. A renewal under way finishes its own store
    // or clear first, so it cannot overwrite the tokens of this new sign-in.
    const std::lock_guard<std::mutex> guard (renewLock);
    return tokens.store (*received);
}

//==============================================================================
FreesoundAuth::Access FreesoundAuth::renewLocked (const OAuthTokens& current)
{
    // The caller must hold renewLock, which is not recursive, so it must not be taken again here.
    // It stays held during the request, which keeps two threads from spending the same refresh
    // token.
    Access access;
    const auto credentials = storage.loadCredentials();

    const auto form = "client_id=" + juce::URL::addEscapeChars (credentials.clientId, true)
                    + "&client_secret=" + juce::URL::addEscapeChars (credentials.apiKey, true)
                    + "&grant_type=refresh_token"
                    + "&refresh_token=" + juce::URL::addEscapeChars (current.refreshToken, true);

    const auto answer = post ("/apiv2/oauth2/access_token/", form);

    if (answer.status == 0)
    {
        access.error = "Could not reach Freesound to renew the sign-in (" + answer.networkError + ").";
        return access;
    }

    // The service refused the refresh token (or the client): this sign-in is over.
    if (answer.status == 400 || answer.status == 401 || answer.status == 403)
    {
        tokens.clear();
        access.error = signedOutMessage;
        access.signedOut = true;
        return access;
    }

    // A server error or an unreadable 200 is treated as passing: the stored tokens stay and a
    // later call can try again.
    const auto received = answer.status == 200 ? readTokenAnswer (answer.body, clock()) : std::nullopt;

    if (! received.has_value())
    {
        access.error = "Freesound could not renew the sign-in just now (" + juce::String (answer.status) + "); try again later.";
        return access;
    }

    if (const auto stored = tokens.store (*received); stored.failed())
    {
        access.error = stored.getErrorMessage();
        return access;
    }

    access.token = received->accessToken;
    return access;
}

FreesoundAuth::Access FreesoundAuth::getAccessToken()
{
    // The margin is 300000 ms, so a token that expires at 1000000 counts as fresh up to 699999 and
    // is renewed from 700000 on.
    const auto isFresh = [this] (const OAuthTokens& t) { return clock() < t.expiresAtMs - renewalMarginMs; };

    // This first look takes no renewLock, so a caller with a fresh token does not wait for another
    // thread's request.
    if (const auto current = tokens.load(); current.has_value() && isFresh (*current))
        return { current->accessToken, {}, false };

    const std::lock_guard<std::mutex> guard (renewLock);
    const auto current = tokens.load();   // another call may have renewed meanwhile

    if (! current.has_value())
        return { {}, "Sign in for original files first.", false };

    if (isFresh (*current))
        return { current->accessToken, {}, false };

    return renewLocked (*current);
}

FreesoundAuth::Access FreesoundAuth::renewAfterUnauthorised (const juce::String& rejectedToken)
{
    const std::lock_guard<std::mutex> guard (renewLock);
    const auto current = tokens.load();

    if (! current.has_value())
        return { {}, "Sign in for original files first.", false };

    // Suppose two calls are refused with token A. The first renews it to B; the second then finds
    // B stored and takes it, instead of renewing again.
    if (current->accessToken != rejectedToken)
        return { current->accessToken, {}, false };

    return renewLocked (*current);
}

FreesoundAuth::Access FreesoundAuth::runAuthorised (const std::function<int (const juce::String& accessToken)>& call)
{
    auto access = getAccessToken();

    // Any status but 401 ends here with an ok access, even 0 or 500, so the caller must check the
    // outcome of its own call. The function may run twice and has to overwrite what its first run
    // left.
    if (! access.ok() || call (access.token) != 401)
        return access;

    access = renewAfterUnauthorised (access.token);

    if (! access.ok() || call (access.token) != 401)
        return access;

    // Refused with a token just renewed: the service no longer accepts this sign-in.
    tokens.clear();
    return { {}, signedOutMessage, true };
}

juce::Result FreesoundAuth::fetchUsername (juce::String& username, bool* signedOut)
{
    username.clear();
    Answer answer;

    const auto access = runAuthorised ([&] (const juce::String& token)
    {
        answer = get ("/apiv2/me/", token);
        return answer.status;
    });

    // Set before the early returns, so the caller learns of an ended sign-in on failure too.
    if (signedOut != nullptr)
        *signedOut = access.signedOut;

    if (! access.ok())
        return juce::Result::fail (access.error);

    if (answer.status == 0)
        return juce::Result::fail ("Could not reach Freesound to ask who is signed in (" + answer.networkError + ").");

    if (answer.status != 200)
        return juce::Result::fail ("Freesound did not say who is signed in (" + juce::String (answer.status) + ").");

    const auto name = textOf (parseObject (answer.body), "username").trim();

    auto readable = name.isNotEmpty() && name.length() <= 150;

    // Control characters, below 0x20 or equal to 0x7f, make the whole name unreadable; they are
    // not stripped. The username stays empty on every failure, as it is assigned only after this
    // check.
    for (auto p = name.getCharPointer(); readable && ! p.isEmpty();)
        if (const auto c = p.getAndAdvance(); c < 0x20 || c == 0x7f)
            readable = false;

    if (! readable)
        return juce::Result::fail ("Freesound's answer about who is signed in could not be read.");

    username = name;
    return juce::Result::ok();
}

juce::Result FreesoundAuth::signOut()
{
    // Waits for a renewal in progress, which could otherwise store new tokens just after the file
    // was removed.
    const std::lock_guard<std::mutex> guard (renewLock);
    return tokens.clear();
}

} // namespace tavik::sorn

/*
 * Decides which addresses may be fetched by having libcurl split them into parts and comparing
 * those parts, not the raw text. The constructor parses the site origin once; vet() and
 * isSiteOrigin() parse the address they are given in the same way and compare scheme, host and
 * port with it. vet() then rebuilds the address from its parts, so what it returns can differ from
 * what it was given.
 */
#include "ServiceHosts.h"

#include <curl/curl.h>

#include <memory>

namespace tavik::sorn
{

namespace
{
    struct UrlDeleter
    {
        void operator() (CURLU* handle) const noexcept   { curl_url_cleanup (handle); }
    };

    juce::String takePart (CURLU* handle, CURLUPart part, unsigned int flags = 0)
    {
        char* text = nullptr;

        if (curl_url_get (handle, part, &text, flags) != CURLUE_OK || text == nullptr)
            return {};

        const auto result = juce::String (juce::CharPointer_UTF8 (text));
        curl_free (text);
        return result;
    }
} // namespace

ServiceHosts::ServiceHosts (const juce::String& siteOrigin)
{
    // Trailing slashes are replaced by a single one, so an origin parses alike with or without
    // them. If the origin cannot be used, vet() still accepts the service's hosts, but
    // isSiteOrigin() is false for every address.
    originValid = parse (siteOrigin.trimCharactersAtEnd ("/") + "/", origin) && ! origin.hasUserInfo;
}

bool ServiceHosts::isServiceHost (const juce::String& host)
{
    // ".freesound.org" is 14 characters long, so a longer host has something before that dot;
    // "notfreesound.org" lacks the dot and fails.
    return host == "freesound.org" || (host.endsWith (".freesound.org") && host.length() > 14 && ! host.contains (".."));
}

bool ServiceHosts::parse (const juce::String& address, Parts& parts)
{
    std::unique_ptr<CURLU, UrlDeleter> handle (curl_url());

    // Without CURLU_GUESS_SCHEME an address must name its scheme; libcurl's own reading is the
    // one that counts, since libcurl is what connects.
    if (handle == nullptr || address.isEmpty()
        || curl_url_set (handle.get(), CURLUPART_URL, address.toRawUTF8(), 0) != CURLUE_OK)
        return false;

    parts.scheme = takePart (handle.get(), CURLUPART_SCHEME).toLowerCase();
    parts.host = takePart (handle.get(), CURLUPART_HOST).toLowerCase();

    if ((parts.scheme != "http" && parts.scheme != "https") || parts.host.isEmpty())
        return false;

    const auto writtenPort = takePart (handle.get(), CURLUPART_PORT);
    parts.explicitPort = writtenPort.isNotEmpty();
    // Filling in the default lets an https address with ":443" written out match one without a
    // port.
    parts.port = parts.explicitPort ? writtenPort.getIntValue() : (parts.scheme == "https" ? 443 : 80);
    parts.hasUserInfo = takePart (handle.get(), CURLUPART_USER).isNotEmpty()
                     || takePart (handle.get(), CURLUPART_PASSWORD).isNotEmpty()
                     || takePart (handle.get(), CURLUPART_OPTIONS).isNotEmpty();

    parts.pathAndQuery = takePart (handle.get(), CURLUPART_PATH);
    const auto query = takePart (handle.get(), CURLUPART_QUERY);

    if (query.isNotEmpty())
        parts.pathAndQuery << "?" << query;

    return true;
}

juce::String ServiceHosts::vet (const juce::String& address) const
{
    Parts parts;

    if (! parse (address, parts) || parts.hasUserInfo)
        return {};

    // Tested before the service's hosts, so a plain http origin on port 8080 keeps its scheme and
    // port.
    if (originValid && parts.scheme == origin.scheme && parts.host == origin.host && parts.port == origin.port)
    {
        const auto defaultPort = parts.scheme == "https" ? 443 : 80;
        return parts.scheme + "://" + parts.host + (parts.port != defaultPort ? ":" + juce::String (parts.port) : juce::String()) + parts.pathAndQuery;
    }

    if (! isServiceHost (parts.host))
        return {};

    // The service's hosts on their default port only: https on 443, or http on 80, upgraded.
    const auto defaultPort = parts.scheme == "https" ? 443 : 80;

    if (parts.port != defaultPort)
        return {};

    // A fragment is not part of pathAndQuery, so "#..." is dropped here, as is a written default
    // port.
    return "https://" + parts.host + parts.pathAndQuery;
}

bool ServiceHosts::isSiteOrigin (const juce::String& address) const
{
    Parts parts;
    return originValid && parse (address, parts) && ! parts.hasUserInfo
        && parts.scheme == origin.scheme && parts.host == origin.host && parts.port == origin.port;
}

} // namespace tavik::sorn

#include "ServiceAddress.h"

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

    using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

    /** One part of a parsed address, or empty when it has none. */
    juce::String partOf (CURLU* handle, CURLUPart part, unsigned int flags = 0)
    {
        char* value = nullptr;

        if (curl_url_get (handle, part, &value, flags) != CURLUE_OK || value == nullptr)
            return {};

        const auto text = juce::String::fromUTF8 (value);
        curl_free (value);
        return text;
    }

    struct Parts
    {
        bool ok = false;
        juce::String scheme, host, port;
        bool hasCredentials = false;
    };

    Parts parse (const juce::String& address)
    {
        Parts parts;
        const UrlHandle handle (curl_url());

        if (handle == nullptr || curl_url_set (handle.get(), CURLUPART_URL, address.toRawUTF8(), 0) != CURLUE_OK)
            return parts;

        parts.scheme = partOf (handle.get(), CURLUPART_SCHEME).toLowerCase();
        parts.host = partOf (handle.get(), CURLUPART_HOST).toLowerCase();
        parts.port = partOf (handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
        parts.hasCredentials = partOf (handle.get(), CURLUPART_USER).isNotEmpty()
                            || partOf (handle.get(), CURLUPART_PASSWORD).isNotEmpty();
        parts.ok = parts.host.isNotEmpty() && parts.port.isNotEmpty();
        return parts;
    }

    bool isLoopbackHost (const juce::String& host)
    {
        return host == "localhost" || host == "[::1]" || host == "::1"
            || (host.startsWith ("127.") && host.containsOnly ("0123456789."));
    }
} // namespace

bool isServiceAddress (const juce::String& address, const juce::String& siteOrigin)
{
    const auto site = parse (siteOrigin);
    const auto target = parse (address);

    if (! site.ok || ! target.ok || target.hasCredentials)
        return false;

    if (isLoopbackHost (site.host))
        return target.scheme == site.scheme && target.host == site.host && target.port == site.port;

    return target.scheme == "https" && target.port == "443"
        && (target.host == site.host || target.host.endsWith ("." + site.host));
}

juce::String resolveRedirect (const juce::String& from, const juce::String& location)
{
    const UrlHandle handle (curl_url());

    if (handle == nullptr || location.isEmpty()
        || curl_url_set (handle.get(), CURLUPART_URL, from.toRawUTF8(), 0) != CURLUE_OK
        || curl_url_set (handle.get(), CURLUPART_URL, location.toRawUTF8(), 0) != CURLUE_OK)
        return {};

    return partOf (handle.get(), CURLUPART_URL);
}

} // namespace tavik::sorn

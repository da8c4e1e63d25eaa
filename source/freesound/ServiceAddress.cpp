#include "ServiceAddress.h"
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
} // namespace

bool isServiceAddress (const juce::String& address, const juce::String& siteOrigin)
{
    // One rule for every address the client fetches.
    // The rule's address may differ from the one given only in the case of its host name.
    const auto vetted = ServiceHosts (siteOrigin).vet (address);
    return vetted.isNotEmpty() && vetted.equalsIgnoreCase (address);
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

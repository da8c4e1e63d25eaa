#pragma once

#include <juce_core/juce_core.h>

namespace tavik::sorn
{

/** True when the address belongs to the service whose site is at siteOrigin ("https://host" or
    "http://127.0.0.1:port"): for a loopback origin, that origin only (scheme, host and port);
    otherwise https on the origin's host or one of its subdomains, on the default port. An
    address with a user name or password in it never belongs. Any thread may call this. */
bool isServiceAddress (const juce::String& address, const juce::String& siteOrigin);

/** The address a redirect's Location leads to from the address that answered it: an absolute
    address as it is, anything else resolved against the answering address. Empty when the
    location cannot be read as an address. Any thread may call this. */
juce::String resolveRedirect (const juce::String& from, const juce::String& location);

} // namespace tavik::sorn

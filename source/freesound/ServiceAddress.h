#pragma once

#include <juce_core/juce_core.h>

namespace tavik::sorn
{

/** True when the address may be fetched as it is for the service whose site is at siteOrigin:
    the ServiceHosts rule accepts it without changing it (https on the service's own hosts, or
    the loopback origin itself). Any thread may call this. */
bool isServiceAddress (const juce::String& address, const juce::String& siteOrigin);

/** The address a redirect's Location leads to from the address that answered it: an absolute
    address as it is, anything else resolved against the answering address. Empty when the
    location cannot be read as an address. Any thread may call this. */
juce::String resolveRedirect (const juce::String& from, const juce::String& location);

} // namespace tavik::sorn

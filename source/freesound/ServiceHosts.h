#pragma once

#include <juce_core/juce_core.h>

namespace tavik::sorn
{

/**
    Where the plug-in may connect: the one rule for every address it fetches, whether the user's
    settings, the service's answers or a redirect named it.

    Allowed are https addresses on the service's own hosts (freesound.org and its subdomains)
    on the default port, and the configured site origin itself (same scheme, host and port),
    which is how the tests reach their server on this machine. An http address on the service's
    hosts is upgraded to https. Everything else is refused: plain http elsewhere, other hosts,
    IP literals, this machine, other ports, and any address that carries a user name or password.

    Threads: any; an instance is immutable.
*/
class ServiceHosts final
{
public:
    /** The rule for a client whose site origin (scheme, host and optional port) is given. */
    explicit ServiceHosts (const juce::String& siteOrigin);

    /** The address to fetch for the one given: itself, or its https form when it names the
        service's hosts over http; empty when it is refused. */
    juce::String vet (const juce::String& address) const;

    /** True when the address is at the site origin: the only place credentials are sent. */
    bool isSiteOrigin (const juce::String& address) const;

    /** True for freesound.org and its subdomains (a host name already in lower case). */
    static bool isServiceHost (const juce::String& host);

private:
    struct Parts
    {
        juce::String scheme, host, pathAndQuery;
        int port = 0;        // the scheme's default when none is written
        bool explicitPort = false, hasUserInfo = false;
    };

    /** Splits an absolute http or https address as libcurl reads it; false when it is not one. */
    static bool parse (const juce::String& address, Parts& parts);

    Parts origin;
    bool originValid = false;

    JUCE_LEAK_DETECTOR (ServiceHosts)
};

} // namespace tavik::sorn

/*
 * Returns values fixed by the TAVIK_ macros, and derives the domain from the origin, so the two
 * cannot disagree about the host.
 */
#include "BuildSettings.h"

namespace tavik::sorn
{

juce::String BuildSettings::getFreesoundOrigin()
{
    return TAVIK_FREESOUND_ORIGIN;
}

juce::String BuildSettings::getFreesoundDomain()
{
    return juce::URL (getFreesoundOrigin()).getDomain();
}

juce::String BuildSettings::getVendorFolderName()
{
    return TAVIK_VENDOR_FOLDER;
}

juce::String BuildSettings::getDefaultApiKey()
{
    return TAVIK_DEFAULT_API_KEY;
}

juce::String BuildSettings::getVersion()
{
    return TAVIK_VERSION;
}

} // namespace tavik::sorn

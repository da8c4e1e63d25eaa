#pragma once

#include <juce_core/juce_core.h>

namespace tavik::sorn
{

/** The settings fixed when the program is built. Any thread may call these. */
struct BuildSettings final
{
    /** Scheme and host of the Freesound site, e.g. "https://freesound.org". */
    static juce::String getFreesoundOrigin();

    /** The host name of the Freesound site, e.g. "freesound.org". */
    static juce::String getFreesoundDomain();

    /** Folder below the user application-data folder that holds "Tavik Sorn". */
    static juce::String getVendorFolderName();

    /** The API key used when the credentials file gives none; may be empty. */
    static juce::String getDefaultApiKey();

    /** The program's version, e.g. "0.1.0": the project's, as the plug-ins report it. */
    static juce::String getVersion();

    BuildSettings() = delete;
};

} // namespace tavik::sorn

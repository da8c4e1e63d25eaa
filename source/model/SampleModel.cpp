/*
 * Translates between the service's text values and the ones used here: sort names, licence names,
 * deed addresses and the credit line. The functions keep no state. Licence handling rests on
 * normalizeLicense, whose display names the other functions compare against, so a renamed result
 * has to change in those comparisons too.
 */
#include "SampleModel.h"

#include "BuildSettings.h"

#include <initializer_list>

namespace tavik::sorn
{

namespace
{
    bool containsAny (const juce::String& text, std::initializer_list<const char*> needles)
    {
        for (auto* needle : needles)
            if (text.contains (needle))
                return true;

        return false;
    }
} // namespace

SearchSort searchSortFromStoredValue (const juce::String& storedValue)
{
    const auto value = storedValue.trim().toLowerCase();

    if (value == "downloads_desc")  return SearchSort::popular;
    if (value == "duration_asc")    return SearchSort::shortest;
    if (value == "duration_desc")   return SearchSort::longest;
    if (value == "created_desc")    return SearchSort::newest;

    return SearchSort::relevant;
}

const char* toApiSortString (SearchSort sort) noexcept
{
    // Switching on the number sends values outside the enumerators to "score" along with relevant.
    switch (static_cast<int> (sort))
    {
        case 1:  return "downloads_desc";
        case 2:  return "duration_asc";
        case 3:  return "duration_desc";
        case 4:  return "created_desc";
        default: return "score";
    }
}

juce::String normalizeLicense (const juce::String& license)
{
    const auto trimmed = license.trim();
    const auto lower = trimmed.toLowerCase();

    // Has to come before the plain attribution test: "Attribution NonCommercial" contains
    // "attribution" too and would otherwise pass as a licence for commercial use.
    if (containsAny (lower, { "noncommercial", "/by-nc/" }))
        return "Attribution NonCommercial";

    if (containsAny (lower, { "creative commons 0", "cc0", "public domain", "publicdomain/zero" }))
        return "Creative Commons 0";

    if (containsAny (lower, { "attribution", "/by/", "/by-sa/" }))
        return "Attribution";

    // Unknown licences keep their own trimmed text, which isCommercialSafeLicense then rejects.
    return trimmed;
}

bool isCommercialSafeLicense (const juce::String& license)
{
    const auto normalized = normalizeLicense (license);
    return normalized == "Creative Commons 0" || normalized == "Attribution";
}

juce::String getLicenceDeedUrl (const juce::String& licenseUrl, const juce::String& license)
{
    // Only an address on the Creative Commons site, of letters, digits, dots, dashes and slashes.
    const auto given = licenseUrl.trim();
    const auto path = given.fromFirstOccurrenceOf ("://creativecommons.org/", false, true);
    const auto scheme = given.upToFirstOccurrenceOf ("://", false, false).toLowerCase();

    if ((scheme == "http" || scheme == "https") && path.isNotEmpty() && path.length() < 100
        && (path.startsWith ("licenses/") || path.startsWith ("publicdomain/"))
        && path.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789./-"))
        return "https://creativecommons.org/" + path;

    // With no licence name, the address itself is classified: one containing "/by-nc/" still leads
    // to the NonCommercial deed.
    const auto name = normalizeLicense (license.isNotEmpty() ? license : licenseUrl);

    if (name == "Creative Commons 0")
        return "https://creativecommons.org/publicdomain/zero/1.0/";

    if (name == "Attribution")
        return "https://creativecommons.org/licenses/by/4.0/";

    if (name == "Attribution NonCommercial")
        return "https://creativecommons.org/licenses/by-nc/4.0/";

    return {};
}

juce::String getSoundPageUrl (int soundId)
{
    return BuildSettings::getFreesoundOrigin() + "/s/" + juce::String (soundId) + "/";
}

juce::String makeCreditText (const FreesoundSample& sample)
{
    // An unknown licence has no deed, and the line then ends after the sound's page.
    const auto deed = getLicenceDeedUrl (sample.licenseUrl, sample.license);

    return "\"" + sample.name + "\" by " + sample.username
         + " on " + BuildSettings::getFreesoundDomain() + " (ID " + juce::String (sample.id)
         + ", license: " + normalizeLicense (sample.license) + "): " + getSoundPageUrl (sample.id)
         + (deed.isNotEmpty() ? " - " + deed : juce::String());
}

} // namespace tavik::sorn

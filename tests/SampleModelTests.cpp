#include "model/BuildSettings.h"
#include "model/SampleModel.h"

#include <gtest/gtest.h>

using namespace tavik::sorn;

TEST (SampleModel, StoredSortNamesAreReadTolerantly)
{
    const struct { const char* stored; SearchSort expected; } cases[] = {
        { "score",               SearchSort::relevant },
        { "downloads_desc",      SearchSort::popular },
        { "duration_asc",        SearchSort::shortest },
        { "  Duration_DESC \t",  SearchSort::longest },
        { "CREATED_DESC",        SearchSort::newest },
        { "",                    SearchSort::relevant },
        { "rating_desc",         SearchSort::relevant },
        { "duration",            SearchSort::relevant },
    };

    for (const auto& c : cases)
        EXPECT_EQ (searchSortFromStoredValue (c.stored), c.expected) << "stored value: '" << c.stored << "'";
}

TEST (SampleModel, ApiSortStringsAndOutOfRangeValues)
{
    EXPECT_STREQ (toApiSortString (SearchSort::relevant), "score");
    EXPECT_STREQ (toApiSortString (SearchSort::popular),  "downloads_desc");
    EXPECT_STREQ (toApiSortString (SearchSort::shortest), "duration_asc");
    EXPECT_STREQ (toApiSortString (SearchSort::longest),  "duration_desc");
    EXPECT_STREQ (toApiSortString (SearchSort::newest),   "created_desc");
    EXPECT_STREQ (toApiSortString (static_cast<SearchSort> (7)),  "score");
    EXPECT_STREQ (toApiSortString (static_cast<SearchSort> (-1)), "score");

    // The stored form round-trips through the wire strings.
    for (int v = 0; v <= 4; ++v)
        EXPECT_EQ (searchSortFromStoredValue (toApiSortString (static_cast<SearchSort> (v))), static_cast<SearchSort> (v));
}

TEST (SampleModel, LicencesAreNormalisedToDisplayNames)
{
    const struct { const char* input; const char* expected; bool commercialSafe; } cases[] = {
        // What the service sends today: deed URLs.
        { "http://creativecommons.org/publicdomain/zero/1.0/",   "Creative Commons 0",        true },
        { "https://creativecommons.org/licenses/by/4.0/",        "Attribution",               true },
        { "http://creativecommons.org/licenses/by/3.0/",         "Attribution",               true },
        { "https://creativecommons.org/licenses/by-sa/4.0/",     "Attribution",               true },
        { "https://creativecommons.org/licenses/by-nc/4.0/",     "Attribution NonCommercial", false },
        { "http://creativecommons.org/licenses/by-nc/3.0/",      "Attribution NonCommercial", false },
        { "https://creativecommons.org/licenses/by-nc-sa/4.0/",  "https://creativecommons.org/licenses/by-nc-sa/4.0/", false },
        { "http://creativecommons.org/licenses/sampling+/1.0/",  "http://creativecommons.org/licenses/sampling+/1.0/", false },
        // Names.
        { "CC0",                                 "Creative Commons 0",        true },
        { "Creative Commons 0",                  "Creative Commons 0",        true },
        { "Public Domain",                       "Creative Commons 0",        true },
        { "Attribution",                         "Attribution",               true },
        { "Attribution NonCommercial",           "Attribution NonCommercial", false },
        { "Attribution Noncommercial Share-Alike", "Attribution NonCommercial", false },
        { "  Sampling Plus  ",                   "Sampling Plus",             false },
        { "",                                    "",                          false },
    };

    for (const auto& c : cases)
    {
        const auto normalised = normalizeLicense (c.input);
        EXPECT_EQ (normalised, juce::String (c.expected)) << "input: '" << c.input << "'";
        EXPECT_EQ (normalizeLicense (normalised), normalised) << "not idempotent for '" << c.input << "'";
        EXPECT_EQ (isCommercialSafeLicense (c.input), c.commercialSafe) << "input: '" << c.input << "'";
        EXPECT_EQ (isCommercialSafeLicense (normalised), c.commercialSafe) << "stored name of '" << c.input << "'";
    }
}

TEST (SampleModel, CreditTextNamesTheSampleTheUploaderTheSiteAndTheLicence)
{
    FreesoundSample sample;
    sample.id = 123456;
    sample.name = "Kick \"Deep\" 01.wav";
    sample.username = "drummer";
    sample.licenseUrl = "http://creativecommons.org/licenses/by/3.0/";
    sample.license = normalizeLicense (sample.licenseUrl);

    const auto expected = "\"Kick \"Deep\" 01.wav\" by drummer on " + BuildSettings::getFreesoundDomain()
                        + " (ID 123456, license: Attribution): " + BuildSettings::getFreesoundOrigin() + "/s/123456/"
                        + " - https://creativecommons.org/licenses/by/3.0/";

    EXPECT_EQ (makeCreditText (sample), expected);
    EXPECT_FALSE (makeCreditText (sample).containsAnyOf ("\r\n"));
}

TEST (SampleModel, TheDeedIsTheServicesCreativeCommonsAddressOrTheCurrentOneOfTheLicence)
{
    const struct { const char* given; const char* license; const char* deed; } cases[] = {
        { "https://creativecommons.org/licenses/by/4.0/",       "Attribution",        "https://creativecommons.org/licenses/by/4.0/" },
        { "http://creativecommons.org/licenses/by/3.0/",        "Attribution",        "https://creativecommons.org/licenses/by/3.0/" },
        { "http://creativecommons.org/licenses/by-sa/4.0/",     "Attribution",        "https://creativecommons.org/licenses/by-sa/4.0/" },
        { "http://creativecommons.org/publicdomain/zero/1.0/",  "Creative Commons 0", "https://creativecommons.org/publicdomain/zero/1.0/" },
        // Kept before the address was: the current deed of the licence's name.
        { "",                                                   "Attribution",        "https://creativecommons.org/licenses/by/4.0/" },
        { "",                                                   "Creative Commons 0", "https://creativecommons.org/publicdomain/zero/1.0/" },
        { "Attribution",                                        "Attribution",        "https://creativecommons.org/licenses/by/4.0/" },
        // Another site, or more than a deed's path, is not passed on.
        { "https://evil.example/licenses/by/4.0/",              "Attribution",        "https://creativecommons.org/licenses/by/4.0/" },
        { "https://creativecommons.org/licenses/by/4.0/?x=<b>", "Attribution",        "https://creativecommons.org/licenses/by/4.0/" },
        { "https://creativecommons.org/about/",                 "Attribution",        "https://creativecommons.org/licenses/by/4.0/" },
        { "",                                                   "Some licence",       "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (getLicenceDeedUrl (c.given, c.license), c.deed) << c.given << " / " << c.license;

    FreesoundSample unknown;
    unknown.id = 7;
    unknown.name = "x";
    unknown.username = "y";
    unknown.license = "Some licence";
    EXPECT_TRUE (makeCreditText (unknown).endsWith ("/s/7/")) << "no deed to name: the line ends with the page";
}

TEST (SampleModel, BuildSettingsAreWellFormed)
{
    EXPECT_TRUE (BuildSettings::getFreesoundOrigin().startsWith ("http"));
    EXPECT_FALSE (BuildSettings::getFreesoundDomain().isEmpty());
    EXPECT_FALSE (BuildSettings::getFreesoundDomain().containsChar ('/'));
    EXPECT_FALSE (BuildSettings::getVendorFolderName().isEmpty());

    const auto key = BuildSettings::getDefaultApiKey();
    EXPECT_TRUE (key.isEmpty() || (key.length() == 40 && key.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789")));
}

/*
 * Feeds hand-written JSON bodies to parseSearchResponse and checks the page of results it returns.
 * The helpers nest: `result` puts braces round the fields of one sound and `page` puts such
 * objects into a whole answer, so a test spells out only the fields it is about. The tests go from
 * the licence filter through field fallbacks and optional details to the shapes of the outer
 * object, and end with wrong types, very large bodies and text that must be refused. The addresses
 * in the bodies are only compared as text.
 */
#include "freesound/SearchResponse.h"

#include <gtest/gtest.h>

using namespace tavik::sorn;

namespace
{
    // Passed to the parser as the service's address; it shows up again in the page addresses built
    // for results that carry no "url" of their own.
    const juce::String origin ("https://site.test");

    juce::String result (const juce::String& fields)
    {
        return "{" + fields + "}";
    }

    // `extra` goes in first with a comma after it, so it must hold at least one field: an empty
    // one would leave "{, " and the body would no longer be JSON. The default count of 3 has
    // nothing to do with how many results are passed in.
    juce::String page (const juce::String& results, const juce::String& extra = "\"count\": 3, \"next\": null")
    {
        return "{" + extra + ", \"results\": [" + results + "]}";
    }

    // The parser leaves results out by licence, so tests of other fields add this one to keep
    // their results in the list.
    const juce::String cc0 ("\"license\": \"http://creativecommons.org/publicdomain/zero/1.0/\"");
} // namespace

TEST (SearchResponse, OnlyCommercialSafeResultsAreListed)
{
    // The by-nc rows matter most: their addresses also contain "licenses/by", so a looser match
    // would list them as Attribution. Both http and https forms are accepted. `shown` is null for
    // rows that are left out and is read only when `listed` is true.
    const struct { const char* license; bool listed; const char* shown; } cases[] = {
        { "http://creativecommons.org/publicdomain/zero/1.0/",   true,  "Creative Commons 0" },
        { "https://creativecommons.org/licenses/by/4.0/",        true,  "Attribution" },
        { "http://creativecommons.org/licenses/by/3.0/",         true,  "Attribution" },
        { "https://creativecommons.org/licenses/by-nc/4.0/",     false, nullptr },
        { "http://creativecommons.org/licenses/by-nc/3.0/",      false, nullptr },
        { "http://creativecommons.org/licenses/sampling+/1.0/",  false, nullptr },
    };

    for (const auto& c : cases)
    {
        const auto p = parseSearchResponse (page (result ("\"id\": 5, \"name\": \"x\", \"license\": \"" + juce::String (c.license) + "\"")), 1, origin);
        EXPECT_TRUE (p.errorMessage.isEmpty());
        EXPECT_EQ (p.totalCount, 3) << "the count is the service's, before the filter";
        // This has to be an ASSERT, because results[0] is read next and would be out of range if a
        // licence were wrongly dropped. A failure ends the whole test, so the message names the
        // licence that caused it.
        ASSERT_EQ (p.results.size(), c.listed ? 1u : 0u) << c.license;

        if (c.listed)
        {
            EXPECT_EQ (p.results[0].license, c.shown);
        }
    }
}

TEST (SearchResponse, FieldsFallbacksAndAddresses)
{
    // Seven entries go in and three come out. null, 7 and "text" are not objects and are skipped
    // without an error, and the last object is dropped for want of an id. The ones kept stay in
    // order, so 42, 43 and 44 are at indexes 0, 1 and 2.
    const auto body = page (
        result ("\"id\": 42, \"name\": \"Rain\", \"username\": \"a b\", " + cc0 + ", \"duration\": 3.5, \"type\": \"wav\", \"filesize\": 5242880, "
                "\"download\": \"https://site.test/dl/42\", \"num_downloads\": 17, \"bpm\": 124, "
                "\"previews\": {\"preview-hq-mp3\": \"\", \"preview-lq-mp3\": \"https://cdn.test/lq.mp3\"}")
        + ", null, 7, \"text\", "
        + result ("\"id\": 43, \"name\": \"Hq\", " + cc0 + ", \"url\": \"https://site.test/s/43\", \"original_filename\": \"hq.wav\", "
                  "\"previews\": {\"preview-hq-mp3\": \"https://cdn.test/hq.mp3\", \"preview-lq-mp3\": \"https://cdn.test/lq43.mp3\"}, "
                  "\"images\": {\"waveform_l\": \"https://cdn.test/43_l.png\", \"waveform_m\": \"https://cdn.test/43_m.png\"}")
        + ", " + result ("\"id\": 44, " + cc0)
        + ", " + result ("\"name\": \"no id\", " + cc0),
        "\"count\": 120, \"next\": \"https://site.test/apiv2/search/text/?page=2\"");

    const auto p = parseSearchResponse (body, 1, origin);
    ASSERT_TRUE (p.errorMessage.isEmpty()) << p.errorMessage;
    EXPECT_EQ (p.totalCount, 120);
    EXPECT_TRUE (p.hasMore);
    EXPECT_EQ (p.page, 1);
    // The body names no page size and lists only three usable results, so 30 is the parser's own
    // figure and not a count of what arrived.
    EXPECT_EQ (p.pageSize, 30);
    ASSERT_EQ (p.results.size(), 3u);

    const auto& rain = p.results[0];
    EXPECT_EQ (rain.id, 42);
    EXPECT_EQ (rain.name, "Rain");
    // An exact comparison works here because 3.5 has an exact binary form; a value such as 3.1
    // would depend on how the text is rounded.
    EXPECT_EQ (rain.duration, 3.5);
    EXPECT_EQ (rain.type, "wav");
    EXPECT_EQ (rain.filesize, 5242880);
    EXPECT_EQ (p.results[1].filesize, 0);   // none given
    EXPECT_EQ (rain.originalFilename, juce::String());   // no longer sent by the service
    EXPECT_EQ (rain.downloadUrl, "https://site.test/dl/42");
    EXPECT_EQ (rain.numDownloads, 17);
    EXPECT_EQ (rain.bpm, 124);
    EXPECT_EQ (p.results[1].bpm, 0);   // none given
    // "preview-hq-mp3" is present but empty, which counts the same as missing.
    EXPECT_EQ (rain.previewUrl, "https://cdn.test/lq.mp3");   // the low-quality fallback
    // Rain has no "url", so the address is put together from the origin, the username and the id.
    // Result 43 brings its own and keeps it unchanged.
    EXPECT_EQ (rain.pageUrl, "https://site.test/people/a b/sounds/42/");

    EXPECT_EQ (p.results[1].previewUrl, "https://cdn.test/hq.mp3");
    EXPECT_EQ (p.results[1].pageUrl, "https://site.test/s/43");
    EXPECT_EQ (p.results[1].originalFilename, "hq.wav");
    EXPECT_EQ (p.results[1].waveformUrl, "https://cdn.test/43_m.png");   // the small waveform image
    EXPECT_EQ (rain.waveformUrl, juce::String());                          // no images: none

    EXPECT_EQ (p.results[2].previewUrl, juce::String());   // no previews: still listed
    EXPECT_EQ (p.results[2].pageUrl, "https://site.test/people//sounds/44/");
}

TEST (SearchResponse, WhatTheLibraryRecordsIsReadWhenGiven)
{
    const auto body = page (
        result ("\"id\": 1, \"license\": \"http://creativecommons.org/licenses/by/4.0/\", \"tags\": [\"kick\", \" 909 \", 5, \"\", null], "
                "\"description\": \"Deep\\nkick\", \"category\": [\"Instrument samples\", \"Percussion\"], \"tonality\": \"C minor\", "
                "\"loopable\": false, \"single_event\": true")
        + ", " + result ("\"id\": 2, \"license\": \"Attribution\", \"category\": \"Music\", \"loopable\": true, \"single_event\": \"yes\", \"tags\": \"loop\"")
        + ", " + result ("\"id\": 3, " + cc0 + ", \"category\": [], \"tonality\": 7, \"loopable\": 1"));

    const auto p = parseSearchResponse (body, 1, origin);
    ASSERT_EQ (p.results.size(), 3u) << p.errorMessage;

    const auto& kick = p.results[0];
    // " 909 " is trimmed, while the number 5, the empty text and null are left out, so five
    // entries become two. Numbers are not turned into tags.
    EXPECT_EQ (kick.tags, juce::StringArray ({ "kick", "909" }));
    EXPECT_EQ (kick.description, "Deep\nkick");
    // A category may come as a list or as plain text. From a list the first entry is taken; the
    // second result shows the plain text used as it is.
    EXPECT_EQ (kick.category, "Instrument samples");
    EXPECT_EQ (kick.tonality, "C minor");
    EXPECT_FALSE (kick.loopable);
    EXPECT_TRUE (kick.singleEvent);
    EXPECT_EQ (kick.license, "Attribution");
    // The licence is kept twice: as the short name people read and as the address it was
    // recognised from.
    EXPECT_EQ (kick.licenseUrl, "http://creativecommons.org/licenses/by/4.0/");

    EXPECT_EQ (p.results[1].category, "Music");
    EXPECT_TRUE (p.results[1].loopable);
    EXPECT_FALSE (p.results[1].singleEvent);   // not a boolean
    // "tags" is text here and not a list; it gives no tags at all instead of a single one.
    EXPECT_TRUE (p.results[1].tags.isEmpty());
    EXPECT_EQ (p.results[1].licenseUrl, juce::String());   // a licence name is no address

    EXPECT_EQ (p.results[2].category, juce::String());
    // The number 1 is not taken for true: only a JSON boolean sets these flags.
    EXPECT_FALSE (p.results[2].loopable);
}

TEST (SearchResponse, NextAndResultsShapes)
{
    // Odd shapes here are not errors. Whether more pages follow depends on "next" alone: null or
    // absent means no, while any other value in the table, even the number 3, means yes. A count
    // given as text reads as 0, and "results" that is missing, null or an object gives an empty
    // list.
    const struct { juce::String body; bool hasMore; size_t numResults; int count; } cases[] = {
        { page ("", "\"count\": 0, \"next\": null"),                        false, 0, 0 },
        { page ("", "\"count\": 31, \"next\": \"https://x/?page=2\""),      true,  0, 31 },
        { "{\"count\": 5}",                                                  false, 0, 5 },
        { "{\"count\": 5, \"next\": \"n\", \"results\": {\"id\": 1}}",       true,  0, 5 },
        { "{\"count\": \"5\", \"next\": 3, \"results\": null}",              true,  0, 0 },
    };

    for (const auto& c : cases)
    {
        const auto p = parseSearchResponse (c.body, 4, origin);
        EXPECT_TRUE (p.errorMessage.isEmpty()) << c.body;
        EXPECT_EQ (p.hasMore, c.hasMore) << c.body;
        EXPECT_EQ (p.results.size(), c.numResults) << c.body;
        EXPECT_EQ (p.totalCount, c.count) << c.body;
        // The body never says which page it is; the 4 is the number the caller passed in.
        EXPECT_EQ (p.page, 4);
    }
}

TEST (SearchResponse, WrongTypedAndHostileAnswersFallBack)
{
    // Wrong types give the fallbacks: text id = 0 (left out), null duration = 0, previews as an
    // array = no preview.
    const auto p = parseSearchResponse (page (result ("\"id\": \"12\", " + cc0) + ", "
                                              + result ("\"id\": 13, \"duration\": null, \"num_downloads\": \"many\", \"name\": 5, \"bpm\": -3, \"filesize\": -7, "
                                                        "\"previews\": [\"https://cdn.test/a.mp3\"], " + cc0)),
                                        1, origin);
    ASSERT_TRUE (p.errorMessage.isEmpty());
    ASSERT_EQ (p.results.size(), 1u);
    EXPECT_EQ (p.results[0].id, 13);
    EXPECT_EQ (p.results[0].duration, 0.0);
    EXPECT_EQ (p.results[0].numDownloads, 0);
    // Negative numbers are treated like missing ones: -3 here and the -7 of the file size both
    // become 0.
    EXPECT_EQ (p.results[0].bpm, 0);
    EXPECT_EQ (p.results[0].filesize, 0);
    // Text fields are more lenient than numbers: the number 5 becomes the name "5", while the text
    // "12" was not accepted as an id.
    EXPECT_EQ (p.results[0].name, "5");
    EXPECT_EQ (p.results[0].previewUrl, juce::String());

    // A body of several megabytes.
    const auto bigName = juce::String::repeatedString ("abcdefgh", 1 << 20);
    const auto big = parseSearchResponse (page (result ("\"id\": 1, \"name\": \"" + bigName + "\", " + cc0)), 1, origin);
    ASSERT_EQ (big.results.size(), 1u);
    // Eight characters repeated 1 << 20 times make 8,388,608, and the equal length shows that the
    // name was not cut short.
    EXPECT_EQ (big.results[0].name.length(), bigName.length());

    // Nesting thousands deep, and text that is not a JSON object.
    for (const auto& body : { juce::String::repeatedString ("[", 100000) + juce::String::repeatedString ("]", 100000),
                              "{\"results\": " + juce::String::repeatedString ("{\"a\": ", 5000) + "1" + juce::String::repeatedString ("}", 5000) + "}",
                              juce::String ("<html><body>Service Unavailable</body></html>"),
                              juce::String ("[1, 2]"), juce::String ("\"text\""), juce::String(), juce::String ("{\"count\": 1,") })
    {
        // The two nested bodies are well-formed JSON. The second is even an object whose "results"
        // is an object, which NextAndResultsShapes accepts as an empty list, so its depth is what
        // gets it refused.
        const auto bad = parseSearchResponse (body, 2, origin);
        EXPECT_EQ (bad.errorMessage, "Could not parse Freesound search response.") << body.substring (0, 60);
        EXPECT_TRUE (bad.results.empty());
        EXPECT_EQ (bad.totalCount, 0);
        EXPECT_FALSE (bad.hasMore);
        // The requested page and the page size are filled in on failure too, so a caller can still
        // tell which request the error belongs to.
        EXPECT_EQ (bad.page, 2);
        EXPECT_EQ (bad.pageSize, 30);
    }

    // Brackets inside strings do not count as nesting.
    const auto quoted = parseSearchResponse (page (result ("\"id\": 9, \"name\": \"" + juce::String::repeatedString ("[{", 1000) + "\", " + cc0)), 1, origin);
    // The name adds 2000 opening brackets that are never closed, so a depth count that looked
    // inside quotes would refuse this ordinary result.
    EXPECT_EQ (quoted.results.size(), 1u);
}

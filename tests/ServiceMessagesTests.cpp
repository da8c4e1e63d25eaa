/*
 * Checks the sentences a user reads about the service: what a failed answer means, when the next
 * try comes and how many results are shown. The functions are called directly with fixed values,
 * and the whole text is compared, so a change of wording has to be made here as well. A failure
 * sentence is complete in itself, and withRetry adds its own sentence after it.
 */
#include "freesound/ServiceMessages.h"

#include <gtest/gtest.h>

using namespace tavik::sorn;

namespace
{
    // Holds both tags and a line break, so any part of it that leaked into a message with its
    // markup would also fail the character check in the loop below.
    const juce::String htmlPage ("<html><head><title>503 Service Unavailable</title></head>\n<body><h1>Down for maintenance</h1></body></html>");
} // namespace

TEST (ServiceMessages, EveryAnswerReadsAsWordsWithoutMarkupOrRawBodies)
{
    // 383 characters long. The expected text keeps "The filter " and twelve whole words without
    // the last space, 11 + 12 * 9 - 1 = 118 characters, and then an ellipsis. The cut falls
    // between words, not inside one.
    const juce::String longDetail = "The filter " + juce::String::repeatedString ("tonality ", 40) + "is not valid";

    // The status is looked at first. For 401, 404, 429 and the 5xx rows the sentence is fixed and
    // a "detail" in the body is ignored; only the 400 rows quote it. A detail is quoted when it is
    // text without markup, with its line breaks and tabs folded into single spaces, and gets a
    // full stop unless it ends in a mark such as "!". Otherwise the status number stands in for
    // it. A 200 appears here because its body could not be read, and 0 means that no answer came.
    const struct { const char* name; int status; juce::String body; juce::String expected; } cases[] = {
        { "HTML error page",          503, htmlPage,                                         "Freesound is unavailable (503)." },
        { "empty 500",                500, " \r\n",                                          "Freesound is unavailable (500)." },
        { "JSON 502",                 502, "{\"detail\": \"Bad gateway\"}",                   "Freesound is unavailable (502)." },
        { "refused key",              401, "{\"detail\": \"Invalid token.\"}",                "Freesound refused this key." },
        { "refused key, HTML",        401, htmlPage,                                         "Freesound refused this key." },
        { "throttled",                429, "{\"detail\": \"Request was throttled.\"}",       "Freesound asks for fewer requests (429)." },
        { "HTML at 200",              200, htmlPage,                                         "Freesound sent an answer that could not be read." },
        { "cut-off JSON at 200",      200, "{\"count\": 3, \"results\": [{\"id\": 1",         "Freesound sent an answer that could not be read." },
        { "not found",                404, "{\"detail\": \"Not found.\"}",                    "Freesound could not find it (404)." },
        { "detail quoted",            400, "{\"detail\": \"Invalid filter\"}",                "Freesound did not accept the request: Invalid filter." },
        { "detail on one line",       400, "{\"detail\": \"Bad\\n\\tquery\\r\\n  here!\"}",   "Freesound did not accept the request: Bad query here!" },
        { "detail with markup",       400, "{\"detail\": \"<b>bad</b> query\"}",              "Freesound did not accept the request (400)." },
        { "detail not text",          400, "{\"detail\": {\"query\": [\"bad\"]}}",            "Freesound did not accept the request (400)." },
        { "cut-off JSON",             400, "{\"detail\": \"Invalid fil",                      "Freesound did not accept the request (400)." },
        { "HTML at 403",              403, htmlPage,                                         "Freesound did not accept the request (403)." },
        { "plain text",               418, "I'm a teapot",                                   "Freesound did not accept the request (418)." },
        { "long detail shortened",    400, "{\"detail\": \"" + longDetail + "\"}",
          juce::String ("Freesound did not accept the request: The filter ") + juce::String::repeatedString ("tonality ", 12).trimEnd()
              + juce::String::fromUTF8 ("\xe2\x80\xa6") },
        { "redirect",                 302, "<html>Moved</html>",                             "Freesound sent an unexpected answer (302)." },
        { "no status at all",         0,   {},                                               "No connection to Freesound." },
    };

    for (const auto& c : cases)
    {
        const auto message = ServiceMessages::describeFailedAnswer (c.status, c.body);
        EXPECT_EQ (message, c.expected) << c.name;
        // Checked apart from the expected text, so a new row whose expected message was copied
        // with markup, braces or line breaks in it still fails.
        EXPECT_FALSE (message.containsAnyOf ("<>{}\r\n\t")) << c.name;
    }
}

TEST (ServiceMessages, RetryDelayIsRoundedUpToWholeSeconds)
{
    // The delay is in milliseconds. An exact 6000 stays 6 s, so rounding up does not add a second
    // to whole values.
    EXPECT_EQ (ServiceMessages::withRetry ("Freesound is unavailable (503).", 6000.0), "Freesound is unavailable (503). Trying again in 6 s.");
    EXPECT_EQ (ServiceMessages::withRetry ("No connection to Freesound.", 1500.0), "No connection to Freesound. Trying again in 2 s.");
    // Rounding up alone would give 0 s here; the shortest wait ever named is 1 s.
    EXPECT_EQ (ServiceMessages::withRetry ("No connection to Freesound.", 0.0), "No connection to Freesound. Trying again in 1 s.");
}

TEST (ServiceMessages, ResultCountsAreSingularOrPluralWithTheTotalSeparated)
{
    // The total is named only when it is larger than the number shown, so 1 of 0 and 60 of 40
    // leave it out. When it is named, the noun follows the total: "1 of 2 results", but "1 result"
    // alone. The rows for 999 and 1000 sit on either side of the first thousands comma, and 1230
    // shows that the first number is separated too.
    const struct { int shown, total; const char* expected; } cases[] = {
        { 1,    1,       "Showing 1 result." },
        { 1,    0,       "Showing 1 result." },
        { 0,    0,       "Showing 0 results." },
        { 17,   17,      "Showing 17 results." },
        { 30,   1204,    "Showing 30 of 1,204 results." },
        { 1,    2,       "Showing 1 of 2 results." },
        { 60,   40,      "Showing 60 results." },                  // the count is before the licence rule
        { 1230, 1234567, "Showing 1,230 of 1,234,567 results." },
        { 30,   1000,    "Showing 30 of 1,000 results." },
        { 30,   999,     "Showing 30 of 999 results." },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ServiceMessages::describeShownResults (c.shown, c.total), c.expected) << c.shown << " of " << c.total;
}

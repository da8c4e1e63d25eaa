#pragma once

#include <juce_core/juce_core.h>

namespace tavik::sorn
{

/**
    What the status line and the rows say about the service's answers, in words. Whatever the
    service sends (an HTML error page, a JSON error, a cut-off body) is reduced here to a short
    sentence; only a JSON "detail" of plain text is ever quoted, shortened and on one line.

    Pure functions: any thread.
*/
namespace ServiceMessages
{
    /** The request never reached the service, or no answer came back. */
    juce::String noConnection();

    /** The service refused the API key (401). */
    juce::String refusedKey();

    /** Words for an answer that could not be used: a status outside 2xx, or a 2xx answer whose
        body is not what was asked for. */
    juce::String describeFailedAnswer (int statusCode, const juce::String& body);

    /** The message with " Trying again in N s." after it, N the delay rounded up to a second. */
    juce::String withRetry (const juce::String& message, double delayMs);

    /** "Showing 1 result.", "Showing 30 of 1,204 results."; the total is left out when the
        service gave none or no more than is shown. */
    juce::String describeShownResults (int shown, int total);

    /** A count with thousands separated by commas: 1204 gives "1,204". */
    juce::String formatCount (int count);
} // namespace ServiceMessages

} // namespace tavik::sorn

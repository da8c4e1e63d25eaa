/*
 * Turns status codes, answer bodies and counts into sentences for the user. describeFailedAnswer()
 * picks the wording from the status code and looks into the body only for 4xx codes without
 * wording of their own, where readDetail() may supply a quotation. withRetry() appends to a
 * finished sentence. Nothing here keeps state, so the order of calls does not matter.
 */
#include "ServiceMessages.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace tavik::sorn::ServiceMessages
{

namespace
{
    // A "detail" is read from a small JSON body only, and quoted up to this many characters.
    constexpr int maxBodyToRead = 16 * 1024;
    constexpr int maxDetailLength = 120;

    juce::String inParentheses (int statusCode)
    {
        return " (" + juce::String (statusCode) + ").";
    }

    /** The body's "detail" when it is a JSON object with a plain-text one; empty otherwise. */
    juce::String readDetail (const juce::String& body)
    {
        const auto trimmed = body.trim();

        // These cheap tests come first, so an HTML page or a huge body never reaches the parser.
        if (! trimmed.startsWithChar ('{') || trimmed.length() > maxBodyToRead)
            return {};

        // With exceptions off, broken JSON gives a discarded value, which the is_object() test
        // below rejects.
        const auto json = nlohmann::json::parse (trimmed.toStdString(), nullptr, false);

        if (! json.is_object())
            return {};

        const auto found = json.find ("detail");

        if (found == json.end() || ! found->is_string())
            return {};

        // One line of plain words: control characters become spaces, runs of spaces one.
        auto detail = juce::String::fromUTF8 (found->get_ref<const std::string&>().c_str());
        juce::String line;

        for (auto p = detail.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();
            const auto isSpace = c < 0x20 || c == 0x7f || juce::CharacterFunctions::isWhitespace (c);

            if (isSpace)
            {
                // Writing no space while the line is empty drops leading ones; "a", a line break,
                // two spaces and "b" become "a b".
                if (line.isNotEmpty() && ! line.endsWithChar (' '))
                    line << ' ';
            }
            else
            {
                line << juce::String::charToString (c);
            }
        }

        line = line.trim();

        // Markup is not words.
        if (line.containsChar ('<') && line.containsChar ('>'))
            return {};

        if (line.length() > maxDetailLength)
        {
            auto cut = line.substring (0, maxDetailLength);
            const auto lastSpace = cut.lastIndexOfChar (' ');

            // Cuts at a word end only if that keeps more than 60 characters: a last space at 110
            // shortens the text to 110, one at 40 leaves all 120 and may split a word.
            if (lastSpace > maxDetailLength / 2)
                cut = cut.substring (0, lastSpace);

            line = cut.trimEnd() + juce::String::fromUTF8 ("\xe2\x80\xa6");
        }
        else if (line.isNotEmpty() && ! juce::String (".!?").containsChar (line.getLastCharacter()))
        {
            line << '.';
        }

        return line;
    }
} // namespace

juce::String noConnection()
{
    return "No connection to Freesound.";
}

juce::String refusedKey()
{
    return "Freesound refused this key.";
}

juce::String describeFailedAnswer (int statusCode, const juce::String& body)
{
    if (statusCode <= 0)
        return noConnection();

    // The codes with their own wording (401, 429 and 404) must be tested before the general 4xx
    // case, which would otherwise take them.
    if (statusCode == 401)
        return refusedKey();

    if (statusCode == 429)
        return "Freesound asks for fewer requests" + inParentheses (statusCode);

    if (statusCode >= 500 && statusCode <= 599)
        return "Freesound is unavailable" + inParentheses (statusCode);

    if (statusCode >= 200 && statusCode <= 299)
        return "Freesound sent an answer that could not be read.";

    if (statusCode == 404)
        return "Freesound could not find it" + inParentheses (statusCode);

    if (statusCode >= 400 && statusCode <= 499)
    {
        if (const auto detail = readDetail (body); detail.isNotEmpty())
            return "Freesound did not accept the request: " + detail;

        return "Freesound did not accept the request" + inParentheses (statusCode);
    }

    return "Freesound sent an unexpected answer" + inParentheses (statusCode);
}

juce::String withRetry (const juce::String& message, double delayMs)
{
    // 2100 ms gives 3 s; a zero or negative delay gives 1 s, and nothing above an hour is
    // announced.
    const auto seconds = (int) juce::jlimit (1.0, 3600.0, std::ceil (delayMs / 1000.0));
    return message + " Trying again in " + juce::String (seconds) + " s.";
}

juce::String formatCount (int count)
{
    // Widened first, because the absolute value of the lowest int does not fit in an int.
    auto digits = juce::String (std::abs ((juce::int64) count));
    juce::String grouped;

    // Moves three digits at a time: 1204567 becomes "1204" and ",567", then "1" and ",204,567".
    while (digits.length() > 3)
    {
        grouped = "," + digits.getLastCharacters (3) + grouped;
        digits = digits.dropLastCharacters (3);
    }

    return (count < 0 ? "-" : "") + digits + grouped;
}

juce::String describeShownResults (int shown, int total)
{
    if (total > shown)
        return "Showing " + formatCount (shown) + " of " + formatCount (total) + (total == 1 ? " result." : " results.");

    return "Showing " + formatCount (shown) + (shown == 1 ? " result." : " results.");
}

} // namespace tavik::sorn::ServiceMessages

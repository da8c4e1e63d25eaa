#include "SearchResponse.h"

#include <cmath>
#include <limits>

namespace tavik::sorn
{

const char* const searchFields = "id,name,username,license,duration,type,filesize,original_filename,previews,download,num_downloads,url,images";

juce::String getSearchFields (bool withBpm)
{
    return juce::String (searchFields) + (withBpm ? ",bpm" : "");
}

namespace
{
    constexpr int pageSize = 30;

    // Real answers nest four levels deep; JUCE's JSON reader recurses once per level, so a
    // hostile body of nested brackets could otherwise exhaust a worker thread's stack.
    constexpr int maxNesting = 64;

    bool nestsTooDeeply (const juce::String& text)
    {
        int depth = 0;
        bool inString = false;

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();

            if (inString)
            {
                if (c == '\\')
                {
                    if (p.isEmpty())
                        break;

                    p.getAndAdvance();
                }
                else if (c == '"')
                {
                    inString = false;
                }
            }
            else if (c == '"')
            {
                inString = true;
            }
            else if (c == '[' || c == '{')
            {
                if (++depth > maxNesting)
                    return true;
            }
            else if (c == ']' || c == '}')
            {
                --depth;
            }
        }

        return false;
    }

    /** A JSON number as an int; anything else (text, null, objects) gives the fallback. */
    int readInt (const juce::var& v)
    {
        if (v.isInt() || v.isInt64())
        {
            const auto wide = static_cast<juce::int64> (v);
            return wide >= std::numeric_limits<int>::min() && wide <= std::numeric_limits<int>::max() ? (int) wide : 0;
        }

        if (v.isDouble())
        {
            const auto d = static_cast<double> (v);
            return std::isfinite (d) && d > -2147483649.0 && d < 2147483648.0 ? (int) d : 0;
        }

        return 0;
    }

    double readDouble (const juce::var& v)
    {
        if (v.isInt() || v.isInt64() || v.isDouble())
        {
            const auto d = static_cast<double> (v);
            return std::isfinite (d) ? d : 0.0;
        }

        return 0.0;
    }

    /** Text values as text, numbers in their text form; null, objects and arrays as empty. */
    juce::String readText (const juce::var& v)
    {
        if (v.isString() || v.isInt() || v.isInt64() || v.isDouble() || v.isBool())
            return v.toString();

        return {};
    }

    FreesoundSample readSample (const juce::var& element, const juce::String& siteOrigin)
    {
        FreesoundSample s;
        s.id = readInt (element["id"]);
        s.name = readText (element["name"]);
        s.username = readText (element["username"]);
        s.license = normalizeLicense (readText (element["license"]));
        s.duration = readDouble (element["duration"]);
        s.type = readText (element["type"]);

        if (const auto size = readDouble (element["filesize"]); size >= 1.0 && size < 9.0e15)
            s.filesize = (juce::int64) size;

        s.originalFilename = readText (element["original_filename"]);
        s.downloadUrl = readText (element["download"]);
        s.numDownloads = readInt (element["num_downloads"]);
        s.pageUrl = readText (element["url"]);
        s.bpm = juce::jmax (0, readInt (element["bpm"]));

        if (const auto previews = element["previews"]; previews.getDynamicObject() != nullptr)
        {
            s.previewUrl = readText (previews["preview-hq-mp3"]);

            if (s.previewUrl.isEmpty())
                s.previewUrl = readText (previews["preview-lq-mp3"]);
        }

        if (const auto images = element["images"]; images.getDynamicObject() != nullptr)
            s.waveformUrl = readText (images["waveform_m"]);

        if (s.pageUrl.isEmpty() && s.id >= 1)
            s.pageUrl = siteOrigin + "/people/" + juce::URL::removeEscapeChars (s.username) + "/sounds/" + juce::String (s.id) + "/";

        return s;
    }
} // namespace

SearchPage parseSearchResponse (const juce::String& body, int page, const juce::String& siteOrigin)
{
    SearchPage result;
    result.page = page;
    result.pageSize = pageSize;

    juce::var json;

    if (nestsTooDeeply (body) || juce::JSON::parse (body, json).failed() || json.getDynamicObject() == nullptr)
    {
        result.errorMessage = "Could not parse Freesound search response.";
        return result;
    }

    result.totalCount = readInt (json["count"]);
    result.hasMore = readText (json["next"]).isNotEmpty();

    if (const auto* results = json["results"].getArray())
    {
        result.results.reserve ((size_t) results->size());

        for (const auto& element : *results)
        {
            if (element.getDynamicObject() == nullptr)   // arrays count as objects to var
                continue;

            auto sample = readSample (element, siteOrigin);

            if (sample.id >= 1 && isCommercialSafeLicense (sample.license))
                result.results.push_back (std::move (sample));
        }
    }

    return result;
}

juce::String makeNetworkFailureMessage (int statusCode, const juce::String& body)
{
    auto message = "Network request failed (" + juce::String (statusCode) + ")";
    const auto trimmed = body.trim();

    if (trimmed.isNotEmpty())
        message << ": " << trimmed;

    return message;
}

} // namespace tavik::sorn

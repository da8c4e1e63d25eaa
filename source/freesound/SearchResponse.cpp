/*
 * Turns the body of a search answer into a SearchPage. parseSearchResponse() parses it within size
 * limits and passes each result object to readSample(), which reads field by field through small
 * readers that give 0 or empty text for a missing or mistyped value. One odd field therefore does
 * not cost the whole page. Entries without a valid id or an accepted license are dropped at the
 * end.
 */
#include "SearchResponse.h"

#include "storage/JsonReader.h"

#include <cmath>
#include <limits>

namespace tavik::sorn
{

// Names the same keys that readSample() and readLibraryDetails() look up, so a key added in one
// place belongs in the other.
const char* const searchFields = "id,name,username,license,duration,type,filesize,original_filename,previews,download,num_downloads,url,images,tags,description,category,loopable,single_event,tonality,bpm";

namespace
{
    constexpr int pageSize = 30;

    /** A JSON number as an int; anything else (text, null, objects) gives the fallback. */
    int readInt (const juce::var& v)
    {
        if (v.isInt() || v.isInt64())
        {
            const auto wide = static_cast<juce::int64> (v);
            // A number outside the int range becomes 0 rather than wrapping: 3,000,000,000 reads
            // as 0.
            return wide >= std::numeric_limits<int>::min() && wide <= std::numeric_limits<int>::max() ? (int) wide : 0;
        }

        if (v.isDouble())
        {
            const auto d = static_cast<double> (v);
            // The conversion drops the fraction, so anything strictly between these bounds fits:
            // 2147483647.9 gives 2147483647. Converting a double beyond them would be undefined
            // behaviour.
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

    using Json = nlohmann::json;

    /** What the library records besides the search's own fields. The category comes as text, or
        as [category, subcategory]. */
    void readLibraryDetails (const Json& element, FreesoundSample& s)
    {
        // Tags that are not text, or are blank after trimming, are skipped one by one; the others
        // are still kept.
        if (const auto tags = element.find ("tags"); tags != element.end() && tags->is_array())
            for (const auto& tag : *tags)
                if (tag.is_string())
                    if (const auto text = jsonScalarToVar (tag).toString().trim(); text.isNotEmpty())
                        s.tags.add (text);

        s.description = readText (getJsonField (element, "description"));

        // Of an array only the first entry is kept: ["Music", "Loops"] gives "Music". The empty
        // array needs its own case because front() must not be called on it.
        if (const auto category = element.find ("category"); category != element.end())
            s.category = readText (category->is_array() ? (category->empty() ? juce::var() : jsonScalarToVar (category->front()))
                                                        : jsonScalarToVar (*category));

        s.tonality = readText (getJsonField (element, "tonality")).trim();
        const auto loopable = getJsonField (element, "loopable");
        const auto singleEvent = getJsonField (element, "single_event");
        // Only a real JSON boolean counts: the text "true" or the number 1 reads as false.
        s.loopable = loopable.isBool() && (bool) loopable;
        s.singleEvent = singleEvent.isBool() && (bool) singleEvent;
    }

    /** The object under a key, or nullptr when there is none. */
    const Json* objectOf (const Json& object, const char* key)
    {
        // The pointer leads into the parsed document and is valid only while that lives.
        const auto found = object.find (key);
        return found != object.end() && found->is_object() ? &*found : nullptr;
    }

    FreesoundSample readSample (const Json& element, const juce::String& siteOrigin)
    {
        const auto field = [&element] (const char* key) { return getJsonField (element, key); };

        FreesoundSample s;
        s.id = readInt (field ("id"));
        s.name = readText (field ("name"));
        s.username = readText (field ("username"));
        const auto license = readText (field ("license"));
        s.license = normalizeLicense (license);

        // The license is kept in its normalised form for the filter; the raw text is kept beside
        // it only when it is a web address.
        if (license.trim().startsWithIgnoreCase ("http"))
            s.licenseUrl = license.trim();
        s.duration = readDouble (field ("duration"));
        s.type = readText (field ("type"));

        // Read as a double because readInt() would turn a size of 3,000,000,000 into 0. Below
        // 9.0e15 a double still holds whole numbers exactly; outside the range the field keeps its
        // default.
        if (const auto size = readDouble (field ("filesize")); size >= 1.0 && size < 9.0e15)
            s.filesize = (juce::int64) size;

        s.originalFilename = readText (field ("original_filename"));
        s.downloadUrl = readText (field ("download"));
        s.numDownloads = readInt (field ("num_downloads"));
        s.pageUrl = readText (field ("url"));
        s.bpm = juce::jmax (0, readInt (field ("bpm")));
        readLibraryDetails (element, s);

        if (const auto* previews = objectOf (element, "previews"))
        {
            s.previewUrl = readText (getJsonField (*previews, "preview-hq-mp3"));

            // The low-quality preview is only a fallback for a missing or empty high-quality one.
            if (s.previewUrl.isEmpty())
                s.previewUrl = readText (getJsonField (*previews, "preview-lq-mp3"));
        }

        if (const auto* images = objectOf (element, "images"))
            s.waveformUrl = readText (getJsonField (*images, "waveform_m"));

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

    const auto json = parseBoundedJson (body, jsonLimits::searchAnswer);

    // The page number and size are already set, so a failed answer still tells which page it was
    // for.
    if (! json.has_value() || ! json->is_object())
    {
        result.errorMessage = "Could not parse Freesound search response.";
        return result;
    }

    result.totalCount = readInt (getJsonField (*json, "count"));
    // On the last page "next" is null or absent, which readText() gives as empty.
    result.hasMore = readText (getJsonField (*json, "next")).isNotEmpty();

    if (const auto results = json->find ("results"); results != json->end() && results->is_array())
    {
        result.results.reserve (results->size());

        for (const auto& element : *results)
        {
            if (! element.is_object())
                continue;

            auto sample = readSample (element, siteOrigin);

            // Dropped entries do not change totalCount or hasMore, so a page can hold fewer than
            // 30 results, or none, while more pages follow. Paging must go by hasMore, not by the
            // number of results.
            if (sample.id >= 1 && isCommercialSafeLicense (sample.license))
                result.results.push_back (std::move (sample));
        }
    }

    return result;
}

} // namespace tavik::sorn

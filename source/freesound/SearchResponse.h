#pragma once

#include "model/SampleModel.h"

namespace tavik::sorn
{

/** The fields the search asks the service for (the `fields` value), in the order it lists them. */
extern const char* const searchFields;

/** Builds the search page from a 2xx answer body: "count", "next" and the commercial-safe
    results with an id of 1 or more. Text that is not a JSON object (or nests deeper than any
    real answer) gives "Could not parse Freesound search response.". Any thread may call this. */
SearchPage parseSearchResponse (const juce::String& body, int page, const juce::String& siteOrigin);

} // namespace tavik::sorn

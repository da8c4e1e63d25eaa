// Feeds arbitrary answer bodies to the search-response parser.

#include "FuzzSupport.h"

#include "freesound/SearchResponse.h"

#include <cstddef>
#include <cstdint>

using tavik::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The client reads the body with readEntireStreamAsString(); this is the same decoding
    // (UTF-8, or UTF-16 after a byte-order mark).
    const auto body = juce::MemoryInputStream (data, size, false).readEntireStreamAsString();

    constexpr int page = 3;
    const auto page1 = tavik::sorn::parseSearchResponse (body, page, "https://freesound.org");

    check (page1.page == page, "the page number is the one asked for");

    if (page1.errorMessage.isNotEmpty())
    {
        check (page1.errorMessage == "Could not parse Freesound search response.", "the only failure message is the parser's own");
        check (page1.results.empty() && page1.totalCount == 0 && ! page1.hasMore, "a failed page lists nothing");
        return 0;
    }

    for (const auto& sample : page1.results)
    {
        check (sample.id >= 1, "every listed sound has an id of 1 or more");
        check (tavik::sorn::isCommercialSafeLicense (sample.license), "only commercial-safe sounds are listed");
        check (tavik::sorn::normalizeLicense (sample.license) == sample.license, "licences are listed by their display name");
    }

    return 0;
}

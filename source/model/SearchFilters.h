#pragma once

#include "SampleModel.h"

#include <juce_data_structures/juce_data_structures.h>

namespace tavik::sorn
{

/** The length of sound a search asks for. */
enum class DurationFilter : int
{
    any = 0,
    underOneSecond,     // duration:[* TO 1]
    oneToFive,          // duration:[1 TO 5]
    fiveToThirty,       // duration:[5 TO 30]
    overThirty          // duration:[30 TO *]
};

/** One-shots, loops or either. */
enum class KindFilter : int
{
    any = 0,
    oneShots,           // single_event:true
    loops               // loopable:true
};

/**
    What narrows a search besides its text, all off by default. Each filter that is set adds one
    clause to the search's `filter` parameter; nearProjectTempo changes the order and the fields
    instead, when a tempo is known.

    A plain value: any thread.
*/
struct SearchFilters
{
    DurationFilter duration = DurationFilter::any;
    KindFilter kind = KindFilter::any;
    int bpmMin = 0;                 // 0: no lower bound
    int bpmMax = 0;                 // 0: no upper bound
    juce::String key;               // "C minor", "F# major"; empty: any
    juce::String category;          // a Broad Sound Taxonomy category; empty: any
    bool nearProjectTempo = false;

    bool operator== (const SearchFilters& other) const;
    bool operator!= (const SearchFilters& other) const   { return ! operator== (other); }

    /** True when no filter narrows the search (the tempo order does not count). */
    bool isEmpty() const;

    /** The clauses for the `filter` parameter, separated by spaces; empty when none is set. */
    juce::String toFilterClauses() const;

    /** Stored as a "SearchFilters" tree; reading fills what is missing or unreadable with the
        default, so a state written before filters existed reads as no filter. */
    juce::ValueTree toValueTree() const;
    static SearchFilters fromValueTree (const juce::ValueTree& tree);

    static constexpr const char* treeType = "SearchFilters";

    /** The keys the window offers, as the service spells them. */
    static juce::StringArray getKeyNames();

    /** The Broad Sound Taxonomy's top-level categories. */
    static juce::StringArray getCategoryNames();

    /** The labels of the duration and kind choices, in enumerator order. */
    static juce::StringArray getDurationLabels();
    static juce::StringArray getKindLabels();
};

/** The licence rule, as the service filters it: only commercial-safe sounds. */
extern const char* const commercialSafeLicenceFilter;

/**
    One search as the client sends it: a text query, or the sounds similar to one sound, with
    the order, the filters and, for the tempo order, the project's tempo.

    A plain value: any thread.
*/
struct SearchRequest
{
    juce::String query;
    int similarToId = 0;                // above 0: the sounds like this one, and no query
    SearchSort sort = SearchSort::relevant;
    SearchFilters filters;
    double projectTempo = 0.0;          // beats per minute; 0 when the host gives none

    /** True when the results are ordered by closeness to the project's tempo. */
    bool sortsByTempo() const   { return filters.nearProjectTempo && similarToId <= 0 && projectTempo > 0.0; }

    /** The `sort` value: the sort order's, or "bpm:<tempo>" for the tempo order. */
    juce::String getSortValue() const;

    /** The `filter` value: the licence rule, then the filters' clauses, then the sound a query
        "id:<number>" asks for. */
    juce::String getFilterValue() const;

    /** The `query` value: the text, or nothing for a query "id:<number>", which asks for that
        one sound through the filter instead. */
    juce::String getQueryValue() const;

    /** The sound a query "id:<number>" asks for ("Find on Freesound again"), or 0. */
    static int parseSoundIdQuery (const juce::String& query);
};

} // namespace tavik::sorn

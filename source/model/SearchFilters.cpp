/*
 * Builds the sort, filter and query values of a search and stores the filters in a ValueTree.
 * SearchFilters turns its set fields into clauses, and SearchRequest puts the licence rule in
 * front of them and a requested sound id behind. Text from outside is stripped of quotes and
 * backslashes before it is quoted into a clause, and stored values are checked against the offered
 * choices or clamped when read back.
 */
#include "SearchFilters.h"

namespace tavik::sorn
{

// The extern declaration in the header gives this const pointer external linkage; without it the
// constant would be local to this source file.
const char* const commercialSafeLicenceFilter = "license:(\"Attribution\" OR \"Creative Commons 0\")";

namespace
{
    constexpr int highestBpm = 999;

    int clampBpm (int bpm)
    {
        return juce::jlimit (0, highestBpm, bpm);
    }

    /** Leaves only the characters a key or category name can have, so that no stored or typed
        text can end the quoted value early or add a clause of its own. */
    juce::String quotedValue (const juce::String& text)
    {
        return "\"" + text.removeCharacters ("\"\\").trim() + "\"";
    }

    /** The service's analyser writes some keys with a sharp and some with a flat: a key with
        both spellings asks for either, sharp first, e.g. ("A# minor" OR "Bb minor"). */
    juce::String tonalityValue (const juce::String& key)
    {
        static const char* const spellings[][2] = { { "A#", "Bb" }, { "D#", "Eb" }, { "G#", "Ab" } };

        const auto trimmed = key.removeCharacters ("\"\\").trim();
        const auto tonic = trimmed.upToFirstOccurrenceOf (" ", false, false);
        // The scale keeps its leading space so it can be joined straight onto either spelling: "Bb
        // minor" splits into "Bb" and " minor". A key without a space has an empty scale.
        const auto scale = trimmed.fromFirstOccurrenceOf (" ", true, false);

        for (const auto& pair : spellings)
            if (tonic == pair[0] || tonic == pair[1])
                return "(" + quotedValue (pair[0] + scale) + " OR " + quotedValue (pair[1] + scale) + ")";

        return quotedValue (trimmed);
    }

    template <typename Enum>
    Enum enumFromStored (const juce::var& value, Enum last)
    {
        // A missing value or a number past the last enumerator reads as any. Callers pass the last
        // enumerator themselves, so one appended to an enum must also be passed in fromValueTree.
        const auto n = value.isVoid() ? 0 : (int) value;
        return n >= 0 && n <= (int) last ? static_cast<Enum> (n) : Enum::any;
    }
} // namespace

bool SearchFilters::operator== (const SearchFilters& other) const
{
    return duration == other.duration && kind == other.kind && bpmMin == other.bpmMin && bpmMax == other.bpmMax
        && key == other.key && category == other.category && nearProjectTempo == other.nearProjectTempo;
}

bool SearchFilters::isEmpty() const
{
    // Asking for the clauses keeps this in step with what is sent: a blank key or a negative tempo
    // bound yields no clause and so counts as empty.
    return toFilterClauses().isEmpty();
}

juce::String SearchFilters::toFilterClauses() const
{
    juce::StringArray clauses;

    switch (duration)
    {
        case DurationFilter::underOneSecond:  clauses.add ("duration:[* TO 1]"); break;
        case DurationFilter::oneToFive:       clauses.add ("duration:[1 TO 5]"); break;
        case DurationFilter::fiveToThirty:    clauses.add ("duration:[5 TO 30]"); break;
        case DurationFilter::overThirty:      clauses.add ("duration:[30 TO *]"); break;
        case DurationFilter::any:             break;
    }

    if (kind == KindFilter::oneShots)
        clauses.add ("single_event:true");
    else if (kind == KindFilter::loops)
        clauses.add ("loopable:true");

    // Clamping comes first, so -5 means no bound and 1200 becomes 999.
    const auto low = clampBpm (bpmMin), high = clampBpm (bpmMax);

    if (low > 0 || high > 0)
    {
        // A range typed the wrong way round means the same range.
        const auto from = high > 0 && low > high ? high : low;
        // Bounds of 140 and 90 give bpm:[90 TO 140]. With no upper bound nothing is swapped: 120
        // and 0 give bpm:[120 TO *].
        const auto to = high > 0 && low > high ? low : high;
        clauses.add ("bpm:[" + (from > 0 ? juce::String (from) : juce::String ("*")) + " TO "
                     + (to > 0 ? juce::String (to) : juce::String ("*")) + "]");
    }

    if (key.trim().isNotEmpty())
        clauses.add ("tonality:" + tonalityValue (key));

    if (category.trim().isNotEmpty())
        clauses.add ("category:" + quotedValue (category));

    return clauses.joinIntoString (" ");
}

juce::ValueTree SearchFilters::toValueTree() const
{
    juce::ValueTree tree (treeType);
    // The enums are saved as numbers, so reordering the enumerators would change the meaning of
    // saved states.
    tree.setProperty ("duration", (int) duration, nullptr);
    tree.setProperty ("kind", (int) kind, nullptr);
    tree.setProperty ("bpmMin", clampBpm (bpmMin), nullptr);
    tree.setProperty ("bpmMax", clampBpm (bpmMax), nullptr);
    tree.setProperty ("key", key, nullptr);
    tree.setProperty ("category", category, nullptr);
    tree.setProperty ("nearProjectTempo", nearProjectTempo, nullptr);
    return tree;
}

SearchFilters SearchFilters::fromValueTree (const juce::ValueTree& tree)
{
    SearchFilters filters;

    if (! tree.hasType (treeType))
        return filters;

    filters.duration = enumFromStored (tree["duration"], DurationFilter::overThirty);
    filters.kind = enumFromStored (tree["kind"], KindFilter::loops);
    filters.bpmMin = clampBpm ((int) tree["bpmMin"]);
    filters.bpmMax = clampBpm ((int) tree["bpmMax"]);

    // Only names the window offers: anything else in a state reads as no filter.
    const auto storedKey = tree["key"].toString();
    const auto storedCategory = tree["category"].toString();
    // The match is exact: "Bb minor" is kept, while "A# minor" is not in the list and reads as no
    // key. Renaming an offered key therefore drops it from saved states.
    filters.key = getKeyNames().contains (storedKey) ? storedKey : juce::String();
    filters.category = getCategoryNames().contains (storedCategory) ? storedCategory : juce::String();
    filters.nearProjectTempo = (bool) tree["nearProjectTempo"];
    return filters;
}

juce::StringArray SearchFilters::getKeyNames()
{
    // Tonics that tonalityValue expands are listed here by their flat spelling. The result is the
    // twelve major keys followed by the twelve minor ones.
    static const char* const tonics[] = { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" };
    juce::StringArray names;

    for (const auto* scale : { " major", " minor" })
        for (const auto* tonic : tonics)
            names.add (juce::String (tonic) + scale);

    return names;
}

juce::StringArray SearchFilters::getCategoryNames()
{
    return { "Music", "Instrument samples", "Speech", "Sound effects", "Soundscapes" };
}

juce::StringArray SearchFilters::getDurationLabels()
{
    // The literals are split before the digit because a hex escape takes in every hex digit that
    // follows it.
    return { "Any length", "Under 1 s", juce::String::fromUTF8 ("1\xe2\x80\x93" "5 s"), juce::String::fromUTF8 ("5\xe2\x80\x93" "30 s"), "Over 30 s" };
}

juce::StringArray SearchFilters::getKindLabels()
{
    return { "Any kind", "One-shots", "Loops" };
}

//==============================================================================
juce::String SearchRequest::getSortValue() const
{
    // The tempo is rounded to a whole number: 127.6 gives "bpm:128". The chosen sort order is
    // ignored in this case.
    if (sortsByTempo())
        return "bpm:" + juce::String (juce::roundToInt (projectTempo));

    return toApiSortString (sort);
}

juce::String SearchRequest::getFilterValue() const
{
    const auto clauses = filters.toFilterClauses();
    // A search for similar sounds ignores an id in the query. Otherwise "id:42" adds the clause
    // id:42 after the licence rule, which still applies to it.
    const auto soundId = similarToId > 0 ? 0 : parseSoundIdQuery (query);
    return juce::String (commercialSafeLicenceFilter) + (clauses.isNotEmpty() ? " " + clauses : juce::String())
         + (soundId > 0 ? " id:" + juce::String (soundId) : juce::String());
}

juce::String SearchRequest::getQueryValue() const
{
    // Uses the same parser as the filter, so "id:42" is not also searched as text, while "id:abc"
    // parses to 0 and stays ordinary text.
    return parseSoundIdQuery (query) > 0 ? juce::String() : query;
}

int SearchRequest::parseSoundIdQuery (const juce::String& query)
{
    const auto text = query.trim();

    if (! text.startsWithIgnoreCase ("id:"))
        return 0;

    const auto digits = text.substring (3).trim();

    // Nine digits at most, up to 999999999, fit a 32-bit int, so the conversion cannot overflow.
    // "id:0" also ends up as 0, meaning no id.
    if (digits.isEmpty() || digits.length() > 9 || ! digits.containsOnly ("0123456789"))
        return 0;

    return digits.getIntValue();
}

} // namespace tavik::sorn

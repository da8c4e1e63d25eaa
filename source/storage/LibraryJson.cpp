#include "LibraryJson.h"

#include "JsonReader.h"

#include <cmath>
#include <limits>

namespace tavik::sorn
{

namespace
{
    using Json = nlohmann::json;

    /** A scalar as text: strings as they are, numbers as JUCE writes them, anything else empty. */
    juce::String textOf (const Json& value)
    {
        if (value.is_string())
        {
            const auto& s = value.get_ref<const std::string&>();
            return juce::String::fromUTF8 (s.data(), (int) s.size());
        }

        if (value.is_number_integer())
            return juce::var (value.get<juce::int64>()).toString();

        if (value.is_number_unsigned())
            return juce::String (value.get<juce::uint64>());

        if (value.is_number_float())
            return juce::var (value.get<double>()).toString();

        return {};
    }

    /** The id as an int from 1 up, or 0 when it is none. */
    int idOf (const Json& value)
    {
        double number = 0.0;

        if (value.is_number_integer())
            number = (double) value.get<juce::int64>();
        else if (value.is_number_unsigned())
            number = (double) value.get<juce::uint64>();
        else if (value.is_number_float())
            number = std::trunc (value.get<double>());
        else
            return 0;

        if (! std::isfinite (number) || number < 1.0 || number > (double) std::numeric_limits<int>::max())
            return 0;

        return (int) number;
    }

    /** The keys added to entries since the first index: each one that is missing or of another
        type leaves its field at the default, so that an older index reads as it is. */
    void readLaterKeys (const Json& element, LibraryItem& item)
    {
        const auto find = [&element] (const char* key) -> const Json*
        {
            const auto found = element.find (key);
            return found != element.end() ? &*found : nullptr;
        };

        const auto text = [&find] (const char* key)
        {
            const auto* value = find (key);
            return value != nullptr && value->is_string() ? textOf (*value) : juce::String();
        };

        const auto flag = [&find] (const char* key)
        {
            const auto* value = find (key);
            return value != nullptr && value->is_boolean() && value->get<bool>();
        };

        item.pageUrl = text ("url");
        item.licenseUrl = text ("license_url");
        item.format = text ("format");
        item.savedAtMs = parseSavedTime (text ("saved_at"));
        item.favourite = flag ("favourite");
        item.loopable = flag ("loopable");
        item.singleEvent = flag ("single_event");
        item.tonality = text ("tonality");
        item.category = text ("category");
        item.description = text ("description");

        if (const auto* duration = find ("duration"); duration != nullptr && duration->is_number())
            if (const auto seconds = duration->get<double>(); std::isfinite (seconds) && seconds > 0.0)
                item.duration = seconds;

        if (const auto* bpm = find ("bpm"); bpm != nullptr && bpm->is_number())
            if (const auto value = bpm->get<double>(); std::isfinite (value) && value >= 0.0 && value < 100000.0)
                item.bpm = (int) value;

        if (const auto* tags = find ("tags"); tags != nullptr && tags->is_array())
            for (const auto& tag : *tags)
                if (tag.is_string())
                    item.tags.add (textOf (tag));
    }
} // namespace

std::optional<LibraryIndex> parseLibraryJson (const char* text, size_t numBytes)
{
    const auto root = parseBoundedJson (text, numBytes, jsonLimits::libraryIndex);

    if (! root.has_value() || ! root->is_object())
        return std::nullopt;

    const auto items = root->find ("items");

    if (items == root->end() || ! items->is_array())
        return std::nullopt;

    LibraryIndex index;

    for (const auto& element : *items)
    {
        if (! element.is_object())
            continue;

        const auto idField = element.find ("id");
        const auto id = idField != element.end() ? idOf (*idField) : 0;

        if (id == 0)
            continue;

        const auto field = [&element] (const char* key)
        {
            const auto found = element.find (key);
            return found != element.end() ? textOf (*found) : juce::String();
        };

        index[id] = { id, field ("path"), field ("name"), field ("username"), field ("license") };
        readLaterKeys (element, index[id]);

        // An original's own keys; an entry without "original": true is a preview.
        if (const auto original = element.find ("original"); original != element.end() && original->is_boolean() && original->get<bool>())
        {
            index[id].original = true;

            if (const auto size = element.find ("size"); size != element.end() && size->is_number_integer() && size->get<juce::int64>() >= 0)
                index[id].size = size->get<juce::int64>();
        }
    }

    return index;
}

} // namespace tavik::sorn

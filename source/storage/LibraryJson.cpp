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
    }

    return index;
}

} // namespace tavik::sorn

#include "LibraryJson.h"

#include "Utf8.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>

namespace tavik::sorn
{

namespace
{
    using Json = nlohmann::json;

    /** The bytes with each one that is not part of well-formed UTF-8 replaced by U+FFFD. */
    std::string withReplacementCharacters (const char* text, size_t numBytes)
    {
        std::string out;
        out.reserve (numBytes + 16);

        for (const auto* p = text, *end = text + numBytes; p != end;)
        {
            if (const auto length = getWellFormedUtf8Length (p, end); length > 0)
            {
                out.append (p, length);
                p += length;
            }
            else
            {
                out.append ("\xef\xbf\xbd");
                ++p;
            }
        }

        return out;
    }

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
    if (numBytes >= 3 && static_cast<unsigned char> (text[0]) == 0xef
        && static_cast<unsigned char> (text[1]) == 0xbb && static_cast<unsigned char> (text[2]) == 0xbf)
    {
        text += 3;
        numBytes -= 3;
    }

    std::string cleaned;

    if (! isWellFormedUtf8 (text, numBytes))
    {
        cleaned = withReplacementCharacters (text, numBytes);
        text = cleaned.data();
        numBytes = cleaned.size();
    }

    const auto root = Json::parse (text, text + numBytes, nullptr, false);

    if (root.is_discarded() || ! root.is_object())
        return std::nullopt;

    const auto items = root.find ("items");

    if (items == root.end() || ! items->is_array())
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

        LibraryItem item { id, field ("path"), field ("name"), field ("username"), field ("license") };

        // An original's own keys; an entry without "original": true is a preview.
        if (const auto original = element.find ("original"); original != element.end() && original->is_boolean() && original->get<bool>())
        {
            item.original = true;
            item.format = field ("format");

            if (const auto size = element.find ("size"); size != element.end() && size->is_number_integer() && size->get<juce::int64>() >= 0)
                item.size = size->get<juce::int64>();
        }

        index[id] = item;
    }

    return index;
}

} // namespace tavik::sorn

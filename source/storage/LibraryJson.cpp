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

        index[id] = { id, field ("path"), field ("name"), field ("username"), field ("license") };
        readLaterKeys (element, index[id]);
    }

    return index;
}

} // namespace tavik::sorn

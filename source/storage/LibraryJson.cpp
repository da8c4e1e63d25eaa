#include "LibraryJson.h"

#include "JsonReader.h"

#include <array>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>

namespace tavik::sorn
{

namespace
{
    using Json = nlohmann::json;

    /** One value of an entry as the text gave it: a scalar, an array (only the tags' is read), or
        "other" for null and an object. */
    struct Value
    {
        enum class Type : juce::uint8
        {
            absent = 0,
            string,
            integer,
            unsignedInteger,
            floating,
            boolean,
            array,
            other
        };

        Type type = Type::absent;
        std::string text;
        juce::int64 integer = 0;
        juce::uint64 unsignedInteger = 0;
        double floating = 0.0;
        bool boolean = false;

        bool isNumber() const noexcept   { return type == Type::integer || type == Type::unsignedInteger || type == Type::floating; }

        double asDouble() const noexcept
        {
            return type == Type::integer ? (double) integer : type == Type::unsignedInteger ? (double) unsignedInteger : floating;
        }

        /** A scalar as text: strings as they are, numbers as JUCE writes them, anything else empty. */
        juce::String anyText() const
        {
            switch (type)
            {
                case Type::string:           return juce::String::fromUTF8 (text.data(), (int) text.size());
                case Type::integer:          return juce::var (integer).toString();
                case Type::unsignedInteger:  return juce::String (unsignedInteger);
                case Type::floating:         return juce::var (floating).toString();
                case Type::absent:
                case Type::boolean:
                case Type::array:
                case Type::other:
                default:                     return {};
            }
        }

        /** Only a string as text: the later keys leave anything else at the default. */
        juce::String stringText() const   { return type == Type::string ? anyText() : juce::String(); }

        bool isTrue() const noexcept      { return type == Type::boolean && boolean; }
    };

    /** The keys an entry may have, in the order of Fields::values. */
    enum Key : int
    {
        idKey = 0, pathKey, nameKey, usernameKey, licenseKey, urlKey, licenseUrlKey, formatKey, savedAtKey, favouriteKey,
        loopableKey, singleEventKey, tonalityKey, categoryKey, descriptionKey, durationKey, bpmKey, originalKey, sizeKey,
        tagsKey, renderedFromKey, renderTempoKey, renderKeyKey, renderShiftKey, numKeys
    };

    int keyOf (const std::string& name)
    {
        static constexpr std::string_view names[] = { "id", "path", "name", "username", "license", "url", "license_url", "format", "saved_at",
                                                      "favourite", "loopable", "single_event", "tonality", "category", "description", "duration",
                                                      "bpm", "original", "size", "tags", "renderedFrom", "renderTempo", "renderKey",
                                                      "renderShift" };
        static_assert (std::size (names) == (size_t) numKeys);

        const std::string_view given (name);

        if (given.empty())
            return -1;

        for (int k = 0; k < numKeys; ++k)
            if (names[k][0] == given[0] && names[k] == given)
                return k;

        return -1;
    }

    /** The id as an int from 1 up, or 0 when it is none. */
    int idOf (const Value& value)
    {
        if (! value.isNumber())
            return 0;

        const auto number = value.type == Value::Type::floating ? std::trunc (value.floating) : value.asDouble();

        if (! std::isfinite (number) || number < 1.0 || number > (double) std::numeric_limits<int>::max())
            return 0;

        return (int) number;
    }

    /** One entry's values as they were read; a later key of the same name replaces an earlier one. */
    struct Fields
    {
        std::array<Value, numKeys> values;
        juce::StringArray tags;   // when values[tagsKey] is an array

        // Texts that recur from entry to entry (licences, formats, keys, categories, authors)
        // are made once and shared by every entry that has them.
        std::unordered_map<std::string, juce::String> recurring;
        static constexpr size_t maxRecurring = 4096;

        /** A string value as text, shared with the entries before that had the same. */
        juce::String recurringText (const Value& value)
        {
            if (value.type != Value::Type::string)
                return {};

            if (const auto found = recurring.find (value.text); found != recurring.end())
                return found->second;

            auto text = value.anyText();

            if (recurring.size() < maxRecurring)
                recurring.emplace (value.text, text);

            return text;
        }

        void clear()
        {
            for (auto& v : values)
                v.type = Value::Type::absent;

            tags.clearQuick();
        }

        /** The entry, or an id of 0 when it has none; the tags move into it. A rendered file's
            entry gives its sound's id (from "renderedFrom") in both id and renderedFrom. */
        LibraryItem toItem()
        {
            LibraryItem item;
            item.renderedFrom = idOf (values[renderedFromKey]);
            item.id = item.renderedFrom > 0 ? item.renderedFrom : idOf (values[idKey]);

            if (item.id == 0)
                return item;

            item.path = values[pathKey].anyText();
            item.name = values[nameKey].anyText();
            item.username = values[usernameKey].type == Value::Type::string ? recurringText (values[usernameKey]) : values[usernameKey].anyText();
            item.license = values[licenseKey].type == Value::Type::string ? recurringText (values[licenseKey]) : values[licenseKey].anyText();

            // The keys added since the first index: each one that is missing or of another type
            // leaves its field at the default, so that an older index reads as it is.
            item.pageUrl = values[urlKey].stringText();
            item.licenseUrl = recurringText (values[licenseUrlKey]);
            item.format = recurringText (values[formatKey]);
            item.savedAtMs = parseSavedTime (values[savedAtKey].stringText());
            item.favourite = values[favouriteKey].isTrue();
            item.loopable = values[loopableKey].isTrue();
            item.singleEvent = values[singleEventKey].isTrue();
            item.tonality = recurringText (values[tonalityKey]);
            item.category = recurringText (values[categoryKey]);
            item.description = values[descriptionKey].stringText();

            if (const auto& duration = values[durationKey]; duration.isNumber())
                if (const auto seconds = duration.asDouble(); std::isfinite (seconds) && seconds > 0.0)
                    item.duration = seconds;

            if (const auto& bpm = values[bpmKey]; bpm.isNumber())
                if (const auto value = bpm.asDouble(); std::isfinite (value) && value >= 0.0 && value < 100000.0)
                    item.bpm = (int) value;

            if (values[tagsKey].type == Value::Type::array)
                item.tags = std::move (tags);

            if (item.renderedFrom > 0)
            {
                if (const auto& tempo = values[renderTempoKey]; tempo.isNumber())
                    if (const auto value = tempo.asDouble(); std::isfinite (value) && value > 0.0 && value < 100000.0)
                        item.renderTempo = value;

                if (const auto& key = values[renderKeyKey]; key.isNumber())
                    if (const auto value = key.asDouble(); value >= 0.0 && value < 24.0)
                        item.renderKey = (int) value;

                if (const auto& shift = values[renderShiftKey]; shift.isNumber())
                    if (const auto value = shift.asDouble(); value >= -48.0 && value <= 48.0)
                        item.renderShift = (int) value;

                return item;
            }

            // An original's own keys; an entry without "original": true is a preview.
            if (values[originalKey].isTrue())
            {
                item.original = true;

                if (const auto& size = values[sizeKey]; (size.type == Value::Type::integer && size.integer >= 0))
                    item.size = size.integer;
                else if (size.type == Value::Type::unsignedInteger && size.unsignedInteger <= (juce::uint64) std::numeric_limits<juce::int64>::max())
                    item.size = (juce::int64) size.unsignedInteger;
            }

            return item;
        }
    };

    /**
        Reads library.json as the parser goes, without building a document: the root object's
        last "items" array gives the entries, each object in it one entry. Nesting deeper than
        the limit stops the read, as parseBoundedJson() does.
    */
    class IndexReader final
    {
    public:
        using number_integer_t = Json::number_integer_t;
        using number_unsigned_t = Json::number_unsigned_t;
        using number_float_t = Json::number_float_t;
        using string_t = Json::string_t;
        using binary_t = Json::binary_t;

        explicit IndexReader (int maxDepthToUse) : maxDepth (maxDepthToUse) {}

        bool null()                                          { return scalar ([] (Value& v) { v.type = Value::Type::other; }); }
        bool boolean (bool b)                                { return scalar ([b] (Value& v) { v.type = Value::Type::boolean; v.boolean = b; }); }
        bool number_integer (number_integer_t n)             { return scalar ([n] (Value& v) { v.type = Value::Type::integer; v.integer = n; }); }
        bool number_unsigned (number_unsigned_t n)           { return scalar ([n] (Value& v) { v.type = Value::Type::unsignedInteger; v.unsignedInteger = n; }); }
        bool number_float (number_float_t n, const string_t&) { return scalar ([n] (Value& v) { v.type = Value::Type::floating; v.floating = n; }); }
        bool binary (binary_t&)                              { return scalar ([] (Value& v) { v.type = Value::Type::other; }); }

        bool string (string_t& s)
        {
            // A tag: a string directly in an entry's "tags" array.
            if (inTags && depth == entryDepth + 1)
            {
                fields.tags.add (juce::String::fromUTF8 (s.data(), (int) s.size()));
                return true;
            }

            return scalar ([&s] (Value& v) { v.type = Value::Type::string; v.text.swap (s); });
        }

        bool key (string_t& name)
        {
            if (depth == 1)
                rootKey = name;
            else if (depth == entryDepth && inEntry)
                entryKey = keyOf (name);

            return true;
        }

        bool start_object (std::size_t)
        {
            if (++depth > maxDepth)
                return false;

            if (depth == 1)
            {
                rootIsObject = true;
            }
            else if (depth == 2)
            {
                rootValue (false);
            }
            else if (depth == entryDepth && inItems)
            {
                inEntry = true;
                fields.clear();
                entryKey = -1;
            }
            else
            {
                entryValueOpens();
            }

            return true;
        }

        bool end_object()
        {
            if (depth == entryDepth && inEntry)
            {
                inEntry = false;

                if (auto item = fields.toItem(); item.renderedFrom > 0)
                {
                    renders.push_back (std::move (item));
                }
                else if (item.id != 0)
                {
                    // Entries come in id order as the index is written: each goes in at the end.
                    const auto id = item.id;
                    index.insert_or_assign (index.end(), id, std::move (item));
                }
            }

            --depth;
            return true;
        }

        bool start_array (std::size_t)
        {
            if (++depth > maxDepth)
                return false;

            if (depth == 2)
            {
                rootValue (true);
            }
            else if (depth == entryDepth + 1 && inEntry && entryKey >= 0)
            {
                // An array under a key of the entry: the tags' is read, any other is unknown.
                fields.values[(size_t) entryKey].type = Value::Type::array;

                if (entryKey == tagsKey)
                {
                    fields.tags.clearQuick();
                    inTags = true;
                }
            }

            return true;
        }

        bool end_array()
        {
            if (depth == 2)
                inItems = false;
            else if (depth == entryDepth + 1)
                inTags = false;

            --depth;
            return true;
        }

        bool parse_error (std::size_t, const std::string&, const nlohmann::detail::exception&)   { return false; }

        /** The entries of the last "items" array of the root object, or nothing when the root is
            no object or its last "items" is no array. */
        std::optional<LibraryIndex> takeIndex()
        {
            if (! rootIsObject || ! itemsIsArray)
                return std::nullopt;

            // A rendered file joins its sound's entry; one whose sound is not listed is left out.
            for (auto& render : renders)
                if (const auto sound = index.find (render.renderedFrom); sound != index.end())
                    sound->second.renders.push_back (std::move (render));

            return std::move (index);
        }

    private:
        static constexpr int entryDepth = 3;   // the root object 1, "items" 2, an entry 3

        /** A value under a key of the root object: "items" starts again with what it holds. */
        void rootValue (bool isArray)
        {
            if (rootKey != "items")
                return;

            itemsIsArray = isArray;
            inItems = isArray;
            index.clear();
            renders.clear();
        }

        /** An object opens inside an entry: under a key of the entry it makes that key unknown. */
        void entryValueOpens()
        {
            if (inEntry && depth == entryDepth + 1 && entryKey >= 0)
                fields.values[(size_t) entryKey].type = Value::Type::other;
        }

        template <typename Set>
        bool scalar (Set&& set)
        {
            if (depth == 1)
                rootValue (false);
            else if (inEntry && depth == entryDepth && entryKey >= 0)
                set (fields.values[(size_t) entryKey]);

            return true;
        }

        const int maxDepth;
        int depth = 0;
        bool rootIsObject = false, itemsIsArray = false, inItems = false, inEntry = false, inTags = false;
        std::string rootKey;
        int entryKey = -1;
        Fields fields;
        LibraryIndex index;
        std::vector<LibraryItem> renders;
    };
} // namespace

std::optional<LibraryIndex> parseLibraryJson (const char* text, size_t numBytes)
{
    // The parser takes only well-formed UTF-8 (and skips a byte order mark), so an index it reads
    // whole needs no look of its own first; only one it refuses is read again with its malformed
    // bytes replaced.
    const auto hasByteOrderMark = numBytes >= 3 && static_cast<unsigned char> (text[0]) == 0xef
                                  && static_cast<unsigned char> (text[1]) == 0xbb && static_cast<unsigned char> (text[2]) == 0xbf;

    if (numBytes - (hasByteOrderMark ? 3u : 0u) > jsonLimits::libraryIndex.maxBytes)
        return std::nullopt;

    {
        IndexReader reader (jsonLimits::libraryIndex.maxDepth);

        if (Json::sax_parse (text, text + numBytes, &reader))
            return reader.takeIndex();
    }

    std::string cleaned;
    const auto bytes = boundedJsonText (text, numBytes, jsonLimits::libraryIndex, cleaned);

    if (! bytes.has_value())
        return std::nullopt;

    IndexReader reader (jsonLimits::libraryIndex.maxDepth);

    if (! Json::sax_parse (bytes->first, bytes->first + bytes->second, &reader))
        return std::nullopt;

    return reader.takeIndex();
}

} // namespace tavik::sorn

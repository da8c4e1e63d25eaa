/*
 * Parses JSON text within limits on size and nesting, and reads single scalars out of the result
 * as juce::var. boundedJsonText() settles which bytes the parser sees; parseBoundedJson() hands
 * them to a builder that counts open brackets, and gives nothing if the parse fails. Replaced text
 * lives in a buffer the caller owns, which has to outlive the parse.
 */
#include "JsonReader.h"

#include "Utf8.h"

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
                // One bad byte becomes three, so 61 ff 62 grows from 3 bytes to 5 and the result
                // may outgrow the reserve.
                out.append ("\xef\xbf\xbd");
                ++p;
            }
        }

        return out;
    }

    /** nlohmann's own document builder, stopped at the first array or object that opens deeper
        than the bound. Stopping there, rather than dropping the value and reading on, leaves the
        rest of a hostile text unread. */
    class DepthBoundedBuilder final : public nlohmann::detail::json_sax_dom_parser<Json>
    {
    public:
        // The false turns off the base's exceptions: a parse error is recorded and ends in a false
        // return instead of a throw.
        DepthBoundedBuilder (Json& result, int maxDepthToUse)
            : json_sax_dom_parser (result, false), maxDepth (maxDepthToUse)
        {
        }

        // Depth goes up before the check, and a false return ends the parse: with a bound of 1,
        // [1] passes and [[1]] stops at its second bracket. Closing lowers it again, so [[],[]]
        // peaks at 2.
        bool start_object (std::size_t size)   { return ++depth <= maxDepth && json_sax_dom_parser::start_object (size); }
        bool start_array (std::size_t size)    { return ++depth <= maxDepth && json_sax_dom_parser::start_array (size); }
        bool end_object()                      { --depth; return json_sax_dom_parser::end_object(); }
        bool end_array()                       { --depth; return json_sax_dom_parser::end_array(); }

    private:
        int depth = 0;
        const int maxDepth;
    };
} // namespace

std::optional<std::pair<const char*, size_t>> boundedJsonText (const char* text, size_t numBytes, JsonLimits limits,
                                                                std::string& storage)
{
    // The length test comes first so that shorter text is not read past its end.
    if (numBytes >= 3 && static_cast<unsigned char> (text[0]) == 0xef
        && static_cast<unsigned char> (text[1]) == 0xbb && static_cast<unsigned char> (text[2]) == 0xbf)
    {
        text += 3;
        numBytes -= 3;
    }

    if (numBytes > limits.maxBytes)
        return std::nullopt;

    if (! isWellFormedUtf8 (text, numBytes))
    {
        // The pointer returned leads into storage, which must stay alive and unchanged while it is
        // used.
        storage = withReplacementCharacters (text, numBytes);
        return std::make_pair (static_cast<const char*> (storage.data()), storage.size());
    }

    return std::make_pair (text, numBytes);
}

std::optional<Json> parseBoundedJson (const char* text, size_t numBytes, JsonLimits limits)
{
    std::string cleaned;
    const auto bytes = boundedJsonText (text, numBytes, limits, cleaned);

    if (! bytes.has_value())
        return std::nullopt;

    Json root;
    DepthBoundedBuilder builder (root, limits.maxDepth);

    // sax_parse() calls the builder by its static type, so the depth-counting methods hide the
    // base's. A stop for depth shows in the return value, with no error recorded.
    if (! Json::sax_parse (bytes->first, bytes->first + bytes->second, &builder) || builder.is_errored())
        return std::nullopt;

    return root;
}

std::optional<Json> parseBoundedJson (const juce::String& text, JsonLimits limits)
{
    return parseBoundedJson (text.toRawUTF8(), text.getNumBytesAsUTF8(), limits);
}

juce::var jsonScalarToVar (const Json& value)
{
    switch (value.type())
    {
        case Json::value_t::string:
        {
            const auto& s = value.get_ref<const std::string&>();
            return juce::String::fromUTF8 (s.data(), (int) s.size());
        }

        case Json::value_t::number_integer:
        {
            const auto n = value.get<juce::int64>();
            // Both arms are made juce::var because int and int64 would otherwise merge to int64:
            // -5 stays an int, -2147483649 becomes an int64.
            return n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max() ? juce::var ((int) n) : juce::var (n);
        }

        case Json::value_t::number_unsigned:
        {
            const auto n = value.get<juce::uint64>();

            if (n <= (juce::uint64) std::numeric_limits<int>::max())
                return (int) n;

            // 2147483648 becomes an int64 and 9223372036854775808 a double. Without the explicit
            // vars both arms would be double, and large int64 values would lose digits.
            return n <= (juce::uint64) std::numeric_limits<juce::int64>::max() ? juce::var ((juce::int64) n) : juce::var ((double) n);
        }

        case Json::value_t::number_float:   return value.get<double>();
        case Json::value_t::boolean:        return value.get<bool>();

        case Json::value_t::null:
        case Json::value_t::object:
        case Json::value_t::array:
        case Json::value_t::binary:
        case Json::value_t::discarded:
        default:
            return {};
    }
}

juce::var getJsonField (const Json& object, const char* key)
{
    if (! object.is_object())
        return {};

    const auto found = object.find (key);
    return found != object.end() ? jsonScalarToVar (*found) : juce::var();
}

} // namespace tavik::sorn

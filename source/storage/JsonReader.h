#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace tavik::sorn
{

/** How much a JSON text may hold: its size in bytes (after any byte-order mark) and how many
    arrays and objects may nest inside one another. */
struct JsonLimits
{
    size_t maxBytes = 0;
    int maxDepth = 0;
};

/** The bounds of every JSON text the program reads. The nlohmann parser itself does not recurse,
    but nothing the program reads has any reason to nest deeply or to be huge, and a bound kept
    here is one the next reader cannot forget. */
namespace jsonLimits
{
    /** A search answer nests four levels deep; the client stops a transfer at 16 MiB, and text
        decoded from UTF-16 may grow by half again in UTF-8. */
    inline constexpr JsonLimits searchAnswer { 32u << 20, 64 };

    /** credentials.json: two short texts in one object. */
    inline constexpr JsonLimits credentials { 1u << 20, 64 };

    /** library.json: a few hundred bytes for each sound saved. */
    inline constexpr JsonLimits libraryIndex { 256u << 20, 64 };
} // namespace jsonLimits

/** Reads a JSON text with nlohmann-json (RFC 8259, nothing after the value but white space).
    A UTF-8 byte-order mark is skipped and each byte that is not part of well-formed UTF-8 reads
    as U+FFFD. Text that is not JSON, is larger than the limits' size, or nests deeper than their
    depth gives nothing. Any thread may call this. */
std::optional<nlohmann::json> parseBoundedJson (const char* text, size_t numBytes, JsonLimits limits);

/** The bytes a bounded read hands to the parser: after any UTF-8 byte-order mark, with each
    byte that is not part of well-formed UTF-8 replaced by U+FFFD (the text is then copied into
    storage); nothing when they are larger than the limits' size. For readers that parse with a
    handler of their own (nlohmann::json::sax_parse) and keep to the limits' depth themselves.
    Any thread may call this. */
std::optional<std::pair<const char*, size_t>> boundedJsonText (const char* text, size_t numBytes, JsonLimits limits,
                                                                std::string& storage);

/** The same, for text held by a juce::String (as read with loadFileAsString() or
    readEntireStreamAsString(), which already decode byte-order marks and UTF-16). */
std::optional<nlohmann::json> parseBoundedJson (const juce::String& text, JsonLimits limits);

/** A JSON scalar as a juce::var: text as a String, integers as int (or int64 when larger, or
    double beyond that), other numbers as double, booleans as bool. Null, arrays and objects give
    a void var, so that toString() of any value is text, never the address of an object. A text
    value ends at its first NUL, as juce::String does. Any thread may call this. */
juce::var jsonScalarToVar (const nlohmann::json& value);

/** The scalar under a key of an object, as jsonScalarToVar() gives it; void when the key is
    missing or the value is not an object. Any thread may call this. */
juce::var getJsonField (const nlohmann::json& object, const char* key);

} // namespace tavik::sorn

/*
 * Parses the JSON text of the sample library in one forward pass and fills the index as it goes,
 * without keeping a tree. A single pointer, p, moves through the bytes, and a syntax error met by
 * a nested call is passed up as false until readDocument() drops the whole result. The root
 * object's callback looks for "items", hands each element to readItem(), and that turns the wanted
 * members into a LibraryItem. Values that are not wanted still go through the same grammar with a
 * null output, so broken JSON is noticed wherever it stands.
 */
#include "LibraryReader.h"

#include "Utf8.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

namespace tavik::sorn
{

namespace
{
    /** A strict JSON reader (RFC 8259) that only keeps what the library index needs. */
    class Reader final
    {
    public:
        // The text is not copied and needs no terminating zero, since reads are checked against
        // end. It has to outlive the reader.
        Reader (const char* text, size_t numBytes) : p (text), end (text + numBytes) {}

        std::optional<LibraryIndex> readDocument()
        {
            LibraryIndex index;
            skipWhitespace();

            if (! readRootObject (index))
                return std::nullopt;

            skipWhitespace();

            // Only whitespace may follow the root value: "{} x" is refused as a whole, even though
            // the object itself was read.
            if (p != end)
                return std::nullopt;

            return index;
        }

    private:
        enum class Kind { string, number, other };

        struct Scalar
        {
            // Stays at other for true, false, null, objects and arrays. Their text stays empty, so
            // toText() gives an empty string and toId() gives 0 for them.
            Kind kind = Kind::other;
            std::string text;   // string contents (UTF-8) or the number's literal
        };

        // Nested values are read by recursion, so this limit keeps a deeply nested file from
        // exhausting the stack. The root object counts as 1, the "items" array as 2 and an entry
        // in it as 3.
        static constexpr int maxDepth = 256;

        const char* p;
        const char* end;
        int depth = 0;

        void skipWhitespace()
        {
            while (p != end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
                ++p;
        }

        // On a mismatch p stays on the character that did not match, so a false result can also
        // serve as an answer: the loops below use expect (',') to ask whether another element
        // follows.
        bool expect (char c)
        {
            skipWhitespace();

            if (p == end || *p != c)
                return false;

            ++p;
            return true;
        }

        bool peekIs (char c)
        {
            skipWhitespace();
            return p != end && *p == c;
        }

        // Checks just the letters of the word. For "trueish" it succeeds and leaves "ish" behind,
        // which the caller then refuses because it is neither a comma nor a closing bracket.
        bool readLiteral (const char* word)
        {
            for (; *word != 0; ++word, ++p)
                if (p == end || *p != *word)
                    return false;

            return true;
        }

        static int hexValue (char c)
        {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        }

        bool readHex4 (juce::uint32& value)
        {
            value = 0;

            for (int i = 0; i < 4; ++i, ++p)
            {
                if (p == end)
                    return false;

                const auto h = hexValue (*p);

                if (h < 0)
                    return false;

                // Each digit moves the earlier ones up by four bits: "00e9" goes through 0, 0 and
                // 0xe to 0xe9.
                value = (value << 4) | (juce::uint32) h;
            }

            return true;
        }

        static void appendUtf8 (std::string& out, juce::uint32 c)
        {
            // Four bytes are enough for the largest code point, U+10FFFF. No terminator is
            // written, so the length comes from how far the writer moved.
            char buffer[4];
            juce::CharPointer_UTF8 writer (buffer);
            writer.write ((juce::juce_wchar) c);
            out.append (buffer, (size_t) (writer.getAddress() - buffer));
        }

        /** Reads a string; with out == nullptr it is only checked. Bytes that are not UTF-8
            (a file saved in another encoding) are kept as U+FFFD each, as lone surrogates are:
            a juce::String must only ever hold valid UTF-8. */
        bool readString (std::string* out)
        {
            if (! expect ('"'))
                return false;

            while (p != end)
            {
                // The cast matters where char is signed: a byte of 0x80 or more would otherwise be
                // negative and be refused as a control character below.
                const auto c = static_cast<unsigned char> (*p++);

                if (c == '"')
                    return true;

                if (c < 0x20)
                    return false;

                if (c != '\\')
                {
                    // A string that is only skipped is not checked for its encoding, as nothing of
                    // it is kept.
                    if (out == nullptr)
                        continue;

                    if (c < 0x80)
                    {
                        out->push_back ((char) c);
                    }
                    else if (const auto length = getWellFormedUtf8Length (p - 1, end); length > 0)
                    {
                        out->append (p - 1, length);
                        // p is already past the first byte, so only the rest is skipped: for a
                        // two-byte character it moves on by one.
                        p += length - 1;
                    }
                    else
                    {
                        appendUtf8 (*out, 0xfffd);
                    }

                    continue;
                }

                if (p == end)
                    return false;

                const auto e = *p++;
                char simple = 0;

                switch (e)
                {
                    case '"':  simple = '"';  break;
                    case '\\': simple = '\\'; break;
                    case '/':  simple = '/';  break;
                    case 'b':  simple = '\b'; break;
                    case 'f':  simple = '\f'; break;
                    case 'n':  simple = '\n'; break;
                    case 'r':  simple = '\r'; break;
                    case 't':  simple = '\t'; break;
                    case 'u':  break;
                    default:   return false;
                }

                if (simple != 0)
                {
                    if (out != nullptr)
                        out->push_back (simple);

                    continue;
                }

                juce::uint32 code = 0;

                if (! readHex4 (code))
                    return false;

                if (code >= 0xd800 && code <= 0xdbff && end - p >= 6 && p[0] == '\\' && p[1] == 'u')
                {
                    const auto* save = p;
                    p += 2;
                    juce::uint32 low = 0;

                    if (readHex4 (low) && low >= 0xdc00 && low <= 0xdfff)
                        code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
                    else
                        p = save;
                }

                if (out != nullptr)
                    appendUtf8 (*out, (code >= 0xd800 && code <= 0xdfff) ? 0xfffd : code);
            }

            return false;
        }

        // Checks the number's grammar and hands out the literal unchanged, leaving the conversion
        // to numberToVar() or toId().
        bool readNumber (std::string* out)
        {
            skipWhitespace();
            const auto* start = p;

            if (p != end && *p == '-')
                ++p;

            if (p == end)
                return false;

            if (*p == '0')
            {
                // Nothing but a fraction or exponent may follow a leading zero. In "01" the number
                // ends after the 0, and the caller stops at the 1.
                ++p;
            }
            else if (*p >= '1' && *p <= '9')
            {
                while (p != end && *p >= '0' && *p <= '9')
                    ++p;
            }
            else
            {
                return false;
            }

            // Demands at least one digit, which is what refuses "1." and "1e+".
            auto digits = [this]
            {
                const auto* first = p;

                while (p != end && *p >= '0' && *p <= '9')
                    ++p;

                return p != first;
            };

            if (p != end && *p == '.')
            {
                ++p;

                if (! digits())
                    return false;
            }

            if (p != end && (*p == 'e' || *p == 'E'))
            {
                ++p;

                if (p != end && (*p == '+' || *p == '-'))
                    ++p;

                if (! digits())
                    return false;
            }

            if (out != nullptr)
                out->assign (start, (size_t) (p - start));

            return true;
        }

        /** Reads any value; scalars are reported, containers only checked. */
        bool readValue (Scalar* scalar)
        {
            skipWhitespace();

            if (p == end)
                return false;

            switch (*p)
            {
                case '"':
                    if (scalar != nullptr)
                        scalar->kind = Kind::string;

                    return readString (scalar != nullptr ? &scalar->text : nullptr);

                case '{':  return skipContainer ('{', '}', true);
                case '[':  return skipContainer ('[', ']', false);
                case 't':  return readLiteral ("true");
                case 'f':  return readLiteral ("false");
                case 'n':  return readLiteral ("null");

                // Anything that starts no other value lands here, stray characters included.
                // readNumber() refuses those at their first character.
                default:
                    if (scalar != nullptr)
                        scalar->kind = Kind::number;

                    return readNumber (scalar != nullptr ? &scalar->text : nullptr);
            }
        }

        bool skipContainer (char open, char close, bool isObject)
        {
            // A false return leaves depth raised, which does no harm because the whole parse ends
            // with it.
            if (++depth > maxDepth || ! expect (open))
                return false;

            if (! peekIs (close))
            {
                do
                {
                    // After a comma another member or value is required, so "[1,]" fails:
                    // readValue() meets the bracket and takes it for a malformed number.
                    if (isObject && (! readString (nullptr) || ! expect (':')))
                        return false;

                    if (! readValue (nullptr))
                        return false;
                }
                while (expect (','));
            }

            --depth;
            return expect (close);
        }

        /** Reads an object member by member, handing each key to the callback, which reads the value. */
        template <typename MemberFn>
        bool readObject (MemberFn&& readMember)
        {
            // The callback has to consume exactly one value and return false on a syntax error.
            // Otherwise the check for a comma or closing brace would start at the wrong place.
            if (++depth > maxDepth || ! expect ('{'))
                return false;

            if (! peekIs ('}'))
            {
                std::string key;

                do
                {
                    key.clear();

                    if (! readString (&key) || ! expect (':') || ! readMember (key))
                        return false;
                }
                while (expect (','));
            }

            --depth;
            return expect ('}');
        }

        static juce::String toText (const Scalar& value)
        {
            if (value.kind == Kind::string)
                return juce::String::fromUTF8 (value.text.data(), (int) value.text.size());

            if (value.kind == Kind::number)
                return numberToVar (value.text).toString();

            return {};
        }

        /** A number as JUCE's JSON reader would hold it: int, 64-bit int or double. */
        static juce::var numberToVar (const std::string& literal)
        {
            if (literal.find_first_of (".eE") == std::string::npos)
            {
                // strtoll() sets errno when the value is out of range but does not clear it on
                // success, so an old error has to be removed first. An integer too large for 64
                // bits then falls through to the double below.
                errno = 0;
                const auto v = std::strtoll (literal.c_str(), nullptr, 10);

                if (errno == 0)
                {
                    if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())
                        return (int) v;

                    return (juce::int64) v;
                }
            }

            return std::strtod (literal.c_str(), nullptr);
        }

        // Gives 0, which readItem() treats as no id, for whatever cannot be one. A fraction is cut
        // off, so 12.7 becomes 12, while 0.5 is below 1 and gives 0.
        static int toId (const Scalar& value)
        {
            if (value.kind != Kind::number)
                return 0;

            const auto number = std::strtod (value.text.c_str(), nullptr);

            // Ids outside int's range would wrap around onto another sample's id.
            if (! std::isfinite (number) || number < 1.0 || number >= 2147483648.0)
                return 0;

            return (int) number;
        }

        bool readItem (LibraryIndex& items)
        {
            skipWhitespace();

            if (p == end || *p != '{')
                return readValue (nullptr);   // not an object: ignored

            LibraryItem item;
            Scalar value;

            const auto ok = readObject ([&] (const std::string& key)
            {
                // Cleared for each member, because readValue() does not touch the scalar for true,
                // false, null and containers: a null would otherwise take over the text of the
                // member before it.
                value = {};

                if (! readValue (&value))
                    return false;

                if (key == "id")             item.id = toId (value);
                else if (key == "path")      item.path = toText (value);
                else if (key == "name")      item.name = toText (value);
                else if (key == "username")  item.username = toText (value);
                else if (key == "license")   item.license = toText (value);

                return true;
            });

            // Decided only after the closing brace, since "id" may come after the other members.
            if (ok && item.id >= 1)
                items[item.id] = std::move (item);

            return ok;
        }

        bool readRootObject (LibraryIndex& index)
        {
            // readDocument() has already skipped the whitespace, so p is at the root's first
            // character or at the end. Empty text fails in readValue() and gives no index at all.
            if (p == end || *p != '{')
            {
                // Valid JSON that is not an object reads as an empty library.
                if (! readValue (nullptr))
                    return false;

                index.clear();
                return true;
            }

            // Members other than "items" are checked and dropped. Without any "items" the index
            // stays empty, which still counts as a successful read.
            return readObject ([&] (const std::string& key)
            {
                if (key != "items")
                    return readValue (nullptr);

                // A later "items" replaces an earlier one.
                index.clear();
                skipWhitespace();

                if (p == end || *p != '[')
                    return readValue (nullptr);

                // This array is walked here rather than in skipContainer(), so it has to do its
                // own depth count, raised here and lowered before the closing bracket.
                if (++depth > maxDepth || ! expect ('['))
                    return false;

                if (! peekIs (']'))
                {
                    do
                    {
                        if (! readItem (index))
                            return false;
                    }
                    while (expect (','));
                }

                --depth;
                return expect (']');
            });
        }
    };
} // namespace

std::optional<LibraryIndex> parseLibraryJson (const char* text, size_t numBytes)
{
    // A UTF-8 byte-order mark is skipped, as JUCE's text reading does.
    if (numBytes >= 3 && static_cast<unsigned char> (text[0]) == 0xef
        && static_cast<unsigned char> (text[1]) == 0xbb && static_cast<unsigned char> (text[2]) == 0xbf)
    {
        // Left in place, the mark would be taken for the start of a number and the whole text
        // refused.
        text += 3;
        numBytes -= 3;
    }

    Reader reader (text, numBytes);
    return reader.readDocument();
}

} // namespace tavik::sorn

/*
 * Writes a juce::var as JSON on one line by walking it recursively into a memory stream. write()
 * picks a form from the value's type and calls itself for array elements and property values;
 * string values and property names go through writeString(), which adds the quotes and escapes.
 */
#include "JsonText.h"

namespace tavik::sorn
{

namespace
{
    void writeString (juce::MemoryOutputStream& out, const juce::String& text)
    {
        out << '"';

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();

            switch (c)
            {
                case '"':   out << "\\\""; break;
                case '\\':  out << "\\\\"; break;
                case '\b':  out << "\\b";  break;
                case '\f':  out << "\\f";  break;
                case '\t':  out << "\\t";  break;
                case '\r':  out << "\\r";  break;
                case '\n':  out << "\\n";  break;

                default:
                    if (c < 32 || c == 127)
                        out << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
                    else
                        out << juce::String::charToString (c);

                    break;
            }
        }

        out << '"';
    }

    void write (juce::MemoryOutputStream& out, const juce::var& value)
    {
        if (value.isString())
        {
            writeString (out, value.toString());
        }
        else if (auto* array = value.getArray())
        {
            out << '[';

            for (int i = 0; i < array->size(); ++i)
            {
                // The separator goes before each element but the first, so an empty array gives []
                // and two elements give [1, 2].
                if (i > 0)
                    out << ", ";

                write (out, array->getReference (i));
            }

            out << ']';
        }
        else if (auto* object = value.getDynamicObject())
        {
            out << '{';
            // The range loop has no index, so this flag tells when a comma is due.
            bool first = true;

            for (const auto& property : object->getProperties())
            {
                if (! first)
                    out << ", ";

                first = false;
                writeString (out, property.name.toString());
                out << ": ";
                write (out, property.value);
            }

            out << '}';
        }
        else
        {
            // Numbers, booleans, null and anything JSON has no form for: JUCE's own text.
            out << juce::JSON::toString (value, true, 15);
        }
    }
} // namespace

juce::String toSingleLineJson (const juce::var& value)
{
    juce::MemoryOutputStream out;
    write (out, value);
    // The bytes are copied into the String, which outlives the stream.
    return out.toUTF8();
}

} // namespace tavik::sorn

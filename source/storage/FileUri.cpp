/*
 * Percent-encodes a path byte by byte and builds file addresses from the result.
 */
#include "FileUri.h"

namespace tavik::sorn
{

juce::String escapeUriPath (const juce::String& path)
{
    juce::String escaped;
    // Room for the longest result, where each byte becomes three characters.
    escaped.preallocateBytes (path.getNumBytesAsUTF8() * 3);

    for (const auto* p = path.toRawUTF8(); *p != 0; ++p)
    {
        const auto c = static_cast<unsigned char> (*p);

        // Bytes from 128 up are escaped one by one: "é" gives %C3%A9.
        if (juce::CharacterFunctions::isLetterOrDigit ((char) c) && c < 128)
            escaped << (char) c;
        else if (c == '-' || c == '.' || c == '_' || c == '~' || c == '/')
            escaped << (char) c;
        else
            escaped << "%" << juce::String::toHexString ((int) c).toUpperCase().paddedLeft ('0', 2);
    }

    return escaped;
}

juce::String toFileUri (const juce::File& file)
{
    return "file://" + escapeUriPath (file.getFullPathName());
}

} // namespace tavik::sorn

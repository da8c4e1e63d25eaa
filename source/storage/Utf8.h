#pragma once

#include <cstddef>

namespace tavik::sorn
{

/** The length of the well-formed UTF-8 sequence that starts at from and ends before to, or 0
    when there is none. Well-formed is RFC 3629's rule: no overlong form, nothing above U+10FFFF
    and, unless allowed, no surrogate. JUCE's own check lets overlong forms through, which its
    other text functions then handle inconsistently. Any thread may call this. */
inline size_t getWellFormedUtf8Length (const char* from, const char* to, bool allowSurrogates = false) noexcept
{
    if (from >= to)
        return 0;

    const auto* bytes = reinterpret_cast<const unsigned char*> (from);
    const auto lead = bytes[0];
    size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;   // the range allowed for the second byte

    if (lead < 0x80)
        return 1;

    if (lead >= 0xc2 && lead <= 0xdf)       { length = 2; }
    else if (lead == 0xe0)                  { length = 3; low = 0xa0; }
    else if (lead == 0xed)                  { length = 3; high = allowSurrogates ? 0xbf : 0x9f; }
    else if (lead >= 0xe1 && lead <= 0xef)  { length = 3; }
    else if (lead == 0xf0)                  { length = 4; low = 0x90; }
    else if (lead >= 0xf1 && lead <= 0xf3)  { length = 4; }
    else if (lead == 0xf4)                  { length = 4; high = 0x8f; }
    else                                    { return 0; }

    if ((size_t) (to - from) < length || bytes[1] < low || bytes[1] > high)
        return 0;

    for (size_t i = 2; i < length; ++i)
        if ((bytes[i] & 0xc0) != 0x80)
            return 0;

    return length;
}

/** True when all the bytes are well-formed UTF-8 (see getWellFormedUtf8Length()). */
inline bool isWellFormedUtf8 (const char* text, size_t numBytes, bool allowSurrogates = false) noexcept
{
    for (const auto* end = text + numBytes; text != end;)
    {
        const auto length = getWellFormedUtf8Length (text, end, allowSurrogates);

        if (length == 0)
            return false;

        text += length;
    }

    return true;
}

} // namespace tavik::sorn

#pragma once

#include "TavikSornStorage.h"

#include <optional>

namespace tavik::sorn
{

/** Reads the text of library.json into an index. Text that is not JSON, a root that is not an
    object, and "items" that is missing or not an array give nothing: such a file is not an
    index this program wrote, and is never overwritten; so does text beyond the bounds of
    jsonLimits::libraryIndex. A UTF-8 byte-order mark is skipped, and
    each byte that is not part of well-formed UTF-8 reads as U+FFFD. Elements that are not
    objects and entries whose "id" is not a number from 1 to the largest int (a fraction is
    cut off) are left out; a later entry with the same id, or a later key of the same name,
    replaces an earlier one. An entry with "original": true also gives its "format" and its
    "size" (a whole number from 0; anything else reads as 0). An entry with "renderedFrom" (a
    sound's id) and no need of an "id" is a file rendered from that sound: it is listed in the
    sound's renders with its "renderTempo", "renderKey" and "renderShift", and left out when
    the sound has no entry. Any thread may call this. */
std::optional<LibraryIndex> parseLibraryJson (const char* text, size_t numBytes);

} // namespace tavik::sorn

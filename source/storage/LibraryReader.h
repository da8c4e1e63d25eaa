#pragma once

#include "TavikSornStorage.h"

#include <optional>

namespace tavik::sorn
{

/** Reads the text of library.json straight into an index, without building a JSON tree: the
    file is read for every row shown, so this is kept fast. Any valid JSON layout is accepted;
    text that is not valid JSON gives nothing (the file cannot be read); a root that is not an
    object, or "items" that is not an array, give an empty index. Elements that are not objects and entries whose "id" is not a number
    from 1 to the largest int are left out; a later entry with the same id replaces an earlier
    one. Any thread may call this. */
std::optional<LibraryIndex> parseLibraryJson (const char* text, size_t numBytes);

} // namespace tavik::sorn

// Feeds arbitrary library.json contents to the library reader, and checks that what the
// program writes back for the index it read is read as the same index.

#include "FuzzSupport.h"

#include "storage/JsonText.h"
#include "storage/LibraryJson.h"

#include <cstddef>
#include <cstdint>

using tavik::fuzz::check;
using tavik::sorn::LibraryIndex;

namespace
{
    bool sameIndex (const LibraryIndex& a, const LibraryIndex& b)
    {
        if (a.size() != b.size())
            return false;

        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        {
            const auto& x = i->second;
            const auto& y = j->second;

            if (i->first != j->first || x.id != y.id || x.path != y.path || x.name != y.name
                 || x.username != y.username || x.license != y.license)
                return false;
        }

        return true;
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // A copy of exactly the input's bytes, so that a read past the end is caught.
    const std::unique_ptr<char[]> text (new char[size]);
    std::copy (data, data + size, text.get());

    const auto read = tavik::sorn::parseLibraryJson (text.get(), size);

    if (! read.has_value())
        return 0;   // cannot be read: the program keeps the file aside and never rewrites it

    const auto& index = *read;

    for (const auto& [id, item] : index)
        check (id >= 1 && item.id == id, "every entry is filed under its own id, from 1 to the largest int");

    // updateLibrary() writes the index the same way.
    const auto written = tavik::sorn::toSingleLineJson (tavik::sorn::libraryToJson (index));
    const auto reread = tavik::sorn::parseLibraryJson (written.toRawUTF8(), written.getNumBytesAsUTF8());

    check (reread.has_value() && sameIndex (index, *reread), "the written index reads back as the same index");
    return 0;
}

// Feeds arbitrary credentials.json contents to the credentials reader.

#include "FuzzSupport.h"

#include "storage/JsonText.h"
#include "storage/TavikSornStorage.h"

#include <cstddef>
#include <cstdint>

using tavik::fuzz::check;
using tavik::sorn::FreesoundCredentials;
using tavik::sorn::TavikSornStorage;

namespace
{
    const juce::String defaultKey ("abcdefghijABCDEFGHIJ0123456789klmnopqrst");

    bool isTrimmed (const juce::String& text)
    {
        return text == text.trim();
    }

    /** A storage root below the temporary folder, never the user's own, removed at exit. */
    const TavikSornStorage& getStorage()
    {
        static const tavik::fuzz::TempFolder root;
        static const TavikSornStorage storage (root.get(), defaultKey);
        return storage;
    }

    /** The file as the program itself writes it. */
    juce::String writeCredentials (const FreesoundCredentials& credentials)
    {
        auto object = std::make_unique<juce::DynamicObject>();
        object->setProperty ("client_id", credentials.clientId);
        object->setProperty ("api_key", credentials.apiKey);
        return tavik::sorn::toSingleLineJson (juce::var (object.release()));
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Decoded as File::loadFileAsString() decodes the file: through a memory stream, which
    // keeps a NUL after the bytes. (createStringFromData() on the bare bytes reads one past
    // their end when they hold nothing but a byte-order mark.)
    const auto text = juce::MemoryInputStream (data, size, false).readEntireStreamAsString();
    const auto parsed = TavikSornStorage::parseCredentialsJson (text);

    check (isTrimmed (parsed.clientId) && isTrimmed (parsed.apiKey), "the client id and key are trimmed");

    // What the program writes, it reads back unchanged.
    const auto reread = TavikSornStorage::parseCredentialsJson (writeCredentials (parsed));
    check (reread.clientId == parsed.clientId && reread.apiKey == parsed.apiKey, "written credentials read back unchanged");

    // The real file path now and then (it goes to the disk, so it is slow): the first input
    // always, so that a saved crash input replays the same way.
    static int runs = 0;

    if (runs++ % 256 == 0)
    {
        const auto& storage = getStorage();
        check (storage.getCredentialsFile().replaceWithData (data, size), "the credentials file can be written");

        const auto loaded = storage.loadCredentials();
        check (loaded.clientId == parsed.clientId, "loadCredentials() reads the client id as the parser does");
        check (loaded.apiKey == (parsed.apiKey.isNotEmpty() ? parsed.apiKey : defaultKey), "loadCredentials() falls back on the default key only when the file gives none");
    }

    return 0;
}

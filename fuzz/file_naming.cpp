// Builds samples from arbitrary bytes and checks the file names made for them.

#include "FuzzSupport.h"

#include "storage/FileNaming.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <clocale>
#include <locale.h>
#include <cstddef>
#include <cstdint>

using tavik::fuzz::check;
using tavik::sorn::FreesoundSample;

namespace
{
    /** Text as the JSON reader hands it to a sample: the bytes decoded as an answer body is
        (UTF-8, UTF-16 after a byte-order mark, else Windows-1252), then each character
        written out again up to the first NUL, which ends a JSON string. So any character a
        sample can hold may turn up. (createStringFromData() alone keeps the bytes after a NUL
        and overlong forms as they are, which no sample ever holds.) */
    juce::String consumeText (FuzzedDataProvider& provider)
    {
        const auto bytes = provider.ConsumeRandomLengthString (200);
        const auto decoded = juce::String::createStringFromData (bytes.data(), (int) bytes.size());
        juce::MemoryOutputStream text;

        for (auto p = decoded.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();

            if (c == 0)
                break;

            text.appendUTF8Char (c);
        }

        return text.toUTF8();
    }

    /** A name that is safe as one file-name component in a folder of the program's own. */
    void checkSafeFileName (const juce::String& name)
    {
        check (name.isNotEmpty(), "a file name is never empty");

        const auto* bytes = name.toRawUTF8();

        for (size_t i = 0; i < name.getNumBytesAsUTF8(); ++i)
            check (bytes[i] != '/' && bytes[i] != '\\' && bytes[i] != 0, "a file name holds no path separator and no NUL");

        check (name != "." && name != "..", "a file name never names the folder or its parent");
        check (! name.startsWithChar ('.'), "a file name is never hidden");
    }

    /** What sanitizeFileComponent() promises for the characters that are left. */
    void checkCleanComponent (const juce::String& component)
    {
        checkSafeFileName (component);

        for (auto p = component.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();

            if (c < 128)
                check ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-',
                       "only lower-case letters, digits, '_' and '-' stay of ASCII");
        }

        check (! component.contains ("--"), "runs of '-' are collapsed");
        check (! component.startsWithChar ('-') && ! component.startsWithChar ('_')
                 && ! component.endsWithChar ('-') && ! component.endsWithChar ('_'),
               "'-' and '_' are trimmed from both ends");
    }

    /** Checks a "<prefix>-<id>-<component>.mp3" name and gives its component. */
    juce::String checkSampleFileName (const juce::String& fileName, const char* prefix, int id)
    {
        checkSafeFileName (fileName);

        const auto head = juce::String (prefix) + "-" + juce::String (id) + "-";
        check (fileName.startsWith (head) && fileName.endsWith (".mp3"), "the name has the prefix, the id and the .mp3 extension");

        const auto component = fileName.substring (head.length(), fileName.length() - 4);
        checkCleanComponent (component);
        return component;
    }

    struct Names
    {
        juce::String component, download, preview;

        bool operator== (const Names& other) const
        {
            return component == other.component && download == other.download && preview == other.preview;
        }
    };

    Names makeNames (const FreesoundSample& sample)
    {
        return { tavik::sorn::sanitizeFileComponent (sample.name),
                 tavik::sorn::makeStableDownloadFilename (sample),
                 tavik::sorn::makePreviewCacheFilename (sample) };
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider (data, size);

    FreesoundSample sample;
    sample.id = provider.ConsumeIntegral<int>();
    sample.name = consumeText (provider);
    sample.originalFilename = consumeText (provider);
    sample.username = consumeText (provider);
    sample.license = consumeText (provider);

    const auto names = makeNames (sample);

    checkCleanComponent (names.component);
    checkSampleFileName (names.download, "freesound", sample.id);
    // A long name is cut at a character boundary to 200 bytes of UTF-8, without a '-' or '_' left
    // at its end.
    const auto previewComponent = checkSampleFileName (names.preview, "preview", sample.id);
    check (previewComponent.getNumBytesAsUTF8() <= 200, "a preview's name is cut to 200 bytes");
    check (names.component.getNumBytesAsUTF8() > 200 ? names.component.startsWith (previewComponent) : previewComponent == names.component,
           "a preview is named after the cleaned sound name, or its start when that is long");

    // The same sound gets the same names every time, whatever the host's locale (switched for
    // this thread only: setlocale() would load the locale again for every input).
    static const auto utf8Locale = newlocale (LC_ALL_MASK, "C.UTF-8", static_cast<locale_t> (nullptr));
    check (utf8Locale != static_cast<locale_t> (nullptr), "the C.UTF-8 locale is installed");

    const auto previousLocale = uselocale (utf8Locale);
    const auto again = makeNames (sample);
    uselocale (previousLocale);

    check (again == names, "the names are stable across calls and locales");
    return 0;
}

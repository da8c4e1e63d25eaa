#include "FileNaming.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace tavik::sorn
{

namespace
{
    // Character classes and case mapping that do not depend on the process's locale: they
    // always come from glibc's built-in C.UTF-8 locale, which is what a desktop's UTF-8 locale
    // gives. A plug-in cannot choose its host's locale, and a sound must get the same file
    // name in every host.
    locale_t getUtf8Locale()
    {
        static const locale_t utf8Locale = newlocale (LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t> (nullptr));
        return utf8Locale;
    }

    bool isUnicodeLetterOrDigit (juce::juce_wchar c)
    {
        if (c < 128)
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');

        if (const auto locale = getUtf8Locale(); locale != static_cast<locale_t> (nullptr))
            return iswalnum_l (static_cast<wint_t> (c), locale) != 0;

        return juce::CharacterFunctions::isLetterOrDigit (c);
    }

    juce::String toUnicodeLowerCase (const juce::String& text)
    {
        const auto locale = getUtf8Locale();

        if (locale == static_cast<locale_t> (nullptr))
            return text.toLowerCase();

        juce::String result;
        result.preallocateBytes (text.getNumBytesAsUTF8());

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
            result += juce::String::charToString (static_cast<juce::juce_wchar> (towlower_l (static_cast<wint_t> (p.getAndAdvance()), locale)));

        return result;
    }

    void appendUtf8 (juce::juce_wchar c, std::string& out)
    {
        char bytes[8] {};
        const auto length = juce::CharPointer_UTF8 (bytes).getBytesRequiredFor (c);
        juce::CharPointer_UTF8 (bytes).write (c);
        out.append (bytes, length);
    }

    /** File systems allow 255 bytes per name. The cleaned name gets at most this many, which
        leaves room for the prefix, an id of any int, ".mp3" and the ".part" of a download. */
    constexpr int maxNameBytes = 200;

    /** The cleaned name cut to at most maxNameBytes of UTF-8 at a character boundary. */
    juce::String limitNameLength (const juce::String& cleaned)
    {
        if (cleaned.getNumBytesAsUTF8() <= (size_t) maxNameBytes)
            return cleaned;

        juce::String kept;
        int bytes = 0;

        for (auto p = cleaned.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();
            const auto charBytes = (int) juce::CharPointer_UTF8::getBytesRequiredFor (c);

            if (bytes + charBytes > maxNameBytes)
                break;

            kept += juce::String::charToString (c);
            bytes += charBytes;
        }

        kept = kept.trimCharactersAtEnd ("-_");
        return kept.isEmpty() ? juce::String ("sample") : kept;
    }
} // namespace

void appendUnicodeLowerCase (const juce::String& text, std::string& out)
{
    const auto locale = getUtf8Locale();

    // Most text is ASCII: each run of it is copied and folded in one go, and only the rest is
    // decoded character by character.
    for (const auto* bytes = text.toRawUTF8(); *bytes != 0;)
    {
        auto runEnd = bytes;

        while (*runEnd > 0)
            ++runEnd;

        if (runEnd != bytes)
        {
            const auto start = out.size();
            out.append (bytes, (size_t) (runEnd - bytes));

            for (auto i = start; i < out.size(); ++i)
                out[i] = (char) (out[i] + (out[i] >= 'A' && out[i] <= 'Z' ? 'a' - 'A' : 0));

            bytes = runEnd;
            continue;
        }

        juce::CharPointer_UTF8 p (bytes);
        const auto c = p.getAndAdvance();
        bytes = p.getAddress();

        if (locale != static_cast<locale_t> (nullptr))
            appendUtf8 (static_cast<juce::juce_wchar> (towlower_l (static_cast<wint_t> (c), locale)), out);
        else
            appendUtf8 (juce::CharacterFunctions::toLowerCase (c), out);
    }
}

juce::String sanitizeFileComponent (juce::String text)
{
    text = toUnicodeLowerCase (text.trim());
    text = text.replaceCharacters (" \\/:*?\"<>|", "----------");

    juce::String kept;
    kept.preallocateBytes (text.getNumBytesAsUTF8());

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c == '_' || c == '-' || isUnicodeLetterOrDigit (c))
            kept += juce::String::charToString (c);
    }

    while (kept.contains ("--"))
        kept = kept.replace ("--", "-");

    kept = kept.trimCharactersAtStart ("-_").trimCharactersAtEnd ("-_");
    return kept.isEmpty() ? juce::String ("sample") : kept;
}

namespace
{
    /** The cleaned, length-limited base of a saved sample's name: the uploaded file's name
        without its extension, or the sound's name. */
    juce::String makeSavedBaseName (const FreesoundSample& sample)
    {
        auto base = sample.name;

        if (sample.originalFilename.isNotEmpty())
        {
            // The last path component without its extension, as File would take it, but without
            // letting the text name a real location.
            auto component = sample.originalFilename;

            while (component.endsWithChar ('/') && component.length() > 1)
                component = component.dropLastCharacters (1);

            component = component.fromLastOccurrenceOf ("/", false, false);
            const auto lastDot = component.lastIndexOfChar ('.');
            base = lastDot > 0 ? component.substring (0, lastDot) : component;
        }

        return limitNameLength (sanitizeFileComponent (base));
    }
} // namespace

juce::String makeStableDownloadFilename (const FreesoundSample& sample)
{
    return "freesound-" + juce::String (sample.id) + "-" + makeSavedBaseName (sample) + ".mp3";
}

juce::String getOriginalFileExtension (const juce::String& type)
{
    const auto extension = type.trim().toLowerCase();
    return extension.length() <= 5 && extension.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789") ? extension : juce::String();
}

juce::String makeOriginalFilename (const FreesoundSample& sample)
{
    const auto extension = getOriginalFileExtension (sample.type);

    if (extension.isEmpty())
        return {};

    return "freesound-" + juce::String (sample.id) + "-" + makeSavedBaseName (sample) + "-original." + extension;
}

juce::String makePreviewCacheFilename (const FreesoundSample& sample)
{
    return "preview-" + juce::String (sample.id) + "-" + limitNameLength (sanitizeFileComponent (sample.name)) + ".mp3";
}

} // namespace tavik::sorn

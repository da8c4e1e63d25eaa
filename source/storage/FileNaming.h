#pragma once

#include "model/SampleModel.h"

#include <string>

namespace tavik::sorn
{

/** Cleans one file-name component: lower case, spaces and path characters become "-", only
    letters, digits, "_" and "-" stay, runs of "-" collapse, "-" and "_" go from both ends;
    "sample" when nothing is left. Letters and digits are judged by Unicode, whatever the
    process's locale, so a sound gets the same name in every host. Any thread may call this. */
juce::String sanitizeFileComponent (juce::String text);

/** Appends the text to out as UTF-8, in lower case by Unicode's rules whatever the process's
    locale (as sanitizeFileComponent judges letters), so that a comparison of folded texts
    ignores case in every script that has one. Any thread may call this. */
void appendUnicodeLowerCase (const juce::String& text, std::string& out);

/** "freesound-<id>-<cleaned base name>.mp3": the name of a sample saved into the library. The
    cleaned name is cut at a character boundary to at most 200 bytes of UTF-8, so that the name
    with its ".part" stays within a file system's 255 bytes; the id keeps cut names apart. */
juce::String makeStableDownloadFilename (const FreesoundSample& sample);

/** The extension an original of the service's file type gets: the type in lower case when it
    is 1 to 5 ASCII letters and digits (wav, flac, aiff, mp3, ogg, m4a...), else empty. */
juce::String getOriginalFileExtension (const juce::String& type);

/** "freesound-<id>-<cleaned base name>-original.<type>": the name of an original file kept in
    the library, named like a saved preview but never the same name, even for an MP3 original.
    Empty when the type gives no extension. */
juce::String makeOriginalFilename (const FreesoundSample& sample);

/** "preview-<id>-<cleaned name>.mp3": the name of a cached preview, cut like the one above. */
juce::String makePreviewCacheFilename (const FreesoundSample& sample);

} // namespace tavik::sorn

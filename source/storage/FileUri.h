#pragma once

#include <juce_core/juce_core.h>

namespace tavik::sorn
{

/** The path with each byte of its UTF-8 but ASCII letters, digits, "-", ".", "_", "~" and "/"
    written as %XX: the path of a file address, and of a trash entry's "Path=". Any thread. */
juce::String escapeUriPath (const juce::String& path);

/** "file://" and the file's absolute path, escaped as escapeUriPath() does: an address that
    readers of text/uri-list (a DAW taking a drag), file managers over D-Bus and any strict
    reader take as it is, whatever spaces, "%", "#" or non-ASCII letters the path holds. Any thread. */
juce::String toFileUri (const juce::File& file);

} // namespace tavik::sorn

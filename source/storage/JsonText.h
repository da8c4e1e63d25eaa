#pragma once

#include <juce_core/juce_core.h>

namespace tavik::sorn
{

/** The single-line JSON text of a value, as the program writes its files: one space after each
    key's colon and after each separating comma, no space inside empty brackets, keys in their
    insertion order, non-ASCII characters as UTF-8 (never escaped), numbers with at most 15
    decimal places, and no line break at the end. Any thread may call this. */
juce::String toSingleLineJson (const juce::var& value);

} // namespace tavik::sorn

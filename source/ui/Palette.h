#pragma once

#include <juce_graphics/juce_graphics.h>

namespace tavik::ui::palette
{

// The window's colours (ARGB). Shared by the look and feel and the editor's own drawing.
const juce::Colour accent        { 0xffff7332 };   // orange: focus, ticks, thumb, accents
const juce::Colour text          { 0xffc8c8d2 };   // text of fields and active menu items
const juce::Colour dimText       { 0xff585a6c };   // captions, status line, inactive menu items
const juce::Colour background    { 0xff08080c };   // outside the panel, list frame
const juce::Colour panel         { 0xff0d0d14 };   // the panel, text fields
const juce::Colour frame         { 0xff30323e };   // panel and list outlines, rules
const juce::Colour menuBackground { 0xff14141c };  // menus, combo boxes, the selected row
const juce::Colour saved         { 0xff50c878 };   // green: a sample saved in the library, online

} // namespace tavik::ui::palette

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tavik::ui
{

/** The first descendant of parent (depth first) that matches, or nullptr. Message thread only. */
template <typename Predicate>
juce::Component* findDescendant (juce::Component& parent, const Predicate& matches)
{
    for (auto* child : parent.getChildren())
    {
        if (matches (*child))
            return child;

        if (auto* found = findDescendant (*child, matches))
            return found;
    }

    return nullptr;
}

/** The first descendant with this component ID, or nullptr. Message thread only. */
inline juce::Component* findDescendantWithId (juce::Component& parent, const juce::String& id)
{
    return findDescendant (parent, [&id] (const juce::Component& c) { return c.getComponentID() == id; });
}

} // namespace tavik::ui

#pragma once

#include "model/SearchFilters.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/**
    The search filters below the search field, in two rows: length, one-shots or loops, key and
    category; then a tempo range in BPM and the order by closeness to the project's tempo. Every
    change is reported whole through onChange.

    Message thread only.
*/
class FilterBar final : public juce::Component
{
public:
    FilterBar();
    ~FilterBar() override;

    void resized() override;

    /** Shows these filters without reporting a change. */
    void setFilters (const tavik::sorn::SearchFilters& filters);
    tavik::sorn::SearchFilters getFilters() const;

    std::function<void (const tavik::sorn::SearchFilters&)> onChange;

private:
    void styleBox (juce::ComboBox& box);
    void styleField (juce::TextEditor& field, const juce::String& placeholder);
    void changed();

    juce::ComboBox durationBox, kindBox, keyBox, categoryBox;
    juce::Label bpmLabel;
    juce::TextEditor bpmMinField, bpmMaxField;
    juce::ToggleButton nearTempoToggle { "Near project tempo" };
    bool updating = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilterBar)
};

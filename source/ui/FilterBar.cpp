/*
 * Turns a set of search filters into widgets and back. setFilters() writes a SearchFilters into
 * the boxes, fields and toggle without reporting it, and getFilters() reads them into a new one.
 * User input in any of them ends in changed(), which hands the complete set to onChange. Both
 * directions rely on the item numbering that fill() sets up, so the three have to be changed
 * together.
 */
#include "FilterBar.h"

#include "Fonts.h"
#include "Palette.h"

using tavik::sorn::DurationFilter;
using tavik::sorn::KindFilter;
using tavik::sorn::SearchFilters;

namespace
{
    namespace Colours = tavik::ui::palette;

    // Item ids start at 1 because JUCE uses 0 for "nothing selected". The "any" item is 1 and
    // names[i] is i + 2, so the first name is 2.
    void fill (juce::ComboBox& box, const juce::String& anyLabel, const juce::StringArray& names)
    {
        box.addItem (anyLabel, 1);

        for (int i = 0; i < names.size(); ++i)
            box.addItem (names[i], i + 2);
    }
} // namespace

FilterBar::FilterBar()
{
    // Each widget is known by its role.
    durationBox.setComponentID ("duration");
    kindBox.setComponentID ("kind");
    keyBox.setComponentID ("key");
    categoryBox.setComponentID ("category");
    bpmLabel.setComponentID ("bpmLabel");
    bpmMinField.setComponentID ("bpmMin");
    bpmMaxField.setComponentID ("bpmMax");
    nearTempoToggle.setComponentID ("nearTempo");

    const auto durations = SearchFilters::getDurationLabels();
    const auto kinds = SearchFilters::getKindLabels();
    // The first label is the "any" choice and the others follow it, so label n has id n + 1. The
    // labels must be in the order of the enum values, since setFilters() and getFilters() convert
    // by that number.
    fill (durationBox, durations[0], juce::StringArray (durations.begin() + 1, durations.size() - 1));
    fill (kindBox, kinds[0], juce::StringArray (kinds.begin() + 1, kinds.size() - 1));
    fill (keyBox, "Any key", SearchFilters::getKeyNames());
    fill (categoryBox, "Any category", SearchFilters::getCategoryNames());

    for (auto* box : { &durationBox, &kindBox, &keyBox, &categoryBox })
        styleBox (*box);

    bpmLabel.setText ("BPM", juce::dontSendNotification);
    bpmLabel.setFont (tavik::ui::boldFont (11.0f));
    bpmLabel.setColour (juce::Label::textColourId, Colours::dimText);
    addAndMakeVisible (bpmLabel);

    styleField (bpmMinField, "from");
    styleField (bpmMaxField, "to");

    nearTempoToggle.setColour (juce::ToggleButton::textColourId, Colours::text);
    nearTempoToggle.setColour (juce::ToggleButton::tickColourId, Colours::accent);
    nearTempoToggle.setColour (juce::ToggleButton::tickDisabledColourId, Colours::dimText);
    nearTempoToggle.setTooltip ("With a tempo from the host, the closest tempos come first");
    nearTempoToggle.onClick = [this] { changed(); };
    addAndMakeVisible (nearTempoToggle);

    // Runs after the boxes are filled, because an id can only be selected once its item exists. It
    // puts the widgets in the state of a default SearchFilters.
    setFilters ({});
}

FilterBar::~FilterBar() = default;

void FilterBar::styleBox (juce::ComboBox& box)
{
    box.setColour (juce::ComboBox::textColourId, Colours::text);
    box.setColour (juce::ComboBox::arrowColourId, Colours::text);
    box.onChange = [this] { changed(); };
    addAndMakeVisible (box);
}

void FilterBar::styleField (juce::TextEditor& field, const juce::String& placeholder)
{
    // Digits only and at most three of them, so a field holds nothing or a number from 0 to 999.
    field.setInputRestrictions (3, "0123456789");
    field.setTextToShowWhenEmpty (placeholder, Colours::dimText);
    field.setFont (tavik::ui::boldFont (12.0f));
    field.setJustification (juce::Justification::centred);
    field.setColour (juce::TextEditor::backgroundColourId, Colours::panel);
    field.setColour (juce::TextEditor::textColourId, Colours::text);
    field.setColour (juce::TextEditor::outlineColourId, Colours::frame);
    field.setColour (juce::TextEditor::focusedOutlineColourId, Colours::accent);
    field.setColour (juce::CaretComponent::caretColourId, Colours::accent);
    // A tempo is taken when it is complete, not at every digit: each change searches again.
    field.onReturnKey = [this] { changed(); };
    // Leaving a field reports even if its text is the same, so onChange can receive filters equal
    // to the last ones.
    field.onFocusLost = [this] { changed(); };
    addAndMakeVisible (field);
}

void FilterBar::resized()
{
    constexpr int gap = 6;
    auto area = getLocalBounds();
    // Two rows share the height left by one gap: a height of 54 gives (54 - 6) / 2 = 24 each.
    const auto rowHeight = juce::jmax (0, (area.getHeight() - gap) / 2);

    // First row: four choices of equal width.
    auto top = area.removeFromTop (rowHeight);
    const auto boxWidth = juce::jmax (0, (top.getWidth() - 3 * gap) / 4);

    for (auto* box : { &durationBox, &kindBox, &keyBox })
    {
        box->setBounds (top.removeFromLeft (boxWidth));
        top.removeFromLeft (juce::jmin (gap, top.getWidth()));
    }

    // Takes the rest of the row, including what the division by four dropped: at width 420 the
    // other boxes are 100 wide and this one is 420 - 3 * 106 = 102.
    categoryBox.setBounds (top);

    // Second row: the tempo range, then the tempo order.
    area.removeFromTop (juce::jmin (gap, area.getHeight()));
    auto bottom = area.removeFromTop (rowHeight);
    bpmLabel.setBounds (bottom.removeFromLeft (juce::jmin (bottom.getWidth(), 36)));
    bpmMinField.setBounds (bottom.removeFromLeft (juce::jmin (bottom.getWidth(), 52)));
    bottom.removeFromLeft (juce::jmin (gap, bottom.getWidth()));
    bpmMaxField.setBounds (bottom.removeFromLeft (juce::jmin (bottom.getWidth(), 52)));
    bottom.removeFromLeft (juce::jmin (3 * gap, bottom.getWidth()));
    nearTempoToggle.setBounds (bottom);
}

void FilterBar::setFilters (const SearchFilters& filters)
{
    // Makes changed() do nothing until this method returns, in addition to the widgets being told
    // not to notify. Without it, showing filters could start a search of its own.
    const juce::ScopedValueSetter<bool> quiet (updating, true);

    durationBox.setSelectedId ((int) filters.duration + 1, juce::dontSendNotification);
    kindBox.setSelectedId ((int) filters.kind + 1, juce::dontSendNotification);
    // indexOf() gives -1 for a name that is not in the list, and -1 + 2 = 1 selects "any". An
    // unknown key or category is therefore shown as no restriction.
    keyBox.setSelectedId (SearchFilters::getKeyNames().indexOf (filters.key) + 2, juce::dontSendNotification);
    categoryBox.setSelectedId (SearchFilters::getCategoryNames().indexOf (filters.category) + 2, juce::dontSendNotification);
    // Zero stands for "no limit" and is shown as an empty field with its placeholder; getFilters()
    // reads the empty text back as 0.
    bpmMinField.setText (filters.bpmMin > 0 ? juce::String (filters.bpmMin) : juce::String(), false);
    bpmMaxField.setText (filters.bpmMax > 0 ? juce::String (filters.bpmMax) : juce::String(), false);
    nearTempoToggle.setToggleState (filters.nearProjectTempo, juce::dontSendNotification);
}

SearchFilters FilterBar::getFilters() const
{
    SearchFilters filters;
    // With nothing selected the id is 0, which would give -1; the limits keep the cast within the
    // enum's values.
    filters.duration = static_cast<DurationFilter> (juce::jlimit (0, (int) DurationFilter::overThirty, durationBox.getSelectedId() - 1));
    filters.kind = static_cast<KindFilter> (juce::jlimit (0, (int) KindFilter::loops, kindBox.getSelectedId() - 1));
    // The "any" item gives index -1, for which a StringArray returns an empty string, and that is
    // how the filters say "any key". The category below works the same way.
    filters.key = SearchFilters::getKeyNames()[keyBox.getSelectedId() - 2];
    filters.category = SearchFilters::getCategoryNames()[categoryBox.getSelectedId() - 2];
    filters.bpmMin = bpmMinField.getText().getIntValue();
    filters.bpmMax = bpmMaxField.getText().getIntValue();
    filters.nearProjectTempo = nearTempoToggle.getToggleState();
    return filters;
}

void FilterBar::changed()
{
    if (! updating && onChange)
        onChange (getFilters());
}

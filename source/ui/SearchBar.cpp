/*
 * Turns edits in the text field, sort menu and filter bar into calls on the session's search.
 * Typing passes through textEdited(), which strips the similar-sounds caption and picks a font
 * before the query goes on, while Return searches at once. Values that come from the session are
 * put into the controls without notification, so showing them does not count as an edit.
 */
#include "SearchBar.h"

#include "Fonts.h"
#include "ListControls.h"

SearchBar::SearchBar (tavik::sorn::BrowserSession& sessionToShow)
    : session (sessionToShow)
{
    tavik::ui::styleListField (searchEditor, "Search Freesound...");
    searchEditor.setComponentID ("search");

    searchEditor.onTextChange = [this] { textEdited(); };
    searchEditor.onReturnKey = [this] { session.getSearch().searchNow(); };
    searchEditor.onKey = [this] (const juce::KeyPress& key)
    {
        // Up and Down move into the list.
        if (key.getModifiers().isAnyModifierKeyDown() || ! (key.isKeyCode (juce::KeyPress::downKey) || key.isKeyCode (juce::KeyPress::upKey)))
            return false;

        // With no callback set, or when it answers false, the key goes on to the text editor's
        // usual handling.
        return onArrowKey != nullptr && onArrowKey();
    };
    addAndMakeVisible (searchEditor);

    sortBox.addItem ("Relevant", 1);
    sortBox.addItem ("Popular", 2);
    sortBox.addItem ("Shortest", 3);
    sortBox.addItem ("Longest", 4);
    sortBox.addItem ("Newest", 5);

    sortBox.onChange = [this]
    {
        const auto id = sortBox.getSelectedId();
        // Item ids start at 1 because a ComboBox uses 0 for no selection, so the enum value is id
        // - 1: "Shortest" has id 3 and becomes value 2. The items above must keep the order of
        // SearchSort.
        session.getSearch().setSort (id >= 1 && id <= 5 ? static_cast<tavik::sorn::SearchSort> (id - 1) : tavik::sorn::SearchSort::relevant);
    };

    tavik::ui::styleOrderBox (sortBox);
    sortBox.setComponentID ("sort");
    addAndMakeVisible (sortBox);

    filterBar.setVisible (false);
    filterBar.setComponentID ("filters");
    filterBar.onChange = [this] (const tavik::sorn::SearchFilters& filters)
    {
        // The search has the new filters before onFiltersChanged runs, so its listener can read
        // them there.
        session.getSearch().setFilters (filters);

        if (onFiltersChanged)
            onFiltersChanged();
    };
    addChildComponent (filterBar);
}

SearchBar::~SearchBar() = default;

int SearchBar::getHeightFor (int availableHeight) const
{
    // Each part takes only what is left. With filters shown, 200 gives 34 + 8 + 54 = 96, while 60
    // gives 34 + 8 + 18 = 60. resized() divides the height in the same order.
    auto height = juce::jmin (availableHeight, fieldRowHeight);

    if (isShowingFilters())
    {
        height += juce::jmin (availableHeight - height, filtersGap);
        height += juce::jmin (availableHeight - height, filtersHeight);
    }

    return height;
}

void SearchBar::resized()
{
    auto area = getLocalBounds();
    auto row = area.removeFromTop (juce::jmin (area.getHeight(), fieldRowHeight));
    sortBox.setBounds (row.removeFromRight (juce::jmin (getWidth(), 138)));
    row.removeFromRight (juce::jmin (row.getWidth(), 12));
    searchEditor.setBounds (row);

    if (isShowingFilters())
    {
        area.removeFromTop (juce::jmin (area.getHeight(), filtersGap));
        filterBar.setBounds (area.removeFromTop (juce::jmin (area.getHeight(), filtersHeight)));
    }
}

void SearchBar::showFilters (bool shouldShow)
{
    filterBar.setVisible (shouldShow);
    // Called directly because the bar's own size may stay the same; visibility is set first, as
    // resized() reads it.
    resized();
}

void SearchBar::showStoredState()
{
    auto& search = session.getSearch();
    searchEditor.setText (search.getQuery(), false);
    sortBox.setSelectedId (static_cast<int> (search.getSort()) + 1, juce::dontSendNotification);
    filterBar.setFilters (search.getFilters());
}

void SearchBar::textEdited()
{
    auto text = searchEditor.getText();
    auto& search = session.getSearch();

    // The field says "Similar to: <name>" over similar sounds: clearing it, or typing, returns
    // to the text search with what was typed.
    if (search.isShowingSimilar())
    {
        const auto caption = search.getSimilarCaption();

        // Typing "s" after the caption "Similar to: Kick" gives "Similar to: Kicks", of which only
        // "s" is kept as the query.
        if (text.startsWith (caption))
        {
            text = text.substring (caption.length()).trimStart();
            searchEditor.setText (text, false);
        }
    }

    // A query in another script is drawn with a face that has its glyphs.
    if (const auto font = tavik::ui::fontForText (text, tavik::ui::boldFont (14.0f));
        font.getTypefaceName() != searchEditor.getFont().getTypefaceName())
        searchEditor.applyFontToAllText (font);

    search.queryEdited (text);
}

void SearchBar::findSimilar (const tavik::sorn::FreesoundSample& sample)
{
    session.getAudition().selectSample (sample);
    session.getSearch().findSimilar (sample);
    // The caption is read after findSimilar(), which changes what the search shows.
    searchEditor.setText (session.getSearch().getSimilarCaption(), false);
}

void SearchBar::searchFor (const juce::String& text)
{
    searchEditor.setText (text, false);
    // Called directly so that the search has the new query before searchNow() runs.
    textEdited();
    session.getSearch().searchNow();
}

void SearchBar::typeCharacter (juce::juce_wchar character)
{
    tavik::ui::typeIntoField (searchEditor, character);
}

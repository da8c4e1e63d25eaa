#pragma once

#include "FilterBar.h"
#include "ResultsListBox.h"
#include "session/BrowserSession.h"

#include <functional>

/**
    The search field, the sort menu and, when unfolded, the filters under them. It shows the
    search's query, sort order and filters and sends it the user's edits; while similar sounds
    are listed the field says "Similar to: <name>" until it is cleared or typed in.

    Message thread only.
*/
class SearchBar final : public juce::Component
{
public:
    explicit SearchBar (tavik::sorn::BrowserSession& session);
    ~SearchBar() override;

    void resized() override;

    /** Shows the stored query, sort order and filters. */
    void showStoredState();

    /** Unfolds or folds away the filters. */
    void showFilters (bool shouldShow);
    bool isShowingFilters() const noexcept   { return filterBar.isVisible(); }

    /** The height the bar takes from the given height: the field's row, and the filters when shown. */
    int getHeightFor (int availableHeight) const;

    /** Lists the sounds like this one; the field says so until it is cleared or typed in. */
    void findSimilar (const tavik::sorn::FreesoundSample& sample);

    /** Puts this text in the field and searches for it at once. */
    void searchFor (const juce::String& text);

    /** Goes on typing in the field, as if the character had been typed there. */
    void typeCharacter (juce::juce_wchar character);

    /** Up or Down pressed in the field (no modifier): true when the window used the key. */
    std::function<bool()> onArrowKey;

    /** The filters were edited (and sent to the search). */
    std::function<void()> onFiltersChanged;

private:
    void textEdited();

    static constexpr int fieldRowHeight = 34, filtersGap = 8, filtersHeight = 54;

    tavik::sorn::BrowserSession& session;
    SearchField searchEditor;
    juce::ComboBox sortBox;
    FilterBar filterBar;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SearchBar)
};

#pragma once

#include "CreditsView.h"
#include "ApiKeyCard.h"
#include "FilterBar.h"
#include "LibraryPanel.h"
#include "PendingInputDispatcher.h"
#include "ResultsListBox.h"
#include "TavikSornLoadingOverlay.h"
#include "TavikSornLookAndFeel.h"
#include "session/BrowserHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>


/**
    The plug-in window: search field, sort menu, online badge, results list, status line and
    preview volume. It is a view of its browser session, which searches, pages and keeps the
    rows' states; the window lays out, paints, forwards the user's input and redraws when the
    session says something changed. It keeps no copy of the browser state: the session reads
    it from the host's (the processor's) stored state, so a reopened window, or a state the
    host restores while the window is open, shows the stored query, sort order, filters and
    selection and searches again.

    Message thread only.
*/
class TavikAudioEditor final : public juce::AudioProcessorEditor,
                               public juce::Timer,
                               public juce::ListBoxModel,
                               public juce::DragAndDropContainer
{
public:
    /** The window's size limits: it opens at the smallest and the user may drag it larger. */
    static constexpr int minimumWidth = 440, minimumHeight = 640, maximumWidth = 1600, maximumHeight = 1400;

    /** Shows the browser of the given plug-in: its host is where previews play and state is
        stored; the parameters give the gain slider. */
    TavikAudioEditor (juce::AudioProcessor&, juce::AudioProcessorValueTreeState& parameters, tavik::sorn::BrowserHost& host);
    ~TavikAudioEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;
    void mouseUp (const juce::MouseEvent& e) override;

    int getNumRows() override;
    void paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected) override;
    void listWasScrolled() override;
    juce::Component* refreshComponentForRow (int rowNumber, bool isRowSelected, juce::Component* existingComponentToUpdate) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void returnKeyPressed (int lastRowSelected) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent& e) override;

    bool shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails& sourceDetails,
                                               juce::StringArray& files, bool& canMoveFiles) override;

    /** Starts this sample's preview, changes to it from another one, or stops it when it plays. */
    void handlePlayPressed (const tavik::sorn::FreesoundSample& sample);

    /** Saves this sample's preview MP3 into the library. */
    void handleDownloadPressed (const tavik::sorn::FreesoundSample& sample);

    /** Lists the sounds like this one; the search field says so until it is cleared or typed in. */
    void findSimilar (const tavik::sorn::FreesoundSample& sample);

    /** The list's keys: Up and Down move the selection (and play it with auto-play on), Space
        plays or stops the selection, Escape stops; a typed character goes on in the search
        field. True for a key it used. */
    bool handleListKey (const juce::KeyPress& key);

    /** The search field's keys: Up and Down move into the list, onto the selected row or the
        first one. True for a key it used. */
    bool handleSearchFieldKey (const juce::KeyPress& key);

    /** Selects the row (nothing plays) and gives the list the keyboard focus. */
    void focusListAt (int index);

    /** The badge's menu: the key's last four characters, "Change API key…", "Remove API key". */
    juce::PopupMenu buildBadgeMenu() const;
    void handleBadgeMenuResult (int result);

    // The row actions that work on the library file look it up again when they run.
    void dragToDaw (const tavik::sorn::FreesoundSample& sample, juce::Component& source);
    void copyFilePath (const tavik::sorn::FreesoundSample& sample);
    void revealInFinder (const tavik::sorn::FreesoundSample& sample);
    void copyCreditText (const tavik::sorn::FreesoundSample& sample);

    //==============================================================================
    // For tests: what the window holds and shows.

    const std::vector<tavik::sorn::FreesoundSample>& getResults() const noexcept   { return session.getRows().getResults(); }
    juce::String getStatusLineText() const                                        { return statusLabel.getText(); }
    juce::String getLoginBadgeText() const                                        { return loginBadge.getText(); }
    bool isLoadingOverlayShowing() const noexcept                                 { return loadingOverlay != nullptr && loadingOverlay->active; }
    juce::TextEditor& getSearchEditor() noexcept                                  { return searchEditor; }
    juce::ComboBox& getSortBox() noexcept                                         { return sortBox; }
    juce::ListBox& getResultsList() noexcept                                      { return resultsList; }
    tavik::sorn::FreesoundClient& getClient() noexcept                            { return session.getClient(); }
    tavik::sorn::BrowserSession& getSession() noexcept                            { return session; }
    int getPlayingSampleId() const noexcept                                       { return session.getAudition().getPlayingSampleId(); }
    bool isApiKeyCardShowing() const noexcept                                     { return apiKeyCard.isVisible(); }
    ApiKeyCard& getApiKeyCard() noexcept                                          { return apiKeyCard; }
    FilterBar& getFilterBar() noexcept                                            { return filterBar; }
    juce::Button& getFiltersButton() noexcept                                     { return filtersButton; }
    juce::Button& getAutoPlayButton() noexcept                                    { return autoPlayButton; }

    /** Reads the time for the debounce and the back-offs from this clock (tests move it by
        hand). It must outlive the editor. */
    void setClock (tavik::sorn::Clock& newClock) noexcept                        { session.setClock (newClock); }

    /** Shows or hides the "Credits" view over the results. */
    void showCredits (bool shouldShow);
    CreditsView* getCreditsView() noexcept                                        { return creditsView.get(); }

    /** Shows the search or the library (kept in the state): the header's switch. */
    void showView (tavik::sorn::BrowserState::View view);
    LibraryPanel& getLibraryPanel() noexcept                                      { return libraryPanel; }
    ViewSwitch& getViewSwitch() noexcept                                          { return viewSwitch; }

    /** The child components by role, for layout checks. */
    juce::Component* getChildByRole (const juce::String& role);

private:
    void setUpFocusOrder();
    void updateLoadingOverlayVisibility();
    void updateLoginState();
    void refreshStatusLabel();
    void tellSessionWhatTheListShows();
    void updateRowComponent (int index);
    void installRowActions (class ResultRowComponent& row);
    void updatePlayhead();
    void searchTextEdited();
    void updateApiKeyCard();
    void updateFiltersButton();
    void showStoredState();
    void showStoredView();

    juce::AudioProcessorValueTreeState& parameters;
    tavik::sorn::BrowserHost& host;
    tavik::sorn::BrowserSession session;
    TavikSornLookAndFeel lookAndFeel;

    juce::Label titleLabel, subtitleLabel;
    SearchField searchEditor;
    juce::ComboBox sortBox;
    juce::Label loginBadge;
    juce::TextButton creditsButton { "CREDITS" };
    std::unique_ptr<CreditsView> creditsView;
    juce::TextButton filtersButton { "FILTERS" }, autoPlayButton { "AUTO-PLAY" };
    FilterBar filterBar;
    ResultsListBox resultsList;
    ViewSwitch viewSwitch;
    LibraryPanel libraryPanel { session };
    ApiKeyCard apiKeyCard;
    bool changingApiKey = false;
    bool keepsSizeInState = false;      // set once the stored size is shown        // the card was opened from the badge's menu
    std::unique_ptr<TavikSornLoadingOverlay> loadingOverlay;
    juce::Label statusLabel;
    juce::Label volumeLabel;
    juce::Slider volumeSlider;
    juce::TooltipWindow tooltipWindow { this, 600 };
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> volumeAttachment;

    int loginPollTicks = 0;
    int playheadRow = -1;   // the row that shows a playhead, or -1
    juce::File lastDraggedFile;
    tavik::ui::PendingInputDispatcher pendingInput;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavikAudioEditor)
};

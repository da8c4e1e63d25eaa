#pragma once

#include "ApiKeyCard.h"
#include "SignInCodeField.h"
#include "CreditsView.h"
#include "ResultsListBox.h"
#include "TavikSornLoadingOverlay.h"
#include "session/BrowserSession.h"

#include <functional>
#include <memory>

class ResultRowComponent;

/**
    The results: the list of rows with their keys, actions and drags, and what shows over it in
    turn: the "SCANNING FREESOUND" card while a first page is awaited, the API-key card while no
    key is set (or the user changes it), the "Credits" view, and the empty-state block under an
    empty list. It shows the search's results, the rows' states and the audition's selection and
    playhead, and sends the audition and keeping the user's actions.

    Message thread only.
*/
class ResultsPanel final : public juce::Component,
                           public juce::ListBoxModel,
                           public juce::DragAndDropContainer,
                           private juce::AsyncUpdater
{
public:
    ResultsPanel (tavik::sorn::BrowserSession& session, tavik::sorn::ProjectCredits& credits);
    ~ResultsPanel() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // What the session says changed.
    void resultsChanged();
    void rowChanged (int index);
    void selectionChanged (int index);
    void busyChanged();

    /** The key was stored, removed or refused: a card opened to change it closes once a key
        is taken or removed; a refusal keeps it open. */
    void accountChanged();

    /** Shows the API-key card while no key is set (or the user changes it), with what became
        of the last key entered. */
    void showAccount();

    /** A new list is shown from its top: where the last one was scrolled to would ask for its
        second page at once. */
    void scrollToTop();

    /** Moves what animates on: the playhead, the progress of loads and saves, the spinner;
        also reads the credits again. */
    void animate();

    /** True while something here moves and needs animate() called about 25 times a second. */
    bool isAnimating() const;

    /** Selects the row (nothing plays) and gives the list the keyboard focus. */
    void focusListAt (int index);

    /** Puts the keyboard on the selected row, or on the first: false when nothing is listed. */
    bool focusSelectedOrFirst();

    /** The list's keys: Up and Down move the selection (and play it with auto-play on), Space
        plays or stops the selection, Escape stops; a typed character goes to onTypedCharacter.
        True for a key it used. */
    bool handleListKey (const juce::KeyPress& key);

    /** Opens the API-key card to change the key; it may be closed again. */
    void showKeyCardToChangeKey();

    /** Begins signing in for original files; without a client id the key card opens to ask for it. */
    void signInForOriginals();

    /** Shows or hides the "Credits" view over the results. */
    void showCredits (bool shouldShow);
    bool isShowingCredits() const noexcept   { return creditsView != nullptr; }

    /** Starts this sample's preview, changes to it from another one, or stops it when it plays. */
    void handlePlayPressed (const tavik::sorn::FreesoundSample& sample);

    /** Saves this sample's preview MP3 into the library. */
    void handleDownloadPressed (const tavik::sorn::FreesoundSample& sample);

    // The row actions that work on the library file look it up again when they run.
    void dragToDaw (const tavik::sorn::FreesoundSample& sample, juce::Component& source, tavik::sorn::StatusLine* statusLine = nullptr);
    void copyFilePath (const tavik::sorn::FreesoundSample& sample);
    void revealInFinder (const tavik::sorn::FreesoundSample& sample);

    /** A character typed in the list, to go on in the search field. */
    std::function<void (juce::juce_wchar)> onTypedCharacter;

    /** "Find similar" was chosen on a row. */
    std::function<void (const tavik::sorn::FreesoundSample&)> onFindSimilar;

    //==============================================================================
    int getNumRows() override;
    void paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected) override;
    void listWasScrolled() override;
    juce::Component* refreshComponentForRow (int rowNumber, bool isRowSelected, juce::Component* existingComponentToUpdate) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void returnKeyPressed (int lastRowSelected) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent& e) override;

    bool shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails& sourceDetails,
                                               juce::StringArray& files, bool& canMoveFiles) override;

private:
    void handleAsyncUpdate() override;
    void tellSessionWhatTheListShows();
    void showKeptScrollPosition();
    void updateLoadingOverlay();
    void updatePlayhead();
    void updateRowComponent (int index);
    void installRowActions (ResultRowComponent& row);
    ResultRowComponent* getRowComponent (int index) const;

    tavik::sorn::BrowserSession& session;
    tavik::sorn::ProjectCredits& credits;

    ResultsListBox list;
    TavikSornLoadingOverlay loadingOverlay;
    ApiKeyCard apiKeyCard;
    SignInCodeField codeField;   // over the top of the list while a sign-in waits for its code
    std::unique_ptr<CreditsView> creditsView;

    bool changingApiKey = false;   // the card was opened from the badge's menu
    int playheadRow = -1;          // the row that shows a playhead, or -1
    bool showsKeptScroll = false;  // the session's scroll position has been shown, and is now the list's
    juce::File lastDraggedFile;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResultsPanel)
};

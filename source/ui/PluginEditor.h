#pragma once

#include "TavikSornLoadingOverlay.h"
#include "TavikSornLookAndFeel.h"
#include "freesound/FreesoundClient.h"
#include "session/Clock.h"
#include "storage/LibraryCache.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <vector>

class TavikAudioProcessor;

/**
    The plug-in window: search field, sort menu, online badge, results list, status line and
    preview volume. It owns the Freesound client; everything persistent lives in the processor,
    so a reopened window restores its query, sort order and selection and searches again.

    Message thread only.
*/
class TavikAudioEditor final : public juce::AudioProcessorEditor,
                               public juce::Timer,
                               public juce::ListBoxModel,
                               public juce::DragAndDropContainer
{
public:
    explicit TavikAudioEditor (TavikAudioProcessor&);
    ~TavikAudioEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    int getNumRows() override;
    void paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected) override;
    void listWasScrolled() override;
    juce::Component* refreshComponentForRow (int rowNumber, bool isRowSelected, juce::Component* existingComponentToUpdate) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void returnKeyPressed (int lastRowSelected) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent& e) override;

    bool shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails& sourceDetails,
                                               juce::StringArray& files, bool& canMoveFiles) override;

    /** What the editor shows for one sample. */
    struct RowVisualState
    {
        tavik::sorn::SampleState state = tavik::sorn::SampleState::Idle;
        juce::String message;
        juce::File file;
    };

    RowVisualState getRowStateForSample (const tavik::sorn::FreesoundSample& sample) const;
    void setRowState (const tavik::sorn::FreesoundSample& sample, tavik::sorn::SampleState state,
                      juce::String message, juce::File file);

    /** Starts this sample's preview, changes to it from another one, or stops it when it plays. */
    void handlePlayPressed (const tavik::sorn::FreesoundSample& sample);

    /** Saves this sample's preview MP3 into the library. */
    void handleDownloadPressed (const tavik::sorn::FreesoundSample& sample);

    // The row actions that work on the library file look it up again when they run.
    void dragToDaw (const tavik::sorn::FreesoundSample& sample, juce::Component& source);
    void copyFilePath (const tavik::sorn::FreesoundSample& sample);
    void revealInFinder (const tavik::sorn::FreesoundSample& sample);
    void copyCreditText (const tavik::sorn::FreesoundSample& sample);

    //==============================================================================
    // For tests: what the window holds and shows.

    const std::vector<tavik::sorn::FreesoundSample>& getResults() const noexcept   { return results; }
    juce::String getStatusLineText() const                                        { return statusLabel.getText(); }
    juce::String getLoginBadgeText() const                                        { return loginBadge.getText(); }
    bool isLoadingOverlayShowing() const noexcept                                 { return loadingOverlay != nullptr && loadingOverlay->active; }
    juce::TextEditor& getSearchEditor() noexcept                                  { return searchEditor; }
    juce::ComboBox& getSortBox() noexcept                                         { return sortBox; }
    juce::ListBox& getResultsList() noexcept                                      { return resultsList; }
    tavik::sorn::FreesoundClient& getClient() noexcept                            { return client; }
    int getPlayingSampleId() const noexcept                                       { return playingSampleId; }

    /** Reads the time for the debounce and the back-offs from this clock (tests move it by
        hand). It must outlive the editor. */
    void setClock (tavik::sorn::Clock& newClock) noexcept                        { clock = &newClock; }

    /** The child components by role, for layout checks. */
    juce::Component* getChildByRole (const juce::String& role);

private:
    void fetchPage (int page, bool fresh);
    void beginFreshSearch();
    void updateLoadingOverlayVisibility();
    void updateLoginState();
    void refreshStatusLabel();
    void setStatusText (juce::String text);
    void checkForNextPage();
    void backOffAfterFailedPage (const tavik::sorn::SearchPage& answer);
    void reconcileWithLibrary (const tavik::sorn::FreesoundSample& sample);
    void reconcileAllWithLibrary();
    int findResultIndex (int sampleId) const;
    void setRestingState (const tavik::sorn::FreesoundSample& sample);
    void updateRowComponent (int index);
    void installRowActions (class ResultRowComponent& row);

    TavikAudioProcessor& processor;
    tavik::sorn::Clock* clock = &tavik::sorn::Clock::system();
    tavik::sorn::FreesoundClient client;
    tavik::sorn::LibraryCache library { client.getStorage() };
    TavikSornLookAndFeel lookAndFeel;

    juce::Label titleLabel, subtitleLabel;
    juce::TextEditor searchEditor;
    juce::ComboBox sortBox;
    juce::Label loginBadge;
    juce::ListBox resultsList;
    std::unique_ptr<TavikSornLoadingOverlay> loadingOverlay;
    juce::Label statusLabel;
    juce::Label volumeLabel;
    juce::Slider volumeSlider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> volumeAttachment;

    std::vector<tavik::sorn::FreesoundSample> results;
    std::map<int, RowVisualState> rowStates;
    int searchGeneration = 0;
    int nextPage = 1;
    int previewGeneration = 0;
    int playingSampleId = 0;
    int loadingSampleId = 0;            // the sample of the preview request still awaited; 0 = none
    juce::String playingStatus;         // the status text the playing preview put up
    bool hasMorePages = false;
    int failedPageAttempts = 0;         // follow-up pages failed in a row, for the back-off
    double nextPageNotBeforeMs = 0.0;   // no follow-up page is asked for before then
    bool searchInFlight = false;
    bool searchPending = false;
    int loginPollTicks = 0;
    double lastQueryEditMs = 0.0;
    juce::File lastDraggedFile;
    juce::String statusText;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavikAudioEditor)
};

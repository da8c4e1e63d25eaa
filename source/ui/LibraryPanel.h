#pragma once

#include "FilterBar.h"
#include "ResultsListBox.h"
#include "session/BrowserSession.h"
#include "session/library/FileManagerLauncher.h"
#include "session/library/LibraryWaveforms.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>

class ResultRowComponent;

/**
    The header's switch between the two lists: SEARCH and LIBRARY, one of them lit. It shows
    the view it is given and reports a click through onChange; the stored state is the
    window's to change.

    Message thread only.
*/
class ViewSwitch final : public juce::Component
{
public:
    ViewSwitch();
    ~ViewSwitch() override;

    void resized() override;

    /** Lights the button of this view without reporting a change. */
    void setView (tavik::sorn::BrowserState::View view);

    std::function<void (tavik::sorn::BrowserState::View)> onChange;

    juce::TextButton searchButton { "SEARCH" }, libraryButton { "LIBRARY" };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ViewSwitch)
};

/**
    The library view: every saved sound, with a find-as-you-type field, the search's filters,
    a "favourites" filter and the library's orders over the list. Its rows are the search's
    rows, with the saved date and a star; a row whose file is missing says so, never plays or
    drags, and offers "Find on Freesound again" and "Remove from library".

    It shows the session's LibraryBrowser, which lists, selects and auditions (its audition
    reads the saved files, so everything here works with no network and no key), and draws each
    sound's waveform from its file. A drag and a search for a sound go to the window through
    onDragToDaw and onFindAgain.

    Message thread only.
*/
class LibraryPanel final : public juce::Component,
                           public juce::ListBoxModel
{
public:
    explicit LibraryPanel (tavik::sorn::BrowserSession& session);
    ~LibraryPanel() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;

    int getNumRows() override;
    void paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected) override;
    juce::Component* refreshComponentForRow (int rowNumber, bool isRowSelected, juce::Component* existingComponentToUpdate) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void returnKeyPressed (int lastRowSelected) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent& e) override;

    /** Follows the playing sound's playhead; the window's timer calls it while the panel shows. */
    void tick();

    /** The list's keys: Up and Down move the selection (and play it with auto-play on), Space
        plays or stops the selection, Return plays it, Escape stops; a typed character goes on
        in the find field. True for a key it used. */
    bool handleListKey (const juce::KeyPress& key);

    /** The find field's keys: Up and Down move into the list. */
    bool handleFindFieldKey (const juce::KeyPress& key);

    /** Selects the row and gives the list the keyboard focus. */
    void focusListAt (int row);

    /** Hands the sample's saved file to the DAW (the window's drag). */
    std::function<void (const tavik::sorn::FreesoundSample&, juce::Component& source)> onDragToDaw;

    /** "Find on Freesound again": the window searches for the sound's id. */
    std::function<void (int soundId)> onFindAgain;

    /** True while something on the list moves: a sound plays or loads. */
    bool isAnimating();


    /** The find field: the window gives it the keyboard when the library is shown. */
    juce::TextEditor& getFindField() noexcept       { return findField; }

    ResultRowComponent* getRowComponent (int row);

    /** The order box's labels, in LibrarySort order. */
    static juce::StringArray getSortLabels();

private:
    friend struct WindowTestAccess;   // tests reach the parts and give a trash; defined in tests/ only

    void queryChanged();
    void listChanged();
    void showEntry (ResultRowComponent& row, int entry, bool isRowSelected);
    void installRowActions (ResultRowComponent& row);
    void updateRowOfSound (int soundId);
    void requestWaveform (int soundId, const juce::File& file);
    juce::Rectangle<int> getListFrame() const;

    tavik::sorn::BrowserSession& session;
    tavik::sorn::LibraryBrowser& library;

    SearchField findField;
    juce::ComboBox sortBox;
    juce::TextButton favouritesButton { "FAVOURITES" }, filtersButton { "FILTERS" };
    juce::Label countLabel, emptyLabel;
    FilterBar filterBar;
    ResultsListBox list;

    tavik::sorn::LibraryWaveforms waveforms;
    std::map<int, std::shared_ptr<const tavik::sorn::WaveformPeaks>> peaks;   // drawn, or nullptr: asked for
    tavik::sorn::FreedesktopTrash trash { tavik::sorn::FreedesktopTrash::getHomeTrashFolder() };
    tavik::sorn::FileManagerLauncher launcher;
    int playheadSoundId = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryPanel)
};

/*
 * Shows the saved sounds in a list box whose rows are live components, and turns clicks, keys and
 * drags on them into calls on the session's library browser. Each control that narrows or orders
 * the list leads to queryChanged, which hands the browser one whole query; the browser's callbacks
 * lead back to listChanged for the list and to updateRowOfSound for single rows. Rows, entries and
 * sound ids are three different numbers: a row is a place in the filtered list, an entry a place
 * in the index, and only the id is held on to over time.
 */
#include "LibraryPanel.h"

#include "DrawingHelpers.h"
#include "Fonts.h"
#include "ListControls.h"
#include "Palette.h"
#include "ResultRowComponent.h"
#include "storage/FileUri.h"

#include <algorithm>

using tavik::sorn::BrowserState;
using tavik::sorn::LibraryFileState;
using tavik::sorn::LibrarySort;

namespace
{
    namespace Colours = tavik::ui::palette;

    /** The saved date as a row shows it: "2026-03-01" in local time, or empty when unknown. */
    juce::String savedDateOf (juce::int64 savedAtMs)
    {
        // Zero or less counts as unknown; without this test a stored 0 would be shown as a date
        // around the start of 1970.
        return savedAtMs > 0 ? juce::Time (savedAtMs).formatted ("%Y-%m-%d") : juce::String();
    }
} // namespace

//==============================================================================
ViewSwitch::ViewSwitch()
{
    for (auto* button : { &searchButton, &libraryButton })
    {
        tavik::ui::styleSwitch (*button);
        // Undoes the toggling that styleSwitch has just turned on, so it has to come after it. A
        // click then lights nothing by itself, and the lit button changes only through setView.
        button->setClickingTogglesState (false);
        addAndMakeVisible (*button);
    }

    searchButton.setConnectedEdges (juce::Button::ConnectedOnRight);
    libraryButton.setConnectedEdges (juce::Button::ConnectedOnLeft);
    searchButton.setTooltip ("Search Freesound");
    libraryButton.setTooltip ("Your saved sounds, also with no network");

    // A click on the button that is already lit is reported as well, so the receiver must cope
    // with being given the current view.
    searchButton.onClick = [this] { if (onChange) onChange (BrowserState::View::search); };
    libraryButton.onClick = [this] { if (onChange) onChange (BrowserState::View::library); };
}

ViewSwitch::~ViewSwitch() = default;

void ViewSwitch::resized()
{
    auto area = getLocalBounds();
    // The half is worked out before the slice is cut off, and an odd pixel goes to LIBRARY: a
    // width of 101 gives 50 and 51.
    searchButton.setBounds (area.removeFromLeft (area.getWidth() / 2));
    libraryButton.setBounds (area);
}

void ViewSwitch::setView (BrowserState::View view)
{
    // With a notification, setToggleState would run the button's onClick and send the change back
    // out through onChange.
    searchButton.setToggleState (view == BrowserState::View::search, juce::dontSendNotification);
    libraryButton.setToggleState (view == BrowserState::View::library, juce::dontSendNotification);
}

//==============================================================================
LibraryPanel::LibraryPanel (tavik::sorn::BrowserSession& s)
    : session (s),
      library (s.getLibrary()),
      waveforms (tavik::sorn::LibraryChanges::getWaveformFolder (s.getClient().getStorage()))
{
    // An opaque component must cover its whole area itself, which paint does by filling everything
    // before it draws the frame.
    setOpaque (true);

    tavik::ui::styleListField (findField, "Find in your library...");
    findField.onTextChange = [this] { queryChanged(); };
    findField.onReturnKey = [this] { focusListAt (0); };
    findField.onKey = [this] (const juce::KeyPress& key) { return handleFindFieldKey (key); };
    findField.setComponentID ("find");
    addAndMakeVisible (findField);

    const auto labels = getSortLabels();

    // Item ids start at 1 because a combo box uses 0 for "nothing selected". An id is therefore
    // the LibrarySort value plus one, and queryChanged takes the one off again.
    for (int i = 0; i < labels.size(); ++i)
        sortBox.addItem (labels[i], i + 1);

    // Starts from the order the browser already has. The next queryChanged reads this box
    // whichever control was touched, so a box left empty here would switch the order to the saved
    // date.
    sortBox.setSelectedId (static_cast<int> (library.getView().getQuery().sort) + 1, juce::dontSendNotification);
    tavik::ui::styleOrderBox (sortBox);
    sortBox.onChange = [this] { queryChanged(); };
    sortBox.setComponentID ("sort");
    addAndMakeVisible (sortBox);

    tavik::ui::styleSwitch (favouritesButton);
    favouritesButton.setTooltip ("Only the sounds marked with a star");
    favouritesButton.onClick = [this] { queryChanged(); };
    addAndMakeVisible (favouritesButton);

    tavik::ui::styleSwitch (filtersButton);
    filtersButton.onClick = [this]
    {
        // Only folds the bar in or out: queryChanged reads its filters whether it is visible or
        // not. The panel's own size does not change, so the layout is run by hand, and the frame
        // is repainted because it moves with the list.
        filterBar.setVisible (filtersButton.getToggleState());
        resized();
        repaint();
    };
    addAndMakeVisible (filtersButton);

    filterBar.onChange = [this] (const tavik::sorn::SearchFilters&) { queryChanged(); };
    addChildComponent (filterBar);

    countLabel.setFont (tavik::ui::boldFont (10.5f));
    countLabel.setColour (juce::Label::textColourId, Colours::dimText);
    countLabel.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (countLabel);

    emptyLabel.setFont (tavik::ui::boldFont (13.0f));
    emptyLabel.setColour (juce::Label::textColourId, Colours::dimText);
    emptyLabel.setJustificationType (juce::Justification::centred);
    // The label lies over the list, so the mouse has to pass through it to reach the list beneath.
    emptyLabel.setInterceptsMouseClicks (false, false);

    list.setComponentID ("list");
    list.setModel (this);
    list.onKey = [this] (const juce::KeyPress& key) { return handleListKey (key); };
    list.setRowHeight (72);
    list.setColour (juce::ListBox::backgroundColourId, Colours::background);
    list.getVerticalScrollBar().setAutoHide (false);
    addAndMakeVisible (list);
    addChildComponent (emptyLabel);

    library.onListChanged = [this] { listChanged(); };
    // The browser moved the selection. The test for a row that is already selected ends the loop
    // in which selectRow calls selectedRowsChanged, which tells the browser again.
    library.onSelectionChanged = [this] (int row)
    {
        if (! list.isRowSelected (row))
            list.selectRow (row);
    };

    // Reports an entry number, which is checked against the present index and turned into an id,
    // since the rows on screen are looked up by id.
    library.getRows().onRowChanged = [this] (int entry)
    {
        if (entry >= 0 && entry < library.getView().getNumEntries())
            updateRowOfSound (library.getView().getEntry (entry).id);
    };

    // Fills the counts, the empty text and the selection from what the browser holds already,
    // without waiting for its first callback.
    listChanged();
}

LibraryPanel::~LibraryPanel()
{
    // The browser belongs to the session, not to this panel, and these callbacks capture the
    // panel, so they are cleared before its members go.
    library.onListChanged = nullptr;
    library.onSelectionChanged = nullptr;
    library.getRows().onRowChanged = nullptr;
    list.setModel (nullptr);
}

juce::StringArray LibraryPanel::getSortLabels()
{
    // In LibrarySort order.
    return { "Name", "Saved date", "Duration", "Tempo", "Author" };
}

//==============================================================================
juce::Rectangle<int> LibraryPanel::getListFrame() const
{
    // The inverse of the last step in resized, which sets the list 8 pixels inside the area left
    // to it. The two numbers must stay equal, or the frame no longer fits that area.
    return list.getBounds().expanded (8);
}

void LibraryPanel::resized()
{
    // The panel takes the place of the search's field, sort menu and list with its frame: the
    // controls stand where the search's do, the frame where the search list's is.
    auto area = getLocalBounds();
    // Each slice is capped at what is left, so a very small panel gives empty controls rather than
    // negative sizes. At a width of 400 the row is 384 wide: 138 for the order box, 12 of gap and
    // 234 for the find field.
    auto controls = area.removeFromTop (juce::jmin (area.getHeight(), 34)).reduced (juce::jmin (8, area.getWidth() / 2), 0);
    sortBox.setBounds (controls.removeFromRight (juce::jmin (controls.getWidth(), 138)));
    controls.removeFromRight (juce::jmin (controls.getWidth(), 12));
    findField.setBounds (controls);

    area.removeFromTop (juce::jmin (area.getHeight(), 8));
    auto toggles = area.removeFromTop (juce::jmin (area.getHeight(), 22)).reduced (juce::jmin (8, area.getWidth() / 2), 0);
    favouritesButton.setBounds (toggles.removeFromLeft (juce::jmin (toggles.getWidth(), 96)));
    toggles.removeFromLeft (juce::jmin (toggles.getWidth(), 6));
    filtersButton.setBounds (toggles.removeFromLeft (juce::jmin (toggles.getWidth(), 72)));
    countLabel.setBounds (toggles);

    // An open filter bar takes 62 pixels, 8 of gap and 54 of bar, from the height of the list.
    if (filterBar.isVisible())
    {
        area.removeFromTop (juce::jmin (area.getHeight(), 8));
        filterBar.setBounds (area.removeFromTop (juce::jmin (area.getHeight(), 54)).reduced (juce::jmin (8, area.getWidth() / 2), 0));
    }

    // The list inside its frame, as the search's list is.
    area.removeFromTop (juce::jmin (area.getHeight(), 16));
    list.setBounds (area.reduced (8));
    emptyLabel.setBounds (list.getBounds().reduced (12));
}

void LibraryPanel::paint (juce::Graphics& g)
{
    g.fillAll (Colours::panel);

    const auto frame = getListFrame().toFloat();
    g.setColour (Colours::background);
    g.fillRect (frame);
    g.setColour (Colours::frame);
    g.drawRect (frame, 1.0f);
    tavik::ui::drawCornerBrackets (g, frame, 10.0f, juce::Colour (0xff74767e));
}


void LibraryPanel::visibilityChanged()
{
    // Shown: the index is listed now, not at the next tick, and the rows in view look at the
    // disk again (a file may have come back while the view was hidden or the window closed).
    if (isVisible())
    {
        library.refresh();
        library.viewShown();
    }
}

//==============================================================================
void LibraryPanel::queryChanged()
{
    // The query is built afresh from all the controls each time, so no control needs to know what
    // the others are set to.
    tavik::sorn::LibraryQuery query;
    query.text = findField.getText();
    query.filters = filterBar.getFilters();
    query.favouritesOnly = favouritesButton.getToggleState();

    const auto sortId = sortBox.getSelectedId();
    // An id of 3 gives the value 2, which is "Duration" in getSortLabels. An id outside the
    // labels, such as 0 for no selection, falls back to the saved date.
    query.sort = sortId >= 1 && sortId <= getSortLabels().size() ? static_cast<LibrarySort> (sortId - 1) : LibrarySort::savedDate;

    // The two tempo limits count as one filter, and favourites are not counted since they have a
    // button of their own. A duration with a tempo of 90 to 120 reads "FILTERS 2".
    const auto active = (query.filters.duration != tavik::sorn::DurationFilter::any ? 1 : 0) + (query.filters.kind != tavik::sorn::KindFilter::any ? 1 : 0)
                      + (query.filters.bpmMin > 0 || query.filters.bpmMax > 0 ? 1 : 0) + (query.filters.key.isNotEmpty() ? 1 : 0)
                      + (query.filters.category.isNotEmpty() ? 1 : 0);
    filtersButton.setButtonText (active > 0 ? "FILTERS " + juce::String (active) : juce::String ("FILTERS"));

    library.setQuery (query);
}

void LibraryPanel::listChanged()
{
    const auto& view = library.getView();
    const auto numRows = (int) view.getRows().size();

    // Must come before the selection below: the list box ignores a selectRow beyond the row count
    // it last read, and updateContent is what reads it again.
    list.updateContent();
    list.repaint();

    // With 12 saved sounds the label reads "12 SOUNDS" when all are listed and "3 OF 12" when a
    // query leaves three.
    countLabel.setText (numRows == view.getNumEntries() ? juce::String (numRows) + (numRows == 1 ? " SOUND" : " SOUNDS")
                                                        : juce::String (numRows) + " OF " + juce::String (view.getNumEntries()),
                        juce::dontSendNotification);

    emptyLabel.setText (view.getNumEntries() == 0 ? "No saved sounds yet: save one from the search and it is here, also offline."
                                                  : "No saved sound matches.",
                        juce::dontSendNotification);
    emptyLabel.setVisible (numRows == 0);

    // The selection stays on its sound while that sound is listed.
    const auto selected = library.getSelectedRow();

    if (selected >= 0)
    {
        // The second argument keeps the list from scrolling to the row, so a refresh does not pull
        // the view away from where the user has scrolled.
        if (! list.isRowSelected (selected))
            list.selectRow (selected, true);
    }
    else if (list.getNumSelectedRows() > 0)
    {
        list.deselectAllRows();
    }
}

//==============================================================================
int LibraryPanel::getNumRows()
{
    return (int) library.getView().getRows().size();
}

void LibraryPanel::paintListBoxItem (int, juce::Graphics&, int, int, bool)
{
    // Rows are components of their own.
}

ResultRowComponent* LibraryPanel::getRowComponent (int row)
{
    // Null when the row has no component at the moment, as when it is scrolled out of view, so
    // callers have to check.
    return dynamic_cast<ResultRowComponent*> (list.getComponentForRowNumber (row));
}

juce::Component* LibraryPanel::refreshComponentForRow (int rowNumber, bool isRowSelected, juce::Component* existingComponentToUpdate)
{
    // A list box may ask about rows past the last one to fill its height. Whether the entry is
    // valid tells refreshForList if there is a sound to show.
    const auto entry = library.getEntryOfRow (rowNumber);

    return ResultRowComponent::refreshForList (existingComponentToUpdate, entry >= 0, [&] (ResultRowComponent& row)
    {
        showEntry (row, entry, isRowSelected);
    });
}

void LibraryPanel::showEntry (ResultRowComponent& row, int entry, bool isRowSelected)
{
    auto& view = library.getView();

    // A row looks at the disk for its file when nothing is known of it yet (when it first comes
    // into view, or after the view was shown again); playing and dragging look again.
    const auto fileState = view.getFileState (entry);
    const auto missing = (fileState == LibraryFileState::unchecked ? view.checkFile (entry) : fileState) == LibraryFileState::missing;
    const auto& item = view.getEntry (entry);
    const auto sample = library.getSample (entry);
    const auto visual = library.getRows().getRowState (sample);

    row.setLibraryRow (true, savedDateOf (item.savedAtMs), missing);
    row.update (sample, visual.state, visual.message, visual.file, isRowSelected);
    row.setFavourite (! view.isRender (entry), item.favourite);   // a render has no star of its own
    // A fraction of -1 stands for no playhead. It is set for silent rows too, because the
    // component may have shown the playing sound before.
    row.setPlayhead (sample.id == library.getAudition().getPlayingSampleId() ? library.getAudition().getPlayheadFraction() : -1.0);

    if (const auto known = peaks.find (sample.id); known != peaks.end())
        row.setWaveform (known->second);
    else
        row.setWaveform (nullptr);

    // A missing file is not asked for, because requestWaveform asks only once for each id: an
    // answer of nullptr would stay even after the file came back.
    if (! missing)
        requestWaveform (sample.id, view.getFile (entry));

    // Comes after update, since the actions copy the sample and its id out of the row.
    installRowActions (row);
}

void LibraryPanel::requestWaveform (int soundId, const juce::File& file)
{
    // Asked for once: the answer (or nullptr for a file that holds no audio) stays.
    if (! peaks.emplace (soundId, nullptr).second)
        return;

    // The answer may arrive after the panel is gone, in which case the safe pointer is null and
    // the drawing is dropped.
    waveforms.request (soundId, file, [safeThis = juce::Component::SafePointer<LibraryPanel> (this)]
                                      (int id, std::shared_ptr<const tavik::sorn::WaveformPeaks> drawn)
    {
        if (auto* panel = safeThis.getComponent())
        {
            // Stored first, because updateRowOfSound takes the waveform from this map.
            panel->peaks[id] = std::move (drawn);
            panel->updateRowOfSound (id);
        }
    });
}

void LibraryPanel::updateRowOfSound (int soundId)
{
    // Only rows in view are visited. With rows of 72 pixels and a view from 144 to 504 these are
    // rows 2 to 7, and one without a component is skipped. A sound out of view gets its state from
    // showEntry when its row is next refreshed.
    const auto range = list.getViewport() != nullptr ? list.getViewport()->getViewArea() : juce::Rectangle<int>();
    const auto rowHeight = juce::jmax (1, list.getRowHeight());

    for (auto row = range.getY() / rowHeight; row <= range.getBottom() / rowHeight; ++row)
    {
        auto* component = getRowComponent (row);

        if (component == nullptr || component->sample.id != soundId)
            continue;

        const auto visual = library.getRows().getRowState (component->sample);
        component->showState (visual.state, visual.message, visual.file);

        if (const auto known = peaks.find (soundId); known != peaks.end())
            component->setWaveform (known->second);
    }
}

void LibraryPanel::installRowActions (ResultRowComponent& row)
{
    // Each action keeps its own copy of the sample as the row showed it at this refresh, and
    // finds its entry again by id when it runs (the index may have been read again since).
    const auto sample = row.sample;
    const auto id = sample.id;
    const auto entryOf = [this, id] { return library.getView().findEntry (id); };

    row.onPlay = [this, entryOf] { library.play (entryOf()); };
    row.onSeek = [this, entryOf] (double fraction) { library.play (entryOf(), fraction); };
    row.onSelect = [this, id]
    {
        const auto& rows = library.getView().getRows();
        // Goes from id to entry to row. A sound that the present query leaves out has no row, and
        // nothing is selected.
        const auto found = std::find (rows.begin(), rows.end(), library.getView().findEntry (id));

        if (found != rows.end())
            focusListAt ((int) (found - rows.begin()));
    };

    // A negative id marks a render, which takes other paths below for dragging, copying its path,
    // the star and removal.
    const auto isRender = id < 0;

    row.onDragToDaw = [this, entryOf, sample, isRender] (juce::Component& source)
    {
        if (isRender)
        {
            // A render is handed out as it is, credited to its sound.
            if (const auto file = library.dragRender (entryOf(), session.getKeeping()); file != juce::File() && source.getPeer() != nullptr)
                juce::DragAndDropContainer::performExternalDragDropOfFiles ({ tavik::sorn::toFileUri (file) }, false, &source, nullptr);

            return;
        }

        if (library.canPlayOrDrag (entryOf()) && onDragToDaw)
            onDragToDaw (sample, source);
    };

    row.onCopyFilePath = [this, entryOf, sample, isRender]
    {
        if (const auto e = entryOf(); library.canPlayOrDrag (e))
            if (const auto file = isRender ? library.getView().getFile (e) : session.getKeeping().fileForPathCopy (sample);
                tavik::sorn::isExistingFile (file))
                juce::SystemClipboard::copyTextToClipboard (file.getFullPathName());
    };

    row.onRevealInFinder = [this, entryOf]
    {
        if (const auto e = entryOf(); library.canPlayOrDrag (e))
            launcher.showAsync (library.getView().getFile (e));
    };

    row.onCopyCreditText = [this, entryOf, sample]
    {
        const auto e = entryOf();
        // Does not ask for the file, so the credit can be copied for a missing one too. If the
        // entry has left the index, the row's own copy of the sample supplies the text.
        juce::SystemClipboard::copyTextToClipboard (tavik::sorn::makeCreditText (e >= 0 ? library.getCreditSample (e) : sample));
    };

    // Cleared first because the component may have shown an ordinary sound before and would
    // otherwise keep its actions for a render.
    row.onToggleFavourite = nullptr;
    row.onRemoveFromLibrary = nullptr;

    if (! isRender)
    {
        row.onToggleFavourite = [this, entryOf]
        {
            // Flips the star as the index has it at the click, not as it was when the row was last
            // refreshed.
            if (const auto e = entryOf(); e >= 0)
                library.setFavourite (e, ! library.getView().getEntry (e).favourite);
        };

        row.onRemoveFromLibrary = [this, entryOf] { library.remove (entryOf(), trash); };
    }

    row.onFindAgain = [this, id]
    {
        if (onFindAgain)
            onFindAgain (id);
    };

    row.onDownload = nullptr;
    row.onFindSimilar = nullptr;
}

void LibraryPanel::selectedRowsChanged (int lastRowSelected)
{
    // The list box passes -1 when its selection is cleared, as listChanged does; that is not
    // handed on to the browser.
    if (lastRowSelected >= 0 && lastRowSelected < getNumRows())
        library.selectRow (lastRowSelected);
}

void LibraryPanel::returnKeyPressed (int lastRowSelected)
{
    library.play (library.getEntryOfRow (lastRowSelected));
}

void LibraryPanel::listBoxItemDoubleClicked (int row, const juce::MouseEvent& e)
{
    // A second click that asks for the context menu must not start the sound.
    if (! e.mods.isPopupMenu())
        returnKeyPressed (row);
}

//==============================================================================
void LibraryPanel::focusListAt (int row)
{
    tavik::ui::focusListRow (list, row);
}

bool LibraryPanel::handleFindFieldKey (const juce::KeyPress& key)
{
    return tavik::ui::handleFieldToListKey (key, getNumRows(), library.getSelectedRow(), [this] (int row) { focusListAt (row); });
}

bool LibraryPanel::handleListKey (const juce::KeyPress& key)
{
    // Return is not among these keys: handleAuditionListKey leaves it unused, and the list box's
    // returnKeyPressed plays the row.
    return tavik::ui::handleAuditionListKey (key, { [this] (juce::juce_wchar character) { tavik::ui::typeIntoField (findField, character); },
                                                    [this] (int delta) { return library.moveSelection (delta); },
                                                    [this] { return library.playOrStopSelected(); },
                                                    [this] { return library.getAudition().stopPlayback(); } });
}

//==============================================================================
bool LibraryPanel::isAnimating()
{
    auto& audition = library.getAudition();
    // Zero means no sound. The test is for unequal rather than greater, since renders have
    // negative ids.
    return audition.getPlayingSampleId() != 0 || audition.getLoadingSampleId() != 0;
}

void LibraryPanel::tick()
{
    // The playhead of the playing sound, on its row when that row is in view.
    auto& audition = library.getAudition();
    const auto playing = audition.getPlayingSampleId();
    const auto fraction = playing != 0 ? audition.getPlayheadFraction() : -1.0;
    const auto range = list.getViewport() != nullptr ? list.getViewport()->getViewArea() : juce::Rectangle<int>();
    const auto rowHeight = juce::jmax (1, list.getRowHeight());

    // Two sounds matter: the one playing now and the one that played at the last tick, whose
    // playhead has to be wiped. When playback goes from 12 to 30, row 12 gets -1 and row 30 the
    // fraction.
    for (auto row = range.getY() / rowHeight; row <= range.getBottom() / rowHeight; ++row)
        if (auto* component = getRowComponent (row))
            if (component->sample.id == playing || component->sample.id == playheadSoundId)
                component->setPlayhead (component->sample.id == playing ? fraction : -1.0);

    // Set only after the loop, which still needs the former id.
    playheadSoundId = playing;
}

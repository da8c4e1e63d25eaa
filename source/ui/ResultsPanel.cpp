/*
 * Feeds a juce::ListBox from a BrowserSession and sends what the user does on the rows back to it.
 * The list model keeps no results of its own: row count, row states, waveforms and playhead are
 * read from the session whenever the list asks. Notices from the session refresh the list, a
 * single row or the cards over it, while animate() moves the playhead and progress in between. In
 * the other direction, selection, play, save and drag go to the session's audition and keeping,
 * and the scroll position goes to its search. Pending updates join in one asynchronous call that
 * reports which rows are in view.
 */
#include "ResultsPanel.h"

#include "Fonts.h"
#include "ListControls.h"
#include "Palette.h"
#include "ResultRowComponent.h"

#include "storage/FileUri.h"

using tavik::sorn::FreesoundSample;

namespace
{
    namespace Colours = tavik::ui::palette;
}

ResultsPanel::ResultsPanel (tavik::sorn::BrowserSession& sessionToShow, tavik::sorn::ProjectCredits& projectCredits)
    : session (sessionToShow), credits (projectCredits)
{
    // The panel is the model of its own member list, so the destructor has to undo this.
    list.setModel (this);
    list.onKey = [this] (const juce::KeyPress& key) { return handleListKey (key); };
    list.setRowHeight (72);
    list.getVerticalScrollBar().setAutoHide (false);
    list.setComponentID ("list");
    addAndMakeVisible (list);

    loadingOverlay.setComponentID ("overlay");
    addChildComponent (loadingOverlay);

    apiKeyCard.setAddress (session.getClient().getSiteOrigin() + "/apiv2/apply/");
    // The client id is read from the card when the key is submitted, so both fields go to the
    // account together.
    apiKeyCard.onSubmit = [this] (const juce::String& typed) { session.getAccount().submitApiKey (typed, apiKeyCard.getClientId()); };
    apiKeyCard.onCancel = [this]
    {
        // Cancelling only withdraws the wish to change the key. showAccount() then decides, and
        // keeps the card up if the account still needs a key.
        changingApiKey = false;
        showAccount();
    };
    apiKeyCard.setComponentID ("keyCard");
    addChildComponent (apiKeyCard);

    codeField.onSubmit = [this] (const juce::String& code) { session.getAccount().submitCode (code); };
    codeField.onCancel = [this] { session.getAccount().cancelSignIn(); };
    codeField.setComponentID ("codeField");
    addChildComponent (codeField);

    // The cards and the overlay were added hidden. These calls show the ones that the session's
    // present state asks for, since no change notice need arrive after construction.
    showAccount();
    updateLoadingOverlay();

    // A window opened again shows the list the session kept, with its selection.
    if (const auto selected = session.getAudition().getSelectedIndex(); selected >= 0)
        list.selectRow (selected, true);
}

ResultsPanel::~ResultsPanel()
{
    // An update triggered by resized() or resultsChanged() may still be waiting; it has no list to
    // report on once the panel goes.
    cancelPendingUpdate();
    creditsView.reset();
    // As a member, the list outlives this body and would otherwise still point at the panel as its
    // model while the panel is being taken apart.
    list.setModel (nullptr);
}

void ResultsPanel::resized()
{
    // creditsView is null except while the credits are shown, hence the check in the loop. The
    // others always exist and are laid out even while hidden, so showing them later needs no new
    // layout.
    for (auto* c : std::initializer_list<juce::Component*> { &list, &loadingOverlay, &apiKeyCard, creditsView.get() })
        if (c != nullptr)
            c->setBounds (getLocalBounds());

    // Covers just a strip at the top, or the whole panel when that is lower than the preferred
    // height.
    codeField.setBounds (getLocalBounds().withHeight (juce::jmin (getHeight(), SignInCodeField::preferredHeight)));
    // Has to follow the loop above, which gives the list its size.
    showKeptScrollPosition();

    triggerAsyncUpdate();   // more rows may show now
}

// Restores the session's scroll position once in the panel's life; from then on the list's own
// position is the one that counts.
void ResultsPanel::showKeptScrollPosition()
{
    // Once the list has a size: before that, the list cannot scroll.
    if (showsKeptScroll || list.getHeight() <= 0)
        return;

    // While this is false, tellSessionWhatTheListShows() stores no position, so a list still at 0
    // cannot overwrite the kept one before it has been read here.
    showsKeptScroll = true;
    list.getVerticalScrollBar().setCurrentRangeStart (session.getSearch().getListScroll());
}

void ResultsPanel::paint (juce::Graphics& g)
{
    // The empty state: a block in the middle of an empty list.
    if (! session.getRows().getResults().empty() || apiKeyCard.isVisible())
        return;

    const auto area = getLocalBounds().toFloat();
    const juce::Rectangle<float> inner (area.getX() + 20.0f, area.getY() + 20.0f,
                                        juce::jmax (0.0f, area.getWidth() - 40.0f), juce::jmax (0.0f, area.getHeight() - 40.0f));
    // Centres a block of 300 by 136 in the area left by a margin of 20. In a panel of 640 by 480
    // the inner area is 600 by 440, so bx is 20 + 150 + 2 = 172 and by is 20 + 152 + 2 = 174.
    const auto bx = inner.getX() + (inner.getWidth() - 300.0f) * 0.5f + 2.0f;
    const auto by = inner.getY() + (inner.getHeight() - 136.0f) * 0.5f + 2.0f;

    g.setColour (Colours::accent);
    g.fillRect (bx, by + 6.0f, 46.0f, 3.0f);

    g.setColour (Colours::text);
    g.setFont (tavik::ui::boldFont (24.0f));
    g.drawText ("TAVIK SORN", juce::Rectangle<float> (bx, by + 20.0f, 296.0f, 34.0f), juce::Justification::centredLeft, true);

    g.setColour (Colours::dimText);
    g.setFont (tavik::ui::boldFont (13.0f));
    // Two lines when the sentence is wider than the block, never cut short.
    g.drawFittedText ("Search Freesound for drums, textures, one-shots.",
                      juce::Rectangle<float> (bx, by + 50.0f, 296.0f, 40.0f).toNearestInt(),
                      juce::Justification::centredLeft, 2, 1.0f);

    g.setColour (juce::Colour (0xff8c8d93));
    g.setFont (tavik::ui::plainFont (11.0f));
    g.drawText ("Try: drums / texture / vox / fx", juce::Rectangle<float> (bx, by + 96.0f, 296.0f, 20.0f),
                juce::Justification::centredLeft, true);
}

//==============================================================================
void ResultsPanel::resultsChanged()
{
    // Makes the list ask for the row count again and refresh its row components. The selection
    // below relies on it, because a row must be known to the list before it can be selected.
    list.updateContent();
    list.repaint();
    updateLoadingOverlay();
    // The empty state is drawn by the panel itself, not by the list, so it comes or goes only with
    // this repaint.
    repaint();

    const auto selectedIndex = session.getAudition().getSelectedIndex();

    if (selectedIndex >= 0 && ! list.isRowSelected (selectedIndex))
        list.selectRow (selectedIndex);

    triggerAsyncUpdate();   // the rows in view want their waveforms, and maybe the next page
}

void ResultsPanel::rowChanged (int index)
{
    // Changes the existing component in place instead of refreshing the whole list, so the other
    // rows are left alone.
    updateRowComponent (index);
    list.repaintRow (index);
}

void ResultsPanel::selectionChanged (int index)
{
    // List and audition each hold a selection, and selectRow() reports back through
    // selectedRowsChanged(). A row the list already has selected is skipped, so a choice made in
    // the list is not sent round again.
    if (! list.isRowSelected (index))
        list.selectRow (index);
}

void ResultsPanel::busyChanged()
{
    updateLoadingOverlay();
}

void ResultsPanel::accountChanged()
{
    auto& account = session.getAccount();

    // With a check running or a message to show, the card stays as it is and keeps the typed key,
    // so the user can correct it.
    if (! account.isCheckingApiKey() && account.getApiKeyMessage().isEmpty())
    {
        changingApiKey = false;
        apiKeyCard.clearKey();
    }

    // Comes last because it reads changingApiKey, which may just have been reset.
    showAccount();
}

void ResultsPanel::scrollToTop()
{
    list.getVerticalScrollBar().setCurrentRangeStart (0.0);
}

void ResultsPanel::showKeyCardToChangeKey()
{
    // Set before showAccount(), which would otherwise keep the card hidden when a key is already
    // stored.
    changingApiKey = true;
    apiKeyCard.clearKey();
    showAccount();
}

void ResultsPanel::signInForOriginals()
{
    if (session.getAccount().needsClientId())
    {
        // A key may already be set, and then only this flag brings the card up. beginSignIn()
        // below is called in either case.
        changingApiKey = true;
        showAccount();
    }

    session.getAccount().beginSignIn();
}

void ResultsPanel::showAccount()
{
    auto& account = session.getAccount();
    // Without a key the card shows whatever the flag says; with a key it shows only while the flag
    // is set.
    const auto show = changingApiKey || account.needsApiKey();

    if (account.isCheckingApiKey())
        apiKeyCard.setMessage ("Checking the key with Freesound...", false);
    else
        apiKeyCard.setMessage (account.getApiKeyMessage(), true);

    // Cancel is offered only when there is a stored key to go back to.
    apiKeyCard.setCancellable (changingApiKey && ! account.needsApiKey());
    apiKeyCard.setAsksForClientId (account.needsClientId());
    codeField.showAccount (account);

    // The messages and fields above are brought up to date even if the card stays as it is. Only a
    // change of visibility goes further.
    if (show == apiKeyCard.isVisible())
        return;

    apiKeyCard.setVisible (show);

    if (show)
        apiKeyCard.toFront (false);

    // paint() leaves out the empty state while the card is visible, so the background changes with
    // it.
    repaint();
}

void ResultsPanel::updateLoadingOverlay()
{
    // Both conditions are needed: a search that fetches a further page while rows are listed does
    // not cover them.
    const auto show = session.getRows().getResults().empty() && session.getSearch().isSearching();

    // The list is only repainted when the card appears or goes: everything else under it is
    // unchanged.
    if (show == loadingOverlay.active)
        return;

    loadingOverlay.active = show;
    loadingOverlay.setVisible (show);
    repaint();

    if (show)
        loadingOverlay.toFront (false);
}

void ResultsPanel::showCredits (bool shouldShow)
{
    if (shouldShow == isShowingCredits())
        return;

    if (shouldShow)
    {
        // A new view is made at each opening and destroyed at closing, so the pointer itself tells
        // whether the credits are showing.
        creditsView = std::make_unique<CreditsView> (credits);
        creditsView->setComponentID ("creditsView");
        // The view calls this from its own code, and showCredits (false) destroys the view.
        // Closing therefore waits for a later message, and the SafePointer covers the case that
        // the panel has gone by then.
        creditsView->onClose = [this] { juce::MessageManager::callAsync ([safeThis = juce::Component::SafePointer<ResultsPanel> (this)]
                                                                         {
                                                                             if (safeThis != nullptr)
                                                                                 safeThis->showCredits (false);
                                                                         }); };
        addAndMakeVisible (*creditsView);
        // The panel's size has not changed, so resized() will not run to place the new view.
        creditsView->setBounds (getLocalBounds());
        creditsView->toFront (false);
    }
    else
    {
        creditsView.reset();
        repaint();
    }
}

//==============================================================================
bool ResultsPanel::isAnimating() const
{
    // An id of 0 means that nothing plays. The overlay, the playhead, running saves and row
    // progress each keep the animation going by themselves.
    const auto& rows = session.getRows();
    return loadingOverlay.active || session.getAudition().getPlayingSampleId() != 0 || ! rows.getSavingRows().empty()
        || ! rows.getRowProgress().empty();
}

void ResultsPanel::animate()
{
    // Saving rows are repainted whole at each tick, whether or not their progress has a known
    // fraction.
    for (const auto index : session.getRows().getSavingRows())
        list.repaintRow (index);

    updatePlayhead();

    // Loads and saves that take a while show how far they have got.
    for (const auto& [index, fraction] : session.getRows().getRowProgress())
        if (auto* row = getRowComponent (index))
            row->setProgress (fraction);

    if (loadingOverlay.active)
        loadingOverlay.repaint();

    if (creditsView != nullptr)
        creditsView->refreshIfChanged();
}

void ResultsPanel::updatePlayhead()
{
    // At most one repaint a tick, of the strip the playhead crossed only.
    auto& audition = session.getAudition();
    const auto playingId = audition.getPlayingSampleId();
    // The sound that plays may be missing from the results, for instance after a new search. The
    // index is then -1 and no row gets a playhead.
    const auto index = playingId != 0 ? session.getRows().findResultIndex (playingId) : -1;
    const auto fraction = index >= 0 ? audition.getPlayheadFraction() : -1.0;

    // When play moves from row 3 to row 7, playheadRow is still 3 here: row 3 gets -1.0, which
    // removes its playhead, and row 7 gets the fraction below. After a stop the index is -1, so
    // the old row is cleared once and later ticks do nothing.
    if (playheadRow >= 0 && playheadRow != index)
        if (auto* old = getRowComponent (playheadRow))
            old->setPlayhead (-1.0);

    playheadRow = index;

    if (index >= 0)
        if (auto* row = getRowComponent (index))
            row->setPlayhead (fraction);
}

// Null for a row that is scrolled out of view, since the list has components only for the rows it
// shows. Callers have to check.
ResultRowComponent* ResultsPanel::getRowComponent (int index) const
{
    return dynamic_cast<ResultRowComponent*> (list.getComponentForRowNumber (index));
}

// However many triggers came before it, this runs once for them, after the code that caused them
// has finished.
void ResultsPanel::handleAsyncUpdate()
{
    tellSessionWhatTheListShows();
}

void ResultsPanel::tellSessionWhatTheListShows()
{
    if (showsKeptScroll)
        session.getSearch().setListScroll (list.getVerticalScrollBar().getCurrentRangeStart());

    // Scroll position and height are in pixels. With rows of 72, a position of 200 gives first =
    // 2, and a list 500 high gives 500 / 72 = 6, so viewShows (2, 6) is called. The lower limits
    // of 1 prevent a division by zero and a view of no rows.
    const auto rowHeight = juce::jmax (1, list.getRowHeight());
    const auto first = (int) (list.getVerticalScrollBar().getCurrentRangeStart() / rowHeight);
    session.getSearch().viewShows (first, juce::jmax (1, list.getHeight() / rowHeight));
}

//==============================================================================
void ResultsPanel::focusListAt (int index)
{
    tavik::ui::focusListRow (list, index);
}

bool ResultsPanel::focusSelectedOrFirst()
{
    if (getNumRows() == 0)
        return false;

    const auto selected = session.getAudition().getSelectedIndex();
    // An index of -1, or one past the end of the present results, falls back to the first row.
    focusListAt (selected >= 0 && selected < getNumRows() ? selected : 0);
    return true;
}

bool ResultsPanel::handleListKey (const juce::KeyPress& key)
{
    auto& audition = session.getAudition();

    // onTypedCharacter is optional and is looked at only when a character arrives. The other three
    // actions go straight to the audition and return its answer.
    return tavik::ui::handleAuditionListKey (key, { [this] (juce::juce_wchar character) { if (onTypedCharacter) onTypedCharacter (character); },
                                                    [&audition] (int delta) { return audition.moveSelection (delta); },
                                                    [&audition] { return audition.playOrStopSelected(); },
                                                    [&audition] { return audition.stopPlayback(); } });
}

//==============================================================================
int ResultsPanel::getNumRows()
{
    // Read live from the session, so the list must be told with updateContent() whenever the
    // results change.
    return (int) session.getRows().getResults().size();
}

void ResultsPanel::paintListBoxItem (int, juce::Graphics&, int, int, bool)
{
    // Rows are components of their own.
}

void ResultsPanel::listWasScrolled()
{
    tellSessionWhatTheListShows();
}

juce::Component* ResultsPanel::refreshComponentForRow (int rowNumber, bool isRowSelected, juce::Component* existingComponentToUpdate)
{
    const auto& results = session.getRows().getResults();
    // A ListBox may ask for rows past the end to fill its height, so the range is tested before
    // the results are indexed.
    const auto rowExists = rowNumber >= 0 && rowNumber < (int) results.size();

    // The list reuses row components for other rows as it scrolls, so every value is set again
    // here; one left out would still show the previous sample's.
    return ResultRowComponent::refreshForList (existingComponentToUpdate, rowExists, [&] (ResultRowComponent& row)
    {
        const auto& sample = results[(size_t) rowNumber];
        const auto visual = session.getRows().getRowState (sample);
        row.update (sample, visual.state, visual.message, visual.file, isRowSelected);
        row.setAdjustments (session.getAudition().getAdjustments (sample));
        row.setFavourite (tavik::sorn::isExistingFile (visual.file), session.getLibrary().isFavourite (sample.id));
        row.setWaveform (session.getSearch().getWaveform (sample.id));
        row.setProgress (session.getRows().getProgress (sample));
        // The -1.0 also removes a playhead that a reused component still shows from its former
        // sample.
        row.setPlayhead (sample.id == session.getAudition().getPlayingSampleId() ? session.getAudition().getPlayheadFraction() : -1.0);
        // Follows update(), because the actions copy row.sample.
        installRowActions (row);
    });
}

void ResultsPanel::installRowActions (ResultRowComponent& row)
{
    // Each action keeps its own copy of the sample as the row showed it at this refresh.
    const auto sample = row.sample;

    row.onPlay           = [this, sample] { handlePlayPressed (sample); };
    row.onDownload       = [this, sample] { handleDownloadPressed (sample); };
    row.onCopyCreditText = [sample] { juce::SystemClipboard::copyTextToClipboard (tavik::sorn::makeCreditText (sample)); };
    row.onRevealInFinder = [this, sample] { revealInFinder (sample); };
    row.onCopyFilePath   = [this, sample] { copyFilePath (sample); };
    row.onDragToDaw      = [this, sample] (juce::Component& source) { dragToDaw (sample, source); };
    row.onSeek           = [this, sample] (double fraction) { session.getAudition().selectSample (sample); session.getAudition().playFrom (sample, fraction); };
    row.onSelect         = [this, sample] { focusListAt (session.getRows().findResultIndex (sample.id)); };
    row.onSaveOriginal   = [this, sample] { session.getKeeping().saveOriginal (sample); };
    row.onCancelSave     = [this, sample] { session.getKeeping().cancelSave (sample); };
    row.onSignIn         = [this] { signInForOriginals(); };
    // The row can be captured by reference because the callback is a member of that same row.
    row.onToggleFavourite = [this, sample, &row]
    {
        // The present state is asked of the library at the click, not taken from what the row
        // shows.
        const auto favourite = ! session.getLibrary().isFavourite (sample.id);

        // The row changes only after the library has stored the new state; if that fails it keeps
        // showing the old one.
        if (session.getLibrary().setFavouriteOfSound (sample.id, favourite).wasOk())
            row.setFavourite (true, favourite);
    };
    row.originalOffer    = [this, sample] { return ResultRowComponent::offerFor (session, sample); };
    // The row is given what the audition holds afterwards, not the value passed in, so the two
    // agree.
    row.onAdjust         = [this, sample, &row] (const auto& a) { session.getAudition().setAdjustments (sample, a); row.setAdjustments (session.getAudition().getAdjustments (sample)); };
    row.onFindSimilar    = [this, sample]
    {
        if (onFindSimilar)
            onFindSimilar (sample);
    };
}

void ResultsPanel::updateRowComponent (int index)
{
    // The row keeps its sample and callbacks (one of which may be running right now); only the
    // state, message and file change.
    if (auto* row = getRowComponent (index))
    {
        const auto& sample = session.getRows().getResults()[(size_t) index];
        const auto visual = session.getRows().getRowState (sample);
        row->showState (visual.state, visual.message, visual.file);
        row->setFavourite (tavik::sorn::isExistingFile (visual.file), session.getLibrary().isFavourite (sample.id));
        row->setWaveform (session.getSearch().getWaveform (sample.id));
        row->setProgress (session.getRows().getProgress (sample));
    }
}

void ResultsPanel::selectedRowsChanged (int lastRowSelected)
{
    // The list reports -1 when its last row is deselected. That is ignored, and the audition keeps
    // its selection.
    if (lastRowSelected >= 0 && lastRowSelected < getNumRows())
        session.getAudition().select (lastRowSelected);
}

void ResultsPanel::returnKeyPressed (int lastRowSelected)
{
    const auto& results = session.getRows().getResults();

    if (lastRowSelected >= 0 && lastRowSelected < (int) results.size())
        handlePlayPressed (results[(size_t) lastRowSelected]);
}

void ResultsPanel::listBoxItemDoubleClicked (int row, const juce::MouseEvent& e)
{
    // Double clicks that count as a popup-menu click, such as with the right button, do not start
    // playback.
    if (! e.mods.isPopupMenu())
        returnKeyPressed (row);
}

//==============================================================================
void ResultsPanel::handlePlayPressed (const FreesoundSample& sample)
{
    // A row's button can be pressed while another row is selected, so the selection moves to this
    // sample first.
    session.getAudition().selectSample (sample);
    session.getAudition().play (sample);
}

void ResultsPanel::handleDownloadPressed (const FreesoundSample& sample)
{
    session.getAudition().selectSample (sample);
    session.getKeeping().save (sample);
}

void ResultsPanel::dragToDaw (const FreesoundSample& sample, juce::Component& source, tavik::sorn::StatusLine* statusLine)
{
    const auto file = session.getKeeping().fileToDrag (sample, statusLine);

    // An empty File means there is nothing to drag yet; the sample is only selected, and
    // lastDraggedFile keeps its former value.
    if (file == juce::File())
    {
        session.getAudition().selectSample (sample);
        return;
    }

    // Kept for shouldDropFilesWhenDraggedExternally(), which is not told which sample is being
    // dragged.
    lastDraggedFile = file;

    // The drag belongs to the window the row is on; a row that is not on screen has nothing to drag from.
    if (source.getPeer() != nullptr)
        juce::DragAndDropContainer::performExternalDragDropOfFiles ({ tavik::sorn::toFileUri (file) }, false, &source, nullptr);
}

bool ResultsPanel::shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails&,
                                                         juce::StringArray& files, bool& canMoveFiles)
{
    // The file may have been removed since it was remembered, so it is looked for on disk again.
    if (! tavik::sorn::isExistingFile (lastDraggedFile))
        return false;

    files.add (lastDraggedFile.getFullPathName());
    // The target may copy the file but not move it, so it stays in the library; dragToDaw() passes
    // the same false.
    canMoveFiles = false;
    return true;
}

void ResultsPanel::copyFilePath (const FreesoundSample& sample)
{
    // Without an existing file the clipboard keeps what it had.
    if (const auto file = session.getKeeping().fileForPathCopy (sample); tavik::sorn::isExistingFile (file))
        juce::SystemClipboard::copyTextToClipboard (file.getFullPathName());
}

void ResultsPanel::revealInFinder (const FreesoundSample& sample)
{
    if (const auto file = session.getKeeping().getSavedFile (sample); tavik::sorn::isExistingFile (file))
        file.revealToUser();
}

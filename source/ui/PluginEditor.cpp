#include "PluginEditor.h"

#include "DrawingHelpers.h"
#include "Fonts.h"
#include "Palette.h"
#include "ResultRowComponent.h"
#include "plugin/PluginProcessor.h"

using tavik::sorn::FreesoundSample;
using tavik::sorn::SampleState;
using tavik::sorn::SearchPage;

namespace
{
    namespace Colours = tavik::ui::palette;

    const juce::String bufferingStatus = juce::String::fromUTF8 ("Buffering\xe2\x80\xa6");

    bool fileExists (const juce::File& f)
    {
        return f != juce::File() && f.existsAsFile();
    }
} // namespace

//==============================================================================
TavikAudioEditor::TavikAudioEditor (TavikAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      processor (p),
      client (p.getClientSiteOrigin(), p.getClientStorageRoot())
{
    setLookAndFeel (&lookAndFeel);
    setSize (440, 640);

    titleLabel.setText ("TAVIK/SORN", juce::dontSendNotification);
    titleLabel.setFont (tavik::ui::boldFont (16.0f));
    titleLabel.setColour (juce::Label::textColourId, juce::Colour (0xffdcdceb));
    titleLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (titleLabel);

    subtitleLabel.setText ("FREESOUND BROWSER", juce::dontSendNotification);
    subtitleLabel.setFont (tavik::ui::boldFont (9.5f));
    subtitleLabel.setColour (juce::Label::textColourId, Colours::dimText);
    subtitleLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (subtitleLabel);

    loginBadge.setFont (tavik::ui::boldFont (10.5f));
    loginBadge.setColour (juce::Label::backgroundColourId, Colours::panel);
    loginBadge.setColour (juce::Label::outlineColourId, Colours::frame);
    loginBadge.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (loginBadge);

    searchEditor.setTextToShowWhenEmpty ("Search Freesound...", Colours::dimText);
    searchEditor.setFont (tavik::ui::boldFont (14.0f));
    searchEditor.setColour (juce::TextEditor::backgroundColourId, Colours::panel);
    searchEditor.setColour (juce::TextEditor::textColourId, Colours::text);
    searchEditor.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    searchEditor.setColour (juce::CaretComponent::caretColourId, Colours::accent);
    searchEditor.setColour (juce::TextEditor::shadowColourId, juce::Colours::transparentBlack);
    searchEditor.setColour (juce::TextEditor::focusedOutlineColourId, Colours::accent);
    searchEditor.setBorder (juce::BorderSize<int> (8, 12, 8, 12));

    searchEditor.onTextChange = [this]
    {
        searchPending = true;
        lastQueryEditMs = juce::Time::getMillisecondCounterHiRes();
        processor.setStoredQuery (searchEditor.getText());
        updateLoadingOverlayVisibility();
    };

    searchEditor.onReturnKey = [this]
    {
        searchPending = false;
        updateLoadingOverlayVisibility();
        beginFreshSearch();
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
        processor.setStoredSort (id >= 1 && id <= 5 ? tavik::sorn::toApiSortString (static_cast<tavik::sorn::SearchSort> (id - 1)) : "score");
        beginFreshSearch();
    };

    sortBox.setColour (juce::ComboBox::textColourId, Colours::text);
    sortBox.setColour (juce::ComboBox::arrowColourId, Colours::text);
    sortBox.setColour (juce::PopupMenu::backgroundColourId, Colours::menuBackground);
    sortBox.setColour (juce::PopupMenu::textColourId, Colours::text);
    sortBox.setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0x1fff7332));
    sortBox.setColour (juce::PopupMenu::highlightedTextColourId, Colours::text);
    addAndMakeVisible (sortBox);

    resultsList.setModel (this);
    resultsList.setRowHeight (72);
    resultsList.getVerticalScrollBar().setAutoHide (false);
    addAndMakeVisible (resultsList);

    loadingOverlay = std::make_unique<TavikSornLoadingOverlay>();
    addAndMakeVisible (*loadingOverlay);
    loadingOverlay->setVisible (false);
    loadingOverlay->setBounds (resultsList.getBounds());   // the layout ran before the overlay existed

    statusLabel.setName ("Status");
    statusLabel.setFont (tavik::ui::boldFont (11.0f));
    statusLabel.setColour (juce::Label::textColourId, Colours::dimText);
    statusLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (statusLabel);

    volumeLabel.setText ("VOL", juce::dontSendNotification);
    volumeLabel.setFont (tavik::ui::boldFont (11.0f));
    volumeLabel.setColour (juce::Label::textColourId, Colours::dimText);
    addAndMakeVisible (volumeLabel);

    volumeSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    volumeSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    addAndMakeVisible (volumeSlider);

    if (processor.parameters.getParameter ("previewGain") != nullptr)
        volumeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processor.parameters, "previewGain", volumeSlider);

    searchEditor.setText (processor.getStoredQuery(), false);
    sortBox.setSelectedId (static_cast<int> (tavik::sorn::searchSortFromStoredValue (processor.getStoredSort())) + 1, juce::dontSendNotification);

    updateLoginState();
    refreshStatusLabel();
    updateLoadingOverlayVisibility();
    startTimer (40);

    if (searchEditor.getText().trim().isNotEmpty())
        beginFreshSearch();
}

TavikAudioEditor::~TavikAudioEditor()
{
    setLookAndFeel (nullptr);
    stopTimer();
    resultsList.setModel (nullptr);
}

juce::Component* TavikAudioEditor::getChildByRole (const juce::String& role)
{
    const std::pair<const char*, juce::Component*> roles[] = {
        { "title", &titleLabel }, { "subtitle", &subtitleLabel }, { "badge", &loginBadge }, { "search", &searchEditor },
        { "sort", &sortBox }, { "list", &resultsList }, { "overlay", loadingOverlay.get() }, { "status", &statusLabel },
        { "volumeLabel", &volumeLabel }, { "volume", &volumeSlider },
    };

    for (const auto& [name, component] : roles)
        if (role == name)
            return component;

    return nullptr;
}

//==============================================================================
void TavikAudioEditor::resized()
{
    const auto aw = juce::jmax (0, getWidth() - 48);
    const auto ah = juce::jmax (0, getHeight() - 44);
    juce::Rectangle<int> area (24, 22, aw, ah);

    // Header.
    const auto header = area.removeFromTop (juce::jmin (ah, 54));
    const auto leftWidth = juce::jmin (aw, 140);
    const auto titleHeight = juce::jmin (ah, 21);
    titleLabel.setBounds (24, 22, leftWidth, titleHeight);
    subtitleLabel.setBounds (24, 22 + titleHeight, leftWidth, juce::jmax (0, juce::jmin (header.getHeight() - titleHeight, 14)));
    const auto badgeWidth = juce::jmax (0, juce::jmin (aw - leftWidth, 82));
    loginBadge.setBounds (24 + aw - badgeWidth, 22, badgeWidth, 22);

    // Search field and sort menu.
    auto controls = area.removeFromTop (juce::jmin (area.getHeight(), 34));
    sortBox.setBounds (controls.removeFromRight (juce::jmin (aw, 138)));
    controls.removeFromRight (juce::jmin (controls.getWidth(), 12));
    searchEditor.setBounds (controls);

    area.removeFromTop (juce::jmin (area.getHeight(), 16));

    // Footer: status line and volume.
    auto footer = area.removeFromBottom (juce::jmin (area.getHeight(), 36));
    auto volumeArea = footer.removeFromRight (juce::jmin (aw, 144));
    const auto captionArea = volumeArea.removeFromLeft (juce::jmin (aw, 34));
    volumeLabel.setBounds (captionArea.getX() + (captionArea.getWidth() - 34) / 2,
                           captionArea.getY() + (captionArea.getHeight() - 18) / 2, 34, 18);
    volumeSlider.setBounds (volumeArea.getX(), volumeArea.getY() + 8, volumeArea.getWidth(), juce::jmax (0, footer.getHeight() - 16));
    statusLabel.setBounds (30, footer.getY(), juce::jmax (0, footer.getWidth() - 6), footer.getHeight());

    resultsList.setBounds (area.withTrimmedBottom (juce::jmin (area.getHeight(), 8)));

    if (loadingOverlay != nullptr)
        loadingOverlay->setBounds (resultsList.getBounds());
}

void TavikAudioEditor::paint (juce::Graphics& g)
{
    const auto W = (float) getWidth(), H = (float) getHeight();
    const auto list = resultsList.getBounds().toFloat();

    g.fillAll (Colours::background);

    const juce::Rectangle<float> panel (8.0f, 8.0f, juce::jmax (W - 16.0f, 0.0f), juce::jmax (H - 16.0f, 0.0f));
    g.setColour (Colours::panel);
    g.fillRect (panel);
    g.setColour (Colours::frame);
    g.drawRect (panel, 1.0f);

    g.setColour (Colours::accent);
    g.fillRect (8.0f, 8.0f, panel.getWidth(), 2.0f);

    tavik::ui::drawCornerBrackets (g, panel, 20.0f, juce::Colour (0xb2ff7332));

    const auto right = 8.0f + panel.getWidth();
    g.setColour (Colours::frame);
    g.drawLine (18.0f, list.getY() - 10.0f, right - 10.0f, list.getY() - 10.0f, 1.0f);
    g.drawLine (18.0f, list.getBottom() + 9.0f, right - 10.0f, list.getBottom() + 9.0f, 1.0f);
    g.setColour (Colours::accent);
    g.drawLine (right - 120.0f, list.getBottom() + 9.0f, right - 10.0f, list.getBottom() + 9.0f, 2.0f);

    const juce::Rectangle<float> listFrame (list.getX() - 8.0f, list.getY() - 8.0f,
                                            juce::jmax (0.0f, list.getWidth() + 16.0f), juce::jmax (0.0f, list.getHeight() + 16.0f));
    g.setColour (Colours::background);
    g.fillRect (listFrame);
    g.setColour (Colours::frame);
    g.drawRect (listFrame, 1.0f);
    tavik::ui::drawCornerBrackets (g, listFrame, 10.0f, juce::Colour (0xff74767e));

    if (! results.empty())
        return;

    const juce::Rectangle<float> inner (list.getX() + 20.0f, list.getY() + 20.0f,
                                        juce::jmax (0.0f, list.getWidth() - 40.0f), juce::jmax (0.0f, list.getHeight() - 40.0f));
    const auto bx = inner.getX() + (inner.getWidth() - 300.0f) * 0.5f + 2.0f;
    const auto by = inner.getY() + (inner.getHeight() - 136.0f) * 0.5f + 2.0f;

    g.setColour (Colours::accent);
    g.fillRect (bx, by + 6.0f, 46.0f, 3.0f);

    g.setColour (Colours::text);
    g.setFont (tavik::ui::boldFont (24.0f));
    g.drawText ("TAVIK SORN", juce::Rectangle<float> (bx, by + 20.0f, 296.0f, 34.0f), juce::Justification::centredLeft, true);

    g.setColour (Colours::dimText);
    g.setFont (tavik::ui::boldFont (13.0f));
    g.drawText ("Search Freesound for drums, textures, one-shots.", juce::Rectangle<float> (bx, by + 54.0f, 296.0f, 26.0f),
                juce::Justification::centredLeft, true);

    g.setColour (juce::Colour (0xff8c8d93));
    g.setFont (tavik::ui::plainFont (11.0f));
    g.drawText ("Try: drums / texture / vox / fx", juce::Rectangle<float> (bx, by + 96.0f, 296.0f, 20.0f),
                juce::Justification::centredLeft, true);
}

//==============================================================================
void TavikAudioEditor::updateLoginState()
{
    const auto online = client.getStorage().loadCredentials().apiKey.isNotEmpty();

    loginBadge.setText (online ? "ONLINE" : "OFFLINE", juce::dontSendNotification);
    loginBadge.setColour (juce::Label::textColourId, juce::Colour (online ? 0xff50c878 : 0xffff7332));
    loginBadge.setColour (juce::Label::backgroundColourId, juce::Colour (online ? 0x1f50c878 : 0x1fff7332));
    loginBadge.setColour (juce::Label::outlineColourId, juce::Colour (online ? 0x6650c878 : 0x59ff7332));
}

void TavikAudioEditor::refreshStatusLabel()
{
    statusLabel.setText (statusText.isEmpty() ? juce::String ("Ready") : statusText, juce::dontSendNotification);
}

void TavikAudioEditor::setStatusText (juce::String text)
{
    statusText = std::move (text);
    refreshStatusLabel();
}

void TavikAudioEditor::updateLoadingOverlayVisibility()
{
    if (loadingOverlay == nullptr)
        return;

    const auto show = results.empty() && (searchInFlight || searchPending);

    // The list area is only repainted when the card appears or goes: everything else under it
    // is unchanged, and an idle window must not redraw it 25 times a second.
    if (show == loadingOverlay->active)
        return;

    loadingOverlay->active = show;
    loadingOverlay->setVisible (show);
    loadingOverlay->repaint();
    repaint (resultsList.getBounds().getIntersection (getLocalBounds()));

    if (show)
        loadingOverlay->toFront (false);
}

//==============================================================================
void TavikAudioEditor::beginFreshSearch()
{
    results.clear();
    rowStates.clear();
    resultsList.updateContent();
    resultsList.repaint();

    nextPage = 1;
    hasMorePages = false;
    playingSampleId = 0;
    loadingSampleId = 0;
    playingStatus.clear();
    ++searchGeneration;

    // Nothing of an earlier search is outstanding any more: its answer will be ignored.
    searchInFlight = false;

    updateLoadingOverlayVisibility();

    if (searchEditor.getText().trim().isNotEmpty())
    {
        fetchPage (1, true);
    }
    else
    {
        setStatusText ("Type a search to browse Freesound.");
        updateLoadingOverlayVisibility();
    }
}

void TavikAudioEditor::fetchPage (int page, bool fresh)
{
    const auto query = searchEditor.getText().trim();

    if (query.isEmpty())
        return;

    searchInFlight = true;
    setStatusText (fresh ? "Searching Freesound..." : "Loading more results...");
    updateLoadingOverlayVisibility();

    const auto sort = tavik::sorn::searchSortFromStoredValue (processor.getStoredSort());

    client.searchSamples (query, sort, page, searchGeneration,
                          [safeThis = juce::Component::SafePointer<TavikAudioEditor> (this), fresh, page] (int requestId, SearchPage answer)
    {
        auto* editor = safeThis.getComponent();

        if (editor == nullptr || requestId != editor->searchGeneration)
            return;

        editor->searchInFlight = false;
        editor->updateLoadingOverlayVisibility();

        if (answer.errorMessage.isNotEmpty())
        {
            editor->setStatusText (answer.errorMessage);
            return;
        }

        if (fresh)
            editor->results = std::move (answer.results);
        else
            editor->results.insert (editor->results.end(), answer.results.begin(), answer.results.end());

        editor->hasMorePages = answer.hasMore;
        editor->nextPage = page + 1;

        for (const auto& sample : editor->results)
            editor->reconcileWithLibrary (sample);

        editor->resultsList.repaint();
        editor->resultsList.updateContent();
        editor->updateLoadingOverlayVisibility();

        const auto selectedId = editor->processor.getStoredSelectedResultId();
        const auto selectedIndex = editor->findResultIndex (selectedId);

        if (selectedIndex >= 0 && ! editor->resultsList.isRowSelected (selectedIndex))
            editor->resultsList.selectRow (selectedIndex);

        editor->setStatusText ("Showing " + juce::String ((int) editor->results.size()) + " results.");
    });
}

void TavikAudioEditor::checkForNextPage()
{
    if (! hasMorePages || searchInFlight || results.empty())
        return;

    const auto rowHeight = juce::jmax (1, resultsList.getRowHeight());
    const auto first = (int) (resultsList.getVerticalScrollBar().getCurrentRangeStart() / rowHeight);
    const auto visible = juce::jmax (1, resultsList.getHeight() / rowHeight);

    if (first + visible >= (int) results.size() - 4)
        fetchPage (nextPage, false);
}

void TavikAudioEditor::listWasScrolled()
{
    checkForNextPage();
}

void TavikAudioEditor::timerCallback()
{
    if (searchPending && juce::Time::getMillisecondCounterHiRes() - lastQueryEditMs > 325.0)
    {
        searchPending = false;
        beginFreshSearch();
    }

    updateLoadingOverlayVisibility();

    // A preview that has played to its end returns its row to rest, and the status line stops
    // saying that it plays.
    if (playingSampleId != 0 && ! processor.isPreviewPlaying())
    {
        // A preview whose download failed, or whose later frames are damaged, ends with why.
        const auto stream = processor.getPreviewStream();
        const auto error = stream != nullptr && stream->hasEnded() ? stream->getErrorMessage() : juce::String();
        const auto index = findResultIndex (playingSampleId);

        if (index >= 0 && error.isEmpty())
            setRestingState (results[(size_t) index]);
        else if (index >= 0)
            setRowState (results[(size_t) index], SampleState::Failed, error, {});

        playingSampleId = 0;

        if (error.isNotEmpty())
            statusText = error;
        else if (playingStatus.isNotEmpty() && (statusText == playingStatus || statusText == bufferingStatus))
            statusText.clear();

        playingStatus.clear();
        refreshStatusLabel();
    }
    else if (playingSampleId != 0 && playingStatus.isNotEmpty())
    {
        // The network is slower than playback: say so while the preview waits for data.
        const auto stream = processor.getPreviewStream();
        const auto waiting = stream != nullptr && stream->isBuffering();

        if (waiting && statusText == playingStatus)
            setStatusText (bufferingStatus);
        else if (! waiting && statusText == bufferingStatus)
            setStatusText (playingStatus);
    }

    if (loginPollTicks++ >= 39)
    {
        loginPollTicks = 0;
        updateLoginState();
    }

    for (const auto& [id, state] : rowStates)
        if (state.state == SampleState::Saving)
            if (const auto index = findResultIndex (id); index >= 0)
                resultsList.repaintRow (index);

    if (loadingOverlay != nullptr && loadingOverlay->active)
        loadingOverlay->repaint();

    checkForNextPage();
}

//==============================================================================
int TavikAudioEditor::getNumRows()
{
    return (int) results.size();
}

void TavikAudioEditor::paintListBoxItem (int, juce::Graphics&, int, int, bool)
{
    // Rows are components of their own.
}

int TavikAudioEditor::findResultIndex (int sampleId) const
{
    for (size_t i = 0; i < results.size(); ++i)
        if (results[i].id == sampleId)
            return (int) i;

    return -1;
}

TavikAudioEditor::RowVisualState TavikAudioEditor::getRowStateForSample (const FreesoundSample& sample) const
{
    if (const auto entry = rowStates.find (sample.id); entry != rowStates.end())
        return entry->second;

    RowVisualState fromDisk;
    fromDisk.file = client.getStorage().getDownloadedFileForSample (sample);
    fromDisk.state = fileExists (fromDisk.file) ? SampleState::Saved : SampleState::Idle;
    return fromDisk;
}

void TavikAudioEditor::setRowState (const FreesoundSample& sample, SampleState state, juce::String message, juce::File file)
{
    auto& entry = rowStates[sample.id];
    entry.state = state;
    entry.message = std::move (message);

    if (fileExists (file))
        entry.file = file;
    else if (! fileExists (entry.file))
        entry.file = client.getStorage().getDownloadedFileForSample (sample);

    if (const auto index = findResultIndex (sample.id); index >= 0)
    {
        updateRowComponent (index);
        resultsList.repaintRow (index);
    }
}

void TavikAudioEditor::setRestingState (const FreesoundSample& sample)
{
    setRowState (sample, fileExists (getRowStateForSample (sample).file) ? SampleState::Saved : SampleState::Idle, {}, {});
}

void TavikAudioEditor::reconcileWithLibrary (const FreesoundSample& sample)
{
    const auto file = client.getStorage().getDownloadedFileForSample (sample);
    const auto current = getRowStateForSample (sample);

    if (fileExists (file))
    {
        if (current.state == SampleState::Loading || current.state == SampleState::Playing || current.state == SampleState::Saving)
            rowStates[sample.id] = { current.state, current.message, file };
        else
            setRowState (sample, SampleState::Saved, {}, file);
    }
    else if (current.state == SampleState::Saved)
    {
        setRowState (sample, SampleState::Idle, {}, {});
    }
}

//==============================================================================
juce::Component* TavikAudioEditor::refreshComponentForRow (int rowNumber, bool isRowSelected, juce::Component* existingComponentToUpdate)
{
    // The list hands over the component it passes in: one that is not returned is deleted here.
    std::unique_ptr<juce::Component> existing (existingComponentToUpdate);

    if (rowNumber < 0 || rowNumber >= (int) results.size())
        return nullptr;

    std::unique_ptr<ResultRowComponent> row (dynamic_cast<ResultRowComponent*> (existing.get()));

    if (row != nullptr)
        existing.release();
    else
        row = std::make_unique<ResultRowComponent>();

    const auto& sample = results[(size_t) rowNumber];
    const auto visual = getRowStateForSample (sample);
    row->update (sample, visual.state, visual.message, visual.file, isRowSelected);
    installRowActions (*row);
    return row.release();
}

void TavikAudioEditor::installRowActions (ResultRowComponent& row)
{
    // Each action keeps its own copy of the sample as the row showed it at this refresh.
    const auto sample = row.sample;

    row.onPlay           = [this, sample] { handlePlayPressed (sample); };
    row.onDownload       = [this, sample] { handleDownloadPressed (sample); };
    row.onCopyCreditText = [this, sample] { copyCreditText (sample); };
    row.onRevealInFinder = [this, sample] { revealInFinder (sample); };
    row.onCopyFilePath   = [this, sample] { copyFilePath (sample); };
    row.onDragToDaw      = [this, sample] (juce::Component& source) { dragToDaw (sample, source); };
}

void TavikAudioEditor::updateRowComponent (int index)
{
    // The row keeps its sample and callbacks (one of which may be running right now); only the
    // state, message and file change.
    if (auto* row = dynamic_cast<ResultRowComponent*> (resultsList.getComponentForRowNumber (index)))
    {
        const auto visual = getRowStateForSample (results[(size_t) index]);
        row->showState (visual.state, visual.message, visual.file);
    }
}

void TavikAudioEditor::selectedRowsChanged (int lastRowSelected)
{
    if (lastRowSelected < 0 || lastRowSelected >= (int) results.size())
        return;

    processor.setStoredSelectedResultId (results[(size_t) lastRowSelected].id);
    refreshStatusLabel();
}

void TavikAudioEditor::returnKeyPressed (int lastRowSelected)
{
    if (lastRowSelected >= 0 && lastRowSelected < (int) results.size())
        handlePlayPressed (results[(size_t) lastRowSelected]);
}

void TavikAudioEditor::listBoxItemDoubleClicked (int row, const juce::MouseEvent& e)
{
    if (! e.mods.isPopupMenu())
        returnKeyPressed (row);
}

//==============================================================================
void TavikAudioEditor::handlePlayPressed (const FreesoundSample& sample)
{
    processor.setStoredSelectedResultId (sample.id);

    if (playingSampleId == sample.id && processor.isPreviewPlaying())
    {
        processor.stopPreview();
        playingSampleId = 0;
        playingStatus.clear();
        setRestingState (sample);
        setStatusText ("Preview stopped.");
        return;
    }

    // The preview handed over earlier rests its row; its audio goes on until the new clip arrives.
    if (playingSampleId != 0)
        if (const auto index = findResultIndex (playingSampleId); index >= 0)
            setRestingState (results[(size_t) index]);

    // A request still awaited for another sample is superseded: nobody waits for it any more,
    // so its row must not go on spinning.
    if (loadingSampleId != 0 && loadingSampleId != sample.id)
        if (const auto index = findResultIndex (loadingSampleId); index >= 0)
            if (getRowStateForSample (results[(size_t) index]).state == SampleState::Loading)
                setRestingState (results[(size_t) index]);

    const auto generation = ++previewGeneration;
    loadingSampleId = sample.id;

    setRowState (sample, SampleState::Loading, "Loading...", {});
    setStatusText ("Loading preview...");

    client.loadPreview (sample, [safeThis = juce::Component::SafePointer<TavikAudioEditor> (this), generation]
                                (const FreesoundSample& s, juce::Result result, std::shared_ptr<tavik::sorn::PreviewStream> stream, juce::File)
    {
        auto* editor = safeThis.getComponent();

        if (editor == nullptr || generation != editor->previewGeneration)
            return;

        editor->loadingSampleId = 0;

        if (result.wasOk() && stream != nullptr)
        {
            editor->processor.startPreview (std::move (stream));
            editor->playingSampleId = s.id;
            editor->setRowState (s, SampleState::Playing, "Playing", {});
            editor->playingStatus = "Playing: " + s.name;
            editor->setStatusText (editor->playingStatus);
        }
        else
        {
            editor->setRowState (s, SampleState::Failed, result.getErrorMessage(), {});
            editor->setStatusText (result.getErrorMessage());
        }
    });
}

void TavikAudioEditor::handleDownloadPressed (const FreesoundSample& sample)
{
    processor.setStoredSelectedResultId (sample.id);

    setRowState (sample, SampleState::Saving, "Saving...", {});
    setStatusText ("Saving MP3...");

    client.savePreviewMp3 (sample, [safeThis = juce::Component::SafePointer<TavikAudioEditor> (this)]
                                   (const FreesoundSample& s, juce::Result result, juce::File file)
    {
        auto* editor = safeThis.getComponent();

        if (editor == nullptr)
            return;

        if (result.failed())
        {
            editor->setRowState (s, SampleState::Failed, result.getErrorMessage(), {});
            editor->setStatusText (result.getErrorMessage());
        }
        else
        {
            editor->setRowState (s, SampleState::Saved, "Ready", file);
            editor->setStatusText ("Saved: " + s.name);
        }
    });
}

//==============================================================================
void TavikAudioEditor::dragToDaw (const FreesoundSample& sample, juce::Component& source)
{
    const auto file = client.getStorage().getDownloadedFileForSample (sample);

    if (! fileExists (file))
    {
        handleDownloadPressed (sample);
        return;
    }

    lastDraggedFile = file;
    setStatusText ("Dragging: " + sample.name);
    // The drag belongs to the window the row is on; a row that is not on screen has nothing to drag from.
    if (source.getPeer() != nullptr)
        juce::DragAndDropContainer::performExternalDragDropOfFiles ({ file.getFullPathName() }, false, &source, nullptr);
}

bool TavikAudioEditor::shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails&,
                                                             juce::StringArray& files, bool& canMoveFiles)
{
    if (! fileExists (lastDraggedFile))
        return false;

    files.add (lastDraggedFile.getFullPathName());
    canMoveFiles = false;
    return true;
}

void TavikAudioEditor::copyFilePath (const FreesoundSample& sample)
{
    if (const auto file = client.getStorage().getDownloadedFileForSample (sample); fileExists (file))
        juce::SystemClipboard::copyTextToClipboard (file.getFullPathName());
}

void TavikAudioEditor::revealInFinder (const FreesoundSample& sample)
{
    if (const auto file = client.getStorage().getDownloadedFileForSample (sample); fileExists (file))
        file.revealToUser();
}

void TavikAudioEditor::copyCreditText (const FreesoundSample& sample)
{
    juce::SystemClipboard::copyTextToClipboard (tavik::sorn::makeCreditText (sample));
}

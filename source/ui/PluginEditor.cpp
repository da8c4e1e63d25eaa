#include "PluginEditor.h"

#include "DrawingHelpers.h"
#include "Fonts.h"
#include "Palette.h"
#include "ResultRowComponent.h"

using tavik::sorn::FreesoundSample;
using tavik::sorn::SampleState;

namespace
{
    namespace Colours = tavik::ui::palette;

    bool fileExists (const juce::File& f)
    {
        return f != juce::File() && f.existsAsFile();
    }
} // namespace

//==============================================================================
TavikAudioEditor::TavikAudioEditor (juce::AudioProcessor& p, juce::AudioProcessorValueTreeState& parametersToShow, tavik::sorn::BrowserHost& hostToUse)
    : juce::AudioProcessorEditor (p),
      parameters (parametersToShow),
      host (hostToUse),
      session (host.getClientSiteOrigin(), host.getClientStorageRoot(), host.getBrowserState(), host)
{
    setLookAndFeel (&lookAndFeel);
    setSize (minimumWidth, minimumHeight);
    setResizable (true, true);
    setResizeLimits (minimumWidth, minimumHeight, maximumWidth, maximumHeight);   // the stored size is shown below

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
    loginBadge.setTooltip ("The Freesound API key");
    loginBadge.addMouseListener (this, false);

    for (auto* button : { &filtersButton, &autoPlayButton })
    {
        button->setClickingTogglesState (true);
        button->setWantsKeyboardFocus (false);
        button->setColour (juce::TextButton::buttonColourId, Colours::panel);
        button->setColour (juce::TextButton::buttonOnColourId, juce::Colour (0x1fff7332));
        button->setColour (juce::TextButton::textColourOffId, Colours::dimText);
        button->setColour (juce::TextButton::textColourOnId, Colours::accent);
        button->setColour (juce::ComboBox::outlineColourId, Colours::frame);
        addAndMakeVisible (*button);
    }

    autoPlayButton.setTooltip ("Play each sound as the Up and Down keys select it");
    autoPlayButton.onClick = [this] { session.getAudition().setAutoPlay (autoPlayButton.getToggleState()); };

    filtersButton.onClick = [this]
    {
        filterBar.setVisible (filtersButton.getToggleState());
        resized();
        repaint();
    };

    filterBar.setVisible (false);
    filterBar.onChange = [this] (const tavik::sorn::SearchFilters& filters)
    {
        session.getSearch().setFilters (filters);
        updateFiltersButton();
    };
    addChildComponent (filterBar);

    creditsButton.setColour (juce::TextButton::buttonColourId, Colours::panel);
    creditsButton.setColour (juce::TextButton::textColourOffId, Colours::text);
    creditsButton.setColour (juce::ComboBox::outlineColourId, Colours::frame);
    creditsButton.onClick = [this] { showCredits (creditsView == nullptr); };
    addAndMakeVisible (creditsButton);

    searchEditor.setTextToShowWhenEmpty ("Search Freesound...", Colours::dimText);
    searchEditor.setFont (tavik::ui::boldFont (14.0f));
    searchEditor.setColour (juce::TextEditor::backgroundColourId, Colours::panel);
    searchEditor.setColour (juce::TextEditor::textColourId, Colours::text);
    searchEditor.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    searchEditor.setColour (juce::CaretComponent::caretColourId, Colours::accent);
    searchEditor.setColour (juce::TextEditor::shadowColourId, juce::Colours::transparentBlack);
    searchEditor.setColour (juce::TextEditor::focusedOutlineColourId, Colours::accent);
    // The text's inset is given as indents rather than a border, since the placeholder is drawn
    // at the indents only: typed text and placeholder then start at the same point.
    searchEditor.setBorder (juce::BorderSize<int> (0, 0, 0, 12));
    searchEditor.setIndents (12, 8);

    searchEditor.onTextChange = [this] { searchTextEdited(); };

    searchEditor.onReturnKey = [this] { session.getSearch().searchNow(); };
    searchEditor.onKey = [this] (const juce::KeyPress& key) { return handleSearchFieldKey (key); };

    addAndMakeVisible (searchEditor);

    sortBox.addItem ("Relevant", 1);
    sortBox.addItem ("Popular", 2);
    sortBox.addItem ("Shortest", 3);
    sortBox.addItem ("Longest", 4);
    sortBox.addItem ("Newest", 5);

    sortBox.onChange = [this]
    {
        const auto id = sortBox.getSelectedId();
        session.getSearch().setSort (id >= 1 && id <= 5 ? static_cast<tavik::sorn::SearchSort> (id - 1) : tavik::sorn::SearchSort::relevant);
    };

    sortBox.setColour (juce::ComboBox::textColourId, Colours::text);
    sortBox.setColour (juce::ComboBox::arrowColourId, Colours::text);
    sortBox.setColour (juce::PopupMenu::backgroundColourId, Colours::menuBackground);
    sortBox.setColour (juce::PopupMenu::textColourId, Colours::text);
    sortBox.setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0x1fff7332));
    sortBox.setColour (juce::PopupMenu::highlightedTextColourId, Colours::text);
    addAndMakeVisible (sortBox);

    resultsList.setModel (this);
    resultsList.onKey = [this] (const juce::KeyPress& key) { return handleListKey (key); };
    resultsList.setRowHeight (72);
    resultsList.getVerticalScrollBar().setAutoHide (false);
    addAndMakeVisible (resultsList);

    loadingOverlay = std::make_unique<TavikSornLoadingOverlay>();
    addAndMakeVisible (*loadingOverlay);
    loadingOverlay->setVisible (false);
    loadingOverlay->setBounds (resultsList.getBounds());   // the layout ran before the overlay existed

    apiKeyCard.setAddress (session.getClient().getSiteOrigin() + "/apiv2/apply/");
    apiKeyCard.onSubmit = [this] (const juce::String& typed) { session.getAccount().submitApiKey (typed); };
    apiKeyCard.onCancel = [this]
    {
        changingApiKey = false;
        updateApiKeyCard();
    };
    addChildComponent (apiKeyCard);
    apiKeyCard.setBounds (resultsList.getBounds());

    addChildComponent (libraryPanel);
    addAndMakeVisible (viewSwitch);
    viewSwitch.onChange = [this] (tavik::sorn::BrowserState::View view) { showView (view); };
    libraryPanel.onDragToDaw = [this] (const FreesoundSample& sample, juce::Component& source) { dragToDaw (sample, source); };
    libraryPanel.onFindAgain = [this] (int soundId)
    {
        showView (tavik::sorn::BrowserState::View::search);
        searchEditor.setText ("id:" + juce::String (soundId), false);
        searchTextEdited();
        session.getSearch().searchNow();
    };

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

    if (parameters.getParameter ("previewGain") != nullptr)
        volumeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (parameters, "previewGain", volumeSlider);

    setUpFocusOrder();

    showStoredState();
    keepsSizeInState = true;
    session.onStateRestored = [this] { showStoredState(); };

    // A new list is shown from its top: where the last one was scrolled to would ask for its
    // second page at once.
    session.onNewList = [this] { resultsList.getVerticalScrollBar().setCurrentRangeStart (0.0); };

    session.getSearch().onResultsChanged = [this]
    {
        resultsList.updateContent();
        resultsList.repaint();
        updateLoadingOverlayVisibility();
        repaint();

        const auto selectedIndex = session.getAudition().getSelectedIndex();

        if (selectedIndex >= 0 && ! resultsList.isRowSelected (selectedIndex))
            resultsList.selectRow (selectedIndex);
    };

    session.getRows().onRowChanged = [this] (int index)
    {
        updateRowComponent (index);
        resultsList.repaintRow (index);
    };

    session.getAudition().onSelectionChanged = [this] (int index)
    {
        if (! resultsList.isRowSelected (index))
            resultsList.selectRow (index);
    };

    session.getAccount().onApiKeyChanged = [this]
    {
        // A key taken (or removed) closes a card opened to change it; a refusal keeps it open.
        if (! session.getAccount().isCheckingApiKey() && session.getAccount().getApiKeyMessage().isEmpty())
        {
            changingApiKey = false;
            apiKeyCard.clearKey();
        }

        updateLoginState();
        updateApiKeyCard();
    };

    session.getStatus().onChanged = [this] { refreshStatusLabel(); };
    session.getSearch().onBusyChanged = [this] { updateLoadingOverlayVisibility(); };

    session.getKeeping().setProjectCredits (&host.getProjectCredits());
    session.getSearch().setProjectTempo (host.getHostTempo());

    updateLoginState();
    refreshStatusLabel();
    updateLoadingOverlayVisibility();
    startTimer (40);

    if (session.getSearch().hasSomethingToSearch())
        session.getSearch().searchNow();
}

TavikAudioEditor::~TavikAudioEditor()
{
    session.onStateRestored = nullptr;
    session.onNewList = nullptr;
    session.getSearch().onResultsChanged = nullptr;
    session.getSearch().onBusyChanged = nullptr;
    session.getRows().onRowChanged = nullptr;
    session.getStatus().onChanged = nullptr;
    session.getAudition().onSelectionChanged = nullptr;
    session.getAccount().onApiKeyChanged = nullptr;
    loginBadge.removeMouseListener (this);
    setLookAndFeel (nullptr);
    stopTimer();
    creditsView.reset();
    resultsList.setModel (nullptr);
}

juce::Component* TavikAudioEditor::getChildByRole (const juce::String& role)
{
    const std::pair<const char*, juce::Component*> roles[] = {
        { "title", &titleLabel }, { "subtitle", &subtitleLabel }, { "badge", &loginBadge }, { "search", &searchEditor },
        { "sort", &sortBox }, { "list", &resultsList }, { "overlay", loadingOverlay.get() }, { "status", &statusLabel },
        { "volumeLabel", &volumeLabel }, { "volume", &volumeSlider }, { "credits", &creditsButton },
        { "creditsView", creditsView.get() }, { "filtersButton", &filtersButton },
        { "autoPlay", &autoPlayButton }, { "filters", &filterBar }, { "keyCard", &apiKeyCard },
        { "viewSwitch", &viewSwitch }, { "library", &libraryPanel },
    };

    for (const auto& [name, component] : roles)
        if (role == name)
            return component;

    return nullptr;
}

//==============================================================================
void TavikAudioEditor::resized()
{
    // The size the user gives the window is kept in the state, once the stored one is shown.
    if (keepsSizeInState)
        host.getBrowserState().setWindowSize (getWidth(), getHeight());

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
    // The credits under the badge: the switches take the room beside it.
    const auto creditsWidth = juce::jmax (0, juce::jmin (aw - leftWidth, 70));
    creditsButton.setBounds (24 + aw - creditsWidth, 22 + 28, creditsWidth, juce::jmax (0, juce::jmin (header.getHeight() - 28, 20)));

    // The two switches, left of the badge where the header has room for them.
    auto switches = juce::Rectangle<int> (24 + leftWidth, 22, juce::jmax (0, aw - leftWidth - badgeWidth), 22);
    switches.removeFromRight (juce::jmin (switches.getWidth(), 8));
    filtersButton.setBounds (switches.removeFromRight (juce::jmin (switches.getWidth(), 72)));
    switches.removeFromRight (juce::jmin (switches.getWidth(), 6));
    autoPlayButton.setBounds (switches.removeFromRight (juce::jmin (switches.getWidth(), 80)));

    // The view switch on the subtitle's line, left of the credits.
    viewSwitch.setBounds (24 + leftWidth, 22 + 28, juce::jlimit (0, 160, aw - leftWidth - creditsWidth - 10), creditsButton.getHeight());

    // Search field and sort menu.
    const auto controlsTop = area.getY();
    auto controls = area.removeFromTop (juce::jmin (area.getHeight(), 34));
    sortBox.setBounds (controls.removeFromRight (juce::jmin (aw, 138)));
    controls.removeFromRight (juce::jmin (controls.getWidth(), 12));
    searchEditor.setBounds (controls);

    // The filters, when shown, between the search field and the list.
    if (filterBar.isVisible())
    {
        area.removeFromTop (juce::jmin (area.getHeight(), 8));
        filterBar.setBounds (area.removeFromTop (juce::jmin (area.getHeight(), 54)));
    }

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

    apiKeyCard.setBounds (resultsList.getBounds());
    libraryPanel.setBounds (juce::Rectangle<int>::leftTopRightBottom (16, controlsTop, 32 + aw, juce::jmax (controlsTop, resultsList.getBottom() + 8)));

    if (creditsView != nullptr)
        creditsView->setBounds (resultsList.getBounds());
}

void TavikAudioEditor::showCredits (bool shouldShow)
{
    if (shouldShow == (creditsView != nullptr))
        return;

    if (shouldShow)
    {
        creditsView = std::make_unique<CreditsView> (host.getProjectCredits());
        creditsView->onClose = [this] { juce::MessageManager::callAsync ([safeThis = juce::Component::SafePointer<TavikAudioEditor> (this)]
                                                                         {
                                                                             if (safeThis != nullptr)
                                                                                 safeThis->showCredits (false);
                                                                         }); };
        addAndMakeVisible (*creditsView);
        creditsView->setBounds (resultsList.getBounds());
        creditsView->toFront (false);
    }
    else
    {
        creditsView.reset();
        repaint (resultsList.getBounds().getIntersection (getLocalBounds()));
    }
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
    // One-pixel lines cover the pixel row below their y, so that they are crisp at every scale.
    const auto ruleWidth = juce::jmax (0.0f, right - 28.0f);
    g.setColour (Colours::frame);
    g.fillRect (18.0f, list.getY() - 10.0f, ruleWidth, 1.0f);
    g.fillRect (18.0f, list.getBottom() + 9.0f, ruleWidth, 1.0f);
    g.setColour (Colours::accent);
    g.drawLine (right - 120.0f, list.getBottom() + 9.0f, right - 10.0f, list.getBottom() + 9.0f, 2.0f);

    const juce::Rectangle<float> listFrame (list.getX() - 8.0f, list.getY() - 8.0f,
                                            juce::jmax (0.0f, list.getWidth() + 16.0f), juce::jmax (0.0f, list.getHeight() + 16.0f));
    g.setColour (Colours::background);
    g.fillRect (listFrame);
    g.setColour (Colours::frame);
    g.drawRect (listFrame, 1.0f);
    tavik::ui::drawCornerBrackets (g, listFrame, 10.0f, juce::Colour (0xff74767e));

    if (! session.getRows().getResults().empty() || apiKeyCard.isVisible())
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
void TavikAudioEditor::updateLoginState()
{
    const auto online = session.getAccount().hasApiKey();

    loginBadge.setText (online ? "ONLINE" : "OFFLINE", juce::dontSendNotification);
    loginBadge.setColour (juce::Label::textColourId, juce::Colour (online ? 0xff50c878 : 0xffff7332));
    loginBadge.setColour (juce::Label::backgroundColourId, juce::Colour (online ? 0x1f50c878 : 0x1fff7332));
    loginBadge.setColour (juce::Label::outlineColourId, juce::Colour (online ? 0x6650c878 : 0x59ff7332));
    updateApiKeyCard();
}

void TavikAudioEditor::updateApiKeyCard()
{
    // The library works with no key: the card never stands in its way.
    const auto show = (changingApiKey || session.getAccount().needsApiKey()) && ! libraryPanel.isVisible();

    if (session.getAccount().isCheckingApiKey())
        apiKeyCard.setMessage ("Checking the key with Freesound...", false);
    else
        apiKeyCard.setMessage (session.getAccount().getApiKeyMessage(), true);

    apiKeyCard.setCancellable (changingApiKey && ! session.getAccount().needsApiKey());

    if (show == apiKeyCard.isVisible())
        return;

    apiKeyCard.setVisible (show);

    if (show)
        apiKeyCard.toFront (false);

    repaint (resultsList.getBounds().getIntersection (getLocalBounds()));
}

void TavikAudioEditor::showStoredState()
{
    const auto& state = host.getBrowserState();
    setSize (juce::jlimit (minimumWidth, maximumWidth, state.getWindowWidth()), juce::jlimit (minimumHeight, maximumHeight, state.getWindowHeight()));

    auto& search = session.getSearch();
    searchEditor.setText (search.getQuery(), false);
    sortBox.setSelectedId (static_cast<int> (search.getSort()) + 1, juce::dontSendNotification);
    filterBar.setFilters (search.getFilters());
    autoPlayButton.setToggleState (session.getAudition().isAutoPlay(), juce::dontSendNotification);
    updateFiltersButton();
    showStoredView();
}

void TavikAudioEditor::showView (tavik::sorn::BrowserState::View view)
{
    session.setView (view);
    showStoredView();
}

void TavikAudioEditor::showStoredView()
{
    const auto library = host.getBrowserState().getView() == tavik::sorn::BrowserState::View::library;

    viewSwitch.setView (host.getBrowserState().getView());

    for (auto* c : std::initializer_list<juce::Component*> { &searchEditor, &sortBox, &resultsList, &filtersButton })
        c->setVisible (! library);

    filterBar.setVisible (! library && filtersButton.getToggleState());
    libraryPanel.setVisible (library);
    updateApiKeyCard();
    resized();
    repaint();
}

void TavikAudioEditor::updateFiltersButton()
{
    const auto filters = filterBar.getFilters();
    const auto active = (filters.duration != tavik::sorn::DurationFilter::any ? 1 : 0) + (filters.kind != tavik::sorn::KindFilter::any ? 1 : 0)
                      + (filters.bpmMin > 0 || filters.bpmMax > 0 ? 1 : 0) + (filters.key.isNotEmpty() ? 1 : 0)
                      + (filters.category.isNotEmpty() ? 1 : 0) + (filters.nearProjectTempo ? 1 : 0);

    // Folded away, the button still says how many filters narrow the search.
    filtersButton.setButtonText (active > 0 ? "FILTERS " + juce::String (active) : juce::String ("FILTERS"));
}

void TavikAudioEditor::mouseUp (const juce::MouseEvent& e)
{
    if (e.eventComponent != &loginBadge)
        return;

    auto menu = buildBadgeMenu();
    menu.setLookAndFeel (&lookAndFeel);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&loginBadge),
                        [safeThis = juce::Component::SafePointer<TavikAudioEditor> (this)] (int result)
    {
        if (auto* editor = safeThis.getComponent())
            editor->handleBadgeMenuResult (result);
    });
}

juce::PopupMenu TavikAudioEditor::buildBadgeMenu() const
{
    const auto ending = session.getAccount().getApiKeyEnding();

    juce::PopupMenu menu;
    menu.addItem (1, ending.isNotEmpty() ? juce::String::fromUTF8 ("Key ending in \xe2\x80\xa6") + ending : juce::String ("No API key"), false);
    menu.addSeparator();
    menu.addItem (2, juce::String::fromUTF8 ("Change API key\xe2\x80\xa6"));
    menu.addItem (3, "Remove API key", ending.isNotEmpty());
    return menu;
}

void TavikAudioEditor::handleBadgeMenuResult (int result)
{
    if (result == 2)
    {
        changingApiKey = true;
        apiKeyCard.clearKey();
        updateApiKeyCard();
    }
    else if (result == 3)
    {
        session.getAccount().removeApiKey();
    }
}

//==============================================================================
void TavikAudioEditor::searchTextEdited()
{
    auto text = searchEditor.getText();

    // The field says "Similar to: <name>" over similar sounds: clearing it, or typing, returns
    // to the text search with what was typed.
    if (session.getSearch().isShowingSimilar())
    {
        const auto caption = session.getSearch().getSimilarCaption();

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

    session.getSearch().queryEdited (text);
}

void TavikAudioEditor::findSimilar (const FreesoundSample& sample)
{
    session.getAudition().selectSample (sample);
    session.getSearch().findSimilar (sample);
    searchEditor.setText (session.getSearch().getSimilarCaption(), false);
}

void TavikAudioEditor::setUpFocusOrder()
{
    // Tab and Shift+Tab: the field, the list, then the controls from the header down.
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    int order = 0;

    for (auto* c : std::initializer_list<juce::Component*> { &searchEditor, &resultsList, &sortBox, &creditsButton, &volumeSlider })
        c->setExplicitFocusOrder (++order);
}

void TavikAudioEditor::focusListAt (int index)
{
    if (index < 0 || index >= getNumRows())
        return;

    if (! resultsList.isRowSelected (index))
        resultsList.selectRow (index);

    if (resultsList.isShowing())
        resultsList.grabKeyboardFocus();
}

bool TavikAudioEditor::handleSearchFieldKey (const juce::KeyPress& key)
{
    if (key.getModifiers().isAnyModifierKeyDown() || getNumRows() == 0
        || ! (key.isKeyCode (juce::KeyPress::downKey) || key.isKeyCode (juce::KeyPress::upKey)))
        return false;

    const auto selected = session.getAudition().getSelectedIndex();
    focusListAt (selected >= 0 && selected < getNumRows() ? selected : 0);
    return true;
}

bool TavikAudioEditor::handleListKey (const juce::KeyPress& key)
{
    // A character typed in the list goes on in the search field, as if typed there.
    const auto character = key.getTextCharacter();
    const auto& mods = key.getModifiers();

    if (character > ' ' && character != 0x7f && ! (mods.isCommandDown() || mods.isCtrlDown() || mods.isAltDown()))
    {
        searchEditor.grabKeyboardFocus();
        searchEditor.moveCaretToEnd();
        searchEditor.insertTextAtCaret (juce::String::charToString (character));
        return true;
    }

    if (key.getModifiers().isAnyModifierKeyDown())
        return false;

    if (key.isKeyCode (juce::KeyPress::upKey))
        return session.getAudition().moveSelection (-1);

    if (key.isKeyCode (juce::KeyPress::downKey))
        return session.getAudition().moveSelection (1);

    if (key.isKeyCode (juce::KeyPress::spaceKey))
        return session.getAudition().playOrStopSelected();

    if (key.isKeyCode (juce::KeyPress::escapeKey))
        return session.getAudition().stopPlayback();

    return false;
}

void TavikAudioEditor::refreshStatusLabel()
{
    const auto& text = session.getStatus().getText();
    statusLabel.setText (text.isEmpty() ? juce::String ("Ready") : text, juce::dontSendNotification);
    statusLabel.setTooltip (statusLabel.getText());   // the whole text, where the line ends in an ellipsis
}

void TavikAudioEditor::updateLoadingOverlayVisibility()
{
    if (loadingOverlay == nullptr)
        return;

    const auto show = session.getRows().getResults().empty() && session.getSearch().isSearching();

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
void TavikAudioEditor::tellSessionWhatTheListShows()
{
    const auto rowHeight = juce::jmax (1, resultsList.getRowHeight());
    const auto first = (int) (resultsList.getVerticalScrollBar().getCurrentRangeStart() / rowHeight);
    session.getSearch().viewShows (first, juce::jmax (1, resultsList.getHeight() / rowHeight));
}

void TavikAudioEditor::listWasScrolled()
{
    tellSessionWhatTheListShows();
}

void TavikAudioEditor::timerCallback()
{
    tellSessionWhatTheListShows();
    session.getSearch().setProjectTempo (host.getHostTempo());
    session.tick();
    updateLoadingOverlayVisibility();

    if (loginPollTicks++ >= 39)
    {
        loginPollTicks = 0;
        updateLoginState();
    }

    for (const auto index : session.getRows().getSavingRows())
        resultsList.repaintRow (index);

    updatePlayhead();

    if (libraryPanel.isVisible())
        libraryPanel.tick();

    // Loads and saves that take a while show how far they have got.
    for (const auto& [index, fraction] : session.getRows().getRowProgress())
        if (auto* row = dynamic_cast<ResultRowComponent*> (resultsList.getComponentForRowNumber (index)))
            row->setProgress (fraction);

    if (loadingOverlay != nullptr && loadingOverlay->active)
        loadingOverlay->repaint();

    if (creditsView != nullptr)
        creditsView->refreshIfChanged();
}

//==============================================================================
int TavikAudioEditor::getNumRows()
{
    return (int) session.getRows().getResults().size();
}

void TavikAudioEditor::paintListBoxItem (int, juce::Graphics&, int, int, bool)
{
    // Rows are components of their own.
}

//==============================================================================
juce::Component* TavikAudioEditor::refreshComponentForRow (int rowNumber, bool isRowSelected, juce::Component* existingComponentToUpdate)
{
    // The list hands over the component it passes in: one that is not returned is deleted here.
    std::unique_ptr<juce::Component> existing (existingComponentToUpdate);

    const auto& results = session.getRows().getResults();

    if (rowNumber < 0 || rowNumber >= (int) results.size())
        return nullptr;

    std::unique_ptr<ResultRowComponent> row (dynamic_cast<ResultRowComponent*> (existing.get()));

    if (row != nullptr)
        existing.release();
    else
        row = std::make_unique<ResultRowComponent>();

    const auto& sample = results[(size_t) rowNumber];
    const auto visual = session.getRows().getRowState (sample);
    row->update (sample, visual.state, visual.message, visual.file, isRowSelected);
    row->setWaveform (session.getSearch().getWaveform (sample.id));
    row->setProgress (session.getRows().getProgress (sample));
    row->setPlayhead (sample.id == session.getAudition().getPlayingSampleId() ? session.getAudition().getPlayheadFraction() : -1.0);
    row->setFavourite (tavik::sorn::isExistingFile (visual.file), session.getLibrary().isFavourite (sample.id));
    installRowActions (*row);
    return row.release();
}

void TavikAudioEditor::updatePlayhead()
{
    // At most one repaint a tick (25 a second), of the strip the playhead crossed only.
    auto& audition = session.getAudition();
    const auto playingId = audition.getPlayingSampleId();
    const auto index = playingId != 0 ? session.getRows().findResultIndex (playingId) : -1;
    const auto fraction = index >= 0 ? audition.getPlayheadFraction() : -1.0;

    if (playheadRow >= 0 && playheadRow != index)
        if (auto* old = dynamic_cast<ResultRowComponent*> (resultsList.getComponentForRowNumber (playheadRow)))
            old->setPlayhead (-1.0);

    playheadRow = index;

    if (index >= 0)
        if (auto* row = dynamic_cast<ResultRowComponent*> (resultsList.getComponentForRowNumber (index)))
            row->setPlayhead (fraction);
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
    row.onSeek           = [this, sample] (double fraction) { session.getAudition().selectSample (sample); session.getAudition().playFrom (sample, fraction); };
    row.onFindSimilar    = [this, sample] { findSimilar (sample); };
    row.onSelect         = [this, sample] { focusListAt (session.getRows().findResultIndex (sample.id)); };
    row.onToggleFavourite = [this, sample, &row]
    {
        const auto favourite = ! session.getLibrary().isFavourite (sample.id);

        if (session.getLibrary().setFavouriteOfSound (sample.id, favourite).wasOk())
            row.setFavourite (true, favourite);
    };
}

void TavikAudioEditor::updateRowComponent (int index)
{
    // The row keeps its sample and callbacks (one of which may be running right now); only the
    // state, message and file change.
    if (auto* row = dynamic_cast<ResultRowComponent*> (resultsList.getComponentForRowNumber (index)))
    {
        const auto& sample = session.getRows().getResults()[(size_t) index];
        const auto visual = session.getRows().getRowState (sample);
        row->showState (visual.state, visual.message, visual.file);
        row->setFavourite (tavik::sorn::isExistingFile (visual.file), session.getLibrary().isFavourite (sample.id));
        row->setWaveform (session.getSearch().getWaveform (sample.id));
        row->setProgress (session.getRows().getProgress (sample));
    }
}

void TavikAudioEditor::selectedRowsChanged (int lastRowSelected)
{
    const auto& results = session.getRows().getResults();

    if (lastRowSelected < 0 || lastRowSelected >= (int) results.size())
        return;

    session.getAudition().select (lastRowSelected);
    refreshStatusLabel();
}

void TavikAudioEditor::returnKeyPressed (int lastRowSelected)
{
    const auto& results = session.getRows().getResults();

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
    session.getAudition().selectSample (sample);
    session.getAudition().play (sample);
}

void TavikAudioEditor::handleDownloadPressed (const FreesoundSample& sample)
{
    session.getAudition().selectSample (sample);
    session.getKeeping().save (sample);
}

//==============================================================================
void TavikAudioEditor::dragToDaw (const FreesoundSample& sample, juce::Component& source)
{
    const auto file = session.getKeeping().fileToDrag (sample);

    if (file == juce::File())
    {
        session.getAudition().selectSample (sample);
        return;
    }

    lastDraggedFile = file;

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
    if (const auto file = session.getKeeping().fileForPathCopy (sample); fileExists (file))
        juce::SystemClipboard::copyTextToClipboard (file.getFullPathName());
}

void TavikAudioEditor::revealInFinder (const FreesoundSample& sample)
{
    if (const auto file = session.getKeeping().getSavedFile (sample); fileExists (file))
        file.revealToUser();
}

void TavikAudioEditor::copyCreditText (const FreesoundSample& sample)
{
    juce::SystemClipboard::copyTextToClipboard (tavik::sorn::makeCreditText (sample));
}

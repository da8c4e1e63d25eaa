#include "PluginEditor.h"

#include "ChildLookup.h"
#include "DrawingHelpers.h"
#include "Palette.h"

#include <algorithm>

namespace
{
    namespace Colours = tavik::ui::palette;

    constexpr int animationIntervalMs = 40;    // 25 frames a second for the playhead, progress and spinner
    constexpr int slowCheckIntervalMs = 500;   // the credentials and the library, edited outside the window
    constexpr int tooltipDelayMs = 600;
    constexpr juce::uint32 tooltipLookMs = 1500;   // still this long with no tip shown: there is none here
    constexpr juce::uint32 tooltipShowMs = 6000;   // a tip shows at most this long once the mouse rests

    /**
        Tab and Shift+Tab go through the search field, the list, then the controls from the
        header down, though they sit in different parts of the window; the other controls follow
        in JUCE's usual order.
    */
    class FocusOrder final : public juce::ComponentTraverser
    {
    public:
        FocusOrder (juce::Component& windowToUse, std::vector<juce::Component*> firstToUse)
            : window (windowToUse), first (std::move (firstToUse))
        {
        }

        /** The first in the order within the given component: a click on something that takes
            no keyboard focus (a row's play square) leaves the keyboard in that part of the
            window, not at the window's first control. */
        juce::Component* getDefaultComponent (juce::Component* parent) override
        {
            for (auto* c : getAllComponents (&window))
                if (parent == nullptr || parent == &window || parent == c || parent->isParentOf (c))
                    return c;

            return nullptr;
        }

        juce::Component* getNextComponent (juce::Component* current) override       { return step (current, 1); }
        juce::Component* getPreviousComponent (juce::Component* current) override   { return step (current, -1); }

        std::vector<juce::Component*> getAllComponents (juce::Component*) override
        {
            auto all = juce::KeyboardFocusTraverser().getAllComponents (&window);
            const auto rank = [this] (juce::Component* c)
            {
                return (size_t) std::distance (first.begin(), std::find (first.begin(), first.end(), c));
            };
            std::stable_sort (all.begin(), all.end(), [&rank] (juce::Component* a, juce::Component* b) { return rank (a) < rank (b); });
            return all;
        }

    private:
        juce::Component* step (juce::Component* current, int direction)
        {
            const auto all = getAllComponents (&window);
            const auto at = std::find (all.begin(), all.end(), current);

            if (at == all.end())
                return nullptr;

            const auto index = std::distance (all.begin(), at) + direction;
            return index >= 0 && index < (std::ptrdiff_t) all.size() ? all[(size_t) index] : nullptr;
        }

        juce::Component& window;
        std::vector<juce::Component*> first;
    };
} // namespace

//==============================================================================
TavikAudioEditor::TavikAudioEditor (juce::AudioProcessor& p, juce::AudioProcessorValueTreeState& parameters, tavik::sorn::BrowserHost& hostToUse)
    : juce::AudioProcessorEditor (p),
      host (hostToUse),
      session (host.getBrowserSession()),
      results (session, host.getProjectCredits()),
      statusBar (session.getStatus(), parameters)
{
    setLookAndFeel (&lookAndFeel);
    setSize (minimumWidth, minimumHeight);
    setResizable (true, true);
    setResizeLimits (minimumWidth, minimumHeight, maximumWidth, maximumHeight);   // the stored size is shown below
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);

    timeBar.setComponentID ("timeBar");
    viewSwitch.setComponentID ("viewSwitch");
    libraryPanel.setComponentID ("library");

    for (auto* part : std::initializer_list<juce::Component*> { &header, &timeBar, &searchBar, &results, &statusBar })
        addAndMakeVisible (*part);

    addAndMakeVisible (viewSwitch);
    addChildComponent (libraryPanel);

    header.onFiltersToggled = [this] (bool shown)
    {
        searchBar.showFilters (shown);
        resized();
        repaint();
    };
    header.onCreditsClicked = [this] { results.showCredits (! results.isShowingCredits()); };
    header.onChangeKeyChosen = [this] { results.showKeyCardToChangeKey(); };
    header.onSignInChosen = [this] { results.signInForOriginals(); };

    viewSwitch.onChange = [this] (tavik::sorn::BrowserState::View view) { showView (view); };
    libraryPanel.onDragToDaw = [this] (const tavik::sorn::FreesoundSample& sample, juce::Component& source)
    {
        results.dragToDaw (sample, source, &session.getLibrary().getStatus());
    };
    libraryPanel.onFindAgain = [this] (int soundId)
    {
        showView (tavik::sorn::BrowserState::View::search);
        searchBar.searchFor ("id:" + juce::String (soundId));
    };

    searchBar.onArrowKey = [this] { return results.focusSelectedOrFirst(); };
    searchBar.onFiltersChanged = [this] { header.showFilterCount(); };
    results.onTypedCharacter = [this] (juce::juce_wchar character) { searchBar.typeCharacter (character); };
    results.onFindSimilar = [this] (const tavik::sorn::FreesoundSample& sample) { searchBar.findSimilar (sample); };

    showStoredState();
    timeBar.showHostTempo (host.getHostTempo());
    keepsSizeInState = true;
    observeSession();
    session.attachView();
    header.showAccount();
    addMouseListener (this, true);

    startTimer (slowCheckTimer, slowCheckIntervalMs);

    // The first window of an instance searches for the stored query; a later one shows the list
    // the session kept.
    if (! session.getSearch().hasSearched() && session.getSearch().hasSomethingToSearch())
        session.getSearch().searchNow();

    updateAnimation();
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
    session.getAccount().onSignInChanged = nullptr;
    session.detachView();
    removeMouseListener (this);
    stopTimer (animationTimer);
    stopTimer (slowCheckTimer);
    setLookAndFeel (nullptr);
}

void TavikAudioEditor::observeSession()
{
    // What a unit says changed goes to the part that shows it; anything may start or end an
    // animation.
    session.onStateRestored = [this] { showStoredState(); };
    session.onNewList = [this] { results.scrollToTop(); };

    session.getSearch().onResultsChanged = [this]
    {
        results.resultsChanged();
        updateAnimation();
    };

    session.getSearch().onBusyChanged = [this]
    {
        results.busyChanged();
        updateAnimation();
    };

    session.getRows().onRowChanged = [this] (int index)
    {
        results.rowChanged (index);
        updateAnimation();
    };

    session.getAudition().onSelectionChanged = [this] (int index) { results.selectionChanged (index); };

    session.getAccount().onSignInChanged = [this]
    {
        header.showAccount();
        results.showAccount();
    };

    session.getAccount().onApiKeyChanged = [this]
    {
        results.accountChanged();
        header.showAccount();
        updateAnimation();
    };

    session.getStatus().onChanged = [this]
    {
        statusBar.showStatus();
        updateAnimation();
    };
}

void TavikAudioEditor::showStoredState()
{
    const auto& state = host.getBrowserState();
    setSize (juce::jlimit (minimumWidth, maximumWidth, state.getWindowWidth()), juce::jlimit (minimumHeight, maximumHeight, state.getWindowHeight()));

    searchBar.showStoredState();
    header.showStoredState();
    showStoredView();
}

//==============================================================================
void TavikAudioEditor::updateAnimation()
{
    if (session.needsTicks() || results.isAnimating() || (libraryPanel.isVisible() && libraryPanel.isAnimating()))
    {
        if (! isTimerRunning (animationTimer))
            startTimer (animationTimer, animationIntervalMs);

        pendingInput.wake (pendingInput.checksAfterInput);
    }
    else
    {
        stopTimer (animationTimer);
    }
}

void TavikAudioEditor::timerCallback (int timerId)
{
    session.tick();

    if (timerId == slowCheckTimer)
    {
        // A plug-in shows the host's tempo: it follows within one slow check.
        timeBar.showHostTempo (host.getHostTempo());

        // A key stored or removed outside the window (a hand edit, another instance) shows in
        // the badge and the key card.
        header.showAccount();
        results.showAccount();
    }

    results.animate();

    if (libraryPanel.isVisible())
        libraryPanel.tick();

    if (timerId == slowCheckTimer)
        retireIdleTooltips();

    updateAnimation();
}

void TavikAudioEditor::noteMouseMove (const juce::MouseEvent& e)
{
    // JUCE also sends a move, where the mouse already is, whenever a component under it comes,
    // goes or moves (a tip showing or going among them): only a move to somewhere else is the
    // user's, or a tip going would bring the tooltips straight back.
    if (e.getScreenPosition() == lastMousePosition)
    {
        pendingInput.wake (pendingInput.checksAfterInput);
        return;
    }

    lastMousePosition = e.getScreenPosition();
    noteMouseActivity();
}

void TavikAudioEditor::noteMouseActivity()
{
    pendingInput.wake (pendingInput.checksAfterInput);
    lastMouseActivityMs = juce::Time::getMillisecondCounter();

    if (tooltips == nullptr)
        tooltips = std::make_unique<juce::TooltipWindow> (this, tooltipDelayMs);
}

void TavikAudioEditor::mouseExit (const juce::MouseEvent& e)
{
    // An exit into a child is still inside the window.
    if (! getScreenBounds().contains (e.getScreenPosition()))
        tooltips.reset();
}

void TavikAudioEditor::retireIdleTooltips()
{
    if (tooltips == nullptr)
        return;

    const auto still = juce::Time::getMillisecondCounter() - lastMouseActivityMs;

    if (still >= (tooltips->isVisible() ? tooltipShowMs : tooltipLookMs))
        tooltips.reset();
}

void TavikAudioEditor::showView (tavik::sorn::BrowserState::View view)
{
    session.setView (view);
    showStoredView();

    // Typing goes on in the field of the view just shown, not in whatever comes next in the
    // focus order after the one that was hidden.
    auto* field = view == tavik::sorn::BrowserState::View::library ? static_cast<juce::Component*> (&libraryPanel.getFindField())
                                                                  : tavik::ui::findDescendantWithId (searchBar, "search");

    if (field != nullptr && field->isShowing())
        field->grabKeyboardFocus();
}

void TavikAudioEditor::showStoredView()
{
    const auto view = host.getBrowserState().getView();
    const auto library = view == tavik::sorn::BrowserState::View::library;

    viewSwitch.setView (view);
    header.showView (view);

    // The library works with no key and no network: the search's key card never covers it.
    searchBar.setVisible (! library);
    results.setVisible (! library);
    libraryPanel.setVisible (library);
    resized();
    repaint();
    updateAnimation();
}

std::unique_ptr<juce::ComponentTraverser> TavikAudioEditor::createKeyboardFocusTraverser()
{
    std::vector<juce::Component*> order;

    // Each looked up in its own part: the library's filters have a "key" of their own.
    const std::pair<juce::Component*, const char*> parts[] = {
        { &searchBar, "search" }, { &results, "list" },   { &libraryPanel, "find" }, { &libraryPanel, "list" },
        { &searchBar, "sort" },   { &libraryPanel, "sort" }, { &timeBar, "tempo" },
        { &timeBar, "start" },    { &timeBar, "key" },  { &header, "credits" }, { &statusBar, "volume" },
    };

    for (const auto& [part, id] : parts)
        if (auto* c = tavik::ui::findDescendantWithId (*part, id))
            order.push_back (c);

    return std::make_unique<FocusOrder> (*this, std::move (order));
}

//==============================================================================
void TavikAudioEditor::resized()
{
    // The size the user gives the window is kept in the state, once the stored one is shown.
    if (keepsSizeInState)
        host.getBrowserState().setWindowSize (getWidth(), getHeight());

    auto area = juce::Rectangle<int> (24, 22, juce::jmax (0, getWidth() - 48), juce::jmax (0, getHeight() - 44));

    header.setBounds (area.removeFromTop (juce::jmin (area.getHeight(), 54)));
    timeBar.setBounds (area.removeFromTop (juce::jmin (area.getHeight(), 32)).withTrimmedBottom (8));
    searchBar.setBounds (area.removeFromTop (searchBar.getHeightFor (area.getHeight())));
    area.removeFromTop (juce::jmin (area.getHeight(), 16));
    statusBar.setBounds (area.removeFromBottom (juce::jmin (area.getHeight(), 36)));
    results.setBounds (area.withTrimmedBottom (juce::jmin (area.getHeight(), 8)));

    // The view switch on the subtitle's line, left of CREDITS; the library over the search
    // bar and the results.
    const auto headerBounds = header.getBounds();
    const auto switchLeft = juce::jmin (headerBounds.getWidth(), 140);
    const auto creditsWidth = juce::jmax (0, juce::jmin (headerBounds.getWidth() - switchLeft, 70));
    viewSwitch.setBounds (headerBounds.getX() + switchLeft, headerBounds.getY() + 28,
                          juce::jlimit (0, 160, headerBounds.getWidth() - switchLeft - creditsWidth - 10),
                          juce::jmax (0, juce::jmin (headerBounds.getHeight() - 28, 20)));
    libraryPanel.setBounds (juce::Rectangle<int>::leftTopRightBottom (16, searchBar.getY(), juce::jmax (16, getWidth() - 16),
                                                                      juce::jmax (searchBar.getY(), results.getBottom() + 8)));
}

void TavikAudioEditor::paint (juce::Graphics& g)
{
    pendingInput.wake (pendingInput.checksAfterPaint);   // a paint may leave input in Xlib's queue

    const auto W = (float) getWidth(), H = (float) getHeight();
    const auto list = results.getBounds().toFloat();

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
}

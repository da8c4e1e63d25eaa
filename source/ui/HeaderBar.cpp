/*
 * Shows the title, the account badge, the FILTERS and AUTO-PLAY switches and the credits button,
 * and passes clicks on to the session or to the owner's callbacks. The session is held by
 * reference and must outlive the bar. Nothing here watches it: the owner calls showStoredState(),
 * showView(), showFilterCount() and showAccount() when the matching state changes, and the badge
 * has no text before the first showAccount(). A click on the badge goes through mouseUp(),
 * buildBadgeMenu() and handleBadgeMenuResult().
 */
#include "HeaderBar.h"

#include "Fonts.h"
#include "Palette.h"

namespace
{
    namespace Colours = tavik::ui::palette;

    // Counts the kinds of filter in use, with the tempo range as one whether it has one end or
    // two: a key and a range of 90 to 120 give 2.
    int countFiltersSet (const tavik::sorn::SearchFilters& filters)
    {
        return (filters.duration != tavik::sorn::DurationFilter::any ? 1 : 0) + (filters.kind != tavik::sorn::KindFilter::any ? 1 : 0)
             + (filters.bpmMin > 0 || filters.bpmMax > 0 ? 1 : 0) + (filters.key.isNotEmpty() ? 1 : 0)
             + (filters.category.isNotEmpty() ? 1 : 0) + (filters.nearProjectTempo ? 1 : 0);
    }
} // namespace

HeaderBar::HeaderBar (tavik::sorn::BrowserSession& sessionToShow)
    : session (sessionToShow)
{
    titleLabel.setText ("TAVIK/SORN", juce::dontSendNotification);
    titleLabel.setFont (tavik::ui::boldFont (16.0f));
    titleLabel.setColour (juce::Label::textColourId, juce::Colour (0xffdcdceb));
    titleLabel.setJustificationType (juce::Justification::centredLeft);
    titleLabel.setComponentID ("title");
    addAndMakeVisible (titleLabel);

    subtitleLabel.setText ("FREESOUND BROWSER", juce::dontSendNotification);
    subtitleLabel.setFont (tavik::ui::boldFont (9.5f));
    subtitleLabel.setColour (juce::Label::textColourId, Colours::dimText);
    subtitleLabel.setJustificationType (juce::Justification::centredLeft);
    subtitleLabel.setComponentID ("subtitle");
    addAndMakeVisible (subtitleLabel);

    loginBadge.setFont (tavik::ui::boldFont (10.5f));
    loginBadge.setColour (juce::Label::backgroundColourId, Colours::panel);
    loginBadge.setColour (juce::Label::outlineColourId, Colours::frame);
    loginBadge.setJustificationType (juce::Justification::centred);
    loginBadge.setTooltip ("The Freesound API key");
    loginBadge.setComponentID ("badge");
    addAndMakeVisible (loginBadge);
    // A label has no click callback, so the bar listens to its mouse events; they arrive in
    // mouseUp().
    loginBadge.addMouseListener (this, false);

    for (auto* button : { &filtersButton, &autoPlayButton })
    {
        // The button flips its own state before onClick runs, so the handlers below read the new
        // state.
        button->setClickingTogglesState (true);
        // A click on a switch does not give it the keyboard focus, which the Up and Down keys need
        // elsewhere.
        button->setWantsKeyboardFocus (false);
        button->setColour (juce::TextButton::buttonColourId, Colours::panel);
        button->setColour (juce::TextButton::buttonOnColourId, juce::Colour (0x1fff7332));
        button->setColour (juce::TextButton::textColourOffId, Colours::dimText);
        button->setColour (juce::TextButton::textColourOnId, Colours::accent);
        button->setColour (juce::ComboBox::outlineColourId, Colours::frame);
        addAndMakeVisible (*button);
    }

    filtersButton.setComponentID ("filtersButton");
    filtersButton.onClick = [this]
    {
        if (onFiltersToggled)
            onFiltersToggled (filtersButton.getToggleState());
    };

    autoPlayButton.setComponentID ("autoPlay");
    autoPlayButton.setTooltip ("Play each sound as the Up and Down keys select it");
    autoPlayButton.onClick = [this] { session.getAudition().setAutoPlay (autoPlayButton.getToggleState()); };

    creditsButton.setColour (juce::TextButton::buttonColourId, Colours::panel);
    creditsButton.setColour (juce::TextButton::textColourOffId, Colours::text);
    creditsButton.setColour (juce::ComboBox::outlineColourId, Colours::frame);
    creditsButton.setComponentID ("credits");
    creditsButton.onClick = [this]
    {
        if (onCreditsClicked)
            onCreditsClicked();
    };
    addAndMakeVisible (creditsButton);
}

HeaderBar::~HeaderBar()
{
    loginBadge.removeMouseListener (this);
}

void HeaderBar::resized()
{
    const auto width = getWidth(), height = getHeight();

    // The title on the left; the badge at the top right, CREDITS under it.
    const auto leftWidth = juce::jmin (width, 140);
    // In a bar 500 wide the badge covers 418 to 500, FILTERS 338 to 410 and the auto-play switch
    // 252 to 332. As the bar narrows, the auto-play switch loses its room first: at 250 only 28
    // pixels lie between title and badge, so FILTERS gets 20 and auto-play none.
    const auto titleHeight = juce::jmin (height, 21);
    titleLabel.setBounds (0, 0, leftWidth, titleHeight);
    subtitleLabel.setBounds (0, titleHeight, leftWidth, juce::jmax (0, juce::jmin (height - titleHeight, 14)));
    const auto badgeWidth = juce::jmax (0, juce::jmin (width - leftWidth, 82));
    loginBadge.setBounds (width - badgeWidth, 0, badgeWidth, 22);
    const auto creditsWidth = juce::jmax (0, juce::jmin (width - leftWidth, 70));
    creditsButton.setBounds (width - creditsWidth, 28, creditsWidth, juce::jmax (0, juce::jmin (height - 28, 20)));

    // The two switches, left of the badge where there is room for them.
    auto switches = juce::Rectangle<int> (leftWidth, 0, juce::jmax (0, width - leftWidth - badgeWidth), 22);
    switches.removeFromRight (juce::jmin (switches.getWidth(), 8));
    filtersButton.setBounds (switches.removeFromRight (juce::jmin (switches.getWidth(), 72)));
    switches.removeFromRight (juce::jmin (switches.getWidth(), 6));
    autoPlayButton.setBounds (switches.removeFromRight (juce::jmin (switches.getWidth(), 80)));
}

void HeaderBar::showStoredState()
{
    // Set without a notification, so that showing the stored value does not write it to the
    // session again.
    autoPlayButton.setToggleState (session.getAudition().isAutoPlay(), juce::dontSendNotification);
    showFilterCount();
}

void HeaderBar::showView (tavik::sorn::BrowserState::View view)
{
    // Only hidden, not laid out anew, so the auto-play switch stays where it is.
    filtersButton.setVisible (view == tavik::sorn::BrowserState::View::search);
}

void HeaderBar::showFilterCount()
{
    const auto count = countFiltersSet (session.getSearch().getFilters());
    filtersButton.setButtonText (count > 0 ? "FILTERS " + juce::String (count) : juce::String ("FILTERS"));
}

void HeaderBar::showAccount()
{
    const auto& account = session.getAccount();
    const auto online = account.hasApiKey();
    // Empty unless signed in; a signed-in account whose name is not known gets a general text in
    // its place.
    const auto user = account.isSignedIn() ? (account.getUsername().isNotEmpty() ? account.getUsername() : juce::String ("SIGNED IN")) : juce::String();

    loginBadge.setText (user.isNotEmpty() ? user : online ? "ONLINE" : "OFFLINE", juce::dontSendNotification);
    loginBadge.setTooltip (user.isNotEmpty() ? "Signed in to Freesound as " + user : juce::String ("The Freesound API key"));
    // The colours follow the API key alone, green with one and orange without, even while the text
    // shows a user. The first two hex digits are the opacity: full for the text, about 12 % for
    // the background.
    loginBadge.setColour (juce::Label::textColourId, juce::Colour (online ? 0xff50c878 : 0xffff7332));
    loginBadge.setColour (juce::Label::backgroundColourId, juce::Colour (online ? 0x1f50c878 : 0x1fff7332));
    loginBadge.setColour (juce::Label::outlineColourId, juce::Colour (online ? 0x6650c878 : 0x59ff7332));
}

void HeaderBar::mouseUp (const juce::MouseEvent& e)
{
    // The bar also receives its own mouse events here, and those must not open the menu.
    if (e.eventComponent != &loginBadge)
        return;

    // Built anew for each click, so its items match the account at that moment.
    auto menu = buildBadgeMenu();
    // The menu opens in a window of its own and not as a child of the bar, so it is given the
    // bar's look explicitly.
    menu.setLookAndFeel (&getLookAndFeel());
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&loginBadge),
                        [safeThis = juce::Component::SafePointer<HeaderBar> (this)] (int result)
    {
        // The menu is answered later, when the bar may already have been deleted.
        if (auto* header = safeThis.getComponent())
            header->handleBadgeMenuResult (result);
    });
}

// The item ids are the numbers that handleBadgeMenuResult() tests, so a new item needs a new id
// and a branch there.
juce::PopupMenu HeaderBar::buildBadgeMenu() const
{
    const auto ending = session.getAccount().getApiKeyEnding();

    juce::PopupMenu menu;
    // A disabled item that only informs and cannot be chosen. The escaped bytes are an ellipsis in
    // UTF-8, which needs fromUTF8() because a plain literal is taken as ASCII.
    menu.addItem (1, ending.isNotEmpty() ? juce::String::fromUTF8 ("Key ending in \xe2\x80\xa6") + ending : juce::String ("No API key"), false);
    menu.addSeparator();
    menu.addItem (2, juce::String::fromUTF8 ("Change API key\xe2\x80\xa6"));
    menu.addItem (3, "Remove API key", ending.isNotEmpty());
    menu.addSeparator();

    const auto signedIn = session.getAccount().isSignedIn();

    // One of the two is offered, never both; signing in can be chosen only when there is an API
    // key.
    if (signedIn)
        menu.addItem (5, "Sign out");
    else
        menu.addItem (4, "Sign in for original files", ending.isNotEmpty());

    // Can be changed only while signed in, but the tick shows the stored choice either way.
    menu.addItem (6, "Keep original files when saving and dragging", signedIn, session.getState().getKeepOriginals());
    return menu;
}

// A menu closed without a choice gives 0, which matches no branch. Removing the key and signing
// out do not touch the badge here; it changes with the next showAccount().
void HeaderBar::handleBadgeMenuResult (int result)
{
    if (result == 2 && onChangeKeyChosen)
        onChangeKeyChosen();
    else if (result == 3)
        session.getAccount().removeApiKey();
    else if (result == 4 && onSignInChosen)
        onSignInChosen();
    else if (result == 5)
        session.getAccount().signOut();
    else if (result == 6)
        session.getState().setKeepOriginals (! session.getState().getKeepOriginals());
}

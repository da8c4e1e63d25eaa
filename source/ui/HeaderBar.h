#pragma once

#include "session/BrowserSession.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/**
    The top of the window: the title, the AUTO-PLAY and FILTERS switches, the badge that says
    whether an API key is set (a click opens its menu) and the CREDITS button. It shows the
    account, the auto-play setting and how many filters narrow the search; the window tells it
    when they changed.

    Message thread only.
*/
class HeaderBar final : public juce::Component
{
public:
    explicit HeaderBar (tavik::sorn::BrowserSession& session);
    ~HeaderBar() override;

    void resized() override;
    void mouseUp (const juce::MouseEvent& e) override;

    /** Shows the stored auto-play setting and the count of filters set. */
    void showStoredState();

    /** "ONLINE" or "OFFLINE", as the account has a key or not. */
    void showAccount();

    /** Shows the switches that belong to this view: FILTERS only with the search. */
    void showView (tavik::sorn::BrowserState::View view);

    /** The FILTERS switch says how many filters are set, also while the bar is folded away. */
    void showFilterCount();

    /** The badge's menu: the key's last four characters, "Change API key…", "Remove API key",
        "Sign in for original files" or "Sign out", and the setting to keep originals. */
    juce::PopupMenu buildBadgeMenu() const;
    void handleBadgeMenuResult (int result);

    std::function<void (bool shown)> onFiltersToggled;
    std::function<void()> onCreditsClicked;
    std::function<void()> onChangeKeyChosen;
    std::function<void()> onSignInChosen;

private:
    tavik::sorn::BrowserSession& session;

    juce::Label titleLabel, subtitleLabel, loginBadge;
    juce::TextButton creditsButton { "CREDITS" };
    juce::TextButton filtersButton { "FILTERS" }, autoPlayButton { "AUTO-PLAY" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HeaderBar)
};

#pragma once

#include "model/TapTempo.h"
#include "session/BrowserState.h"
#include "session/Clock.h"

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The header's timing controls: the SYNC switch; in the Standalone, the project's tempo (typed,
    or tapped on TAP), in a plug-in the host's tempo, read only; when a synced preview starts;
    and the project's key. They show and write
    the stored state, and show it again when the host restores one.

    Message thread only.
*/
class TimeBar final : public juce::Component,
                      private tavik::sorn::BrowserState::Listener
{
public:
    /** Shows and edits the given state; withTempo adds the tempo field and TAP (the Standalone's:
        a host gives its own tempo). The taps are timed by the given clock, which must outlive
        the bar. */
    TimeBar (tavik::sorn::BrowserState& state, bool withTempo, tavik::sorn::Clock& clock = tavik::sorn::Clock::system());
    ~TimeBar() override;

    void resized() override;

    /** Shows the stored values again. */
    void showState();

    /** In a plug-in: shows the tempo the host reports ("128 BPM"; 0 or less: none reported).
        Cheap when it did not change, so a timer that runs anyway may call it. */
    void showHostTempo (double beatsPerMinute);

    /** The start chooser's items, in StartOn's order, and the key chooser's first item. */
    static juce::StringArray getStartLabels();
    static constexpr const char* noKeyLabel = "No key";

private:
    void browserStateRestored() override   { showState(); }
    void takeTypedTempo();
    void setTempo (double beatsPerMinute);

    tavik::sorn::BrowserState& state;
    const bool showsTempo;
    tavik::sorn::Clock& clock;
    tavik::sorn::TapTempo tapper;

    juce::TextButton syncButton { "SYNC" }, tapButton { "TAP" };
    juce::TextEditor tempoField;
    juce::Label bpmLabel, hostTempoLabel;
    double shownHostTempo = -1.0;
    juce::ComboBox startBox, keyBox;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimeBar)
};

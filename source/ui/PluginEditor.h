#pragma once

#include "HeaderBar.h"
#include "LibraryPanel.h"
#include "PendingInputDispatcher.h"
#include "ResultsPanel.h"
#include "SearchBar.h"
#include "StatusBar.h"
#include "TavikSornLookAndFeel.h"
#include "TimeBar.h"
#include "session/BrowserHost.h"

#include <juce_audio_processors/juce_audio_processors.h>


/**
    The plug-in window: a frame that lays out the header (title, switches, badge), the search
    bar (field, sort menu, filters), the results and the status line, and paints what lies
    between them. It is a view of its instance's browser session, which the processor owns and
    which searches, pages, plays and keeps the rows' states: the window attaches to it when it
    opens, hands each part the unit it shows, passes on what the session says changed to the
    part that shows it, and detaches when it closes. It keeps no copy of anything: a reopened
    window shows the list, scroll position, selection, waveforms and audition the session kept,
    without asking the service again, and a state the host restores while the window is open
    shows the stored query, sort order, filters and selection and searches again.

    Nothing runs while nothing moves: the window's timer runs only while a search waits for
    its moment, a preview plays, a load or save shows its progress or the spinner turns; the
    credentials and the library are looked at twice a second. Only the focused field's caret
    blinks, and tooltips are looked for only while the mouse moves over the window.

    Message thread only.
*/
class TavikAudioEditor final : public juce::AudioProcessorEditor,
                               private juce::MultiTimer
{
public:
    /** The window's size limits: it opens at the smallest and the user may drag it larger. */
    static constexpr int minimumWidth = 440, minimumHeight = 640, maximumWidth = 1600, maximumHeight = 1400;

    /** Shows the browser of the given plug-in: its host is where previews play and state is
        stored; the parameters give the gain slider. */
    TavikAudioEditor (juce::AudioProcessor&, juce::AudioProcessorValueTreeState& parameters, tavik::sorn::BrowserHost& host);
    ~TavikAudioEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    // Tests reach the session and the parts' services (the trash) through this struct, which
    // is defined in tests/ only.
    friend struct WindowTestAccess;

    enum TimerIds { animationTimer, slowCheckTimer };

    void timerCallback (int timerId) override;
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

    // The window's own mouse events and its children's: input wakes the pending-input check
    // and brings the tooltips.
    void mouseEnter (const juce::MouseEvent& e) override                                     { noteMouseMove (e); }
    void mouseMove (const juce::MouseEvent& e) override                                      { noteMouseMove (e); }
    void mouseDown (const juce::MouseEvent&) override                                        { noteMouseActivity(); }
    void mouseDrag (const juce::MouseEvent&) override                                        { noteMouseActivity(); }
    void mouseUp (const juce::MouseEvent&) override                                          { noteMouseActivity(); }
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override   { noteMouseActivity(); }
    void mouseExit (const juce::MouseEvent&) override;

    void noteMouseMove (const juce::MouseEvent&);
    void noteMouseActivity();
    void retireIdleTooltips();

    void observeSession();
    void showStoredState();
    void updateAnimation();
    void showView (tavik::sorn::BrowserState::View view);
    void showStoredView();

    tavik::sorn::BrowserHost& host;
    tavik::sorn::BrowserSession& session;
    TavikSornLookAndFeel lookAndFeel;

    HeaderBar header { session };
    TimeBar timeBar { host.getBrowserState(), processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone };
    SearchBar searchBar { session };
    ResultsPanel results;
    StatusBar statusBar;
    ViewSwitch viewSwitch;
    LibraryPanel libraryPanel { session };

    // JUCE's tooltip window looks at the mouse eight times a second for as long as it exists,
    // so it exists only while the mouse is in the window and has moved lately, or a tip shows.
    std::unique_ptr<juce::TooltipWindow> tooltips;
    juce::uint32 lastMouseActivityMs = 0;
    juce::Point<int> lastMousePosition { -1000000, -1000000 };   // on the screen

    bool keepsSizeInState = false;   // set once the stored size is shown
    tavik::ui::PendingInputDispatcher pendingInput;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavikAudioEditor)
};

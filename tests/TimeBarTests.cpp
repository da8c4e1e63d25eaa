/*
 * Checks the bar with the sync, tempo, start and key controls in its two forms: one with an
 * editable tempo and a tap button, one with the host's tempo as a label. Each test builds a bar on
 * its own state and a clock moved by hand, finds controls by role, and compares what they show
 * with what the state holds. Button clicks arrive through the message loop, which has to run
 * before their effect is read.
 */
#include "ManualClock.h"
#include "MessageLoop.h"
#include "WaitFor.h"

#include "model/MusicalKey.h"
#include "ui/TavikSornLookAndFeel.h"
#include "ui/ChildLookup.h"
#include "ui/TimeBar.h"

#include <gtest/gtest.h>

using tavik::sorn::BrowserState;
using tavik::test::ManualClock;

namespace
{
    /** A bar on its own state, at the header's width and height in the smallest window. */
    struct BarFixture
    {
        explicit BarFixture (bool withTempo)
        {
            bar = std::make_unique<TimeBar> (state, withTempo, clock);
            bar->setLookAndFeel (&lookAndFeel);
            bar->setBounds (0, 0, 392, 24);
        }

        // The bar must let go of the look before the look is destroyed. Members go in reverse
        // order, so the bar is also destroyed before the clock and state it was built with.
        ~BarFixture()   { bar->setLookAndFeel (nullptr); }

        // An ASSERT macro cannot be used in a function that returns a value, so a wrong role is
        // only recorded as a failure here. Callers must name a part that exists and has the given
        // type.
        template <typename Type>
        Type& child (const char* role)
        {
            auto* c = dynamic_cast<Type*> (tavik::ui::findDescendantWithId (*bar, role));
            EXPECT_NE (c, nullptr) << role;
            return *c;
        }

        // Sets the text with its change notification, then calls the Return handler directly, so
        // no keyboard focus or key event is needed.
        void typeTempo (const juce::String& text)
        {
            auto& field = child<juce::TextEditor> ("tempo");
            field.setText (text, true);
            field.onReturnKey();
        }

        TavikSornLookAndFeel lookAndFeel;
        BrowserState state;
        ManualClock clock;
        std::unique_ptr<TimeBar> bar;
    };
} // namespace

//==============================================================================
TEST (TimeBar, FitsTheSmallestWindowWithAndWithoutTheTempo)
{
    // Both rows fill the 392 pixels with gaps of 6 between groups, and start and key share what is
    // left equally. With the tempo, start begins at 174: (392 - 174 - 6) / 2 = 106 each. Without
    // it, start begins at 134: (392 - 134 - 6) / 2 = 126 each.
    const struct { bool withTempo; std::vector<std::pair<const char*, juce::Rectangle<int>>> parts; } layouts[] = {
        { true,  { { "sync", { 0, 0, 52, 24 } }, { "tempo", { 58, 0, 42, 24 } }, { "bpmLabel", { 100, 0, 30, 24 } },
                   { "tap", { 130, 0, 38, 24 } }, { "start", { 174, 0, 106, 24 } }, { "key", { 286, 0, 106, 24 } } } },
        { false, { { "sync", { 0, 0, 52, 24 } }, { "hostTempo", { 58, 0, 70, 24 } }, { "start", { 134, 0, 126, 24 } },
                   { "key", { 266, 0, 126, 24 } } } },
    };

    for (const auto& layout : layouts)
    {
        BarFixture f (layout.withTempo);
        SCOPED_TRACE (layout.withTempo ? "Standalone" : "plug-in");

        for (const auto& [role, bounds] : layout.parts)
        {
            EXPECT_EQ (tavik::ui::findDescendantWithId (*f.bar, role)->getBounds(), bounds) << role;
            EXPECT_TRUE (tavik::ui::findDescendantWithId (*f.bar, role)->isVisible()) << role;

            // Roles are compared by address, which works because both loops walk the same list.
            for (const auto& [other, otherBounds] : layout.parts)
                EXPECT_TRUE (role == other || ! bounds.intersects (otherBounds)) << role << " and " << other;
        }

        // In a plug-in these parts may be absent or merely hidden; both pass.
        for (const auto* hidden : { "tempo", "bpmLabel", "tap" })
        {
            auto* c = tavik::ui::findDescendantWithId (*f.bar, hidden);
            EXPECT_EQ (c != nullptr && c->isVisible(), layout.withTempo) << hidden;
        }

        EXPECT_EQ (f.child<juce::Label> ("hostTempo").isVisible(), ! layout.withTempo);

        // Every choice's words fit its box, in the window's look.
        for (const auto* role : { "start", "key" })
        {
            auto& box = f.child<juce::ComboBox> (role);
            auto* text = dynamic_cast<juce::Label*> (box.getChildComponent (0));
            ASSERT_NE (text, nullptr);
            const auto room = text->getBorderSize().subtractedFrom (text->getLocalBounds()).getWidth();

            for (int i = 0; i < box.getNumItems(); ++i)
            {
                const auto words = box.getItemText (i);
                EXPECT_LE (f.lookAndFeel.getLabelFont (*text).getStringWidthFloat (words), (float) room) << words;
            }
        }

        // A tiny window squeezes the bar to nothing rather than below it.
        for (const auto width : { 0, 30, 150 })
        {
            f.bar->setSize (width, 24);

            for (auto* c : f.bar->getChildren())
                EXPECT_TRUE (c->getWidth() >= 0 && c->getRight() <= juce::jmax (width, 0)) << width;
        }
    }
}

// A plug-in's tempo is the host's: the bar shows it, read only, and follows it.
TEST (TimeBar, APluginShowsTheHostsTempo)
{
    BarFixture f (false);
    auto& label = f.child<juce::Label> ("hostTempo");
    const auto none = juce::String::fromUTF8 ("\xe2\x80\x93 BPM");
    EXPECT_EQ (label.getText(), none);

    // Whole tempos show no decimals and others round to tenths, so 127.46 reads 127.5. Zero and
    // negative values mean no tempo and bring the dash back; the final 90 shows that the label
    // recovers from it.
    const std::pair<double, const char*> shown[] = { { 128.0, "128 BPM" }, { 127.46, "127.5 BPM" }, { 0.0, nullptr }, { -3.0, nullptr }, { 90.0, "90 BPM" } };

    for (const auto& [tempo, text] : shown)
    {
        f.bar->showHostTempo (tempo);
        EXPECT_EQ (label.getText(), text != nullptr ? juce::String (text) : none) << tempo;
    }

    // The stored tempo is the Standalone's: the host's does not touch it.
    EXPECT_EQ (f.state.getProjectTempo(), BrowserState::defaultProjectTempo);
    EXPECT_LE (label.getFont().getStringWidthFloat ("127.5 BPM"), (float) label.getBorderSize().subtractedFrom (label.getLocalBounds()).getWidth());
}

TEST (TimeBar, EditsReachTheStateAndARestoredStateIsShown)
{
    BarFixture f (true);
    auto& sync = f.child<juce::Button> ("sync");
    auto& start = f.child<juce::ComboBox> ("start");
    auto& key = f.child<juce::ComboBox> ("key");
    auto& tempo = f.child<juce::TextEditor> ("tempo");

    EXPECT_FALSE (sync.getToggleState());
    EXPECT_EQ (tempo.getText(), "120");
    EXPECT_EQ (start.getText(), "Start now");
    EXPECT_EQ (key.getText(), TimeBar::noKeyLabel);
    EXPECT_EQ (key.getNumItems(), 25);

    sync.triggerClick();
    // A click is delivered through the message loop.
    EXPECT_TRUE (tavik::test::pumpUntil ([&] { return f.state.getSync(); }));

    // The synchronous notification changes the state before the call returns, so the next line can
    // read it without running the message loop.
    start.setSelectedItemIndex (2, juce::sendNotificationSync);
    EXPECT_EQ (f.state.getStartOn(), BrowserState::StartOn::nextBar);
    key.setText ("A minor", juce::sendNotificationSync);
    EXPECT_EQ (f.state.getProjectKey(), tavik::sorn::MusicalKey::fromName ("A minor"));
    key.setSelectedItemIndex (0, juce::sendNotificationSync);
    EXPECT_EQ (f.state.getProjectKey(), -1);

    // A typed tempo is taken on Return: kept to tenths and to 20..400; what is no tempo is undone.
    const struct { const char* typed; double stored; const char* shown; } typed[] = {
        { "92.5", 92.5, "92.5" }, { "140.04", 140.0, "140" }, { "1000", 400.0, "400" }, { "3", 20.0, "20" },
        { "", 20.0, "20" },       { "...", 20.0, "20" },       { "0", 20.0, "20" },
    };

    // The rows depend on their order: "3" is raised to 20, and that 20 is what the last three
    // entries must leave in place.
    for (const auto& t : typed)
    {
        f.typeTempo (t.typed);
        EXPECT_EQ (f.state.getProjectTempo(), t.stored) << t.typed;
        EXPECT_EQ (tempo.getText(), t.shown) << t.typed;
    }

    // A state the host restores is shown.
    BrowserState other;
    other.setSync (false);
    other.setProjectTempo (87.0);
    other.setStartOn (BrowserState::StartOn::nextBeat);
    // Minor keys start at 12 with C minor, so 14 is two semitones higher, D minor. Like the other
    // values set here, it differs from what the bar shows by now, so each control has to change.
    other.setProjectKey (14);
    f.state.restore (other.copyTree());
    EXPECT_FALSE (sync.getToggleState());
    EXPECT_EQ (tempo.getText(), "87");
    EXPECT_EQ (start.getText(), "Next beat");
    EXPECT_EQ (key.getText(), "D minor");
}

TEST (TimeBar, TapSetsTheTempoFromTheLastTaps)
{
    BarFixture f (true);
    auto& tap = f.child<juce::Button> ("tap");
    // The message loop is drained after each click so that the tap is handled at the clock's
    // present time, before the next call moves it on.
    const auto tapAfter = [&] (double ms)
    {
        f.clock.advance (ms);
        tap.triggerClick();
        ASSERT_TRUE (tavik::test::drainMessageQueue());   // the click has been handled
    };

    tapAfter (0);
    EXPECT_EQ (f.state.getProjectTempo(), 120.0) << "one tap is no tempo yet";

    // Four taps now lie 600 ms apart, and 60000 / 600 = 100 BPM.
    for (int i = 0; i < 3; ++i)
        tapAfter (600);

    EXPECT_EQ (f.state.getProjectTempo(), 100.0);
    EXPECT_EQ (f.child<juce::TextEditor> ("tempo").getText(), "100");

    // After a pause the count starts again: two quick taps give their own tempo.
    tapAfter (5000);
    // The first tap after the pause has no partner yet, so the old tempo stays.
    EXPECT_EQ (f.state.getProjectTempo(), 100.0);
    tapAfter (350);
    // 60000 / 350 = 171.43, kept to tenths. Had the earlier taps still counted, the long pause
    // would have pulled the tempo far down.
    EXPECT_EQ (f.state.getProjectTempo(), 171.4);
}

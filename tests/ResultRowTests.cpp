#include "DisplayLock.h"
#include "EditorFixture.h"

#include "ui/Fonts.h"
#include "ui/ResultRowComponent.h"
#include "ui/TextRuns.h"
#include "ui/TavikSornLookAndFeel.h"

#include <gtest/gtest.h>

using tavik::sorn::FreesoundSample;
using tavik::sorn::SampleState;
using tavik::test::EditorFixture;
using namespace tavik::test::parts;
using tavik::test::LoopbackServer;
using tavik::test::pumpUntil;
using tavik::test::TempFolder;

namespace
{
    FreesoundSample makeSample (const juce::String& license = "Creative Commons 0", double duration = 65.4)
    {
        FreesoundSample s;
        s.id = 7;
        s.name = "Kick Drum";
        s.username = "someOne";
        s.license = license;
        s.duration = duration;
        return s;
    }

    /** A row of the list's size holding a sample, its counters wired to every callback. */
    struct RowFixture
    {
        RowFixture (SampleState state = SampleState::Idle, bool saved = false, bool selected = false)
        {
            if (saved)
                savedFile.replaceWithText ("mp3");

            row.setSize (380, 72);
            row.update (makeSample(), state, {}, saved ? savedFile : juce::File(), selected);
            row.onPlay = [this] { ++plays; };
            row.onDownload = [this] { ++downloads; };
            row.onCopyCreditText = [this] { ++credits; };
            row.onRevealInFinder = [this] { ++reveals; };
            row.onCopyFilePath = [this] { ++paths; };
            row.onDragToDaw = [this] (juce::Component& source) { ++drags; dragSource = &source; };
        }

        juce::MouseEvent event (juce::Component& target, juce::Point<float> at, juce::Point<float> downAt,
                                juce::ModifierKeys mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)) const
        {
            const auto now = juce::Time::getCurrentTime();
            return { juce::Desktop::getInstance().getMainMouseSource(), at, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                     &target, &target, now, downAt, now, 1, at != downAt };
        }

        /** Presses at `down`, moves through `moves`, releases at `up`. */
        void gesture (juce::Point<float> down, std::initializer_list<juce::Point<float>> moves, juce::Point<float> up,
                      juce::ModifierKeys releaseMods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier))
        {
            row.mouseDown (event (row, down, down));

            for (const auto& p : moves)
                row.mouseDrag (event (row, p, down));

            row.mouseUp (event (row, up, down, releaseMods));
        }

        juce::Image snapshot (float scale = 1.0f)   { return row.createComponentSnapshot (row.getLocalBounds(), true, scale); }

        TempFolder folder;
        juce::File savedFile = folder.get().getChildFile ("Kick Drum-7.mp3");
        ResultRowComponent row;
        int plays = 0, downloads = 0, credits = 0, reveals = 0, paths = 0, drags = 0;
        juce::Component* dragSource = nullptr;
    };

    bool near (juce::Colour actual, juce::Colour expected, int tolerance = 2)
    {
        return std::abs ((int) actual.getRed() - (int) expected.getRed()) <= tolerance
            && std::abs ((int) actual.getGreen() - (int) expected.getGreen()) <= tolerance
            && std::abs ((int) actual.getBlue() - (int) expected.getBlue()) <= tolerance;
    }

    const juce::Colour orange { 0xffff7332 };
} // namespace

//==============================================================================
TEST (ResultRow, LayoutOfASeventyTwoPixelRow)
{
    for (const auto width : { 380, 440 })
    {
        RowFixture f;
        f.row.setSize (width, 72);

        EXPECT_EQ (f.row.playArea, juce::Rectangle<int> (17, 19, 34, 34));
        EXPECT_EQ (f.row.downloadArea.getBounds(), juce::Rectangle<int> (width - 49, 19, 34, 34));
        EXPECT_EQ (f.row.nameLabel.getBounds(), juce::Rectangle<int> (68, 8, width - 120, 19));

        // The waveform takes the right of the two lower lines, up to 160 pixels, leaving the
        // texts beside it 150.
        const auto text = width - 120, waveform = juce::jlimit (0, 160, text - 158);
        EXPECT_EQ (f.row.waveformArea, juce::Rectangle<int> (68 + text - waveform, 30, waveform, 31));
        EXPECT_EQ (f.row.userLabel.getBounds(), juce::Rectangle<int> (68, 30, text - waveform - 8, 17));
        EXPECT_EQ (f.row.metaLabel.getBounds(), juce::Rectangle<int> (68, 47, text - waveform - 8, 14));
    }

    // Nothing goes negative in a row too small for its contents.
    RowFixture f;

    for (const auto size : { juce::Point<int> (0, 0), juce::Point<int> (30, 20), juce::Point<int> (100, 30) })
    {
        f.row.setSize (size.x, size.y);

        for (auto* child : f.row.getChildren())
        {
            EXPECT_GE (child->getWidth(), 0);
            EXPECT_GE (child->getHeight(), 0);
        }
    }
}

TEST (ResultRow, TextsAndTheDurationFormat)
{
    const struct { double seconds; const char* text; } durations[] = {
        { 65.4, "1:05" }, { 59.5, "1:00" }, { 60.5, "1:00" }, { 0.4, "0:00" }, { -3.0, "0:00" }, { 3725.0, "62:05" },
        { 0.5, "0:00" }, { 1.5, "0:02" }, { std::numeric_limits<double>::quiet_NaN(), "0:00" }, { 1.0e300, "33333333:20" },
    };

    for (const auto& d : durations)
        EXPECT_EQ (ResultRowComponent::formatDuration (d.seconds), d.text) << d.seconds;

    RowFixture f;
    EXPECT_EQ (f.row.nameLabel.getText(), "KICK DRUM");
    EXPECT_EQ (f.row.userLabel.getText(), "someOne");
    EXPECT_EQ (f.row.metaLabel.getText(), "1:05  CREATIVE COMMONS 0");

    f.row.update (makeSample ("https://creativecommons.org/licenses/by/4.0/"), SampleState::Idle, {}, {}, false);
    EXPECT_EQ (f.row.metaLabel.getText(), "1:05  ATTRIBUTION");

}

//==============================================================================
// The tempo, loop and key the service's analysis gives (or the user corrected) stand at the
// right of the name line, as wide as their words, in rows as narrow as the smallest window's;
// a sound without them shows nothing there.
TEST (ResultRow, TheTempoLoopAndKeyStandRightOfTheName)
{
    using tavik::sorn::SoundAdjustments;

    const auto adjusted = [] (double tempo, std::optional<bool> loop)
    {
        SoundAdjustments a;
        a.tempo = tempo;
        a.loop = loop;
        return a;
    };

    const struct { const char* what; int bpm; bool loopable; const char* tonality; SoundAdjustments a; const char* text; } cases[] = {
        { "nothing known",        0,   false, "",           {},                       "" },
        { "all three",            120, true,  "A minor",    {},                       "120 BPM  loop  A minor" },
        { "a tempo only",         128, false, "",           {},                       "128 BPM" },
        { "a key only",           0,   false, " f#  MAJOR", {},                       "F# major" },
        { "a key not read",       0,   true,  "H dorian",   {},                       "loop" },
        { "the user's tempo",     120, true,  "A minor",    adjusted (60.0, false),   "60 BPM  A minor" },
        { "a typed tempo",        0,   false, "",           adjusted (92.5, true),    "92.5 BPM  loop" },
    };

    TavikSornLookAndFeel lookAndFeel;

    for (const auto width : { 380, 900 })
    {
        RowFixture f;
        f.row.setLookAndFeel (&lookAndFeel);
        f.row.setSize (width, 72);

        for (const auto& c : cases)
        {
            auto sample = makeSample();
            sample.bpm = c.bpm;
            sample.loopable = c.loopable;
            sample.tonality = c.tonality;
            f.row.setAdjustments (c.a);
            f.row.update (sample, SampleState::Idle, {}, {}, false);
            SCOPED_TRACE (juce::String (c.what) + ", " + juce::String (width));

            EXPECT_EQ (f.row.timingLabel.getText(), c.text);
            EXPECT_EQ (f.row.metaLabel.getText(), "1:05  CREATIVE COMMONS 0") << "the duration line keeps to its own";

            const auto name = f.row.nameLabel.getBounds(), timing = f.row.timingLabel.getBounds();
            EXPECT_EQ (name.getX(), 68);
            EXPECT_EQ (name.getY(), timing.getY());
            EXPECT_EQ (timing.getRight(), width - 52) << "ends where the name line ends";
            EXPECT_EQ (name.getRight(), timing.getX());

            if (juce::String (c.text).isEmpty())
            {
                EXPECT_EQ (timing.getWidth(), 0);
            }
            else
            {
                const auto room = f.row.timingLabel.getBorderSize().subtractedFrom (f.row.timingLabel.getLocalBounds()).getWidth();
                EXPECT_LE (lookAndFeel.getLabelFont (f.row.timingLabel).getStringWidthFloat (c.text), (float) room) << "shown whole";
                EXPECT_GE (name.getWidth(), 100) << "the name keeps room";
            }
        }

        f.row.setLookAndFeel (nullptr);
    }
}

// The row's menu corrects the sound's tempo, loop and shift; each choice sends the whole
// correction, and a choice that changes nothing sends none.
TEST (ResultRow, TheMenuCorrectsTheTempoTheLoopAndTheShift)
{
    using tavik::sorn::SoundAdjustments;

    RowFixture f;
    auto sample = makeSample();
    sample.bpm = 120;
    sample.loopable = true;
    sample.tonality = "A minor";
    f.row.update (sample, SampleState::Idle, {}, {}, false);

    std::vector<SoundAdjustments> sent;
    f.row.onAdjust = [&] (const SoundAdjustments& a) { sent.push_back (a); f.row.setAdjustments (a); };

    const auto itemOf = [&] (int id) -> std::optional<juce::PopupMenu::Item>
    {
        const auto menu = f.row.buildContextMenu();

        for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
            if (it.getItem().itemID == id)
                return it.getItem();

        return std::nullopt;
    };

    ASSERT_TRUE (itemOf (10).has_value());
    EXPECT_EQ (itemOf (10)->text, "Half (60 BPM)");
    EXPECT_EQ (itemOf (11)->text, "Double (240 BPM)");
    EXPECT_FALSE (itemOf (13)->isEnabled) << "nothing to take back yet";
    EXPECT_TRUE (itemOf (20)->isTicked) << "loopable";
    EXPECT_TRUE (itemOf (30)->isTicked) << "shifted to the project's key";
    EXPECT_EQ (itemOf (ResultRowComponent::shiftItemBase + 3)->text, "+3 semitones");
    EXPECT_EQ (itemOf (ResultRowComponent::shiftItemBase - 1)->text, "-1 semitone");
    EXPECT_FALSE (itemOf (ResultRowComponent::shiftItemBase + 13).has_value());

    const struct { int result; double tempo; std::optional<bool> loop; std::optional<int> semitones; } steps[] = {
        { 10, 60.0, {}, {} },                                 // half
        { 10, 30.0, {}, {} },                                 // half again
        { 11, 60.0, {}, {} },                                 // double
        { 20, 60.0, false, {} },                              // loop off
        { 20, 60.0, {}, {} },                                 // back on: as the service says
        { ResultRowComponent::shiftItemBase - 12, 60.0, {}, -12 },
        { ResultRowComponent::shiftItemBase, 60.0, {}, 0 },   // no shift, even to the project's key
        { 30, 60.0, {}, {} },                                 // to the project's key again
        { 13, 0.0, {}, {} },                                  // the service's tempo again
    };

    for (size_t i = 0; i < std::size (steps); ++i)
    {
        f.row.handleMenuResult (steps[i].result);
        ASSERT_EQ (sent.size(), i + 1) << "step " << i;
        EXPECT_EQ (sent.back().tempo, steps[i].tempo) << "step " << i;
        EXPECT_EQ (sent.back().loop, steps[i].loop) << "step " << i;
        EXPECT_EQ (sent.back().semitones, steps[i].semitones) << "step " << i;
    }

    EXPECT_TRUE (f.row.adjustments.isEmpty());
    f.row.handleMenuResult (30);
    f.row.handleMenuResult (13);
    EXPECT_EQ (sent.size(), std::size (steps)) << "choices that change nothing send nothing";

    // At the ends of the range: no half below 20 BPM, no double above 400.
    sample.bpm = 30;
    f.row.update (sample, SampleState::Idle, {}, {}, false);
    EXPECT_FALSE (itemOf (10)->isEnabled);
    sample.bpm = 250;
    f.row.update (sample, SampleState::Idle, {}, {}, false);
    EXPECT_FALSE (itemOf (11)->isEnabled);
    EXPECT_TRUE (itemOf (10)->isEnabled);

    // A sound without a tempo can only be given one.
    sample.bpm = 0;
    f.row.update (sample, SampleState::Idle, {}, {}, false);
    EXPECT_FALSE (itemOf (10)->isEnabled);
    EXPECT_FALSE (itemOf (11)->isEnabled);
    EXPECT_TRUE (itemOf (12)->isEnabled);
    f.row.handleMenuResult (10);
    EXPECT_EQ (sent.size(), std::size (steps));
}

// "Type a tempo..." asks in a window of its own; OK sends the typed tempo for the sound the
// row showed when it opened, and nothing when the row shows another sound by then.
TEST (ResultRow, ATypedTempoIsSentForTheSoundItWasTypedFor)
{
    // It opens windows (a menu, a prompt) that take the display's focus: one such test at a time.
    const tavik::test::DisplayLock displayLock;
    ASSERT_TRUE (displayLock.isHeld());

    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs an X display (scripts/test.sh runs the tests under Xvfb)";

    TavikSornLookAndFeel lookAndFeel;
    RowFixture f;
    f.row.setLookAndFeel (&lookAndFeel);
    std::vector<double> sent;
    f.row.onAdjust = [&] (const tavik::sorn::SoundAdjustments& a) { sent.push_back (a.tempo); };

    const auto typeAndClose = [&] (const juce::String& typed, int button, bool otherSoundMeanwhile)
    {
        f.row.handleMenuResult (12);
        auto* window = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
        ASSERT_NE (window, nullptr);
        ASSERT_NE (window->getTextEditor ("tempo"), nullptr);
        window->getTextEditor ("tempo")->setText (typed);

        if (otherSoundMeanwhile)
        {
            auto other = makeSample();
            other.id = 8;
            f.row.update (other, SampleState::Idle, {}, {}, false);
        }

        // The window is deleted right after its callback has run.
        juce::Component::SafePointer<juce::AlertWindow> closing (window);
        window->exitModalState (button);
        ASSERT_TRUE (pumpUntil ([&closing] { return closing == nullptr; }));

        f.row.update (makeSample(), SampleState::Idle, {}, {}, false);
    };

    typeAndClose ("97.5", 1, false);
    typeAndClose ("97.5", 0, false);   // cancelled
    typeAndClose ("1000", 1, false);   // out of range
    typeAndClose ("88", 1, true);      // the row went on to another sound
    EXPECT_EQ (sent, std::vector<double> { 97.5 });
    f.row.setLookAndFeel (nullptr);
}

TEST (ResultRow, NamesInChineseJapaneseAndKoreanDrawTheirOwnGlyphs)
{
    // The set-up installs fonts-droid-fallback and fonts-nanum; the window's look picks the face per text.
    ASSERT_TRUE (tavik::ui::chooseFamilyFor (0x96e8, true).isNotEmpty()) << "no face with CJK glyphs is installed";
    TavikSornLookAndFeel lookAndFeel;

    RowFixture f;
    f.row.setLookAndFeel (&lookAndFeel);
    auto& label = f.row.nameLabel;

    const auto draw = [&] (const juce::String& name)
    {
        auto sample = makeSample();
        sample.name = name;
        f.row.update (sample, SampleState::Idle, {}, {}, false);
        return label.createComponentSnapshot (label.getLocalBounds());
    };

    const auto differingPixels = [] (const juce::Image& a, const juce::Image& b)
    {
        int n = 0;

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                n += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;

        return n;
    };

    // Missing glyphs draw as nothing or as the same empty box: two different names in one
    // script would then look alike.
    const struct { const char* script; const char* first; const char* second; } names[] = {
        { "Japanese", "\xe9\x9b\xa8\xe3\x81\xae\xe9\x9f\xb3", "\xe9\xa2\xa8\xe3\x81\xae\xe5\xa3\xb0" },   // 雨の音, 風の声
        { "Chinese", "\xe9\x9b\xa8\xe5\xa3\xb0", "\xe9\xa3\x8e\xe5\x90\xac" },                                  // 雨声, 风听
        { "Korean", "\xeb\xb9\x97\xec\x86\x8c\xeb\xa6\xac", "\xeb\xb0\x94\xeb\x9e\x8c" },                      // 빗소리, 바람
    };

    const auto blank = draw ({});

    for (const auto& n : names)
    {
        SCOPED_TRACE (n.script);
        const auto first = draw (juce::CharPointer_UTF8 (n.first));
        const auto second = draw (juce::CharPointer_UTF8 (n.second));

        EXPECT_GT (differingPixels (first, blank), 40) << "the name leaves ink";
        EXPECT_GT (differingPixels (first, second), 40) << "different names look different";
    }

    // Latin text, accents included, keeps the window's own face.
    const auto base = tavik::ui::boldFont (12.0f);
    EXPECT_EQ (tavik::ui::fontForText (juce::CharPointer_UTF8 ("Caf\xc3\xa9 rain, na\xc3\xafve"), base).getTypefaceName(), base.getTypefaceName());
    EXPECT_TRUE (tavik::ui::faceHasCharacter (tavik::ui::fontForText (juce::CharPointer_UTF8 (names[0].first), base).getTypefaceName(), 0x96e8));

    f.row.setLookAndFeel (nullptr);
}

TEST (ResultRow, LicenceColourRule)
{
    const struct { const char* licence; juce::uint32 colour; } table[] = {
        { "Creative Commons 0", 0xff585a6c },
        { "http://creativecommons.org/publicdomain/zero/1.0/", 0xff585a6c },
        { "Attribution", 0xffff7332 },
        { "http://creativecommons.org/licenses/by-nc/3.0/", 0xffff7332 },
        { "Sampling+", 0xffff7332 },   // passed through unchanged
        { "", 0xffff7332 },
    };

    RowFixture f;

    for (const auto& row : table)
    {
        f.row.update (makeSample (row.licence), SampleState::Idle, {}, {}, false);
        EXPECT_EQ (f.row.metaLabel.findColour (juce::Label::textColourId), juce::Colour (row.colour)) << row.licence;
    }
}

TEST (ResultRow, CardColoursFollowTheSelection)
{
    for (const auto selected : { false, true })
    {
        RowFixture f (SampleState::Idle, false, selected);
        const auto image = f.snapshot();

        EXPECT_EQ (image.getPixelAt (0, 0), juce::Colour (0xff08080c));
        EXPECT_EQ (image.getPixelAt (200, 5), juce::Colour (selected ? 0xff14141c : 0xff0d0d14));   // card, above the name
        EXPECT_EQ (image.getPixelAt (8, 30), juce::Colour (selected ? 0xffff7332 : 0xff6b6c75));    // accent bar
        EXPECT_EQ (image.getPixelAt (8, 61), juce::Colour (selected ? 0xffff7332 : 0xff6b6c75));    // ... to y 62
        EXPECT_NE (image.getPixelAt (8, 63), juce::Colour (selected ? 0xffff7332 : 0xff6b6c75));

        // The outline blends into the card: orange-ish when selected, grey otherwise.
        const auto edge = image.getPixelAt (200, 2);
        EXPECT_EQ (edge.getRed() > edge.getBlue() + 40, selected) << edge.toDisplayString (true);

        EXPECT_EQ (image.getPixelAt (20, 40), juce::Colour (0xff08080c));   // play square's fill
    }
}

TEST (ResultRow, OutlinesAreCrispAtOneAndTwoTimesScale)
{
    // Card (1, 2, 378, 68), play square (17, 19, 34, 34), save button (331, 19, 34, 34): each
    // outline is one pixel of its colour, two device pixels at 2x, and the fill starts right
    // inside it.
    const struct { const char* what; int x, y, dx; juce::Colour outline, inside; } edges[] = {
        { "card, left edge", 1, 40, 1, juce::Colour (0xff30323e), juce::Colour (0xff0d0d14) },
        { "card, right edge", 378, 40, -1, juce::Colour (0xff30323e), juce::Colour (0xff0d0d14) },
        { "play square", 17, 36, 1, juce::Colour (0xff30323e), juce::Colour (0xff08080c) },
        { "save button", 331, 36, 1, juce::Colour (0xff6b6c75), juce::Colour (0xff0d0d14) },
    };

    RowFixture f (SampleState::Idle);

    for (const int scale : { 1, 2 })
    {
        const auto image = f.snapshot ((float) scale);

        for (const auto& e : edges)
        {
            // The outline's device pixels, from the outer one inwards.
            const auto outer = e.dx > 0 ? e.x * scale : e.x * scale + scale - 1;

            for (int i = 0; i < scale; ++i)
                EXPECT_EQ (image.getPixelAt (outer + i * e.dx, e.y * scale), e.outline) << e.what << " at " << scale << "x";

            EXPECT_EQ (image.getPixelAt (outer + scale * e.dx, e.y * scale), e.inside) << e.what << " at " << scale << "x, inside";
        }
    }
}

TEST (ResultRow, PlaySquareIconFollowsTheState)
{
    // The play square is (17, 19, 34, 34), centre (34, 36); the grip dots sit under the icon.
    const auto playSign = juce::Colour (0xffc8c8d2);
    const auto dots = juce::Colour (0xff85868d);

    for (const auto state : { SampleState::Idle, SampleState::Saving, SampleState::Saved, SampleState::Failed })
    {
        RowFixture f (state);
        const auto image = f.snapshot();
        EXPECT_EQ (image.getPixelAt (32, 33), playSign) << (int) state;
        EXPECT_EQ (image.getPixelAt (34, 36), playSign) << (int) state;
        EXPECT_EQ (image.getPixelAt (29, 31), dots) << "a grip dot outside the triangle";
    }

    {
        RowFixture f (SampleState::Playing);
        const auto image = f.snapshot();
        EXPECT_EQ (image.getPixelAt (32, 33), orange) << "left bar of the pause sign";
        EXPECT_EQ (image.getPixelAt (36, 33), orange) << "right bar";
        EXPECT_EQ (image.getPixelAt (29, 41), dots) << "beside the bars";
    }

    {
        RowFixture f (SampleState::Loading);
        const auto image = f.snapshot();
        EXPECT_EQ (image.getPixelAt (34, 36), dots) << "no play sign over the centre";

        // A 288-degree arc of radius 5.4 around the centre: most of eight points on it are orange.
        int onArc = 0;

        for (int i = 0; i < 8; ++i)
        {
            const auto angle = juce::MathConstants<double>::twoPi * i / 8.0;
            const auto p = image.getPixelAt (juce::roundToInt (34.0 + 5.4 * std::sin (angle) - 0.5),
                                             juce::roundToInt (36.0 - 5.4 * std::cos (angle) - 0.5));
            onArc += p.getRed() > 0xa0 && p.getBlue() < 0x80 ? 1 : 0;
        }

        EXPECT_GE (onArc, 5);
    }
}

TEST (ResultRow, SaveButtonShowsArrowSpinnerOrTick)
{
    // The save button of a 380-wide row is (331, 19, 34, 34), centre (348, 36).
    {
        RowFixture f (SampleState::Idle);
        const auto image = f.snapshot();
        EXPECT_EQ (image.getPixelAt (334, 22), juce::Colour (0xff0d0d14));
        // The 1-pixel outline covers the button's edge pixels, and nothing of its neighbours.
        EXPECT_EQ (image.getPixelAt (331, 36), juce::Colour (0xff6b6c75)) << "outline";
        EXPECT_EQ (image.getPixelAt (332, 36), juce::Colour (0xff0d0d14));
        EXPECT_EQ (image.getPixelAt (333, 36), juce::Colour (0xff0d0d14));
        EXPECT_TRUE (near (image.getPixelAt (347, 31), juce::Colour (0xff585a6c))) << "arrow shaft";
        EXPECT_TRUE (near (image.getPixelAt (348, 31), juce::Colour (0xff585a6c)));
        EXPECT_TRUE (f.row.downloadArea.isEnabled());
    }

    {
        RowFixture f (SampleState::Saving);
        const auto image = f.snapshot();
        EXPECT_TRUE (near (image.getPixelAt (334, 22), juce::Colour (0xff0d0d14).overlaidWith (juce::Colour (0x1fff7332))));
        EXPECT_NE (image.getPixelAt (334, 22), juce::Colour (0xff0d0d14));
        EXPECT_EQ (image.getPixelAt (331, 36), orange) << "orange outline";
        EXPECT_FALSE (near (image.getPixelAt (347, 31), juce::Colour (0xff585a6c))) << "no arrow while saving";
        EXPECT_FALSE (f.row.downloadArea.isEnabled());
    }

    {
        RowFixture f (SampleState::Saved, true);
        const auto image = f.snapshot();
        const auto tick = image.getPixelAt (351, 36);   // on the long stroke of the tick
        EXPECT_GT ((int) tick.getGreen(), (int) tick.getRed() + 60) << tick.toDisplayString (true);
        EXPECT_FALSE (f.row.downloadArea.isEnabled());

        // The file goes: the next refresh shows the arrow and enables the button again.
        ASSERT_TRUE (f.savedFile.deleteFile());
        f.row.update (f.row.sample, SampleState::Saved, {}, f.savedFile, false);
        EXPECT_TRUE (f.row.downloadArea.isEnabled());
        EXPECT_TRUE (near (f.snapshot().getPixelAt (347, 31), juce::Colour (0xff585a6c)));
    }
}

TEST (ResultRow, MouseGesturesOnThePlaySquare)
{
    // It opens windows (a menu, a prompt) that take the display's focus: one such test at a time.
    const tavik::test::DisplayLock displayLock;
    ASSERT_TRUE (displayLock.isHeld());

    using P = juce::Point<float>;
    const auto rightButton = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);

    const struct
    {
        const char* what;
        bool saved;
        P down;
        std::vector<P> moves;
        P up;
        juce::ModifierKeys releaseMods;
        int plays, drags;
    } table[] = {
        { "click inside",                      false, { 30, 30 }, {},                     { 30, 30 }, left, 1, 0 },
        { "move 5 and release inside",         true,  { 30, 30 }, { { 35, 30 } },         { 35, 30 }, left, 1, 0 },
        { "move 5.4 rounds to 5",              true,  { 30, 30 }, { { 35.4f, 30 } },      { 35, 30 }, left, 1, 0 },
        { "move 5.5 rounds to 6: drag",        true,  { 30, 30 }, { { 33.3f, 34.4f } },   { 33, 34 }, left, 0, 1 },
        { "move 6 on a saved row: one drag",   true,  { 30, 30 }, { { 36, 30 }, { 45, 30 }, { 46, 40 } }, { 40, 30 }, left, 0, 1 },
        { "move 6 on an unsaved row: a drag",  false, { 30, 30 }, { { 36, 30 }, { 45, 30 } }, { 40, 30 }, left, 0, 1 },
        { "press outside, release inside",     false, { 200, 30 }, { { 203, 30 } },       { 30, 30 }, left, 1, 0 },
        { "press inside, release outside",     false, { 30, 30 }, {},                     { 60, 30 }, left, 0, 0 },
        { "top-left corner is inside",         false, { 17, 19 }, {},                     { 17, 19 }, left, 1, 0 },
        { "bottom-right pixel is inside",      false, { 50, 52 }, {},                     { 50.4f, 52.2f }, left, 1, 0 },
        { "right edge is outside",             false, { 30, 30 }, {},                     { 51, 30 }, left, 0, 0 },
        { "bottom edge is outside",            false, { 30, 30 }, {},                     { 30, 53 }, left, 0, 0 },
        { "popup-menu release",                false, { 30, 30 }, {},                     { 30, 30 }, rightButton, 0, 0 },
    };

    for (const auto& c : table)
    {
        RowFixture f (c.saved ? SampleState::Saved : SampleState::Idle, c.saved);
        f.row.mouseDown (f.event (f.row, c.down, c.down));

        for (const auto& p : c.moves)
            f.row.mouseDrag (f.event (f.row, p, c.down));

        f.row.mouseUp (f.event (f.row, c.up, c.down, c.releaseMods));

        EXPECT_EQ (f.plays, c.plays) << c.what;
        EXPECT_EQ (f.drags, c.drags) << c.what;
        EXPECT_EQ (f.downloads, 0) << c.what;

        if (c.drags > 0)
        {
            EXPECT_EQ (f.dragSource, &f.row) << "the row is the drag's source";
        }

        // The next press starts afresh.
        f.gesture ({ 30, 30 }, {}, { 30, 30 });
        EXPECT_EQ (f.plays, c.plays + 1) << c.what;
    }

    // A saved row whose file has gone since its refresh still fires its drag: the editor decides
    // what it offers (a save, when the file is gone), and the release plays nothing.
    RowFixture f (SampleState::Saved, true);
    ASSERT_TRUE (f.savedFile.deleteFile());
    f.gesture ({ 30, 30 }, { { 40, 30 } }, { 30, 30 });
    EXPECT_EQ (f.drags, 1);
    EXPECT_EQ (f.plays, 0);
}

TEST (ResultRow, SaveButtonClicks)
{
    // It opens windows (a menu, a prompt) that take the display's focus: one such test at a time.
    const tavik::test::DisplayLock displayLock;
    ASSERT_TRUE (displayLock.isHeld());

    const auto rightButton = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
   #if JUCE_MAC
    const auto ctrlLeft = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier);
   #endif
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);

    const struct { const char* what; SampleState state; bool saved; juce::ModifierKeys mods; int downloads; } table[] = {
        { "click on an unsaved row",  SampleState::Idle,    false, left,        1 },
        { "click after a failure",    SampleState::Failed,  false, left,        1 },
        { "click while playing",      SampleState::Playing, false, left,        1 },
        { "right click",              SampleState::Idle,    false, rightButton, 0 },
       #if JUCE_MAC
        { "control click",            SampleState::Idle,    false, ctrlLeft,    0 },
       #endif
        { "click while saving",       SampleState::Saving,  false, left,        0 },
        { "click on a saved row",     SampleState::Saved,   true,  left,        0 },
    };

    for (const auto& c : table)
    {
        RowFixture f (c.state, c.saved);
        const juce::Point<float> at (10, 10);
        f.row.downloadArea.mouseDown (f.event (f.row.downloadArea, at, at, c.mods));

        EXPECT_EQ (f.downloads, c.downloads) << c.what;
        EXPECT_EQ (f.plays + f.drags + f.paths + f.reveals + f.credits, 0) << c.what;
    }

    // Disabled through a parent counts as disabled.
    RowFixture f;
    f.row.setEnabled (false);
    const juce::Point<float> at (10, 10);
    f.row.downloadArea.mouseDown (f.event (f.row.downloadArea, at, at));
    EXPECT_EQ (f.downloads, 0);
}

TEST (ResultRow, MenuItemsPerStateAndWhatEachResultDoes)
{
    const struct { const char* what; SampleState state; bool saved; std::vector<int> enabled; } table[] = {
        // A drag of a row that is not saved saves it first, so "Drag to DAW" is always offered.
        { "neither saved nor saving", SampleState::Idle,    false, { 1, 5, 4, 6 } },
        { "failed",                   SampleState::Failed,  false, { 1, 5, 4, 6 } },
        { "saved",                    SampleState::Saved,   true,  { 5, 2, 3, 4, 6 } },
        { "saved and playing",        SampleState::Playing, true,  { 5, 2, 3, 4, 6 } },
        { "saving",                   SampleState::Saving,  false, { 5, 4, 6 } },
    };

    const std::vector<std::pair<int, juce::String>> expectedItems {
        { 1, "Save to library" }, { 5, "Drag to DAW" }, { 2, "Copy File Path" }, { 3, "Show in file manager" }, { 4, "Copy Credit Text" }, { 6, "Find similar" },
    };

    for (const auto& c : table)
    {
        RowFixture f (c.state, c.saved);
        std::vector<std::pair<int, juce::String>> items;
        std::vector<int> enabled;
        int separators = 0;

        EXPECT_EQ (f.row.downloadArea.getTooltip(), c.saved ? "Saved to library" : "Save to library") << c.what;

        const auto menu = f.row.buildContextMenu();

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();

            if (item.isSeparator)
            {
                // The sound's timing follows the third separator (a test of its own).
                if (++separators == 3)
                    break;

                EXPECT_EQ (items.size(), separators == 1 ? 2u : 5u) << "separators after the save/drag items and before Find similar";
                continue;
            }

            items.emplace_back (item.itemID, item.text);

            if (item.isEnabled)
                enabled.push_back (item.itemID);
        }

        EXPECT_EQ (items, expectedItems) << c.what;
        EXPECT_EQ (separators, 3) << c.what;
        EXPECT_EQ (enabled, c.enabled) << c.what;
    }

    RowFixture f (SampleState::Saved, true);

    int similar = 0;
    f.row.onFindSimilar = [&] { ++similar; };

    for (const auto result : { 0, 1, 2, 3, 4, 5, 6, 99 })
        f.row.handleMenuResult (result);

    EXPECT_EQ (f.downloads, 1);
    EXPECT_EQ (f.paths, 1);
    EXPECT_EQ (f.reveals, 1);
    EXPECT_EQ (f.credits, 1);
    EXPECT_EQ (f.drags, 1);
    EXPECT_EQ (f.dragSource, &f.row);
    EXPECT_EQ (f.plays, 0);
    EXPECT_EQ (similar, 1);
}

TEST (ResultRow, TheMenuOffersTheOriginalAsTheSessionHasIt)
{
    using Offer = ResultRowComponent::OriginalOffer;

    struct Case { Offer offer; SampleState state; int id; const char* text; bool enabled; };
    const Case cases[] = {
        { Offer::signInFirst, SampleState::Idle,   8, "Sign in for original files", true },
        { Offer::available,   SampleState::Idle,   7, "Save original", true },
        { Offer::available,   SampleState::Saving, 7, "Save original", false },
        { Offer::downloading, SampleState::Saving, 9, "Cancel save", true },
        { Offer::kept,        SampleState::Saved,  7, "Save original", false },
    };

    for (const auto& c : cases)
    {
        RowFixture f (c.state, c.state == SampleState::Saved);
        f.row.originalOffer = [&c] { return c.offer; };
        int fired = 0;
        f.row.onSaveOriginal = [&] { fired = 7; };
        f.row.onSignIn = [&] { fired = 8; };
        f.row.onCancelSave = [&] { fired = 9; };

        std::vector<std::pair<int, juce::String>> items;
        bool enabled = false;

        const auto menu = f.row.buildContextMenu();

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (const auto& item = it.getItem(); item.itemID >= 7 && item.itemID <= 9)
            {
                items.emplace_back (item.itemID, item.text);
                enabled = item.isEnabled;
            }

        ASSERT_EQ (items.size(), 1u) << c.text;
        EXPECT_EQ (items[0], std::make_pair (c.id, juce::String (c.text)));
        EXPECT_EQ (enabled, c.enabled) << c.text;

        f.row.handleMenuResult (c.id);
        EXPECT_EQ (fired, c.id) << c.text;
    }
}

TEST (ResultRow, RightClickOpensTheMenuAndAClosedMenuOfADeletedRowDoesNothing)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs an X display (scripts/test.sh runs the tests under Xvfb)";

    // Its window (and the menu it opens) takes the display's focus: one such test at a time.
    const tavik::test::DisplayLock displayLock;
    ASSERT_TRUE (displayLock.isHeld());

    TavikSornLookAndFeel lookAndFeel;
    auto f = std::make_unique<RowFixture> (SampleState::Saved, true);
    juce::Component window;
    window.setLookAndFeel (&lookAndFeel);
    window.setBounds (100, 100, 380, 72);
    window.addAndMakeVisible (f->row);
    window.addToDesktop (0);

    const juce::Point<float> at (100, 30);
    const auto right = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
    f->row.mouseDown (f->event (f->row, at, at, right));
    f->row.mouseUp (f->event (f->row, at, at, right));

    // The menu opens in the window's look, as the sort menu does, not in JUCE's stock one.
    const auto findMenu = [&window]
    {
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* c = juce::Desktop::getInstance().getComponent (i); c != &window && c->isShowing())
                return c;

        return static_cast<juce::Component*> (nullptr);
    };

    ASSERT_TRUE (pumpUntil ([&] { return findMenu() != nullptr; }, 3000)) << "no menu opened";
    EXPECT_EQ (&findMenu()->getLookAndFeel(), &lookAndFeel);

    EXPECT_TRUE (pumpUntil ([] { return juce::PopupMenu::dismissAllActiveMenus(); }, 3000)) << "a menu was open";
    pumpUntil ([] { return false; }, 50);
    EXPECT_EQ (f->plays + f->downloads + f->drags, 0) << "the right click fired nothing";

    // A menu still open when its row goes away closes into nothing.
    f->row.showContextMenu();
    pumpUntil ([] { return false; }, 50);
    window.removeChildComponent (&f->row);
    f.reset();
    juce::PopupMenu::dismissAllActiveMenus();
    pumpUntil ([] { return false; }, 100);
    window.setLookAndFeel (nullptr);
}

//==============================================================================
TEST (ResultRow, TheListBuildsReusesAndDeletesRowComponents)
{
    EditorFixture f ([] (const LoopbackServer::Request&)
    {
        return LoopbackServer::Response::text (200, tavik::test::resultsPage (1, 3, false));
    });

    auto& editor = f.open();

    // No results: no component, and one handed in is deleted.
    {
        auto* handedIn = new ResultRowComponent();
        juce::Component::SafePointer<juce::Component> watch (handedIn);
        EXPECT_EQ (getResultsPanel (editor).refreshComponentForRow (0, false, handedIn), nullptr);
        EXPECT_EQ (watch.getComponent(), nullptr);
    }

    f.setSearchText ("kick");
    f.pressReturn();
    ASSERT_TRUE (pumpUntil ([&] { return getResults (editor).size() == 3; }));

    for (const auto row : { -1, 3, 100 })
    {
        auto* handedIn = new juce::Label();
        juce::Component::SafePointer<juce::Component> watch (handedIn);
        EXPECT_EQ (getResultsPanel (editor).refreshComponentForRow (row, false, handedIn), nullptr) << row;
        EXPECT_EQ (watch.getComponent(), nullptr) << row;
    }

    // A row component is reused and rewritten; anything else is replaced.
    std::unique_ptr<juce::Component> first (getResultsPanel (editor).refreshComponentForRow (0, false, nullptr));
    auto* row = dynamic_cast<ResultRowComponent*> (first.get());
    ASSERT_NE (row, nullptr);
    EXPECT_EQ (row->sample.id, 1);
    EXPECT_EQ (row->nameLabel.getText(), "SOUND 1");

    auto* reused = getResultsPanel (editor).refreshComponentForRow (2, true, first.release());
    EXPECT_EQ (reused, row);
    EXPECT_EQ (row->sample.id, 3);
    EXPECT_TRUE (row->selected);
    EXPECT_TRUE (row->onPlay && row->onDownload && row->onCopyCreditText && row->onRevealInFinder && row->onCopyFilePath && row->onDragToDaw);

    auto* label = new juce::Label();
    juce::Component::SafePointer<juce::Component> watchLabel (label);
    std::unique_ptr<juce::Component> replaced (getResultsPanel (editor).refreshComponentForRow (1, false, label));
    EXPECT_NE (dynamic_cast<ResultRowComponent*> (replaced.get()), nullptr);
    EXPECT_EQ (watchLabel.getComponent(), nullptr);
    delete reused;

    // The list itself shows the rows through these components.
    ASSERT_NE (dynamic_cast<ResultRowComponent*> (getResultsList (editor).getComponentForRowNumber (0)), nullptr);
}

TEST (ResultRow, ACallbackMayReplaceTheRowsCallbacksWhileItRuns)
{
    // The editor refreshes the row from inside its actions; the running action's captures must
    // outlive that (the address sanitizer build sees a use after free otherwise).
    RowFixture f;
    juce::String seen;

    f.row.onPlay = [&f, &seen, name = juce::String ("kick drum, captured by value")]
    {
        f.row.onPlay = [] {};
        seen = name;
    };

    f.gesture ({ 30, 30 }, {}, { 30, 30 });
    EXPECT_EQ (seen, "kick drum, captured by value");
}

//==============================================================================
// The waveform in the product's colours, the playhead over it, and clicks on it that seek.
TEST (ResultRow, WaveformPlayheadAndClicksThatSeek)
{
    RowFixture f;
    std::vector<double> seeks;
    f.row.onSeek = [&] (double fraction) { seeks.push_back (fraction); };
    const auto area = f.row.waveformArea;   // (226, 30, 102, 31) in a 380-pixel row
    ASSERT_EQ (area, juce::Rectangle<int> (226, 30, 102, 31));
    const auto middle = area.getY() + area.getHeight() / 2;

    // Before the waveform arrives a centre line stands for it, and nothing above it is drawn.
    auto image = f.snapshot();
    EXPECT_EQ (image.getPixelAt (area.getX() + 10, middle), juce::Colour (0xff30323e));
    EXPECT_EQ (image.getPixelAt (area.getX() + 10, area.getY() + 3), juce::Colour (0xff0d0d14));

    // Loud first half, silent second half: bars in the dim text colour.
    auto peaks = std::make_shared<std::vector<float>> (120, 0.0f);
    std::fill (peaks->begin(), peaks->begin() + 60, 1.0f);
    f.row.setWaveform (peaks);
    image = f.snapshot();
    EXPECT_EQ (image.getPixelAt (area.getX() + 10, area.getY() + 3), juce::Colour (0xff585a6c));
    EXPECT_EQ (image.getPixelAt (area.getRight() - 10, area.getY() + 3), juce::Colour (0xff0d0d14));
    EXPECT_EQ (f.row.getPlayheadX(), -1);

    // The playhead: its column in the text colour, what has played in orange.
    f.row.setPlayhead (0.25);
    EXPECT_EQ (f.row.getPlayheadX(), area.getX() + (int) (0.25 * area.getWidth()));
    image = f.snapshot();
    EXPECT_EQ (image.getPixelAt (f.row.getPlayheadX(), area.getY() + 1), juce::Colour (0xffc8c8d2));
    EXPECT_EQ (image.getPixelAt (area.getX() + 5, area.getY() + 3), orange);
    EXPECT_EQ (image.getPixelAt (f.row.getPlayheadX() + 5, area.getY() + 3), juce::Colour (0xff585a6c));

    // A move within the same pixel column changes nothing; past the end it stays on the last.
    const auto x = f.row.getPlayheadX();
    f.row.setPlayhead (0.25 + 0.2 / area.getWidth());
    EXPECT_EQ (f.row.getPlayheadX(), x);
    f.row.setPlayhead (1.0);
    EXPECT_EQ (f.row.getPlayheadX(), area.getRight() - 1);
    f.row.setPlayhead (-1.0);
    EXPECT_EQ (f.row.getPlayheadX(), -1);

    // Clicks: at the left edge, the middle and the last column; a drag or a click beside the
    // waveform seeks nothing; the play square still plays.
    const auto y = (float) middle;
    f.gesture ({ (float) area.getX(), y }, {}, { (float) area.getX(), y });
    f.gesture ({ (float) area.getCentreX(), y }, {}, { (float) area.getCentreX(), y });
    f.gesture ({ (float) area.getRight() - 1, y }, {}, { (float) area.getRight() - 1, y });
    f.gesture ({ (float) area.getX() + 5, y }, { { (float) area.getX() + 20, y } }, { (float) area.getX() + 20, y });
    f.gesture ({ (float) area.getX() - 3, y }, {}, { (float) area.getX() - 3, y });
    f.gesture ({ 30, 30 }, {}, { 30, 30 });

    ASSERT_EQ (seeks.size(), 3u);
    EXPECT_DOUBLE_EQ (seeks[0], 0.0);
    EXPECT_DOUBLE_EQ (seeks[1], 0.5);
    EXPECT_NEAR (seeks[2], 1.0, 1.0 / area.getWidth());
    EXPECT_EQ (f.drags, 1);
    EXPECT_EQ (f.plays, 1);
}

// A slow load or save draws its progress as a thin bar along the bottom of the card.
TEST (ResultRow, ProgressBarAlongTheBottomOfTheCard)
{
    RowFixture f (SampleState::Saving);
    const auto bar = f.row.getProgressBarArea();
    EXPECT_EQ (bar, juce::Rectangle<int> (12, 66, 356, 2));

    auto image = f.snapshot();
    EXPECT_EQ (image.getPixelAt (bar.getX() + 5, bar.getY()), juce::Colour (0xff0d0d14)) << "no bar without progress";

    f.row.setProgress (0.5);
    image = f.snapshot();
    EXPECT_EQ (image.getPixelAt (bar.getX() + 5, bar.getY()), orange);
    EXPECT_EQ (image.getPixelAt (bar.getX() + bar.getWidth() / 2 - 2, bar.getBottom() - 1), orange);
    EXPECT_EQ (image.getPixelAt (bar.getX() + bar.getWidth() / 2 + 2, bar.getY()), juce::Colour (0xff30323e));

    f.row.setProgress (7.0);
    EXPECT_EQ (f.row.getProgress(), 1.0);
    f.row.setProgress (-1.0);
    image = f.snapshot();
    EXPECT_EQ (image.getPixelAt (bar.getRight() - 5, bar.getY()), juce::Colour (0xff0d0d14));
}

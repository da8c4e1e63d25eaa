/*
 * Binds a row of timing controls to the stored browser state in both directions. User edits go
 * straight from a control's callback into the state, while showState() copies the state back to
 * the controls without notifications, so the two directions cannot loop. Typed and tapped tempos
 * meet in setTempo(), which limits and rounds them before they are stored. The host's tempo
 * bypasses the state: showHostTempo() writes only to its label. A flag fixed at construction
 * decides whether the editable tempo controls or that label appear, and resized() follows the same
 * flag.
 */
#include "TimeBar.h"

#include "Fonts.h"
#include "Palette.h"

#include "model/MusicalKey.h"

#include <cmath>

using tavik::sorn::BrowserState;

namespace
{
    namespace Colours = tavik::ui::palette;
} // namespace

TimeBar::TimeBar (BrowserState& stateToShow, bool withTempo, tavik::sorn::Clock& tapClock)
    : state (stateToShow), showsTempo (withTempo), clock (tapClock)
{
    setMouseClickGrabsKeyboardFocus (false);

    const std::pair<const char*, juce::Component*> roles[] = {
        { "sync", &syncButton }, { "tempo", &tempoField }, { "bpmLabel", &bpmLabel },
        { "tap", &tapButton },   { "start", &startBox },   { "key", &keyBox },
        { "hostTempo", &hostTempoLabel },
    };

    for (const auto& [name, component] : roles)
        component->setComponentID (name);

    for (auto* button : { &syncButton, &tapButton })
    {
        // Like the header's other switches, a click leaves the keyboard focus where it was (a
        // click that took none would hand it to the bar's first chooser).
        button->setWantsKeyboardFocus (false);
        button->setMouseClickGrabsKeyboardFocus (false);
        button->setColour (juce::TextButton::buttonColourId, Colours::panel);
        button->setColour (juce::TextButton::buttonOnColourId, juce::Colour (0x1fff7332));
        button->setColour (juce::TextButton::textColourOffId, Colours::dimText);
        button->setColour (juce::TextButton::textColourOnId, Colours::accent);
        button->setColour (juce::ComboBox::outlineColourId, Colours::frame);
    }

    syncButton.setClickingTogglesState (true);
    syncButton.setTooltip ("Play sounds with a known tempo at the project's tempo");
    // JUCE flips the toggle before it calls onClick, so the state read here is already the new
    // one.
    syncButton.onClick = [this] { state.setSync (syncButton.getToggleState()); };
    addAndMakeVisible (syncButton);

    tempoField.setInputRestrictions (5, "0123456789.");
    tempoField.setFont (tavik::ui::boldFont (12.0f));
    tempoField.setJustification (juce::Justification::centred);
    tempoField.setColour (juce::TextEditor::backgroundColourId, Colours::panel);
    tempoField.setColour (juce::TextEditor::textColourId, Colours::text);
    tempoField.setColour (juce::TextEditor::outlineColourId, Colours::frame);
    tempoField.setColour (juce::TextEditor::focusedOutlineColourId, Colours::accent);
    tempoField.setColour (juce::CaretComponent::caretColourId, Colours::accent);
    tempoField.setTooltip ("The project's tempo, 20 to 400 BPM");
    tempoField.onReturnKey = [this] { takeTypedTempo(); };
    tempoField.onFocusLost = [this] { takeTypedTempo(); };
    // Escape puts the stored tempo back in the field, so a later loss of focus takes that and not
    // the abandoned text.
    tempoField.onEscapeKey = [this] { showState(); };

    bpmLabel.setText ("BPM", juce::dontSendNotification);
    bpmLabel.setFont (tavik::ui::boldFont (11.0f));
    bpmLabel.setColour (juce::Label::textColourId, Colours::dimText);
    bpmLabel.setJustificationType (juce::Justification::centred);
    bpmLabel.setInterceptsMouseClicks (false, false);

    tapButton.setTooltip ("Tap the project's tempo");
    tapButton.onClick = [this]
    {
        // A result of 0 means there is no tempo to set, and the stored one stays.
        if (const auto tapped = tapper.tap (clock.nowMs()); tapped > 0.0)
            setTempo (tapped);
    };

    hostTempoLabel.setFont (tavik::ui::boldFont (12.0f));
    hostTempoLabel.setColour (juce::Label::textColourId, Colours::dimText);
    hostTempoLabel.setJustificationType (juce::Justification::centred);
    hostTempoLabel.setBorderSize ({ 0, 2, 0, 2 });
    hostTempoLabel.setTooltip ("The host's tempo: sounds sync to it");

    if (showsTempo)
    {
        addAndMakeVisible (tempoField);
        addAndMakeVisible (bpmLabel);
        addAndMakeVisible (tapButton);
    }

    addChildComponent (hostTempoLabel);
    hostTempoLabel.setVisible (! showsTempo);
    // shownHostTempo starts at -1, so this 0 counts as a change and the label gets its dash before
    // any host tempo arrives.
    showHostTempo (0.0);

    const auto startLabels = getStartLabels();

    // JUCE keeps item ID 0 for "nothing selected", so IDs are the StartOn value plus 1; the label
    // order must therefore match the enum.
    for (int i = 0; i < startLabels.size(); ++i)
        startBox.addItem (startLabels[i], i + 1);

    startBox.setTooltip ("When a synced preview starts: at once, on the next beat or on the next bar");
    startBox.onChange = [this] { state.setStartOn (static_cast<BrowserState::StartOn> (juce::jlimit (0, 2, startBox.getSelectedId() - 1))); };

    keyBox.addItem (noKeyLabel, 1);

    // IDs are the key plus 2, because -1 (no key) takes ID 1: key 0 has ID 2, key 5 has ID 7.
    for (int key = 0; key < tavik::sorn::MusicalKey::numKeys; ++key)
        keyBox.addItem (tavik::sorn::MusicalKey::getName (key), key + 2);

    keyBox.setTooltip ("The project's key: sounds of a known key are shifted to it");
    keyBox.onChange = [this] { state.setProjectKey (keyBox.getSelectedId() - 2); };

    for (auto* box : { &startBox, &keyBox })
    {
        box->setColour (juce::ComboBox::textColourId, Colours::text);
        box->setColour (juce::ComboBox::arrowColourId, Colours::text);
        addAndMakeVisible (*box);
    }

    // Tab goes through the fields in the order they are shown.
    int order = 0;

    // Numbers start at 1 because JUCE reads 0 as no explicit order. Without the tempo field the
    // choosers still hold 2 and 3, which keeps their order.
    for (auto* c : std::initializer_list<juce::Component*> { &tempoField, &startBox, &keyBox })
        c->setExplicitFocusOrder (++order);

    state.addListener (this);
    // Needs the choosers filled: an ID can only be selected once its item exists.
    showState();
}

TimeBar::~TimeBar()
{
    state.removeListener (this);
}

juce::StringArray TimeBar::getStartLabels()
{
    return { "Start now", "Next beat", "Next bar" };
}

void TimeBar::showState()
{
    syncButton.setToggleState (state.getSync(), juce::dontSendNotification);
    tempoField.setText (tavik::sorn::formatTempo (state.getProjectTempo()), false);
    startBox.setSelectedId ((int) state.getStartOn() + 1, juce::dontSendNotification);
    keyBox.setSelectedId (state.getProjectKey() + 2, juce::dontSendNotification);
}

void TimeBar::showHostTempo (double beatsPerMinute)
{
    // Negative values and NaN become 0 as well, so repeated "no tempo" reports compare equal and
    // leave the label alone.
    const auto tempo = beatsPerMinute > 0.0 ? beatsPerMinute : 0.0;

    if (tempo == shownHostTempo)
        return;

    shownHostTempo = tempo;
    hostTempoLabel.setText ((tempo > 0.0 ? tavik::sorn::formatTempo (tempo) : juce::String::fromUTF8 ("\xe2\x80\x93")) + " BPM",
                            juce::dontSendNotification);
}

void TimeBar::takeTypedTempo()
{
    // A number out of range is kept at the range's end; anything else puts back the stored tempo.
    const auto typed = tempoField.getText().trim();

    // An empty field, "0" or a lone point fails this test; "7" passes and is raised to 20 by
    // setTempo().
    if (typed.isNotEmpty() && typed.getDoubleValue() > 0.0)
        setTempo (typed.getDoubleValue());
    else
        showState();
}

void TimeBar::setTempo (double beatsPerMinute)
{
    // Kept to tenths, as shown.
    state.setProjectTempo (std::round (juce::jlimit (20.0, 400.0, beatsPerMinute) * 10.0) / 10.0);
    // Shows what was really stored: 93.27 becomes 93.3, and 1000 becomes 400.
    showState();
}

void TimeBar::resized()
{
    constexpr int gap = 6;
    auto area = getLocalBounds();
    // Each control takes at most what is left, so in a narrow bar the rightmost ones shrink first,
    // down to zero width.
    const auto take = [&area] (int width) { return area.removeFromLeft (juce::jmin (width, area.getWidth())); };
    const auto skip = [&area] (int width) { area.removeFromLeft (juce::jmin (width, area.getWidth())); };

    syncButton.setBounds (take (52));
    skip (gap);

    if (showsTempo)
    {
        tempoField.setBounds (take (42));
        bpmLabel.setBounds (take (30));
        tapButton.setBounds (take (38));
        skip (gap);
    }
    else
    {
        hostTempoLabel.setBounds (take (70));
        skip (gap);
    }

    // The two choosers share the rest, up to 150 pixels each.
    const auto boxWidth = juce::jlimit (0, 150, (area.getWidth() - gap) / 2);
    // With the tempo controls, a bar 400 wide has 226 left here, so each chooser gets (226 - 6) /
    // 2 = 110. With nothing left the sum is negative, and the lower limit makes it 0.
    startBox.setBounds (take (boxWidth));
    skip (gap);
    keyBox.setBounds (take (boxWidth));
}

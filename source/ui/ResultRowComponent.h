#pragma once

#include "model/SampleModel.h"
#include "model/SoundAdjustments.h"

#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tavik::sorn
{
class BrowserSession;
}

/**
    One entry of the results list: the sample's name, uploader, duration and licence, a play
    square whose icon follows the sample's state, and a save button. The row does no work of its
    own: every gesture fires one of the callbacks the editor installs on each refresh, and the
    row only decides, from its own copies of the sample's state and file, what it draws, which
    controls are enabled and which callback a gesture fires.

    The list owns its rows and reuses them as it scrolls. Message thread only.
*/
class ResultRowComponent final : public juce::Component
{
public:
    ResultRowComponent();
    ~ResultRowComponent() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;
    void lookAndFeelChanged() override   { resized(); }   // the tempo, loop and key are as wide as the look's font

    /** What a list's refreshComponentForRow gives back for a row of its own: the component the
        list passes in when it is a row (reused as the list scrolls), else a new row, shown by
        show (ResultRowComponent&); nullptr, and the passed-in component deleted, where the list
        asks for a row it does not have. The list hands over what it passes in: what is not
        given back is deleted here. */
    template <typename Show>
    static juce::Component* refreshForList (juce::Component* existingComponentToUpdate, bool rowExists, Show&& show)
    {
        std::unique_ptr<juce::Component> existing (existingComponentToUpdate);

        if (! rowExists)
            return nullptr;

        std::unique_ptr<ResultRowComponent> row (dynamic_cast<ResultRowComponent*> (existing.get()));

        if (row != nullptr)
            existing.release();
        else
            row = std::make_unique<ResultRowComponent>();

        show (*row);
        return row.release();
    }

    /** Opens the row's menu, aimed at the row. */
    void showContextMenu();

    /** The menu showContextMenu opens, enabled from the row's copies of state and file. */
    juce::PopupMenu buildContextMenu() const;

    /** Runs what a menu result asks for: 1 save, 2 copy path, 3 reveal, 4 copy credit, 5 drag,
        6 find similar, 7 save the original, 8 sign in, 9 cancel the save; the sound's timing:
        10 half tempo, 11 double tempo, 12 type a tempo, 13 the service's tempo, 20 loop on or
        off, 30 shift to the project's key, and shiftItemBase + n a shift of n semitones (-12 to
        +12); in the library, findAgainItem, removeFromLibraryItem; favouriteItem in both. */
    void handleMenuResult (int result);

    static constexpr int shiftItemBase = 43;
    static constexpr int findAgainItem = 60, removeFromLibraryItem = 61, favouriteItem = 62;

    /** Takes the user's corrections of the sound's tempo, loop and shift, which the row shows
        and its menu changes. */
    void setAdjustments (const tavik::sorn::SoundAdjustments& newAdjustments);

    /** What the service's analysis (or the user) says of the sound's timing, as the row shows it:
        "120 BPM", "loop", "A minor", each only when known; empty when none is. */
    static juce::String getTimingText (const tavik::sorn::FreesoundSample& sample, const tavik::sorn::SoundAdjustments& adjustments);

    /** Asks for a tempo in a small window of its own; OK sends it as the sound's correction. */
    void showTempoWindow();

    /** Takes a new sample, state and file, then updates texts, colours and the save button. */
    void update (const tavik::sorn::FreesoundSample& newSample, tavik::sorn::SampleState newState,
                 const juce::String& newMessage, const juce::File& newFile, bool isSelected);

    /** Takes a new state, message and file for the same sample: updates the save button and repaints. */
    void showState (tavik::sorn::SampleState newState, const juce::String& newMessage, const juce::File& newFile);

    /** The sample's waveform to draw (a peak from 0 to 1 per column), or nullptr for none. */
    void setWaveform (std::shared_ptr<const std::vector<float>> peaks);

    /** Where the playhead stands on the waveform, as a fraction of the sound (0 to 1), or -1 for
        none. Repaints only the strip the playhead leaves and enters, and nothing when it stays
        on the same pixel column. */
    void setPlayhead (double fraction);

    /** How far a slow load or save has got (0 to 1), drawn as a thin bar along the bottom of
        the card; -1 for none. Repaints only the bar, and only when its length changes. */
    void setProgress (double fraction);
    double getProgress() const noexcept   { return progress; }
    juce::Rectangle<int> getProgressBarArea() const;

    /** The playhead's pixel column, or -1 when there is none. */
    int getPlayheadX() const noexcept   { return playheadX; }

    /** True when savedFile names an existing file; asks the file system each time. */
    bool isSaved() const;

    /** What the menu offers for the sound's original file. */
    enum class OriginalOffer
    {
        none,          // nothing: no original files here
        signInFirst,   // signed out: "Sign in for original files"
        available,     // "Save original"
        downloading,   // the original is on its way: "Cancel save"
        kept           // the original is in the library: "Save original", disabled
    };

    /** What the session has for the sample's original: sign in first, on its way, kept, or to be had. */
    static OriginalOffer offerFor (tavik::sorn::BrowserSession& session, const tavik::sorn::FreesoundSample& sample);
    /** How the row shows a saved sound: in the library view (no save button, the saved date,
        the library's own actions), with its star, and whether its file is missing (then it is
        never played, sought or dragged). Call before update(). */
    void setLibraryRow (bool isLibraryRow, const juce::String& savedDateText, bool isMissing);

    /** Shows the star (for a sound in the library) and whether it is lit. */
    void setFavourite (bool showStar, bool isFavourite);

    /** The second line's details: duration, one-shot, licence. */
    static juce::String describeDetails (const tavik::sorn::FreesoundSample& sample);

    /** The save action's words, on the row's button and in its menu. */
    static constexpr const char* saveActionText = "Save to library";

    /** The menu item that shows a saved file where it lies: "Reveal in Finder" on macOS, "Show in
        Explorer" on Windows, "Show in file manager" elsewhere. */
    static juce::String getShowFileText();

    /** "m:ss" for a duration in seconds: rounded to the nearest second (halves to even), negatives as 0. */
    static juce::String formatDuration (double seconds);

    /** The save button: a component of its own only so that it can take its clicks. It draws
        nothing; the row paints it over the labels. */
    class ClickArea final : public juce::Component,
                            public juce::SettableTooltipClient
    {
    public:
        ClickArea() = default;
        ~ClickArea() override;

        void mouseDown (const juce::MouseEvent& e) override;

        std::function<void (const juce::MouseEvent&)> onClick;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClickArea)
    };

    std::function<void()> onPlay;
    std::function<void()> onDownload;
    std::function<void()> onCopyCreditText;
    std::function<void()> onRevealInFinder;
    std::function<void()> onCopyFilePath;
    std::function<void (juce::Component&)> onDragToDaw;
    std::function<void (double fraction)> onSeek;   // a click on the waveform, 0 (start) to 1 (end)
    std::function<void()> onFindSimilar;
    std::function<void()> onSelect;   // a click anywhere but on the play square and the save button
    std::function<void (const tavik::sorn::SoundAdjustments&)> onAdjust;   // the user corrected the sound's timing
    std::function<void()> onSaveOriginal;
    std::function<void()> onSignIn;
    std::function<void()> onCancelSave;
    std::function<OriginalOffer()> originalOffer;   // asked each time the menu opens
    std::function<void()> onToggleFavourite;
    std::function<void()> onFindAgain;
    std::function<void()> onRemoveFromLibrary;

    tavik::sorn::FreesoundSample sample;
    tavik::sorn::SampleState state = tavik::sorn::SampleState::Idle;
    juce::String stateMessage;
    juce::File savedFile;
    bool selected = false;
    bool dragStarted = false;
    bool libraryRow = false, missing = false, showsStar = false, favourite = false;
    juce::String savedDate;

    juce::Label nameLabel;
    juce::Label userLabel;
    juce::Label metaLabel;
    juce::Label timingLabel;   // right of the name: tempo, loop and key
    tavik::sorn::SoundAdjustments adjustments;
    ClickArea downloadArea;
    juce::Rectangle<int> playArea;
    juce::Rectangle<int> waveformArea;
    juce::Rectangle<int> starArea;
    std::shared_ptr<const std::vector<float>> waveform;
    double playhead = -1.0;
    double progress = -1.0;

private:
    int playheadColumn (double fraction) const;
    void showTimingText();
    void adjustTiming (int menuResult);
    void paintWaveform (juce::Graphics& g) const;
    void paintStar (juce::Graphics& g) const;

    int playheadX = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResultRowComponent)
};

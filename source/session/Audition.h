#pragma once

#include "ResultRows.h"

#include <memory>

namespace tavik::sorn
{

/**
    The audition: the selection, play and stop, seeking, auto-play, the supersession of a load
    still awaited, the playhead and the rule that a preview no audio block renders is not
    said to play. The selected result and auto-play are kept in the stored state.

    Threads: message thread only. Answers of the client arrive through the message loop; an
    answer for a load that was superseded, or for an Audition that is gone, is dropped.
*/
class Audition final
{
public:
    /** Where previews play. */
    class Playback
    {
    public:
        virtual ~Playback() = default;
        virtual void startPreview (std::shared_ptr<PreviewStream> stream) = 0;
        virtual void stopPreview() = 0;
        virtual bool isPreviewPlaying() const = 0;

        /** The preview in the slot (playing, ended or stopped), or nullptr. */
        virtual std::shared_ptr<PreviewStream> getPreviewStream() const = 0;

        /** How many audio blocks have been rendered so far: it stands still while no audio
            runs (no output device, or a host that has stopped calling the plug-in). */
        virtual juce::uint64 getNumAudioBlocksRendered() const = 0;

        /** True where the user picks the audio device in the window's Options menu (the
            Standalone); a plug-in's audio is the host's to run. */
        virtual bool choosesItsOwnAudioDevice() const   { return false; }
    };

    /** How long a playing preview may go without an audio block before the audition says that
        no audio runs and returns its row to rest. */
    static constexpr double noAudioTimeoutMs = 500.0;

    /** What the status line says then. */
    static constexpr const char* noAudioDeviceMessage = "No audio output: choose a device in Options > Audio/MIDI Settings...";
    static constexpr const char* noAudioFromHostMessage = "No audio output: the host is not running the plug-in's audio.";

    Audition (SessionContext& context, ResultRows& rows, Playback& playback);
    ~Audition();

    /** Called when the selection moved by itself (keys, a restored selection): the view follows. */
    std::function<void (int index)> onSelectionChanged;

    /** Selects a row, as a click does, and stores its sound; nothing plays. -1 selects nothing. */
    void select (int index);
    int getSelectedIndex() const;

    /** Stores the sound as the selected one (a row's action ran on it). */
    void selectSample (const FreesoundSample& sample)   { context.state.setSelectedResultId (sample.id); }

    /** Up and Down: selects the neighbouring row and, with auto-play on, plays it at once. A
        load still awaited for the row left behind is cancelled, transfer and all. False when
        there is no row to move to. */
    bool moveSelection (int delta);

    /** Space: plays the selected sound, or stops it while it plays. False with nothing selected. */
    bool playOrStopSelected();

    /** Escape: stops the preview and calls off a load still awaited. False when nothing played or loaded. */
    bool stopPlayback();

    void setAutoPlay (bool shouldAutoPlay)    { context.state.setAutoPlay (shouldAutoPlay); }
    bool isAutoPlay() const                   { return context.state.getAutoPlay(); }

    /** Starts this sample's preview, changes to it from another one, or stops it when it plays. */
    void play (const FreesoundSample& sample);

    /** Plays the sample from a point, given as a fraction of its length (0 to 1): the playing
        preview moves there; any other sample starts playing from there. */
    void playFrom (const FreesoundSample& sample, double fraction);

    /** How far the playing preview has got, as a fraction of its length (0 to 1), or -1 when
        nothing plays or its length is unknown. */
    double getPlayheadFraction() const;

    int getPlayingSampleId() const noexcept    { return playingSampleId; }
    int getLoadingSampleId() const noexcept    { return loadingSampleId; }

    /** How this sound is to be heard now: its tempo (the user's correction, else the service's),
        whether it loops, and its shift (the user's, else to the project's key), from the stored
        state. Whether sync is on and the project's tempo are read where the preview plays. */
    PreviewTiming getTimingFor (const FreesoundSample& sample) const;

    /** The user's corrections of a sound's tempo, loop and shift, kept in the stored state.
        The sound that plays follows a new tempo or shift at once; its loop stays as it started. */
    SoundAdjustments getAdjustments (const FreesoundSample& sample) const   { return context.state.getAdjustments (sample.id); }
    void setAdjustments (const FreesoundSample& sample, const SoundAdjustments& adjustments);

    /** The list was emptied for a new search: no row plays or loads any more. */
    void forgetRows();

    /** Follows the playing preview: its end, its buffering, audio that stopped running. */
    void tick();

private:
    bool audioHasStalled();
    void startPlaying (const FreesoundSample& sample, double fromFraction);
    void cancelPendingLoad();
    void restRow (int sampleId);

    SessionContext& context;
    ResultRows& rows;
    Playback& playback;

    int previewGeneration = 0;
    int playingSampleId = 0;
    int loadingSampleId = 0;            // the sample of the preview request still awaited; 0 = none
    std::shared_ptr<FreesoundClient::PreviewLoad> pendingLoad;   // that request, to call it off
    juce::String playingStatus;         // the status text the playing preview put up
    juce::uint64 audioBlocksSeen = 0;   // the playback's block count when it last moved...
    double audioBlocksSeenMs = 0.0;     // ...and when that was

    JUCE_DECLARE_WEAK_REFERENCEABLE (Audition)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Audition)
};

} // namespace tavik::sorn

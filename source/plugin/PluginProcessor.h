#pragma once

#include "model/ProjectCredits.h"
#include "playback/PreviewPlayer.h"
#include "session/BrowserHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <vector>

namespace tavik::dsp
{

/** Description of one float parameter of the processor. */
struct FloatParameterSpec
{
    juce::String paramId;
    juce::String displayName;
    float minValue = 0.0f;
    float maxValue = 1.0f;
    float defaultValue = 0.0f;
    float skew = 1.0f;
};

/** The processor's parameters, in order. */
std::vector<FloatParameterSpec> getParameterSpecs();

} // namespace tavik::dsp

/**
    The plug-in instance: one stereo output carrying the preview being auditioned, scaled by
    "Preview Gain"; the stored browser state (query, sort order, selection, filters, auto-play);
    and the instance's browser session, which reads and edits that state and outlives the
    window, so that a window closed and opened again finds the list, the audition and the work
    under way as it left them.

    Threads: processBlock runs on the host's audio thread; prepareToPlay and releaseResources
    on the host's setup thread; getStateInformation and setStateInformation on whichever thread
    the host chooses; everything else on the message thread.
*/
class TavikAudioProcessor final : public juce::AudioProcessor,
                                  public tavik::sorn::BrowserHost
{
public:
    /** A processor whose window talks to the built-in Freesound site and keeps its files in the user's folder. */
    TavikAudioProcessor();

    /** A processor whose window talks to another site and folder (a service on this machine). */
    TavikAudioProcessor (const juce::String& siteOrigin, const juce::File& storageRoot);
    ~TavikAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;

    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    // Preview playback (message thread)

    /** Plays the stream, replacing any preview that plays; nullptr silences. The processor
        keeps the stream (and with it its download) until the next one replaces it, so a
        preview plays to its end even when the window closes. A stream with a tempo plays at
        the project's tempo while sync is on, starting on the stored grid (see PreviewStream). */
    void startPreview (std::shared_ptr<tavik::sorn::PreviewStream> stream) override;

    void stopPreview() override;
    bool isPreviewPlaying() const override;

    /** Read position of the current preview in its own samples. */
    double getPreviewPosition() const;

    /** The stream in the preview slot (playing, stopped or ended), or nullptr: its buffering
        state, end, error message, duration and seeking. */
    std::shared_ptr<tavik::sorn::PreviewStream> getPreviewStream() const override;

    /** Counts the blocks processBlock has rendered (any thread). */
    juce::uint64 getNumAudioBlocksRendered() const override;
    bool choosesItsOwnAudioDevice() const override;

    /** The device sample rate last given to prepareToPlay. */
    double getCurrentSampleRate() const noexcept   { return currentSampleRate; }

    //==============================================================================
    /** The browser's stored state, written into the state blob and restored from it. Any thread. */
    tavik::sorn::BrowserState& getBrowserState() noexcept override   { return browserState; }

    /** The device rate last given to prepareToPlay, for renders made for the project. */
    double getProjectSampleRate() const noexcept override   { return currentSampleRate; }

    /** The tempo the host's play head last reported to the audio callback, 0 when none. */
    double getHostTempo() const noexcept override   { return hostTempo.load (std::memory_order_relaxed); }

    //==============================================================================
    /** The sounds this instance handed to the host's project, saved with its state. Any thread. */
    tavik::sorn::ProjectCredits& getProjectCredits() noexcept override   { return projectCredits; }

    //==============================================================================
    /** The instance's browser, talking to the site and keeping its files in the folder the
        processor was made with. Made with the first window; message thread only. */
    tavik::sorn::BrowserSession& getBrowserSession() override;

    //==============================================================================
private:
    /** Taken by the destructor when an LV2 host destroys the processor on a thread other than
        the wrapper's message thread: the message thread then runs no timer of the
        parameters (or anything else of this processor) while the members go. Declared first,
        so it is released last. */
    std::optional<juce::MessageManagerLock> messageThreadHeld;

public:
    juce::AudioProcessorValueTreeState parameters;

private:
    void announceParametersToLv2Host();

    tavik::sorn::BrowserState browserState;

    tavik::sorn::ProjectCredits projectCredits;

    tavik::sorn::PreviewPlayer previewPlayer;
    tavik::sorn::ProjectClock projectClock;   // the audio thread's
    std::atomic<juce::uint64> audioBlocksRendered { 0 };
    double currentSampleRate = 44100.0;

    std::atomic<float>* gainValue = nullptr;
    std::atomic<double> hostTempo { 0.0 };

    const juce::String clientSiteOrigin;
    const juce::File clientStorageRoot;

    // Last: it plays into the player and reads the state and credits above, so it goes first.
    std::unique_ptr<tavik::sorn::BrowserSession> session;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavikAudioProcessor)
};

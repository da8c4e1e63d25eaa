#pragma once

#include "Account.h"
#include "Audition.h"
#include "ResultRows.h"
#include "freesound/OriginalDownload.h"
#include "model/WorkerPool.h"
#include "model/ProjectCredits.h"
#include "playback/TimedRender.h"

#include <atomic>

namespace tavik::sorn
{

/**
    Keeping sounds: saving a preview, or with the user signed in the original file, into the
    library, the library index the rows follow, the file handed to a drag or whose path is
    copied, and the project's credits for what was handed out. With the setting to keep
    originals on ("keepOriginals") and the user signed in, the save button and the drag keep
    the original; a row whose original is kept drags it.

    What is heard is what is kept: while sync stretches a sound to a tempo other than its own,
    or its pitch is shifted, a save or a drag renders its preview as it plays, offline on a
    worker thread, into a WAV file in the library ("kick-90bpm-Cmin.wav") listed under the
    sound with the sound's credit. The row shows how far the render has got.

    Threads: message thread only. Answers of the client, the downloader and the renders arrive
    through the message loop; an answer for a Keeping that is gone is dropped. A render still
    running when the Keeping goes is stopped and waited for.
*/
class Keeping final
{
public:
    Keeping (SessionContext& context, ResultRows& rows, LibraryCache& library, OriginalDownloader& originals, Account& account,
             const Audition& audition);
    ~Keeping();

    /** Saves this sample into the library: its original when keepsOriginals(), else its
        preview MP3, rendered as it is heard when rendersAsHeard(). A sample whose original is
        kept already is not saved again as a preview. */
    void save (const FreesoundSample& sample);

    /** Saves this sample's original file into the library, signed in; signed out, the status
        line says to sign in. Its row and the status line show how far it has got. */
    void saveOriginal (const FreesoundSample& sample);

    /** Stops the original's download of this sample, if one runs: its row returns to rest. */
    void cancelSave (const FreesoundSample& sample);

    /** True while the sample's original downloads. */
    bool isSavingOriginal (const FreesoundSample& sample) const   { return originals.isRunning (sample.id); }

    /** True when the library lists the sample's original and its file is there. */
    bool hasOriginal (const FreesoundSample& sample) const;

    /** True when saves and drags keep the original: the setting is on and the user signed in. */
    bool keepsOriginals() const   { return context.state.getKeepOriginals() && account.isSignedIn(); }

    /** The sample's file in the library to drag, or the empty File when there is none. A
        sample whose preview is in the cache is saved from there first, at once; any other
        starts its save and the status line asks for another drag once it is saved. When
        rendersAsHeard(), the file is the render, started if there is none yet (after the
        preview's save, if need be); the status line then asks for another drag once it is
        ready. A file handed out is credited to the project (a render to its sound). What it
        says goes to the given status line (the library's, for a drag from the library view),
        else to the session's. */
    juce::File fileToDrag (const FreesoundSample& sample, StatusLine* statusLine = nullptr);

    /** A file rendered earlier (a render's row in the library view) handed out as it is: the
        project credits its sound, and the status line says what is dragged. */
    juce::File renderedFileToDrag (const FreesoundSample& sound, const juce::File& rendered, StatusLine* statusLine = nullptr);

    /** The sample's file in the library whose path is copied (its render when rendersAsHeard()
        and there is one), or the empty File; a file handed out is credited to the project. */
    juce::File fileForPathCopy (const FreesoundSample& sample);

    /** The sample's file in the library as its row knows it (the index is followed when it
        changed on disk), or the empty File. */
    juce::File getSavedFile (const FreesoundSample& sample);

    /** Where the sounds handed to the project are listed (the plug-in instance's credits), or
        nullptr. It must outlive the session. */
    void setProjectCredits (ProjectCredits* credits) noexcept   { projectCredits = credits; }

    /** Where renders read the project from: its tempo (the host's when it reports one), its
        rate and its bar. Without one: the stored tempo, 48 kHz, four beats a bar. */
    void setProjectSource (std::function<TimedRender::Project()> source)   { projectSource = std::move (source); }

    /** True when what is heard of this sample is not its preview as it is: sync is on and
        stretches it to a tempo other than its own, or its pitch is shifted. */
    bool rendersAsHeard (const FreesoundSample& sample) const;

    /** The name of the file this sample renders to now, in the library's folder. */
    juce::File getRenderTarget (const FreesoundSample& sample) const;

    /** True while a render of this sample runs, or of any sample. */
    bool isRendering (const FreesoundSample& sample) const   { return renders.count (sample.id) > 0; }
    bool isRendering() const noexcept                         { return ! renders.empty(); }

    /** Another window or process saved into the library: the rows follow. The originals' and
        the renders' progress goes to their rows and the status line. */
    void tick();

private:
    void originalDone (const FreesoundSample& sample, const OriginalDownloader::Outcome& outcome);
    void showOriginalProgress();

    /** Saves the preview MP3 (the save without a render). */
    void savePreview (const FreesoundSample& sample);

    /** What a save or drag does when rendersAsHeard(): the render when it is there, else the
        empty File, with the render (or the preview's save it needs first) started. */
    juce::File renderAsHeard (const FreesoundSample& sample, bool forDrag, StatusLine& status);
    juce::File findRender (const FreesoundSample& sample, const juce::File& target) const;
    juce::File findPreviewToRender (const FreesoundSample& sample, juce::String& error);
    TimedRender::Project getProject() const;
    void startRender (const FreesoundSample& sample, const juce::File& preview, bool forDrag);
    void renderDone (const FreesoundSample& sample, juce::Result result, const juce::File& file, bool forDrag, const juce::String& notice);
    void showRenderProgress();

    /** One render under way: what the worker reports, read by the message thread. */
    struct Render
    {
        std::atomic<double> fraction { 0.0 };
        std::atomic<bool> stopped { false };
        juce::String shown;   // the progress text last shown
    };

    SessionContext& context;
    ResultRows& rows;
    LibraryCache& library;
    int reconciledGeneration = -1;   // the library's generation the rows were last matched with
    OriginalDownloader& originals;
    Account& account;
    std::map<int, juce::String> originalProgressText;   // the progress each running original shows
    ProjectCredits* projectCredits = nullptr;
    const Audition& audition;
    std::function<TimedRender::Project()> projectSource;
    std::map<int, std::shared_ptr<Render>> renders;   // by sound id
    std::map<int, bool> renderAfterSave;              // sounds whose render waits for the preview's save; true: for a drag
    WorkerPool renderThread { 1 };              // last: its job ends before the rest goes

    JUCE_DECLARE_WEAK_REFERENCEABLE (Keeping)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Keeping)
};

} // namespace tavik::sorn

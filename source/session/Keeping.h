#pragma once

#include "Account.h"
#include "ResultRows.h"
#include "freesound/OriginalDownload.h"
#include "model/ProjectCredits.h"

namespace tavik::sorn
{

/**
    Keeping sounds: saving a preview, or with the user signed in the original file, into the
    library, the library index the rows follow, the file handed to a drag or whose path is
    copied, and the project's credits for what was handed out. With the setting to keep
    originals on ("keepOriginals") and the user signed in, the save button and the drag keep
    the original; a row whose original is kept drags it.

    Threads: message thread only. Answers of the client and the downloader arrive through the
    message loop; an answer for a Keeping that is gone is dropped.
*/
class Keeping final
{
public:
    Keeping (SessionContext& context, ResultRows& rows, LibraryCache& library, OriginalDownloader& originals, Account& account);
    ~Keeping();

    /** Saves this sample into the library: its original when keepsOriginals(), else its
        preview MP3. A sample whose original is kept already is not saved again as a preview. */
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
        starts its save and the status line asks for another drag once it is saved. A file
        handed out is credited to the project. What it says goes to the given status line (the
        library's, for a drag from the library view), else to the session's. */
    juce::File fileToDrag (const FreesoundSample& sample, StatusLine* statusLine = nullptr);

    /** The sample's file in the library whose path is copied, or the empty File; a file handed
        out is credited to the project. */
    juce::File fileForPathCopy (const FreesoundSample& sample);

    /** The sample's file in the library as its row knows it (the index is followed when it
        changed on disk), or the empty File. */
    juce::File getSavedFile (const FreesoundSample& sample);

    /** Where the sounds handed to the project are listed (the plug-in instance's credits), or
        nullptr. It must outlive the session. */
    void setProjectCredits (ProjectCredits* credits) noexcept   { projectCredits = credits; }

    /** Another window or process saved into the library: the rows follow. The originals'
        progress goes to their rows and the status line. */
    void tick();

private:
    void originalDone (const FreesoundSample& sample, const OriginalDownloader::Outcome& outcome);
    void showOriginalProgress();

    SessionContext& context;
    ResultRows& rows;
    LibraryCache& library;
    OriginalDownloader& originals;
    Account& account;
    std::map<int, juce::String> originalProgressText;   // the progress each running original shows
    ProjectCredits* projectCredits = nullptr;

    JUCE_DECLARE_WEAK_REFERENCEABLE (Keeping)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Keeping)
};

} // namespace tavik::sorn

#pragma once

#include "ResultRows.h"
#include "model/ProjectCredits.h"

namespace tavik::sorn
{

/**
    Keeping sounds: saving a preview into the library, the library index the rows follow, the
    file handed to a drag or whose path is copied, and the project's credits for what was
    handed out.

    Threads: message thread only. Answers of the client arrive through the message loop; an
    answer for a Keeping that is gone is dropped.
*/
class Keeping final
{
public:
    Keeping (SessionContext& context, ResultRows& rows, LibraryCache& library);
    ~Keeping();

    /** Saves this sample's preview MP3 into the library. */
    void save (const FreesoundSample& sample);

    /** The sample's file in the library to drag, or the empty File when there is none. A
        sample whose preview is in the cache is saved from there first, at once; any other
        starts its save and the status line asks for another drag once it is saved. A file
        handed out is credited to the project. */
    juce::File fileToDrag (const FreesoundSample& sample);

    /** The sample's file in the library whose path is copied, or the empty File; a file handed
        out is credited to the project. */
    juce::File fileForPathCopy (const FreesoundSample& sample);

    /** The sample's file in the library as its row knows it (the index is followed when it
        changed on disk), or the empty File. */
    juce::File getSavedFile (const FreesoundSample& sample);

    /** Where the sounds handed to the project are listed (the plug-in instance's credits), or
        nullptr. It must outlive the session. */
    void setProjectCredits (ProjectCredits* credits) noexcept   { projectCredits = credits; }

    /** Another window or process saved into the library: the rows follow. */
    void tick();

private:
    SessionContext& context;
    ResultRows& rows;
    LibraryCache& library;
    ProjectCredits* projectCredits = nullptr;

    JUCE_DECLARE_WEAK_REFERENCEABLE (Keeping)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Keeping)
};

} // namespace tavik::sorn

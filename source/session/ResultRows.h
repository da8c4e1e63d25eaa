#pragma once

#include "SessionContext.h"
#include "storage/LibraryCache.h"

#include <map>
#include <vector>

namespace tavik::sorn
{

/**
    The listed sounds and what is going on with each: loading, playing, saving, saved (with
    its file) or failed. The search fills the list; the audition and the keeping change the
    rows' states; the window reads both from here, never from the storage.

    Threads: message thread only.
*/
class ResultRows final
{
public:
    /** What is going on with one sample. */
    struct RowState
    {
        SampleState state = SampleState::Idle;
        juce::String message;
        juce::File file;
    };

    ResultRows (SessionContext& context, LibraryCache& library);

    /** Called when one row's state changed. */
    std::function<void (int index)> onRowChanged;

    const std::vector<FreesoundSample>& getResults() const noexcept   { return results; }
    int findResultIndex (int sampleId) const;

    /** A fresh list (a new search), or more of it (the next page). */
    void clear();
    void append (const std::vector<FreesoundSample>& more);

    RowState getRowState (const FreesoundSample& sample) const;
    void setRowState (const FreesoundSample& sample, SampleState state, juce::String message, juce::File file);

    /** Saved when its file is there, else idle. */
    void setRestingState (const FreesoundSample& sample);

    /** The sample's file in the library as the index says now, or the empty File. */
    juce::File getSavedFile (const FreesoundSample& sample) const;

    /** Brings every row in line with the library index (read again when it changed). */
    void reconcileWithLibrary();

    std::vector<int> getSavingRows() const;

    /** How far a preview load or a save of the sample has got (0 to 1), once it has taken
        longer than half a second and the service announced the length; else -1. */
    double getProgress (const FreesoundSample& sample) const;

    /** The rows whose preview loads or whose save runs, with getProgress() of each. */
    std::vector<std::pair<int, double>> getRowProgress() const;

private:
    SessionContext& context;
    LibraryCache& library;
    std::vector<FreesoundSample> results;
    std::map<int, RowState> rowStates;
    std::map<int, double> busySinceMs;   // when a sample's load or save began

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResultRows)
};

/** True for a file that names something on the disk. */
inline bool isExistingFile (const juce::File& f)
{
    return f != juce::File() && f.existsAsFile();
}

} // namespace tavik::sorn

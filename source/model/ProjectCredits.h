#pragma once

#include "SampleModel.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace tavik::sorn
{

/** One sound that left the plug-in for the user's project. A plain value. */
struct CreditEntry
{
    int id = 0;
    juce::String name;
    juce::String username;
    juce::String license;   // as normalizeLicense gives it
    juce::String pageUrl;
    juce::String licenseUrl;   // the licence as the service gave it, or empty

    /** The sound's page and the licence deed's address, as the credit line gives them. */
    juce::String getSoundPageUrl() const;
    juce::String getLicenceDeedUrl() const;

    /** The sample this entry stands for, as far as a credit line needs one. */
    FreesoundSample toSample() const;

    /** The existing one-line credit for this sound. */
    juce::String getCreditText() const   { return makeCreditText (toSample()); }

    /** True unless the licence waives attribution (Creative Commons 0). */
    bool requiresAttribution() const;

    bool operator== (const CreditEntry& other) const noexcept;
};

/**
    The sounds a plug-in instance handed to its project (dragged into the host, or whose path
    was copied), in the order they were first handed out, one entry per sound. It is saved with
    the plug-in's state as a "ProjectCredits" tree of "Credit" children, so it travels with the
    host's project.

    Threads: any. Every call takes a short lock of its own; the audio thread never calls it.
*/
class ProjectCredits final
{
public:
    ProjectCredits() = default;

    /** Adds the sample, or refreshes its entry in place when it is already listed; true when
        the list changed. A sample without an id is not listed. */
    bool add (const FreesoundSample& sample);

    /** Removes the entry of this sound id; true when there was one. */
    bool remove (int soundId);

    void clear();

    std::vector<CreditEntry> getEntries() const;
    bool isEmpty() const;

    /** The credit lines of all entries, one per line, each ended by a line feed. */
    juce::String getCreditText() const;

    /** Grows by one with every change, so that a view can tell cheaply whether to redraw. */
    juce::uint32 getChangeCount() const noexcept   { return changeCount.load(); }

    /** The tree the plug-in state keeps: type "ProjectCredits", one "Credit" child per entry
        with the properties "id", "name", "user", "license", "licenseUrl" and "url". */
    juce::ValueTree toValueTree() const;

    /** Replaces the list by what the tree holds. Children of another type, and entries without
        a positive id, are skipped; a later entry for an id already read is dropped. An invalid
        tree (a state saved before credits were kept) leaves the list empty. */
    void replaceWith (const juce::ValueTree& tree);

    static const juce::Identifier treeType;

private:
    mutable std::mutex lock;
    std::vector<CreditEntry> entries;
    std::atomic<juce::uint32> changeCount { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProjectCredits)
};

} // namespace tavik::sorn

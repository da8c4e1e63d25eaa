#pragma once

#include "model/SearchFilters.h"
#include "model/SoundAdjustments.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <utility>
#include <vector>

namespace tavik::sorn
{

/**
    The browser's stored state, the one place it is held: the query, the sort order, the
    selected result, the filters and auto-play, as the "BrowserState" tree the plug-in saves.
    The session reads it and writes the user's edits into it; the window reads it through the
    session; the plug-in's state blob is written from it and restored into it.

    Threads: any thread may read, write, copy or restore it (a lock guards the tree). Listeners
    are added, removed and called on the message thread: a restore on another thread is
    announced on the message thread afterwards, one on the message thread at once.
*/
class BrowserState final : private juce::AsyncUpdater
{
public:
    BrowserState();
    ~BrowserState() override;

    static constexpr const char* treeType = "BrowserState";

    juce::String getQuery() const;
    void setQuery (const juce::String& query);

    /** The stored sort order, as the service names it ("score" when none is stored). */
    juce::String getSortName() const;
    SearchSort getSort() const;
    void setSort (SearchSort sort);
    void setSortName (const juce::String& sortName);

    int getSelectedResultId() const;
    void setSelectedResultId (int id);

    /** A "SearchFilters" child; a state without one (saved before filters existed) gives none. */
    SearchFilters getFilters() const;
    void setFilters (const SearchFilters& filters);

    /** Whether moving the selection plays the newly selected sound: "autoPlay", on when absent. */
    bool getAutoPlay() const;
    void setAutoPlay (bool shouldAutoPlay);

    /** The window's size when it was last shown: "windowWidth" and "windowHeight", stored only
        once it differs from the size a window opens at (so that a state saved before the window
        could grow keeps its bytes); that size when absent. */
    static constexpr int defaultWindowWidth = 440, defaultWindowHeight = 640;
    int getWindowWidth() const;
    int getWindowHeight() const;
    void setWindowSize (int width, int height);

    /** Whether previews with a known tempo play stretched to the project's tempo: "sync", off when
        absent. */
    bool getSync() const;
    void setSync (bool shouldSync);

    /** The tempo the Standalone plays to (a host's play head overrides it): "projectTempo", in
        beats a minute, 120 when absent or out of 20..400. */
    static constexpr double defaultProjectTempo = 120.0;
    double getProjectTempo() const;
    void setProjectTempo (double beatsPerMinute);

    /** When a synced preview starts: "startOn" is "now" (the default), "beat" or "bar". */
    enum class StartOn
    {
        now,
        nextBeat,
        nextBar
    };

    StartOn getStartOn() const;
    void setStartOn (StartOn startOn);

    /** The project's key: "projectKey", -1 (none, the default) or 0..23, where 0..11 are C major
        up to B major and 12..23 C minor up to B minor, a semitone apart. */
    int getProjectKey() const;
    void setProjectKey (int keyIndex);

    /** The user's corrections of one sound's tempo, loop and shift: a "Sound" child (by "id") of
        a "SoundAdjustments" child, each there only while something is set for it, so that a state
        without corrections keeps its bytes. None set when absent. */
    SoundAdjustments getAdjustments (int soundId) const;
    void setAdjustments (int soundId, const SoundAdjustments& adjustments);

    /** Which list the window shows: "view" is "search" (the default) or "library". */
    enum class View
    {
        search,
        library
    };

    View getView() const;
    void setView (View view);

    /** Whether saving and dragging a row keep the original file when signed in: "keepOriginals",
        off when absent. */
    bool getKeepOriginals() const;
    void setKeepOriginals (bool shouldKeepOriginals);

    /** Sync and the project's tempo as last stored, read without the lock: for the audio thread. */
    bool getSyncWithoutLock() const noexcept              { return liveSync.load(); }
    double getProjectTempoWithoutLock() const noexcept    { return liveProjectTempo.load(); }

    /** A deep copy of the tree, for the plug-in's state blob. */
    juce::ValueTree copyTree() const;

    /** Takes a stored tree as it is (its properties in their order, so that a blob saved before
        round-trips byte for byte), fills in the defaults it lacks and tells the listeners. */
    void restore (const juce::ValueTree& stored);

    /** Told on the message thread that the state was restored from outside (a host's restore):
        once for each restore made after it was added, even when the news arrives later than the
        listener. A listener that reads the state when it is added has seen what came before. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void browserStateRestored() = 0;
    };

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

private:
    // The tree's property names, as saved states hold them.
    static constexpr const char* queryKey = "query";
    static constexpr const char* sortKey = "sort";
    static constexpr const char* selectedResultIdKey = "selectedResultId";
    static constexpr const char* autoPlayKey = "autoPlay";
    static constexpr const char* windowWidthKey = "windowWidth";
    static constexpr const char* windowHeightKey = "windowHeight";
    static constexpr const char* syncKey = "sync";
    static constexpr const char* projectTempoKey = "projectTempo";
    static constexpr const char* startOnKey = "startOn";
    static constexpr const char* projectKeyKey = "projectKey";
    static constexpr const char* viewKey = "view";
    static constexpr const char* keepOriginalsKey = "keepOriginals";
    static constexpr const char* filtersType = SearchFilters::treeType;
    static constexpr const char* adjustmentsType = "SoundAdjustments";

    void handleAsyncUpdate() override;
    void refreshLiveTiming();
    void fillInDefaults();
    juce::var get (const juce::Identifier& key) const;
    void set (const juce::Identifier& key, const juce::var& value);

    juce::ValueTree tree { treeType };   // read and written only under lock
    juce::CriticalSection lock;
    std::atomic<bool> liveSync { false };
    std::atomic<double> liveProjectTempo { defaultProjectTempo };
    std::atomic<int> restores { 0 };                  // how many restores were made
    std::vector<std::pair<Listener*, int>> listeners;   // and the restores each was told of

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrowserState)
};

} // namespace tavik::sorn

/*
 * Keeps the browser's settings as properties and children of one value tree, guarded by a
 * re-entrant lock. Getters interpret what is stored, falling back to a default where a value is
 * absent or unusable. Writes that can change sync or tempo also refresh two atomic copies, which
 * can be read without the lock. A restore replaces the whole tree, raises a counter and has the
 * message thread tell the listeners whose own count is behind.
 */
#include "BrowserState.h"

#include <algorithm>

namespace tavik::sorn
{

BrowserState::BrowserState()
{
    fillInDefaults();
}

BrowserState::~BrowserState()
{
    // A restore on another thread may have left an update queued, which must not be pending once
    // this object is gone.
    cancelPendingUpdate();
}

// Writes just the query, sort and selection when they are missing. Other settings stay absent and
// get their default in their getters, so filling in adds nothing else to the saved tree.
void BrowserState::fillInDefaults()
{
    const juce::ScopedLock sl (lock);

    if (! tree.hasProperty (queryKey))
        tree.setProperty (queryKey, juce::String(), nullptr);

    if (! tree.hasProperty (sortKey))
        tree.setProperty (sortKey, "score", nullptr);

    if (! tree.hasProperty (selectedResultIdKey))
        tree.setProperty (selectedResultIdKey, 0, nullptr);

    // Needed even when no default was missing: restore() changes the tree directly and relies on
    // this call to update the lock-free copies.
    refreshLiveTiming();
}

juce::var BrowserState::get (const juce::Identifier& key) const
{
    const juce::ScopedLock sl (lock);
    return tree.getProperty (key);
}

void BrowserState::set (const juce::Identifier& key, const juce::var& value)
{
    const juce::ScopedLock sl (lock);
    // Tree and copies change under the same lock, so two writers at once cannot leave the copies
    // older than the tree.
    tree.setProperty (key, value, nullptr);
    refreshLiveTiming();
}

void BrowserState::refreshLiveTiming()
{
    // Under the lock (it is re-entrant): the getters read the tree as it has just been set.
    liveSync.store (getSync());
    // The two values are stored one after the other, so a lock-free reader may briefly see the new
    // sync with the old tempo.
    liveProjectTempo.store (getProjectTempo());
}

juce::String BrowserState::getQuery() const                  { return get (queryKey).toString(); }
void BrowserState::setQuery (const juce::String& query)      { set (queryKey, query); }
juce::String BrowserState::getSortName() const               { return get (sortKey).toString(); }
SearchSort BrowserState::getSort() const                     { return searchSortFromStoredValue (getSortName()); }
void BrowserState::setSort (SearchSort sort)                 { set (sortKey, toApiSortString (sort)); }
void BrowserState::setSortName (const juce::String& name)    { set (sortKey, name); }
int BrowserState::getSelectedResultId() const                { return static_cast<int> (get (selectedResultIdKey)); }
void BrowserState::setSelectedResultId (int id)              { set (selectedResultIdKey, id); }
void BrowserState::setAutoPlay (bool shouldAutoPlay)         { set (autoPlayKey, shouldAutoPlay); }

bool BrowserState::getAutoPlay() const
{
    const auto value = get (autoPlayKey);
    return value.isVoid() || static_cast<bool> (value);
}

int BrowserState::getWindowWidth() const
{
    const auto value = get (windowWidthKey);
    return value.isVoid() ? defaultWindowWidth : static_cast<int> (value);
}

int BrowserState::getWindowHeight() const
{
    const auto value = get (windowHeightKey);
    return value.isVoid() ? defaultWindowHeight : static_cast<int> (value);
}

void BrowserState::setWindowSize (int width, int height)
{
    const juce::ScopedLock sl (lock);

    // The default size is skipped only while no size is stored. After 800 x 700 was stored, going
    // back to 440 x 640 has to be written, or the old size would remain.
    if (width == defaultWindowWidth && height == defaultWindowHeight && ! tree.hasProperty (windowWidthKey) && ! tree.hasProperty (windowHeightKey))
        return;

    tree.setProperty (windowWidthKey, width, nullptr);
    tree.setProperty (windowHeightKey, height, nullptr);
}

bool BrowserState::getSync() const                       { return static_cast<bool> (get (syncKey)); }
void BrowserState::setSync (bool shouldSync)             { set (syncKey, shouldSync); }
bool BrowserState::getKeepOriginals() const              { return static_cast<bool> (get (keepOriginalsKey)); }
void BrowserState::setKeepOriginals (bool shouldKeep)    { set (keepOriginalsKey, shouldKeep); }

double BrowserState::getProjectTempo() const
{
    const auto value = get (projectTempoKey);

    if (value.isVoid())
        return defaultProjectTempo;

    const auto tempo = static_cast<double> (value);
    // A stored 500 reads as 120 here, whereas setProjectTempo (500) stores 400. A stored value
    // that is not a number fails both comparisons and gives 120 too.
    return tempo >= 20.0 && tempo <= 400.0 ? tempo : defaultProjectTempo;
}

void BrowserState::setProjectTempo (double beatsPerMinute)
{
    set (projectTempoKey, juce::jlimit (20.0, 400.0, beatsPerMinute));
}

BrowserState::StartOn BrowserState::getStartOn() const
{
    const auto value = get (startOnKey).toString();

    if (value == "beat")
        return StartOn::nextBeat;

    if (value == "bar")
        return StartOn::nextBar;

    // Absent or unknown text also ends up here.
    return StartOn::now;
}

void BrowserState::setStartOn (StartOn startOn)
{
    set (startOnKey, startOn == StartOn::nextBeat ? "beat" : startOn == StartOn::nextBar ? "bar" : "now");
}

int BrowserState::getProjectKey() const
{
    // A stored state holds the number as text: anything but a number reads as no key.
    const auto text = get (projectKeyKey).toString().trim();

    // Checked before converting, because getIntValue() turns text without a number into 0, which
    // is a valid key. "7" gives 7, "24" and "abc" give -1.
    if (text.isEmpty() || ! text.containsOnly ("-0123456789"))
        return -1;

    const auto index = text.getIntValue();
    return index >= 0 && index < 24 ? index : -1;
}

void BrowserState::setProjectKey (int keyIndex)
{
    set (projectKeyKey, keyIndex >= 0 && keyIndex < 24 ? keyIndex : -1);
}

BrowserState::View BrowserState::getView() const
{
    return get (viewKey).toString() == "library" ? View::library : View::search;
}

void BrowserState::setView (View view)
{
    set (viewKey, view == View::library ? "library" : "search");
}

SearchFilters BrowserState::getFilters() const
{
    const juce::ScopedLock sl (lock);
    return SearchFilters::fromValueTree (tree.getChildWithName (filtersType));
}

void BrowserState::setFilters (const SearchFilters& filters)
{
    const juce::ScopedLock sl (lock);
    auto stored = tree.getChildWithName (filtersType);

    // An existing child is updated in place, which keeps its position among the tree's children.
    if (stored.isValid())
        stored.copyPropertiesFrom (filters.toValueTree(), nullptr);
    else
        tree.appendChild (filters.toValueTree(), nullptr);
}

SoundAdjustments BrowserState::getAdjustments (int soundId) const
{
    const juce::ScopedLock sl (lock);
    // A missing container or sound yields an invalid tree at each step, so the lookups can be
    // chained without checks.
    return SoundAdjustments::fromValueTree (tree.getChildWithName (adjustmentsType).getChildWithProperty ("id", soundId));
}

void BrowserState::setAdjustments (int soundId, const SoundAdjustments& adjustments)
{
    const juce::ScopedLock sl (lock);
    auto all = tree.getChildWithName (adjustmentsType);
    const auto stored = all.getChildWithProperty ("id", soundId);

    // Empty corrections remove the sound's entry, and the container goes with its last entry. For
    // a sound that had none, nothing is removed.
    if (adjustments.isEmpty())
    {
        all.removeChild (stored, nullptr);

        if (all.isValid() && all.getNumChildren() == 0)
            tree.removeChild (all, nullptr);

        return;
    }

    if (! all.isValid())
    {
        all = juce::ValueTree (adjustmentsType);
        tree.appendChild (all, nullptr);
    }

    // Replaced in its place, so that correcting a sound again does not reorder the stored ones.
    const auto index = all.indexOf (stored);
    all.removeChild (stored, nullptr);
    // With sounds 5, 9 and 12 stored, correcting 9 finds index 1, removes it and inserts the new
    // entry at 1. A sound not stored yet has index -1, which appends it.
    all.addChild (adjustments.toValueTree (soundId), index, nullptr);
}

juce::ValueTree BrowserState::copyTree() const
{
    const juce::ScopedLock sl (lock);
    return tree.createCopy();
}

void BrowserState::restore (const juce::ValueTree& stored)
{
    {
        const auto copy = stored.createCopy();

        // Cleared first: copying alone keeps the order of properties both trees have, so the
        // saved bytes would depend on whichever state was restored before.
        const juce::ScopedLock sl (lock);
        tree.removeAllProperties (nullptr);
        tree.copyPropertiesAndChildrenFrom (copy, nullptr);
    }

    fillInDefaults();
    // Raised after the tree is complete, so the listeners told of this count find the restored
    // values with their defaults.
    ++restores;

    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && mm->isThisTheMessageThread())
    {
        // The direct call below also covers restores still waiting to be announced, so their
        // queued update is dropped.
        cancelPendingUpdate();
        handleAsyncUpdate();
    }
    else
    {
        triggerAsyncUpdate();
    }
}

void BrowserState::addListener (Listener* listener)
{
    // Adding a listener twice has no effect. A new one starts at the current count, so earlier
    // restores are not announced to it.
    if (std::none_of (listeners.begin(), listeners.end(), [listener] (const auto& l) { return l.first == listener; }))
        listeners.emplace_back (listener, restores.load());
}

void BrowserState::removeListener (Listener* listener)
{
    listeners.erase (std::remove_if (listeners.begin(), listeners.end(), [listener] (const auto& l) { return l.first == listener; }),
                     listeners.end());
}

// Compares counts rather than queuing events: if two restores on another thread take the count
// from 3 to 5 before this runs, a listener at 3 is called once and then stands at 5.
void BrowserState::handleAsyncUpdate()
{
    const auto made = restores.load();
    std::vector<Listener*> due;

    for (auto& [listener, toldOf] : listeners)
    {
        if (toldOf != made)
        {
            toldOf = made;
            // Collected first and called afterwards, since a callback may change the list and
            // invalidate this loop's iterators.
            due.push_back (listener);
        }
    }

    // A listener may remove itself (or another) while it is told.
    for (auto* listener : due)
        if (std::any_of (listeners.begin(), listeners.end(), [listener] (const auto& l) { return l.first == listener; }))
            listener->browserStateRestored();
}

} // namespace tavik::sorn

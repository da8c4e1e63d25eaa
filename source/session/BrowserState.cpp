#include "BrowserState.h"

namespace tavik::sorn
{

BrowserState::BrowserState()
{
    fillInDefaults();
}

BrowserState::~BrowserState()
{
    cancelPendingUpdate();
}

void BrowserState::fillInDefaults()
{
    const juce::ScopedLock sl (lock);

    if (! tree.hasProperty (queryKey))
        tree.setProperty (queryKey, juce::String(), nullptr);

    if (! tree.hasProperty (sortKey))
        tree.setProperty (sortKey, "score", nullptr);

    if (! tree.hasProperty (selectedResultIdKey))
        tree.setProperty (selectedResultIdKey, 0, nullptr);
}

juce::var BrowserState::get (const juce::Identifier& key) const
{
    const juce::ScopedLock sl (lock);
    return tree.getProperty (key);
}

void BrowserState::set (const juce::Identifier& key, const juce::var& value)
{
    const juce::ScopedLock sl (lock);
    tree.setProperty (key, value, nullptr);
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

    if (width == defaultWindowWidth && height == defaultWindowHeight && ! tree.hasProperty (windowWidthKey) && ! tree.hasProperty (windowHeightKey))
        return;

    tree.setProperty (windowWidthKey, width, nullptr);
    tree.setProperty (windowHeightKey, height, nullptr);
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

    if (stored.isValid())
        stored.copyPropertiesFrom (filters.toValueTree(), nullptr);
    else
        tree.appendChild (filters.toValueTree(), nullptr);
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

    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && mm->isThisTheMessageThread())
    {
        cancelPendingUpdate();
        handleAsyncUpdate();
    }
    else
    {
        triggerAsyncUpdate();
    }
}

void BrowserState::handleAsyncUpdate()
{
    // A listener may remove itself (or another) while it is told.
    for (auto* listener : juce::Array<Listener*> (listeners))
        if (listeners.contains (listener))
            listener->browserStateRestored();
}

} // namespace tavik::sorn

/*
 * Keeps a mutex-guarded list of credited sounds, turns it into credit text and converts it to and
 * from a ValueTree. A sample becomes an entry with a normalised licence, and its id decides
 * whether add appends it or overwrites the entry already there. Readers work on the copy
 * getEntries makes, so formatting and tree building run outside the lock. Changes to the list
 * raise the change counter while the lock is still held.
 */
#include "ProjectCredits.h"

#include <algorithm>

namespace tavik::sorn
{

namespace
{
    const juce::Identifier creditType { "Credit" };
    const juce::Identifier idKey { "id" };
    const juce::Identifier nameKey { "name" };
    const juce::Identifier userKey { "user" };
    const juce::Identifier licenseKey { "license" };
    const juce::Identifier urlKey { "url" };
    const juce::Identifier licenseUrlKey { "licenseUrl" };

    // Normalising the licence here lets add compare entries field by field: two spellings of one
    // licence do not count as a change.
    CreditEntry entryFor (const FreesoundSample& sample)
    {
        return { sample.id, sample.name, sample.username, normalizeLicense (sample.license), sample.pageUrl, sample.licenseUrl };
    }
} // namespace

const juce::Identifier ProjectCredits::treeType { "ProjectCredits" };

//==============================================================================
FreesoundSample CreditEntry::toSample() const
{
    FreesoundSample sample;
    sample.id = id;
    sample.name = name;
    sample.username = username;
    sample.license = license;
    sample.pageUrl = pageUrl;
    sample.licenseUrl = licenseUrl;
    return sample;
}

juce::String CreditEntry::getSoundPageUrl() const
{
    // The qualified name is needed: inside the member, a plain getSoundPageUrl would find the
    // member itself, which takes no argument.
    return tavik::sorn::getSoundPageUrl (id);
}

juce::String CreditEntry::getLicenceDeedUrl() const
{
    return tavik::sorn::getLicenceDeedUrl (licenseUrl, license);
}

bool CreditEntry::requiresAttribution() const
{
    // An empty or unrecognised licence also gives true, so a sound counts as needing credit unless
    // its licence is known to waive it.
    return normalizeLicense (license) != "Creative Commons 0";
}

bool CreditEntry::operator== (const CreditEntry& other) const noexcept
{
    return id == other.id && name == other.name && username == other.username && license == other.license && pageUrl == other.pageUrl
        && licenseUrl == other.licenseUrl;
}

//==============================================================================
bool ProjectCredits::add (const FreesoundSample& sample)
{
    if (sample.id <= 0)
        return false;

    const auto entry = entryFor (sample);
    const std::lock_guard<std::mutex> guard (lock);
    const auto existing = std::find_if (entries.begin(), entries.end(), [&] (const CreditEntry& e) { return e.id == sample.id; });

    if (existing != entries.end())
    {
        // Handing out an unchanged sound again returns false and leaves the counter alone, so
        // views have no reason to redraw. A changed one is overwritten in place, which keeps its
        // position.
        if (*existing == entry)
            return false;

        *existing = entry;
    }
    else
    {
        entries.push_back (entry);
    }

    ++changeCount;
    return true;
}

bool ProjectCredits::remove (int soundId)
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto before = entries.size();
    entries.erase (std::remove_if (entries.begin(), entries.end(), [&] (const CreditEntry& e) { return e.id == soundId; }), entries.end());

    if (entries.size() == before)
        return false;

    ++changeCount;
    return true;
}

void ProjectCredits::clear()
{
    const std::lock_guard<std::mutex> guard (lock);
    entries.clear();
    // Counts as a change even when the list was already empty, unlike remove, which reports
    // nothing for an unknown id.
    ++changeCount;
}

std::vector<CreditEntry> ProjectCredits::getEntries() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return entries;
}

bool ProjectCredits::isEmpty() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return entries.empty();
}

juce::String ProjectCredits::getCreditText() const
{
    juce::String text;

    // getEntries takes the lock itself. Holding it here as well would lock a non-recursive
    // std::mutex twice on one thread.
    for (const auto& entry : getEntries())
        text << entry.getCreditText() << "\n";

    return text;
}

juce::ValueTree ProjectCredits::toValueTree() const
{
    juce::ValueTree tree (treeType);

    for (const auto& entry : getEntries())
    {
        juce::ValueTree credit (creditType);
        credit.setProperty (idKey, entry.id, nullptr);
        credit.setProperty (nameKey, entry.name, nullptr);
        credit.setProperty (userKey, entry.username, nullptr);
        credit.setProperty (licenseKey, entry.license, nullptr);
        credit.setProperty (urlKey, entry.pageUrl, nullptr);
        credit.setProperty (licenseUrlKey, entry.licenseUrl, nullptr);
        tree.appendChild (credit, nullptr);
    }

    return tree;
}

void ProjectCredits::replaceWith (const juce::ValueTree& tree)
{
    std::vector<CreditEntry> loaded;

    // An invalid tree has no children, so the loop is skipped and the empty list replaces the old
    // one.
    for (const auto& credit : tree)
    {
        if (! credit.hasType (creditType))
            continue;

        CreditEntry entry;
        // A missing id reads as 0 and is dropped by the check below.
        entry.id = static_cast<int> (credit.getProperty (idKey));
        entry.name = credit.getProperty (nameKey).toString();
        entry.username = credit.getProperty (userKey).toString();
        entry.license = normalizeLicense (credit.getProperty (licenseKey).toString());
        entry.pageUrl = credit.getProperty (urlKey).toString();
        entry.licenseUrl = credit.getProperty (licenseUrlKey).toString();

        const auto known = std::any_of (loaded.begin(), loaded.end(), [&] (const CreditEntry& e) { return e.id == entry.id; });

        if (entry.id > 0 && ! known)
            loaded.push_back (std::move (entry));
    }

    // The new list is complete before the lock is taken, so other threads see the old list or the
    // new one, not a half-read state.
    const std::lock_guard<std::mutex> guard (lock);
    entries = std::move (loaded);
    ++changeCount;
}

} // namespace tavik::sorn

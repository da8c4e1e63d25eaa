#pragma once

#include "SessionAccess.h"

#include "ui/ChildLookup.h"
#include "ui/PluginEditor.h"
#include "ui/ResultRowComponent.h"

#include <stdexcept>
#include <string>

/**
    What tests reach inside the window: its session, the library's and the credits' parts, and
    the trash the library uses. TavikAudioEditor, LibraryPanel and CreditsView name this struct
    their friend; only the tests define it.

    Message thread only, as the window.
*/
struct WindowTestAccess final
{
    static tavik::sorn::BrowserSession& getSession (TavikAudioEditor& editor) noexcept   { return editor.session; }

    /** "Remove from library" puts files into this trash from now on instead of the user's. */
    static void setTrash (LibraryPanel& panel, const tavik::sorn::FreedesktopTrash& trash)   { panel.trash = trash; }

    static juce::ComboBox& getSortBox (LibraryPanel& panel) noexcept          { return panel.sortBox; }
    static juce::Button& getFavouritesButton (LibraryPanel& panel) noexcept   { return panel.favouritesButton; }
    static juce::Button& getFiltersButton (LibraryPanel& panel) noexcept      { return panel.filtersButton; }
    static FilterBar& getFilterBar (LibraryPanel& panel) noexcept             { return panel.filterBar; }
    static juce::ListBox& getList (LibraryPanel& panel) noexcept              { return panel.list; }
    static juce::String getCountText (const LibraryPanel& panel)              { return panel.countLabel.getText(); }
    static juce::String getEmptyText (const LibraryPanel& panel)              { return panel.emptyLabel.isVisible() ? panel.emptyLabel.getText() : juce::String(); }

    static int getNumEntries (const CreditsView& view) noexcept                                { return (int) view.entries.size(); }
    static const tavik::sorn::CreditEntry& getEntry (const CreditsView& view, int row) noexcept   { return view.entries[(size_t) row]; }
    static juce::ListBox& getList (CreditsView& view) noexcept                                  { return view.list; }
};

namespace tavik::test
{
/** Finds the window's parts by their role (component ID) or type, as a test reaches them. */
inline namespace parts
{
    /** The descendant of root (depth first) whose component ID is this role, or nullptr. */
    inline juce::Component* getChildByRole (juce::Component& root, const juce::String& role)
    {
        return tavik::ui::findDescendantWithId (root, role);
    }

    /** The descendant with this role; the test fails at once where there is none. */
    template <typename ComponentType = juce::Component>
    ComponentType& childByRole (juce::Component& root, const juce::String& role)
    {
        auto* found = dynamic_cast<ComponentType*> (getChildByRole (root, role));

        if (found == nullptr)
            throw std::runtime_error (("no child with role " + role).toStdString());

        return *found;
    }

    /** The first descendant of this type (depth first), or nullptr. */
    template <typename ComponentType>
    ComponentType* findChildOfType (juce::Component& root)
    {
        return dynamic_cast<ComponentType*> (tavik::ui::findDescendant (root, [] (const juce::Component& c)
        {
            return dynamic_cast<const ComponentType*> (&c) != nullptr;
        }));
    }

    template <typename ComponentType>
    ComponentType& childOfType (juce::Component& root)
    {
        if (auto* found = findChildOfType<ComponentType> (root))
            return *found;

        throw std::runtime_error ("no child of the type asked for");
    }

    /** Where a descendant lies in root's coordinates. */
    inline juce::Rectangle<int> boundsOf (juce::Component& root, juce::Component& child)
    {
        return root.getLocalArea (child.getParentComponent(), child.getBounds());
    }

    inline juce::Rectangle<int> boundsOf (juce::Component& root, const juce::String& role)
    {
        return boundsOf (root, childByRole (root, role));
    }

    //==============================================================================
    // The window's parts, and what they show.
    inline HeaderBar& getHeader (TavikAudioEditor& editor)              { return childOfType<HeaderBar> (editor); }
    inline SearchBar& getSearchBar (TavikAudioEditor& editor)           { return childOfType<SearchBar> (editor); }
    inline ResultsPanel& getResultsPanel (TavikAudioEditor& editor)     { return childOfType<ResultsPanel> (editor); }

    inline juce::String getStatusLineText (TavikAudioEditor& editor)    { return childByRole<juce::Label> (editor, "status").getText(); }
    inline juce::String getLoginBadgeText (TavikAudioEditor& editor)    { return childByRole<juce::Label> (editor, "badge").getText(); }
    inline bool isLoadingOverlayShowing (TavikAudioEditor& editor)      { return childByRole<TavikSornLoadingOverlay> (editor, "overlay").active; }
    inline juce::TextEditor& getSearchEditor (TavikAudioEditor& editor) { return childByRole<juce::TextEditor> (editor, "search"); }
    inline juce::ComboBox& getSortBox (TavikAudioEditor& editor)        { return childByRole<juce::ComboBox> (editor, "sort"); }
    inline juce::ListBox& getResultsList (TavikAudioEditor& editor)     { return childByRole<juce::ListBox> (editor, "list"); }
    inline ApiKeyCard& getApiKeyCard (TavikAudioEditor& editor)         { return childByRole<ApiKeyCard> (editor, "keyCard"); }
    /** The component and every part it lies in are visible (the library view hides the search's). */
    inline bool isVisibleInWindow (juce::Component& root, juce::Component& component)
    {
        for (auto* c = &component; c != nullptr && c != &root; c = c->getParentComponent())
            if (! c->isVisible())
                return false;

        return true;
    }

    inline bool isApiKeyCardShowing (TavikAudioEditor& editor)   { return isVisibleInWindow (editor, getApiKeyCard (editor)); }
    inline TimeBar& getTimeBar (TavikAudioEditor& editor)               { return childByRole<TimeBar> (editor, "timeBar"); }
    inline FilterBar& getFilterBar (TavikAudioEditor& editor)           { return childByRole<FilterBar> (editor, "filters"); }
    inline juce::Button& getFiltersButton (TavikAudioEditor& editor)    { return childByRole<juce::Button> (editor, "filtersButton"); }
    inline juce::Button& getAutoPlayButton (TavikAudioEditor& editor)   { return childByRole<juce::Button> (editor, "autoPlay"); }
    inline CreditsView* getCreditsView (TavikAudioEditor& editor)       { return dynamic_cast<CreditsView*> (getChildByRole (editor, "creditsView")); }

    /** The session the window shows. */
    inline tavik::sorn::BrowserSession& getSession (TavikAudioEditor& editor)   { return WindowTestAccess::getSession (editor); }

    /** The library's parts; its count and its empty note ("" while hidden). */
    inline juce::ComboBox& getSortBox (LibraryPanel& panel)          { return WindowTestAccess::getSortBox (panel); }
    inline juce::Button& getFavouritesButton (LibraryPanel& panel)   { return WindowTestAccess::getFavouritesButton (panel); }
    inline juce::Button& getFiltersButton (LibraryPanel& panel)      { return WindowTestAccess::getFiltersButton (panel); }
    inline FilterBar& getFilterBar (LibraryPanel& panel)             { return WindowTestAccess::getFilterBar (panel); }
    inline juce::ListBox& getList (LibraryPanel& panel)              { return WindowTestAccess::getList (panel); }
    inline juce::String getCountText (const LibraryPanel& panel)     { return WindowTestAccess::getCountText (panel); }
    inline juce::String getEmptyText (const LibraryPanel& panel)     { return WindowTestAccess::getEmptyText (panel); }

    /** Runs the row's action by number, as its menu does; the test fails at once where the row shows no component. */
    inline void runRowAction (LibraryPanel& panel, int row, int menuResult)
    {
        auto* component = panel.getRowComponent (row);

        if (component == nullptr)
            throw std::runtime_error ("no component shows library row " + std::to_string (row));

        component->handleMenuResult (menuResult);
    }

    /** The credits as the view lists them. */
    inline int getNumEntries (const CreditsView& view)                                { return WindowTestAccess::getNumEntries (view); }
    inline const tavik::sorn::CreditEntry& getEntry (const CreditsView& view, int row)   { return WindowTestAccess::getEntry (view, row); }
    inline juce::ListBox& getList (CreditsView& view)                                  { return WindowTestAccess::getList (view); }

    inline const std::vector<tavik::sorn::FreesoundSample>& getResults (TavikAudioEditor& editor)   { return getSession (editor).getRows().getResults(); }
    inline tavik::sorn::FreesoundClient& getClient (TavikAudioEditor& editor)                      { return getSession (editor).getClient(); }
    inline int getPlayingSampleId (TavikAudioEditor& editor)   { return getSession (editor).getAudition().getPlayingSampleId(); }

} // namespace parts
} // namespace tavik::test

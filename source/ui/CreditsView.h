#pragma once

#include "model/ProjectCredits.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/**
    The "Credits" view: every sound this plug-in instance handed to the project (dragged into
    the host or its path copied), each marked when its licence requires attribution, with
    "Copy All" (the credit lines, one per line, on the clipboard), "Save..." (the same text into
    a UTF-8 file chosen with a file chooser), a remove button per entry and "Close". It shows
    the instance's list directly, so an entry removed here is gone from the project's state.

    Message thread only.
*/
class CreditsView final : public juce::Component,
                          private juce::ListBoxModel
{
public:
    explicit CreditsView (tavik::sorn::ProjectCredits& credits);
    ~CreditsView() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Reads the list again when it changed since the last look (cheap when it did not). */
    void refreshIfChanged();

    /** Puts every credit line on the system clipboard, one per line. */
    void copyAll();

    /** Writes every credit line, one per line, into the file as UTF-8, replacing it. */
    juce::Result saveTo (const juce::File& file) const;

    /** Opens the file chooser; the text is saved where the user says. */
    void chooseFileAndSave();

    /** Removes the entry shown in this row. */
    void removeRow (int row);

    /** Called when the user closes the view. */
    std::function<void()> onClose;

    /** Where a row of this width takes a click on its remove mark. */
    juce::Rectangle<int> getRemoveArea (int width) const;

    /** Where a row of this width draws each of its parts; none overlaps another. */
    struct RowLayout
    {
        juce::Rectangle<int> name, byLine, mark, pageAddress, deedAddress, remove;
    };

    static RowLayout layoutRow (int width);
    static juce::Font getAddressFont();
    static constexpr int rowHeight = 74;

private:
    friend struct WindowTestAccess;   // tests read the listed entries; defined in tests/ only

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent& e) override;

    tavik::sorn::ProjectCredits& credits;
    std::vector<tavik::sorn::CreditEntry> entries;
    juce::uint32 shownChangeCount = 0;

    juce::Label title, emptyNote;
    juce::Label versionLabel;   // "Tavik Sorn 0.1.0": which program made the credits
    juce::ListBox list;
    juce::TextButton copyButton { "Copy All" }, saveButton { "Save..." }, closeButton { "Close" };
    std::unique_ptr<juce::FileChooser> chooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CreditsView)
};

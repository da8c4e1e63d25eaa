/*
 * Lists the project's credits in rows and lets the user copy, save or remove them. The view holds
 * a reference to a ProjectCredits, which must outlive it, and paints from its own copy in entries;
 * refreshIfChanged() renews that copy when the change count differs from the one last seen. A
 * removal goes to the ProjectCredits first and reaches the rows through the same refresh. Copying
 * and saving ask the ProjectCredits for its text and do not use the copy. Painting and clicks both
 * take their places from layoutRow(), so they agree on where the remove button is.
 */
#include "CreditsView.h"

#include "Fonts.h"
#include "Palette.h"
#include "TextRuns.h"

#include "model/BuildSettings.h"

namespace
{
    namespace palette = tavik::ui::palette;

    constexpr int removeSide = 22;
    constexpr const char* attributionMark = "ATTRIBUTION REQUIRED";

    // Used both to draw the mark and to measure its room in layoutRow(); two different fonts could
    // cut the mark short.
    juce::Font markFont()      { return tavik::ui::boldFont (10.0f); }

    void setUpButton (juce::TextButton& button)
    {
        button.setColour (juce::TextButton::buttonColourId, palette::panel);
        button.setColour (juce::TextButton::textColourOffId, palette::text);
        button.setColour (juce::ComboBox::outlineColourId, palette::frame);
    }
} // namespace

CreditsView::CreditsView (tavik::sorn::ProjectCredits& c)
    : credits (c)
{
    // Holds only as long as paint() covers the whole area, since JUCE then skips what lies behind
    // the view.
    setOpaque (true);

    title.setText ("CREDITS", juce::dontSendNotification);
    title.setFont (tavik::ui::boldFont (13.0f));
    title.setColour (juce::Label::textColourId, palette::text);
    addAndMakeVisible (title);

    versionLabel.setComponentID ("version");
    versionLabel.setText ("Tavik Sorn " + tavik::sorn::BuildSettings::getVersion(), juce::dontSendNotification);
    versionLabel.setFont (tavik::ui::boldFont (11.0f));
    versionLabel.setColour (juce::Label::textColourId, palette::dimText);
    versionLabel.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (versionLabel);

    list.setModel (this);
    list.setRowHeight (rowHeight);
    list.setColour (juce::ListBox::backgroundColourId, palette::background);
    addAndMakeVisible (list);

    // Over the empty list, which would hide it.
    emptyNote.setText ("Sounds you drag into the project or copy the path of are listed here.", juce::dontSendNotification);
    emptyNote.setFont (tavik::ui::boldFont (11.0f));
    emptyNote.setColour (juce::Label::textColourId, palette::dimText);
    emptyNote.setJustificationType (juce::Justification::centred);
    // Added hidden: refreshIfChanged() decides whether it shows.
    addChildComponent (emptyNote);

    for (auto* button : { &copyButton, &saveButton, &closeButton })
    {
        setUpButton (*button);
        addAndMakeVisible (*button);
    }

    copyButton.onClick = [this] { copyAll(); };
    saveButton.onClick = [this] { chooseFileAndSave(); };
    closeButton.onClick = [this] { if (onClose) onClose(); };

    // A count that cannot equal the current one, so that the first refresh always reads the list.
    // At a count of 0 the unsigned field wraps to its largest value, which still differs.
    shownChangeCount = credits.getChangeCount() - 1;
    refreshIfChanged();
}

CreditsView::~CreditsView()
{
    // The list keeps a plain pointer to its model, so it is detached before the view's members go.
    list.setModel (nullptr);
}

void CreditsView::refreshIfChanged()
{
    const auto count = credits.getChangeCount();

    if (count == shownChangeCount)
        return;

    shownChangeCount = count;
    // Must come before updateContent(), which asks getNumRows() for the size of this copy.
    entries = credits.getEntries();
    emptyNote.setVisible (entries.empty());
    copyButton.setEnabled (! entries.empty());
    saveButton.setEnabled (! entries.empty());
    list.updateContent();
    // Rows keep their numbers while their contents move up: with entry 0 of 3 removed, rows 0 and
    // 1 now show the former entries 1 and 2. The repaint makes them draw again.
    list.repaint();
}

void CreditsView::copyAll()
{
    juce::SystemClipboard::copyTextToClipboard (credits.getCreditText());
}

juce::Result CreditsView::saveTo (const juce::File& file) const
{
    // Through a temporary file, so that a failed write leaves the old file as it was.
    const juce::TemporaryFile temp (file);
    // Taken from the ProjectCredits, so the file holds its current text even if the rows have not
    // been refreshed yet.
    const auto text = credits.getCreditText();

    // The two false flags give UTF-8 without a byte order mark, and line ends are "\n" on every
    // platform. The target is replaced only after the temporary file was written in full.
    if (! temp.getFile().replaceWithText (text, false, false, "\n") || ! temp.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("Could not write " + file.getFileName());

    return juce::Result::ok();
}

void CreditsView::chooseFileAndSave()
{
    const auto start = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Credits.txt");
    // Kept in a member because launchAsync() returns at once and the chooser has to live until the
    // dialog is done.
    chooser = std::make_unique<juce::FileChooser> ("Save the credits", start, "*.txt");

    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::warnAboutOverwriting,
                          [safeThis = juce::Component::SafePointer<CreditsView> (this)] (const juce::FileChooser& fc)
    {
        // The view may be gone by the time the user answers, and a cancelled dialog gives an empty
        // File. Neither writes anything.
        if (safeThis == nullptr || fc.getResult() == juce::File())
            return;

        const auto result = safeThis->saveTo (fc.getResult());
        // The title doubles as the place for an error; the next save that works puts "CREDITS"
        // back.
        safeThis->title.setText (result.wasOk() ? juce::String ("CREDITS") : result.getErrorMessage(), juce::dontSendNotification);
    });
}

void CreditsView::removeRow (int row)
{
    // The entry is removed by its id and not by its row, as the ProjectCredits may have changed
    // since the copy was made. A row outside the copy removes nothing, but the refresh below still
    // runs.
    if (row >= 0 && row < (int) entries.size())
        credits.remove (entries[(size_t) row].id);

    refreshIfChanged();
}

//==============================================================================
void CreditsView::paint (juce::Graphics& g)
{
    g.fillAll (palette::background);
    g.setColour (palette::frame);
    g.drawRect (getLocalBounds(), 1);
}

// Fixed strips are cut from the edges and the list gets what is left. At 400 x 300 the inner area
// is 380 x 280; header 24, footer 26 and two gaps of 8 leave the list 214 high. In the footer the
// buttons and gaps take 196, so the version gets 184.
void CreditsView::resized()
{
    auto area = getLocalBounds().reduced (10);
    auto header = area.removeFromTop (24);
    closeButton.setBounds (header.removeFromRight (juce::jmin (header.getWidth(), 60)));
    title.setBounds (header);

    area.removeFromTop (juce::jmin (area.getHeight(), 8));
    auto footer = area.removeFromBottom (juce::jmin (area.getHeight(), 26));
    copyButton.setBounds (footer.removeFromLeft (juce::jmin (footer.getWidth(), 90)));
    footer.removeFromLeft (juce::jmin (footer.getWidth(), 8));
    saveButton.setBounds (footer.removeFromLeft (juce::jmin (footer.getWidth(), 90)));
    footer.removeFromLeft (juce::jmin (footer.getWidth(), 8));
    versionLabel.setBounds (footer);

    area.removeFromBottom (juce::jmin (area.getHeight(), 8));
    list.setBounds (area);
    emptyNote.setBounds (area);
}

//==============================================================================
int CreditsView::getNumRows()
{
    return (int) entries.size();
}

// In the row's own coordinates, as is the position of a click that the list passes on.
juce::Rectangle<int> CreditsView::getRemoveArea (int width) const
{
    return layoutRow (width).remove;
}

juce::Font CreditsView::getAddressFont()
{
    return tavik::ui::plainFont (10.5f);
}

// Depends on the width alone, so one call serves any row. At width 400 the remove button is at x =
// 400 - 22 - 8 = 370 and y = (74 - 22) / 2 = 26, and the text is 370 - 18 = 352 wide, from 10 to
// 362. A width too small for the button gives empty text areas instead of negative ones.
CreditsView::RowLayout CreditsView::layoutRow (int width)
{
    RowLayout layout;
    layout.remove = { juce::jmax (0, width - removeSide - 8), (rowHeight - removeSide) / 2, removeSide, removeSide };

    // The text column ends 8 px before the remove button; the mark takes the by-line's right end.
    const auto textWidth = juce::jmax (0, layout.remove.getX() - 18);
    auto line = [textWidth] (int y, int height) { return juce::Rectangle<int> (10, y, textWidth, height); };

    layout.name = line (4, 18);
    auto byLine = line (23, 15);
    // The mark gets at most half the line, so the name and licence keep the other half in a narrow
    // view. Its room is reserved in rows without a mark too, because the entry is not known here.
    const auto markWidth = juce::jmin (byLine.getWidth() / 2, markFont().getStringWidth (attributionMark) + 2);
    layout.mark = byLine.removeFromRight (markWidth);
    byLine.removeFromRight (juce::jmin (byLine.getWidth(), 8));
    layout.byLine = byLine;
    layout.pageAddress = line (39, 15);
    layout.deedAddress = line (54, 15);
    return layout;
}

void CreditsView::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool)
{
    // The list may ask for a row past the end of the entries, so the index is checked before it is
    // used.
    if (row < 0 || row >= (int) entries.size())
        return;

    const auto& entry = entries[(size_t) row];

    g.setColour (palette::panel);
    g.fillRect (0, 1, width, height - 2);

    const auto layout = layoutRow (width);

    g.setColour (palette::text);
    tavik::ui::drawTextLine (g, entry.name.toUpperCase(), tavik::ui::boldFont (12.0f), palette::text, layout.name.toFloat(),
                             juce::Justification::centredLeft);
    tavik::ui::drawTextLine (g, entry.username + "  " + entry.license.toUpperCase(), tavik::ui::boldFont (10.0f), palette::dimText,
                             layout.byLine.toFloat(), juce::Justification::centredLeft);

    if (entry.requiresAttribution())
    {
        g.setColour (palette::accent);
        g.setFont (markFont());
        g.drawText (attributionMark, layout.mark, juce::Justification::centredRight, true);
    }

    // The addresses the licences ask a credit to give: the sound's page and the licence deed.
    g.setFont (getAddressFont());
    g.setColour (palette::text.withAlpha (0.8f));
    g.drawText (entry.getSoundPageUrl(), layout.pageAddress, juce::Justification::centredLeft, true);
    g.setColour (palette::dimText);
    g.drawText (entry.getLicenceDeedUrl(), layout.deedAddress, juce::Justification::centredLeft, true);

    // The remove button: a cross in a square.
    const auto r = layout.remove.toFloat();
    g.setColour (palette::frame);
    g.drawRect (r, 1.0f);
    g.setColour (palette::dimText);
    const auto c = r.getCentre();
    g.drawLine (c.x - 4.0f, c.y - 4.0f, c.x + 4.0f, c.y + 4.0f, 1.5f);
    g.drawLine (c.x + 4.0f, c.y - 4.0f, c.x - 4.0f, c.y + 4.0f, 1.5f);
}

void CreditsView::listBoxItemClicked (int row, const juce::MouseEvent& e)
{
    // The visible row width is passed so that the hit area lies where the button was painted. A
    // click elsewhere in the row does nothing.
    if (getRemoveArea (list.getVisibleRowWidth()).contains (e.getPosition()))
        removeRow (row);
}

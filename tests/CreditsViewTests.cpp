/*
 * Tests the credits view at three levels: the credit text that the project's credits produce, the
 * geometry of the view and its rows, and the pixels and version label of an empty view. The first
 * test needs no component. The other two build a view over a credits object, give it a look and
 * feel and a size, then measure what the layout produced. Sample credits and the overlap check
 * come from two shared helpers.
 */
#include "EditorParts.h"

#include "model/BuildSettings.h"
#include "ui/CreditsView.h"
#include "ui/Fonts.h"
#include "ui/TavikSornLookAndFeel.h"

#include <gtest/gtest.h>

using tavik::sorn::FreesoundSample;
using tavik::test::parts::getList;

namespace
{
    // The licence is derived from the address by normalizeLicense, so the two cannot disagree. The
    // user name is long on purpose, to strain the by-line.
    FreesoundSample creditSample (int id, const juce::String& name, const juce::String& licenseUrl)
    {
        FreesoundSample s;
        s.id = id;
        s.name = name;
        s.username = "a-rather-long-user-name";
        s.licenseUrl = licenseUrl;
        s.license = tavik::sorn::normalizeLicense (licenseUrl);
        return s;
    }

    // Compares each pair once, since j starts after i. The check for emptiness matters: an empty
    // rectangle intersects nothing, so a part squeezed to no size would otherwise pass as not
    // overlapping.
    void expectApart (const std::vector<std::pair<const char*, juce::Rectangle<int>>>& parts, juce::Rectangle<int> within, const juce::String& where)
    {
        for (size_t i = 0; i < parts.size(); ++i)
        {
            EXPECT_FALSE (parts[i].second.isEmpty()) << where << ": " << parts[i].first;
            EXPECT_TRUE (within.contains (parts[i].second)) << where << ": " << parts[i].first << " " << parts[i].second.toString();

            for (size_t j = i + 1; j < parts.size(); ++j)
                EXPECT_FALSE (parts[i].second.intersects (parts[j].second)) << where << ": " << parts[i].first << " overlaps " << parts[j].first;
        }
    }
} // namespace

TEST (CreditsView, EachLineAndRowCarriesTheSoundsPageAndTheLicenceDeed)
{
    tavik::sorn::ProjectCredits credits;
    credits.add (creditSample (12, "Kick", "http://creativecommons.org/licenses/by/3.0/"));
    credits.add (creditSample (5, "Rain", "http://creativecommons.org/publicdomain/zero/1.0/"));

    const auto origin = tavik::sorn::BuildSettings::getFreesoundOrigin();
    const auto lines = juce::StringArray::fromLines (credits.getCreditText().trimEnd());
    ASSERT_EQ (lines.size(), 2);
    // The credit was added with an http address, yet the line must end in https with the same
    // licence version, 3.0. Only the end of the line is compared, so the wording before the colon
    // is free to change.
    EXPECT_TRUE (lines[0].endsWith (": " + origin + "/s/12/ - https://creativecommons.org/licenses/by/3.0/")) << lines[0];
    EXPECT_TRUE (lines[1].endsWith (": " + origin + "/s/5/ - https://creativecommons.org/publicdomain/zero/1.0/")) << lines[1];

    // The addresses survive the plug-in state (an older state, without the deed, gets the current one).
    tavik::sorn::ProjectCredits restored;
    restored.replaceWith (credits.toValueTree());
    EXPECT_EQ (restored.getCreditText(), credits.getCreditText());

    auto older = credits.toValueTree();
    // Without the stored address the 3.0 is lost, so the entry can only fall back on its licence:
    // the deed expected below is by/4.0, not by/3.0.
    older.getChild (0).removeProperty ("licenseUrl", nullptr);
    restored.replaceWith (older);
    EXPECT_EQ (restored.getEntries()[0].getLicenceDeedUrl(), "https://creativecommons.org/licenses/by/4.0/");
}

TEST (CreditsView, LaysOutWithoutOverlapFromTheSmallestToTheLargestWindow)
{
    TavikSornLookAndFeel lookAndFeel;
    tavik::sorn::ProjectCredits credits;
    // The nine-digit id lengthens the page address and the public domain deed is the longer of the
    // two deeds, so this entry sets the widths the address columns need.
    credits.add (creditSample (123456789, "A very long sound name that runs past any row width at all, and then some more",
                               "http://creativecommons.org/publicdomain/zero/1.0/"));
    credits.add (creditSample (4, "Short", "https://creativecommons.org/licenses/by-sa/4.0/"));

    CreditsView view (credits);
    view.setLookAndFeel (&lookAndFeel);

    // The view takes the results list's place: from the smallest window's to the largest's.
    for (const auto size : { juce::Point<int> (440, 640), juce::Point<int> (420, 470), juce::Point<int> (900, 1000), juce::Point<int> (1600, 1400) })
    {
        const auto where = juce::String (size.x) + " x " + juce::String (size.y);
        view.setBounds (0, 0, size.x, size.y);

        std::vector<std::pair<const char*, juce::Rectangle<int>>> parts;

        // Hidden children are left out, as they may have no size or share another part's place.
        for (auto* child : view.getChildren())
            if (child->isVisible())
                parts.emplace_back (child == &getList (view) ? "list" : "a control", child->getBounds());

        expectApart (parts, view.getLocalBounds(), where);

        // Rows are laid out in the width the list really shows, which is less than the view's own.
        const auto width = getList (view).getVisibleRowWidth();
        const auto row = CreditsView::layoutRow (width);
        expectApart ({ { "name", row.name }, { "by-line", row.byLine }, { "mark", row.mark }, { "page", row.pageAddress },
                       { "deed", row.deedAddress }, { "remove", row.remove } },
                     { 0, 0, width, CreditsView::rowHeight }, where + ", row");

        // The addresses are read whole, never cut off.
        const auto font = CreditsView::getAddressFont();

        for (const auto& entry : credits.getEntries())
        {
            EXPECT_LE (font.getStringWidth (entry.getSoundPageUrl()), row.pageAddress.getWidth()) << where;
            EXPECT_LE (font.getStringWidth (entry.getLicenceDeedUrl()), row.deedAddress.getWidth()) << where;
        }

        EXPECT_GE (row.mark.getWidth(), tavik::ui::boldFont (10.0f).getStringWidth ("ATTRIBUTION REQUIRED")) << where << ": the mark fits";
    }

    view.setLookAndFeel (nullptr);
}

// The view names the program and its version, the project's, in full; empty, it says what it
// will list, drawn over the empty list.
TEST (CreditsView, NamesTheProgramAndTheProjectsVersionAndSaysWhatItListsWhenEmpty)
{
    TavikSornLookAndFeel lookAndFeel;
    tavik::sorn::ProjectCredits credits;
    CreditsView view (credits);
    view.setLookAndFeel (&lookAndFeel);
    view.setBounds (0, 0, 420, 470);

    // At scale 1 over the local bounds, image pixels and view coordinates match, so the list's
    // bounds can index the image directly.
    const auto image = view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f);
    const auto listArea = getList (view).getBounds();
    // Counts bright pixels in the list's area. Children paint over their parent, so a list that
    // filled its background would cover the note and leave too few.
    int notePixels = 0;

    for (int y = listArea.getY(); y < listArea.getBottom(); ++y)
        for (int x = listArea.getX(); x < listArea.getRight(); ++x)
            notePixels += image.getPixelAt (x, y).getBrightness() > 0.25f ? 1 : 0;

    EXPECT_GT (notePixels, 100) << "the empty list hides the note";

    // The cast gives nullptr both for a missing child and for one that is no label, so one
    // assertion covers both before the pointer is used.
    auto* version = dynamic_cast<juce::Label*> (tavik::test::getChildByRole (view, "version"));
    ASSERT_NE (version, nullptr);
    EXPECT_TRUE (version->isVisible());
    EXPECT_EQ (version->getText(), juce::String ("Tavik Sorn ") + TAVIK_TEST_PROJECT_VERSION);
    // The label's border takes part of its width, so it is added to the text's before comparing.
    EXPECT_LE (version->getFont().getStringWidth (version->getText()) + version->getBorderSize().getLeftAndRight(), version->getWidth());

    view.setLookAndFeel (nullptr);
}

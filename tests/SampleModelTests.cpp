/*
 * Checks the value logic around a sound: how stored or service text becomes typed values, how
 * those values turn back into text, and how a preview's tempo, loop and pitch are settled. Most
 * checks are rows of a local table walked by one loop, which streams the row's input into the
 * failure message so that a failing row can be told apart. Bad input is expected to give a plain
 * fallback, such as the default sort, an empty string or key -1, and later steps accept it: a key
 * of -1 gives a shift of 0. Each test builds its own objects, so their order doesn't matter; only
 * the tap counter depends on the order of calls made to it.
 */
#include "model/BuildSettings.h"
#include "model/MusicalKey.h"
#include "model/SampleModel.h"
#include "model/SoundAdjustments.h"
#include "model/TapTempo.h"

#include <gtest/gtest.h>

using namespace tavik::sorn;

// Case and surrounding whitespace are ignored, so "  Duration_DESC \t" still reads as longest. The
// whole name is required, though: "duration" without its direction falls back to relevant, just as
// empty and unknown text does.
TEST (SampleModel, StoredSortNamesAreReadTolerantly)
{
    const struct { const char* stored; SearchSort expected; } cases[] = {
        { "score",               SearchSort::relevant },
        { "downloads_desc",      SearchSort::popular },
        { "duration_asc",        SearchSort::shortest },
        { "  Duration_DESC \t",  SearchSort::longest },
        { "CREATED_DESC",        SearchSort::newest },
        { "",                    SearchSort::relevant },
        { "rating_desc",         SearchSort::relevant },
        { "duration",            SearchSort::relevant },
    };

    for (const auto& c : cases)
        EXPECT_EQ (searchSortFromStoredValue (c.stored), c.expected) << "stored value: '" << c.stored << "'";
}

// These strings are also what gets read back from storage. Changing one here and in the code would
// make choices saved under the old string read as relevant.
TEST (SampleModel, ApiSortStringsAndOutOfRangeValues)
{
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two plain C strings would compare their
    // addresses.
    EXPECT_STREQ (toApiSortString (SearchSort::relevant), "score");
    EXPECT_STREQ (toApiSortString (SearchSort::popular),  "downloads_desc");
    EXPECT_STREQ (toApiSortString (SearchSort::shortest), "duration_asc");
    EXPECT_STREQ (toApiSortString (SearchSort::longest),  "duration_desc");
    EXPECT_STREQ (toApiSortString (SearchSort::newest),   "created_desc");
    // An enum variable can hold a number that names no enumerator, for instance after a cast from
    // an integer. Both sides of the range, 7 and -1, must give the default sort.
    EXPECT_STREQ (toApiSortString (static_cast<SearchSort> (7)),  "score");
    EXPECT_STREQ (toApiSortString (static_cast<SearchSort> (-1)), "score");

    // The stored form round-trips through the wire strings.
    for (int v = 0; v <= 4; ++v)
        EXPECT_EQ (searchSortFromStoredValue (toApiSortString (static_cast<SearchSort> (v))), static_cast<SearchSort> (v));
}

// Known deeds and names fold into three display names, and anything else is kept as it came, apart
// from trimming. The two forms don't fold alike: the by-nc-sa address stays an address, while the
// name "Attribution Noncommercial Share-Alike" becomes "Attribution NonCommercial".
TEST (SampleModel, LicencesAreNormalisedToDisplayNames)
{
    // The flag is true only for the public domain and attribution rows. Unrecognised and empty
    // licences give false, so not knowing a licence counts as not allowing commercial use.
    const struct { const char* input; const char* expected; bool commercialSafe; } cases[] = {
        // What the service sends today: deed URLs.
        { "http://creativecommons.org/publicdomain/zero/1.0/",   "Creative Commons 0",        true },
        { "https://creativecommons.org/licenses/by/4.0/",        "Attribution",               true },
        { "http://creativecommons.org/licenses/by/3.0/",         "Attribution",               true },
        { "https://creativecommons.org/licenses/by-sa/4.0/",     "Attribution",               true },
        { "https://creativecommons.org/licenses/by-nc/4.0/",     "Attribution NonCommercial", false },
        { "http://creativecommons.org/licenses/by-nc/3.0/",      "Attribution NonCommercial", false },
        { "https://creativecommons.org/licenses/by-nc-sa/4.0/",  "https://creativecommons.org/licenses/by-nc-sa/4.0/", false },
        { "http://creativecommons.org/licenses/sampling+/1.0/",  "http://creativecommons.org/licenses/sampling+/1.0/", false },
        // Names.
        { "CC0",                                 "Creative Commons 0",        true },
        { "Creative Commons 0",                  "Creative Commons 0",        true },
        { "Public Domain",                       "Creative Commons 0",        true },
        { "Attribution",                         "Attribution",               true },
        { "Attribution NonCommercial",           "Attribution NonCommercial", false },
        { "Attribution Noncommercial Share-Alike", "Attribution NonCommercial", false },
        { "  Sampling Plus  ",                   "Sampling Plus",             false },
        { "",                                    "",                          false },
    };

    for (const auto& c : cases)
    {
        const auto normalised = normalizeLicense (c.input);
        EXPECT_EQ (normalised, juce::String (c.expected)) << "input: '" << c.input << "'";
        // A name that was already normalised may pass through again, so a second pass must change
        // nothing.
        EXPECT_EQ (normalizeLicense (normalised), normalised) << "not idempotent for '" << c.input << "'";
        EXPECT_EQ (isCommercialSafeLicense (c.input), c.commercialSafe) << "input: '" << c.input << "'";
        // The raw text and its display name must give the same answer, because a caller may hold
        // only one of them.
        EXPECT_EQ (isCommercialSafeLicense (normalised), c.commercialSafe) << "stored name of '" << c.input << "'";
    }
}

TEST (SampleModel, CreditTextNamesTheSampleTheUploaderTheSiteAndTheLicence)
{
    FreesoundSample sample;
    sample.id = 123456;
    // The quotes inside the name show that the credit copies it unescaped between its own quotes.
    sample.name = "Kick \"Deep\" 01.wav";
    sample.username = "drummer";
    sample.licenseUrl = "http://creativecommons.org/licenses/by/3.0/";
    sample.license = normalizeLicense (sample.licenseUrl);

    // Site and origin come from the build settings, so the expectation follows the configured
    // host. The deed is given as http with version 3.0 and must come out as https with the version
    // kept.
    const auto expected = "\"Kick \"Deep\" 01.wav\" by drummer on " + BuildSettings::getFreesoundDomain()
                        + " (ID 123456, license: Attribution): " + BuildSettings::getFreesoundOrigin() + "/s/123456/"
                        + " - https://creativecommons.org/licenses/by/3.0/";

    EXPECT_EQ (makeCreditText (sample), expected);
    EXPECT_FALSE (makeCreditText (sample).containsAnyOf ("\r\n"));
}

// A usable address wins over the licence name, which matters for by-sa/4.0: its display name is
// "Attribution", so going by the name would point to the plain by/4.0 deed. The name decides only
// when the address is empty or rejected, and if it is unknown too the result is empty.
TEST (SampleModel, TheDeedIsTheServicesCreativeCommonsAddressOrTheCurrentOneOfTheLicence)
{
    const struct { const char* given; const char* license; const char* deed; } cases[] = {
        { "https://creativecommons.org/licenses/by/4.0/",       "Attribution",        "https://creativecommons.org/licenses/by/4.0/" },
        { "http://creativecommons.org/licenses/by/3.0/",        "Attribution",        "https://creativecommons.org/licenses/by/3.0/" },
        { "http://creativecommons.org/licenses/by-sa/4.0/",     "Attribution",        "https://creativecommons.org/licenses/by-sa/4.0/" },
        { "http://creativecommons.org/publicdomain/zero/1.0/",  "Creative Commons 0", "https://creativecommons.org/publicdomain/zero/1.0/" },
        // Kept before the address was: the current deed of the licence's name.
        { "",                                                   "Attribution",        "https://creativecommons.org/licenses/by/4.0/" },
        { "",                                                   "Creative Commons 0", "https://creativecommons.org/publicdomain/zero/1.0/" },
        { "Attribution",                                        "Attribution",        "https://creativecommons.org/licenses/by/4.0/" },
        // Another site, or more than a deed's path, is not passed on.
        { "https://evil.example/licenses/by/4.0/",              "Attribution",        "https://creativecommons.org/licenses/by/4.0/" },
        { "https://creativecommons.org/licenses/by/4.0/?x=<b>", "Attribution",        "https://creativecommons.org/licenses/by/4.0/" },
        { "https://creativecommons.org/about/",                 "Attribution",        "https://creativecommons.org/licenses/by/4.0/" },
        { "",                                                   "Some licence",       "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (getLicenceDeedUrl (c.given, c.license), c.deed) << c.given << " / " << c.license;

    // licenseUrl stays unset and the name has no known deed, so the credit must also drop the " -
    // " separator that would come before one.
    FreesoundSample unknown;
    unknown.id = 7;
    unknown.name = "x";
    unknown.username = "y";
    unknown.license = "Some licence";
    EXPECT_TRUE (makeCreditText (unknown).endsWith ("/s/7/")) << "no deed to name: the line ends with the page";
}

TEST (SampleModel, BuildSettingsAreWellFormed)
{
    EXPECT_TRUE (BuildSettings::getFreesoundOrigin().startsWith ("http"));
    EXPECT_FALSE (BuildSettings::getFreesoundDomain().isEmpty());
    // The domain is put into the credit as the site's name, so it must be a bare host, without
    // scheme or path.
    EXPECT_FALSE (BuildSettings::getFreesoundDomain().containsChar ('/'));
    EXPECT_FALSE (BuildSettings::getVendorFolderName().isEmpty());

    const auto key = BuildSettings::getDefaultApiKey();
    // Having no built-in key is valid. A key that is present must have the full length and hold
    // only letters and digits.
    EXPECT_TRUE (key.isEmpty() || (key.length() == 40 && key.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789")));
}

//==============================================================================
TEST (MusicalKey, NamesReadBackAndTonalitiesAreReadTolerantly)
{
    // The round trip starts from the index because names are not unique: "D# minor" reads as 15,
    // which is written back as "Eb minor".
    for (int key = 0; key < MusicalKey::numKeys; ++key)
        EXPECT_EQ (MusicalKey::fromName (MusicalKey::getName (key)), key) << MusicalKey::getName (key);

    EXPECT_EQ (MusicalKey::getName (0), "C major");
    EXPECT_EQ (MusicalKey::getName (15), "Eb minor");
    // Indexes just outside the range give an empty name, so the "no key" value -1 can be passed in
    // without a check.
    EXPECT_EQ (MusicalKey::getName (-1), juce::String());
    EXPECT_EQ (MusicalKey::getName (24), juce::String());

    // Majors take 0 to 11 counted up from C, and minors follow at 12 to 23: A is 9, so A minor is
    // 21. Accidentals wrap round the octave, which makes B# major 0 and Cb minor 23. A missing or
    // unknown mode, a second accidental or a trailing word gives -1.
    const struct { const char* tonality; int key; } cases[] = {
        { "A minor", 21 },   { " a  MINOR ", 21 }, { "F# major", 6 }, { "Gb major", 6 }, { "D# minor", 15 },
        { "Eb minor", 15 },  { "B# major", 0 },    { "Cb minor", 23 }, { "", -1 },       { "A", -1 },
        { "H minor", -1 },   { "A dorian", -1 },   { "A## minor", -1 }, { "Ax major", -1 }, { "A minor 7", -1 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (MusicalKey::fromName (c.tonality), c.key) << "'" << c.tonality << "'";
}

TEST (MusicalKey, TheShiftToTheProjectsKeyIsTheSmallestAndMinorCountsAsItsRelativeMajor)
{
    const auto key = [] (const char* name) { return MusicalKey::fromName (name); };

    // Worked example: C minor counts as Eb major (3) and A minor as C major (0), so the shift is
    // -3. From G major (7) to A minor (0) the difference is -7, which folds to the nearer +5.
    const struct { const char* sound; const char* project; int shift; } cases[] = {
        { "C major",  "C major",  0 },  { "C major",  "D major",  2 },  { "D major",  "C major",  -2 },
        { "A minor",  "C major",  0 },  { "C major",  "A minor",  0 },  { "E minor",  "G major",  0 },
        { "C minor",  "A minor",  -3 }, { "C major",  "B major",  -1 }, { "B major",  "C major",  1 },
        { "C major",  "F major",  5 },  { "F major",  "C major",  -5 }, { "F# major", "C major",  -6 },
        { "C major",  "F# major", -6 }, { "A minor",  "F# major", -6 }, { "G major",  "A minor",  5 },
        { "Bb minor", "G# minor", -2 }, { "A major",  "F# minor", 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (MusicalKey::shiftBetween (key (c.sound), key (c.project)), c.shift) << c.sound << " in " << c.project;

    // Every pair: within -6..+5, and a tritone always goes down.
    for (int a = 0; a < 24; ++a)
        for (int b = 0; b < 24; ++b)
        {
            // Differences of whole octaves don't matter, so C to B, 11 up, folds to -1. Up 6 and
            // down 6 reach the same note; leaving +6 out of the range gives each pair a single
            // answer.
            const auto shift = MusicalKey::shiftBetween (a, b);
            EXPECT_TRUE (shift >= -6 && shift <= 5) << a << " " << b;
        }

    // With either key unknown there is nothing to match, so the sound keeps its pitch.
    EXPECT_EQ (MusicalKey::shiftBetween (-1, 0), 0);
    EXPECT_EQ (MusicalKey::shiftBetween (4, -1), 0);
}

TEST (SoundAdjustments, TheTimingTakesTheUsersCorrectionsOverTheServicesValues)
{
    FreesoundSample sample;
    sample.id = 9;
    sample.bpm = 120;
    sample.tonality = "A minor";
    sample.loopable = true;

    // Builds one set of corrections per row. A tempo of 0.0 means "not corrected", while loop and
    // semitones use an empty optional for that, since false and 0 are real choices.
    const auto with = [] (double tempo, std::optional<bool> loop, std::optional<int> semitones)
    {
        SoundAdjustments a;
        a.tempo = tempo;
        a.loop = loop;
        a.semitones = semitones;
        return a;
    };

    // With no tonality there is no key to shift from, so even a project in D major leaves this
    // sound at 0.
    FreesoundSample bare;   // no tempo, tonality or loop from the service
    bare.id = 10;
    const int dMajor = 2, cMajor = 0, none = -1;

    // A minor counts as C major, hence +2 into D major. A shift set by the user replaces the one
    // from the keys instead of adding to it, and 0 set by hand switches it off. 30 semitones are
    // limited to 12. The rows refer to the two samples by reference, so those must outlive the
    // table.
    const struct { const char* what; const FreesoundSample& s; SoundAdjustments a; int key; PreviewTiming expected; } cases[] = {
        { "the service's values",         sample, {},                              none,   { 120.0, true, 0 } },
        { "A minor into D major",         sample, {},                              dMajor, { 120.0, true, 2 } },
        { "A minor in C major",           sample, {},                              cMajor, { 120.0, true, 0 } },
        { "halved",                       sample, with (60.0, {}, {}),             dMajor, { 60.0, true, 2 } },
        { "loop off",                     sample, with (0.0, false, {}),           none,   { 120.0, false, 0 } },
        { "own shift over the key",       sample, with (0.0, {}, -12),             dMajor, { 120.0, true, -12 } },
        { "own shift of none",            sample, with (0.0, {}, 0),               dMajor, { 120.0, true, 0 } },
        { "nothing known",                bare,   {},                              dMajor, { 0.0, false, 0 } },
        { "typed tempo, looped, shifted", bare,   with (92.5, true, 3),            dMajor, { 92.5, true, 3 } },
        { "a shift beyond an octave",     bare,   with (0.0, {}, 30),              none,   { 0.0, false, 12 } },
    };

    for (const auto& c : cases)
    {
        const auto t = timingFor (c.s, c.a, c.key);
        // Exact comparison of doubles works here because the tempo is passed on, not calculated:
        // the "halved" row is simply a typed 60.
        EXPECT_EQ (t.sourceTempo, c.expected.sourceTempo) << c.what;
        EXPECT_EQ (t.loop, c.expected.loop) << c.what;
        EXPECT_EQ (t.pitchSemitones, c.expected.pitchSemitones) << c.what;
    }
}

TEST (SoundAdjustments, TreesHoldOnlyWhatIsSetAndOddValuesReadAsUnset)
{
    EXPECT_TRUE (SoundAdjustments().isEmpty());
    // Unset fields are left out of the tree instead of being written as defaults, so reading it
    // back can tell "unset" from "set to the default".
    EXPECT_EQ (SoundAdjustments().toValueTree (4).getNumProperties(), 1) << "only the id";

    SoundAdjustments set;
    set.tempo = 87.5;
    // False is chosen on purpose: a writer that tested the value instead of whether it is set
    // would lose it.
    set.loop = false;
    set.semitones = -7;
    const auto tree = set.toValueTree (4);
    EXPECT_EQ ((int) tree["id"], 4);
    EXPECT_TRUE (SoundAdjustments::fromValueTree (tree) == set);

    // As a stored state gives them back: text.
    const auto xml = tree.createXml();
    // ASSERT ends the test here, since the next line dereferences the pointer.
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (SoundAdjustments::fromValueTree (juce::ValueTree::fromXml (*xml)) == set) << xml->toString();

    // Each bad attribute is dropped by itself and leaves its field unset. A stored shift of 13 is
    // therefore ignored, not limited to 12 as timingFor does with a shift that is too large. The
    // last row shows that 20 and -12 are still accepted.
    const struct { const char* attributes; bool hasTempo, hasLoop, hasShift; } odd[] = {
        { "tempo=\"5\" semitones=\"13\"", false, false, false },
        { "tempo=\"abc\" semitones=\"x\"", false, false, false },
        { "tempo=\"401\" semitones=\"\"", false, false, false },
        { "tempo=\"20\" loop=\"1\" semitones=\"-12\"", true, true, true },
    };

    for (const auto& o : odd)
    {
        const auto parsed = juce::parseXML (juce::String ("<Sound id=\"4\" ") + o.attributes + "/>");
        ASSERT_NE (parsed, nullptr);
        const auto read = SoundAdjustments::fromValueTree (juce::ValueTree::fromXml (*parsed));
        EXPECT_EQ (read.tempo > 0.0, o.hasTempo) << o.attributes;
        EXPECT_EQ (read.loop.has_value(), o.hasLoop) << o.attributes;
        EXPECT_EQ (read.semitones.has_value(), o.hasShift) << o.attributes;
    }

    // A tree of another type reads as no corrections.
    EXPECT_TRUE (SoundAdjustments::fromValueTree (juce::ValueTree ("Other")).isEmpty());
}

// The tempo is the number of gaps times 60000, divided by the milliseconds from the first counted
// tap to the last. Gaps of 400 and 600 give 2 * 60000 / 1000 = 120.
TEST (TapTempo, TheLastTapsGiveTheTempoAndAPauseStartsAgain)
{
    // afterMs is the gap since the previous tap, not a clock time; a tempo of 0 means there is
    // none yet.
    struct Step { double afterMs; double tempo; };

    // Five taps make four gaps: 1000 + 500 + 500 + 500 = 2500 ms gives 96. The next tap pushes out
    // the first one, and with it the long gap, so the result jumps to 120. A gap of 2000 ms still
    // counts, while after 2500 ms the late tap becomes the first of a new count.
    const struct { const char* what; std::vector<Step> steps; } cases[] = {
        { "one tap is no tempo",           { { 0, 0 } } },
        { "steady 120",                    { { 0, 0 }, { 500, 120 }, { 500, 120 }, { 500, 120 } } },
        { "uneven taps are averaged",      { { 0, 0 }, { 400, 150 }, { 600, 120 } } },
        { "only the last five count",      { { 0, 0 }, { 1000, 60 }, { 500, 80 }, { 500, 90 }, { 500, 96 }, { 500, 120 }, { 500, 120 } } },
        { "a pause starts a new count",    { { 0, 0 }, { 500, 120 }, { 2500, 0 }, { 250, 240 } } },
        { "two seconds apart still count", { { 0, 0 }, { 2000, 30 } } },
    };

    for (const auto& c : cases)
    {
        // The counter remembers earlier taps, so each row needs a fresh one.
        TapTempo tapper;
        double now = 5000.0;

        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            now += c.steps[i].afterMs;
            // The tempo comes from a division, hence the small tolerance. Each tap is checked
            // because the result must be right after every one, not only at the end.
            EXPECT_NEAR (tapper.tap (now), c.steps[i].tempo, 1.0e-9) << c.what << ", tap " << i + 1;
        }
    }
}

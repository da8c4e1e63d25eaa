// The rows' waveforms: read from the service's images (drawn here with JUCE's graphics, which
// the engine itself does not link), fetched for the rows in view, cached, and seeking.

#include "SessionFixture.h"

#include <juce_graphics/juce_graphics.h>

//==============================================================================
namespace
{
    /** A waveform image as the service draws one: a background, a centre line, and per column a
        bar around the middle as tall as the shape says (0 to 1 of the height). */
    juce::MemoryBlock waveformPng (juce::Colour background, juce::Colour ink, const std::function<float (float)>& shape,
                                   int width = 120, int height = 71)
    {
        juce::Image image (juce::Image::ARGB, width, height, true);

        {
            juce::Graphics g (image);
            g.fillAll (background);
            g.setColour (ink);
            g.fillRect (0, height / 2, width, 1);

            for (int x = 0; x < width; ++x)
            {
                const auto half = shape ((float) x / (float) (width - 1)) * (float) height * 0.5f;
                g.fillRect ((float) x, (float) height * 0.5f - half, 1.0f, 2.0f * half);
            }
        }

        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream (image, out);
        return out.getMemoryBlock();
    }

    /** A first column at full height (so a corner is drawn on), the rest of the first half
        at 0.8 of the height, a quarter after it. */
    float stepShape (float t)   { return t <= 0.0f ? 1.0f : (t < 0.5f ? 0.8f : 0.25f); }
} // namespace

// The peaks of an image: full height, a quarter, on a dark, a light and a transparent
// background; anything that is not a readable PNG gives none.
TEST (Waveform, PeaksAreReadFromTheImageWhateverItsColours)
{
    const struct { const char* what; juce::Colour background, ink; } cases[] = {
        { "dark background",        juce::Colours::black,        juce::Colour (0xffe08040) },
        { "light background",       juce::Colours::white,        juce::Colour (0xff404050) },
        { "transparent background", juce::Colours::transparentBlack, juce::Colour (0xff808080) },
    };

    for (const auto& c : cases)
    {
        const auto png = waveformPng (c.background, c.ink, stepShape);
        const auto peaks = WaveformFetcher::peaksFromPng (png.getData(), png.getSize());
        ASSERT_NE (peaks, nullptr) << c.what;
        ASSERT_EQ (peaks->size(), 120u) << c.what;
        EXPECT_NEAR (peaks->front(), 1.0f, 0.03f) << c.what;
        EXPECT_NEAR ((*peaks)[50], 0.8f, 0.04f) << c.what;
        EXPECT_NEAR ((*peaks)[70], 0.25f, 0.05f) << c.what;
        EXPECT_NEAR (peaks->back(), 0.25f, 0.05f) << c.what;
    }

    // Silence: only the centre line, so next to nothing.
    const auto silent = waveformPng (juce::Colours::black, juce::Colours::grey, [] (float) { return 0.0f; });
    const auto silentPeaks = WaveformFetcher::peaksFromPng (silent.getData(), silent.getSize());
    ASSERT_NE (silentPeaks, nullptr);
    EXPECT_LT (*std::max_element (silentPeaks->begin(), silentPeaks->end()), 0.05f);

    const auto good = waveformPng (juce::Colours::black, juce::Colours::white, stepShape);
    const juce::MemoryBlock truncated (good.getData(), good.getSize() / 2);
    EXPECT_EQ (WaveformFetcher::peaksFromPng (truncated.getData(), truncated.getSize()), nullptr);
    EXPECT_EQ (WaveformFetcher::peaksFromPng ("GIF89a not a png", 16), nullptr);
    EXPECT_EQ (WaveformFetcher::peaksFromPng (nullptr, 0), nullptr);
}

// Waveforms are fetched for the rows in view only, kept in the preview cache and read from
// there the next time; a missing or broken image gives no waveform, the row stays usable, and
// a broken one is not kept.
TEST (Waveform, RowsInViewFetchTheirImageOnceAndTheCacheKeepsIt)
{
    const auto png = waveformPng (juce::Colours::black, juce::Colours::white, stepShape);

    const auto handler = [png] (const LoopbackServer::Request& r)
    {
        if (r.path.startsWith ("/previews/"))
            return Response::file (monoFile);

        if (r.path == "/images/2.png")
            return Response::text (404, "{\"detail\": \"Not found.\"}");

        if (r.path == "/images/3.png")
            return Response::text (200, "<html>not an image</html>", "image/png");

        if (r.path.startsWith ("/images/"))
        {
            Response answer;
            answer.headers.set ("Content-Type", "image/png");
            answer.body = png;
            return answer;
        }

        // Thirty sounds, each with its waveform image on this server.
        const auto origin = "http://" + r.getHeader ("Host");
        auto text = page (r, 1, 30, false);

        for (int id = 1; id <= 30; ++id)
            text = text.replace ("/previews/" + juce::String (id) + ".mp3\"}",
                                 "/previews/" + juce::String (id) + ".mp3\"}, \"images\": {\"waveform_m\": \"" + origin + "/images/"
                                     + juce::String (id) + ".png\", \"waveform_l\": \"" + origin + "/images/large.png\"}");

        return Response::text (200, text);
    };

    const auto imageRequests = [] (const LoopbackServer& server)
    {
        juce::StringArray paths;

        for (const auto& r : server.getRequests())
            if (r.path.startsWith ("/images/"))
                paths.add (r.path);

        paths.sort (true);
        return paths;
    };

    // Rows 20 to 23 (sounds 21 to 24) are kept for telling when the fetches asked for before have
    // ended: a view of two of them gives each of the two fetch threads one, and the server lets
    // the pair go only when both wait together, after every fetch queued before them.
    SessionFixture f (handler);
    f.server.holdInGroups ([] (const LoopbackServer::Request& r)
    {
        const auto id = r.path.fromFirstOccurrenceOf ("/images/", false, false).upToFirstOccurrenceOf (".", false, false).getIntValue();
        return r.path.startsWith ("/images/") && id >= 21 && id <= 24;
    }, 2);

    const auto waitForEarlierFetches = [&f] (int firstKeptRow)
    {
        const auto before = f.server.getNumGroupsLetGo();
        f.session->getSearch().viewShows (firstKeptRow, 1);   // that row and the one partly below it
        return pumpUntil ([&] { return f.server.getNumGroupsLetGo() > before; }, 40000)
               && tavik::test::pumpUntilEarlierMessagesRan();
    };

    std::vector<int> changedRows;
    f.session->getRows().onRowChanged = [&] (int index) { changedRows.push_back (index); };

    setSearch (*f.session, "rain", SearchSort::relevant);
    f.session->getSearch().searchNow();
    ASSERT_TRUE (pumpUntil ([&] { return f.session->getRows().getResults().size() == 30; }));
    EXPECT_EQ (f.session->getRows().getResults()[0].waveformUrl, f.server.getOrigin() + "/images/1.png");
    EXPECT_TRUE (f.server.getRequests()[0].getQueryValue ("fields").contains ("images"));

    // Three whole rows in view and the one partly below them.
    f.session->getSearch().viewShows (0, 3);
    ASSERT_TRUE (pumpUntil ([&] { return f.session->getSearch().getWaveform (1) != nullptr && f.session->getSearch().getWaveform (4) != nullptr; }));
    ASSERT_TRUE (waitForEarlierFetches (20));

    EXPECT_EQ (imageRequests (f.server), juce::StringArray ({ "/images/1.png", "/images/2.png", "/images/3.png", "/images/4.png" }));
    EXPECT_NEAR ((*f.session->getSearch().getWaveform (1))[30], 0.8f, 0.04f);
    EXPECT_NEAR (f.session->getSearch().getWaveform (1)->back(), 0.25f, 0.05f);
    EXPECT_EQ (f.session->getSearch().getWaveform (2), nullptr) << "missing";
    EXPECT_EQ (f.session->getSearch().getWaveform (3), nullptr) << "broken";
    EXPECT_NE (std::find (changedRows.begin(), changedRows.end(), 0), changedRows.end()) << "the row is told";

    const auto cache = f.session->getClient().getStorage().getPreviewCacheFolder();
    EXPECT_TRUE (cache.getChildFile ("waveform-1.png").existsAsFile());
    EXPECT_FALSE (cache.getChildFile ("waveform-2.png").exists());
    EXPECT_FALSE (cache.getChildFile ("waveform-3.png").exists()) << "a broken image is not kept";
    EXPECT_EQ (cache.getChildFile ("waveform-1.png").getSize(), (juce::int64) png.getSize());

    // The same view again asks for nothing; the rows without a waveform still play.
    f.session->getSearch().viewShows (0, 3);
    ASSERT_TRUE (waitForEarlierFetches (22));
    EXPECT_EQ (imageRequests (f.server).size(), 4u);
    f.session->getAudition().play (f.session->getRows().getResults()[2]);
    ASSERT_TRUE (pumpUntil ([&] { return f.state (2) == SampleState::Playing; }));

    // Scrolling on fetches the rows that come into view.
    f.session->getSearch().viewShows (10, 2);
    ASSERT_TRUE (pumpUntil ([&] { return f.session->getSearch().getWaveform (13) != nullptr; }));
    EXPECT_EQ (imageRequests (f.server).size(), 7u);

    // Another session on the same folder reads image 1 from the cache and fetches the rest.
    f.session.reset();
    f.session = std::make_unique<BrowserSession> (f.server.getOrigin(), f.root.get(), f.playback);
    setSearch (*f.session, "rain", SearchSort::relevant);
    f.session->getSearch().searchNow();
    ASSERT_TRUE (pumpUntil ([&] { return f.session->getRows().getResults().size() == 30; }));
    f.session->getSearch().viewShows (0, 1);
    ASSERT_TRUE (pumpUntil ([&] { return f.session->getSearch().getWaveform (1) != nullptr; }));
    ASSERT_TRUE (waitForEarlierFetches (20));

    // Image 1 came from the cache; the missing image 2 was asked for again.
    const auto again = imageRequests (f.server);
    const auto count = [&] (const char* path) { return std::count (again.begin(), again.end(), juce::String (path)); };
    EXPECT_EQ (again.size(), 8) << again.joinIntoString (" ");
    EXPECT_EQ (count ("/images/1.png"), 1);
    EXPECT_EQ (count ("/images/2.png"), 2);
    EXPECT_EQ (count ("/images/large.png"), 0);
}

// A click on a waveform plays from that point; on the playing sample it seeks, and the playhead
// follows. Fractions outside 0 to 1 are held to the sound.
TEST (Waveform, SeekPositionsFromClicksAndFromTheSession)
{
    SessionFixture f (service);
    setSearch (*f.session, "rain", SearchSort::relevant);
    f.session->getSearch().searchNow();
    ASSERT_TRUE (pumpUntil ([&] { return f.session->getRows().getResults().size() == 30; }));
    const auto results = f.session->getRows().getResults();

    EXPECT_EQ (f.session->getAudition().getPlayheadFraction(), -1.0) << "nothing plays";

    // Not playing: it starts from the point clicked.
    f.session->getAudition().playFrom (results[0], 0.5);
    ASSERT_TRUE (pumpUntil ([&] { return f.state (0) == SampleState::Playing; }));
    auto stream = f.playback.getPreviewStream();
    ASSERT_NE (stream, nullptr);
    const auto length = (double) stream->getLengthInFrames();
    ASSERT_GT (length, 0.0);
    EXPECT_NEAR (stream->getPosition(), 0.5 * length, 2.0);
    EXPECT_NEAR (f.session->getAudition().getPlayheadFraction(), 0.5, 0.001);

    // Playing: it moves there, without a new request.
    const auto requests = f.server.getNumRequests();

    for (const auto fraction : { 0.25, 0.9, 0.0, 1.5, -2.0 })
    {
        f.session->getAudition().playFrom (results[0], fraction);
        const auto expected = juce::jlimit (0.0, 1.0, fraction);
        EXPECT_NEAR (stream->getPosition(), expected * length, 2.0) << fraction;
        EXPECT_NEAR (f.session->getAudition().getPlayheadFraction(), expected, 0.001) << fraction;
        EXPECT_EQ (f.state (0), SampleState::Playing);
    }

    EXPECT_EQ (f.server.getNumRequests(), requests);
    EXPECT_EQ (f.playback.getPreviewStream(), stream);

    // Another sample's waveform: that one starts from its point.
    f.session->getAudition().playFrom (results[1], 0.75);
    ASSERT_TRUE (pumpUntil ([&] { return f.state (1) == SampleState::Playing; }));
    EXPECT_NE (f.playback.getPreviewStream(), stream);
    EXPECT_NEAR (f.session->getAudition().getPlayheadFraction(), 0.75, 0.001);
    EXPECT_EQ (f.state (0), SampleState::Idle);
}


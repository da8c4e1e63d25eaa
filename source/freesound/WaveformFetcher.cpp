/*
 * Gets a sample's waveform picture from the preview cache, or downloads it there, and reduces it
 * to one peak per column. fetch() queues a job on the shared picture pool; the job makes sure the
 * file exists, hands its bytes to peaksFromPng() and posts the result to the message thread.
 * Failures on the way, from a missing address to an unreadable picture, arrive at the same
 * callback as nullptr. Jobs use the fetcher's members, so the destructor has to deal with them
 * before those go.
 */
#include "WaveformFetcher.h"

#include "playback/PreviewBytes.h"

#include <png.h>

#include <cstdlib>
#include <cstring>
#include <map>

namespace tavik::sorn
{

namespace
{
    /** How different from the background a pixel must be to count as drawn. */
    bool isDrawn (const png_byte* pixel, const png_byte* background)
    {
        const auto alpha = (int) pixel[3], backgroundAlpha = (int) background[3];

        // On a transparent background only what is opaque enough counts.
        if (backgroundAlpha < 16)
            return alpha >= 64;

        int difference = std::abs (alpha - backgroundAlpha);

        // Colours are weighted by their alpha before comparing, and the four differences are added
        // up. On opaque black, an opaque grey of 40 differs by 3 x 40 = 120 and counts as drawn; a
        // grey of 30 gives 90 and does not.
        for (int c = 0; c < 3; ++c)
            difference += std::abs ((int) pixel[c] * alpha / 255 - (int) background[c] * backgroundAlpha / 255);

        return difference >= 96;
    }
} // namespace

// The engine is shared, so the threads stay available for as long as this fetcher lives.
WaveformFetcher::WaveformFetcher (const FreesoundClient& client)
    : storage (client.getStorage()), hosts (client.getHosts()), transferSettings (client.getTransferSettings()), engine (client.getEngine())
{
}

WaveformFetcher::~WaveformFetcher()
{
    // Queued jobs go first, so they cannot start a transfer after cancelAll(). The last call then
    // allows running jobs up to 4000 ms to end.
    engine->getPicturePool().removeAllJobs (false, 0, nullptr, this);
    transfers.cancelAll();
    engine->getPicturePool().removeAllJobs (true, 4000, nullptr, this);
}

juce::String WaveformFetcher::makeCacheFilename (const FreesoundSample& sample)
{
    return "waveform-" + juce::String (sample.id) + ".png";
}

void WaveformFetcher::fetch (const FreesoundSample& sample, Callback onDone)
{
    auto callback = std::make_shared<Callback> (std::move (onDone));
    // Captures the callback and the id but not the fetcher, so a result already posted can still
    // arrive after the fetcher is destroyed; the callback must cope with that.
    const auto post = [callback, id = sample.id] (std::shared_ptr<const WaveformPeaks> peaks)
    {
        juce::MessageManager::callAsync ([callback, id, peaks = std::move (peaks)]
        {
            if (*callback)
                (*callback) (id, peaks);
        });
    };

    engine->getPicturePool().addJob (new FreesoundClient::FunctionJob ("tavik-sorn-waveform", [this, sample, post]
    {
        const auto cacheFile = storage.getPreviewCacheFolder().getChildFile (makeCacheFilename (sample));

        if (! cacheFile.existsAsFile())
        {
            if (sample.waveformUrl.isEmpty()
                || FreesoundClient::downloadToFile (juce::URL (sample.waveformUrl), {}, cacheFile, hosts, &transfers, {},
                                                   maxImageBytes, transferSettings).failed())
            {
                post (nullptr);
                return;
            }

            // Needed only after a download, since a cache hit adds nothing to the folder.
            storage.prunePreviewCache (FreesoundClient::previewCacheLimit, [] (const juce::File& f) { return PreviewBytes::isInUse (f); });
        }

        juce::MemoryBlock bytes;
        // The size is checked before loading, so an oversized cached file is never read into
        // memory; it counts as broken and is deleted below.
        auto peaks = cacheFile.getSize() <= maxImageBytes && cacheFile.loadFileAsData (bytes)
                         ? peaksFromPng (bytes.getData(), bytes.getSize())
                         : nullptr;

        // A broken image is not kept: the next look fetches it again.
        if (peaks == nullptr)
            cacheFile.deleteFile();

        post (std::move (peaks));
    },
    [post] (const juce::String&) { post (nullptr); }), true, this);
}

std::shared_ptr<const WaveformPeaks> WaveformFetcher::peaksFromPng (const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0)
        return nullptr;

    png_image image;
    std::memset (&image, 0, sizeof (image));
    image.version = PNG_IMAGE_VERSION;

    if (! png_image_begin_read_from_memory (&image, data, numBytes))
        return nullptr;

    // A waveform is a small picture; anything far larger is not one.
    if (image.width == 0 || image.height == 0 || image.width > 4096 || image.height > 2048)
    {
        png_image_free (&image);
        return nullptr;
    }

    // Set after the header is read, which fills in the file's own format. RGBA gives four bytes
    // per pixel, which the index sums below and isDrawn() rely on.
    image.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> pixels (PNG_IMAGE_SIZE (image));

    if (! png_image_finish_read (&image, nullptr, pixels.data(), 0, nullptr))
    {
        png_image_free (&image);
        return nullptr;
    }

    const auto width = (int) image.width, height = (int) image.height;

    // The background is the commonest colour of the top and bottom rows: a loud sound reaches
    // them in some columns, but seldom in most.
    const png_byte* background = pixels.data();
    {
        std::map<juce::uint32, int> counts;
        int best = 0;

        for (const auto y : { 0, height - 1 })
        {
            for (int x = 0; x < width; ++x)
            {
                const auto* pixel = pixels.data() + ((size_t) y * (size_t) width + (size_t) x) * 4;
                juce::uint32 key;
                std::memcpy (&key, pixel, 4);

                // Only a higher count replaces the best, so on a tie the colour that reached it
                // first stays.
                if (const auto n = ++counts[key]; n > best)
                {
                    best = n;
                    background = pixel;
                }
            }
        }
    }
    // Distances run between pixel centres, so half a pixel is added below to reach the outer edge.
    // With 100 rows the middle is 49.5 and row 0 gives (49.5 + 0.5) / 50 = 1.
    const auto middle = (float) (height - 1) * 0.5f;
    const auto halfHeight = juce::jmax (0.5f, (float) height * 0.5f);

    auto peaks = std::make_shared<WaveformPeaks> ((size_t) width, 0.0f);

    for (int x = 0; x < width; ++x)
    {
        // Stays negative when nothing is drawn, which tells an empty column from one drawn exactly
        // on the middle row, at distance 0.
        float farthest = -1.0f;

        for (int y = 0; y < height; ++y)
            if (isDrawn (pixels.data() + ((size_t) y * (size_t) width + (size_t) x) * 4, background))
                farthest = juce::jmax (farthest, std::abs ((float) y - middle));

        (*peaks)[(size_t) x] = farthest < 0.0f ? 0.0f : juce::jlimit (0.0f, 1.0f, (farthest + 0.5f) / halfHeight);
    }

    return peaks;
}

} // namespace tavik::sorn

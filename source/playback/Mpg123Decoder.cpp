/*
 * Lets libmpg123 pull an MP3 through callbacks while the file may still be arriving. open() sets
 * up the handle and reads up to the first header; after that read() and seek() drive the library,
 * which calls back into readBytes() and seekCallback(). Both callbacks share filePosition, the one
 * record of where the library stands in the file. A wait for data ends when bytes arrive, the
 * download finishes, or cancel() or the stop check asks for it.
 */
#include "Mpg123Decoder.h"

#include <mpg123.h>

#include <unistd.h>

namespace tavik::sorn
{

namespace
{
    /** Longer than any preview Freesound serves; a header promising more is not believed. */
    constexpr double longestBelievableSeconds = 24.0 * 3600.0;

    // The static's initialiser runs once even when several threads open decoders together.
    void initialiseLibraryOnce()
    {
        static const bool initialised = [] { mpg123_init(); return true; }();
        juce::ignoreUnused (initialised);
    }
} // namespace

Mpg123Decoder::Mpg123Decoder (std::shared_ptr<PreviewBytes> b)
    : bytes (std::move (b))
{
}

Mpg123Decoder::~Mpg123Decoder()
{
    // Also runs for a decoder that open() gave up on, so either resource may not exist yet. The
    // library was given no cleanup callback, so the descriptor is closed here, after the handle.
    if (handle != nullptr)
    {
        mpg123_close (handle);
        mpg123_delete (handle);
    }

    if (fd >= 0)
        ::close (fd);
}

bool Mpg123Decoder::shouldStop() const
{
    return cancelled.load() || (stopCheck && stopCheck());
}

void Mpg123Decoder::cancel()
{
    // The flag is set before the wake-up, so a woken reader sees it. It is not reset: a cancelled
    // decoder reads no more bytes.
    cancelled.store (true);
    bytes->wakeReaders();
}

::ssize_t Mpg123Decoder::readCallback (void* self, void* buffer, size_t size)
{
    return static_cast<Mpg123Decoder*> (self)->readBytes (buffer, size);
}

::off_t Mpg123Decoder::seekCallback (void* self, ::off_t offset, int whence)
{
    auto& decoder = *static_cast<Mpg123Decoder*> (self);
    // Stays -1 for an unknown whence or an end that is not known yet, and the seek is then
    // refused. With a known length of 1000, SEEK_END and -128 give 872.
    juce::int64 target = -1;

    if (whence == SEEK_SET)
        target = offset;
    else if (whence == SEEK_CUR)
        target = decoder.filePosition + offset;
    else if (whence == SEEK_END)
        if (const auto length = decoder.bytes->getKnownLength(); length >= 0)
            target = length + offset;

    if (target < 0)
        return -1;

    // Nothing is read here. A target beyond what has arrived makes the next readBytes() wait for
    // it.
    decoder.filePosition = target;
    return (::off_t) target;
}

::ssize_t Mpg123Decoder::readBytes (void* buffer, size_t size)
{
    // Without a check of its own, only cancel() stops the wait, and it wakes the readers.
    const auto available = bytes->waitForBytes (filePosition, [this] { return shouldStop(); }, ! stopCheck);

    // Checked before the end test, since a wait that was broken off would otherwise look like the
    // end of the file.
    if (shouldStop())
        return -1;

    if (available <= filePosition)
        return 0;   // the end of what will ever arrive

    // Opened at the first read that has data and kept from then on.
    if (fd < 0 && (fd = bytes->openForReading()) < 0)
        return -1;

    // Asks for no more than has arrived: at position 8000 of 10000 bytes, a request for 4096
    // becomes 2000.
    const auto wanted = (size_t) juce::jmin<juce::int64> ((juce::int64) size, available - filePosition);
    // pread takes its own offset, so the descriptor's position plays no part and a seek needs no
    // system call.
    const auto got = ::pread (fd, buffer, wanted, (off_t) filePosition);

    if (got > 0)
        filePosition += got;

    return (::ssize_t) got;
}

std::unique_ptr<Mpg123Decoder> Mpg123Decoder::open (std::shared_ptr<PreviewBytes> source, juce::String& errorOut,
                                                    std::function<bool()> shouldStopWaiting)
{
    initialiseLibraryOnce();

    std::unique_ptr<Mpg123Decoder> decoder (new Mpg123Decoder (std::move (source)));
    decoder->stopCheck = std::move (shouldStopWaiting);

    // A failed download is reported in place of the decoder's message, as it is the likelier
    // cause. The decoder itself goes when open() returns.
    const auto fail = [&] (const juce::String& message) -> std::unique_ptr<Mpg123Decoder>
    {
        const auto result = decoder->bytes->getResult();
        errorOut = result.failed() ? result.getErrorMessage() : message;
        return nullptr;
    };

    int err = MPG123_OK;
    decoder->handle = mpg123_new (nullptr, &err);

    if (decoder->handle == nullptr)
        return fail (decodeFailureMessage);

    auto* mh = decoder->handle;

    // Gapless, floats, quiet; no peeking at the file's end, which may not have arrived, and
    // seekable all the same, since the bytes stay on the disk.
    mpg123_param (mh, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_FORCE_FLOAT | MPG123_QUIET | MPG123_NO_PEEK_END
                                            | MPG123_FORCE_SEEKABLE, 0.0);
    // A seek decodes a few frames before its target, so that the bit reservoir and the filter
    // bank are filled as in plain playback.
    mpg123_param (mh, MPG123_PREFRAMES, 4, 0.0);
    // Clears every output format first, so that what is added below is all the library may choose
    // from: float, mono or stereo, at its own rates.
    mpg123_format_none (mh);

    const long* rates = nullptr;
    size_t numRates = 0;
    mpg123_rates (&rates, &numRates);

    for (size_t i = 0; i < numRates; ++i)
        mpg123_format (mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

    // The callbacks must be in place before the handle is opened. The library keeps the decoder's
    // plain address, which stays the same when the unique_ptr is returned.
    if (mpg123_replace_reader_handle (mh, &Mpg123Decoder::readCallback, &Mpg123Decoder::seekCallback, nullptr) != MPG123_OK
        || mpg123_open_handle (mh, decoder.get()) != MPG123_OK)
        return fail (decodeFailureMessage);

    long rate = 0;
    int channels = 0, encoding = 0;

    // This is where the bytes up to the first header are read, so it may wait for the download.
    if (mpg123_getformat (mh, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 || channels <= 0
        || encoding != MPG123_ENC_FLOAT_32 || decoder->shouldStop())
        return fail (decodeFailureMessage);

    decoder->sampleRate = (double) rate;
    decoder->numChannels = channels;

    // An unknown or unbelievable length leaves lengthInFrames at -1. At 44100 Hz the limit is
    // 86400 * 44100 = 3810240000 frames.
    if (const auto length = (juce::int64) mpg123_length (mh); length > 0 && (double) length < longestBelievableSeconds * (double) rate)
        decoder->lengthInFrames = length;

    return decoder;
}

int Mpg123Decoder::read (float* dest, int maxFrames)
{
    const auto frameBytes = sizeof (float) * (size_t) numChannels;

    for (;;)
    {
        size_t done = 0;
        const auto status = mpg123_read (handle, dest, frameBytes * (size_t) maxFrames, &done);

        // Frames that came with an end or an error are handed out first; the status shows again in
        // a later call. In stereo a frame is 8 bytes, so 8192 bytes are 1024 frames.
        if (done > 0)
            return (int) (done / frameBytes);

        if (status == MPG123_OK)
            continue;

        if (status == MPG123_NEW_FORMAT)
        {
            long rate = 0;
            int channels = 0, encoding = 0;
            mpg123_getformat (handle, &rate, &channels, &encoding);

            // The rate and channel count were fixed in open(), so a report that repeats them is no
            // change.
            if ((double) rate == sampleRate && channels == numChannels)
                continue;

            error = decodeFailureMessage;   // a stream that changes its format half-way is damaged
            return 0;
        }

        // The download's failure comes first, since the decoder's own error may just follow from
        // it. A plain end or a cancel() leaves the error empty, which tells them from a failure
        // when read() gives 0.
        const auto downloadResult = bytes->getResult();

        if (downloadResult.failed())
            error = downloadResult.getErrorMessage();
        else if (status != MPG123_DONE && ! cancelled.load())
            error = decodeFailureMessage;
        else
            error.clear();

        return 0;
    }
}

juce::int64 Mpg123Decoder::seek (juce::int64 frame)
{
    error.clear();
    const auto reached = (juce::int64) mpg123_seek (handle, (off_t) frame, SEEK_SET);
    // Gives the frame the library reached, or -1 for any of its error codes.
    return reached >= 0 ? reached : -1;
}

} // namespace tavik::sorn

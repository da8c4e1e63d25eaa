#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tavik::sorn
{

/**
    The bytes of one preview file: either a complete file, or a file that a download is writing
    into "<name>.part" and moves to its name once all of it is in. Decoders read what has
    arrived and wait for the rest; the download runs on a thread this object owns, so it goes on
    for as long as anybody reads the preview, whoever started it.

    While an object lives, its file (and its ".part") counts as in use: isInUse() tells the
    cache pruning to leave it alone.

    Threads: create on any thread but the audio thread. The filling thread reports progress
    with bytesArrived() and finishes with finish(); readers call waitForBytes() and
    openForReading() from their own threads; the rest is safe from any thread but the audio
    thread. The destructor cancels a download still running and waits for its thread.
*/
class PreviewBytes final
{
public:
    /** Writes the file, calling bytesArrived() as data reaches the disk; returns its outcome. */
    using Filler = std::function<juce::Result (PreviewBytes&)>;

    /** A file that is already complete. */
    static std::shared_ptr<PreviewBytes> forCompleteFile (const juce::File& file);

    /** Starts filling the file on a new thread; cancel stops the filler (any thread). If a
        filling of the same file is still under way in this process, that one is returned. */
    static std::shared_ptr<PreviewBytes> startFilling (const juce::File& file, Filler fill, std::function<void()> cancel);

    /** True while a live object reads or writes this file or its ".part". */
    static bool isInUse (const juce::File& file);

    ~PreviewBytes();

    const juce::File& getFile() const noexcept      { return file; }
    juce::File getPartialFile() const               { return file.getSiblingFile (file.getFileName() + ".part"); }

    //==============================================================================
    // Filling thread

    /** So many bytes from the start are on the disk, readable. */
    void bytesArrived (juce::int64 total);

    /** Sets the expected total length, when the transfer announces one. */
    void setExpectedLength (juce::int64 length);

    //==============================================================================
    // Readers

    /** Waits until more than `offset` bytes have arrived, the file is finished, or shouldStop
        says so; returns how many bytes are readable now. With stopWakesReaders, whatever makes
        shouldStop true calls wakeReaders() afterwards, and the wait sleeps until something
        happens; otherwise shouldStop is checked every few milliseconds. */
    juce::int64 waitForBytes (juce::int64 offset, const std::function<bool()>& shouldStop, bool stopWakesReaders = false);

    /** Opens the file as it is now (the ".part" while downloading) for reading; -1 on failure. */
    int openForReading() const;

    bool isFinished() const;

    /** The outcome of the filling; ok while it runs or for a complete file. */
    juce::Result getResult() const;

    /** The total length when known: the finished size, or the length the transfer announced. */
    juce::int64 getKnownLength() const;

    /** Wakes every waiting reader so that it checks its stop condition. */
    void wakeReaders();

private:
    explicit PreviewBytes (const juce::File& file);
    void finish (juce::Result result);

    const juce::File file;

    mutable std::mutex lock;
    std::condition_variable changed;
    juce::int64 arrived = 0;
    juce::int64 expectedLength = -1;
    bool finished = false;
    juce::Result result = juce::Result::ok();

    std::function<void()> cancelFiller;
    std::thread filler;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PreviewBytes)
};

} // namespace tavik::sorn

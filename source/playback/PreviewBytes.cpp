#include "PreviewBytes.h"

#include <fcntl.h>
#include <map>
#include <unistd.h>

namespace tavik::sorn
{

namespace
{
    /** Every live object by its file, and the ones still filling. */
    struct Registry
    {
        std::mutex lock;
        std::multiset<juce::String> inUse;
        std::map<juce::String, std::weak_ptr<PreviewBytes>> filling;
    };

    Registry& getRegistry()
    {
        static Registry registry;
        return registry;
    }
} // namespace

PreviewBytes::PreviewBytes (const juce::File& f)
    : file (f)
{
    auto& registry = getRegistry();
    const std::lock_guard<std::mutex> guard (registry.lock);
    registry.inUse.insert (file.getFullPathName());
}

PreviewBytes::~PreviewBytes()
{
    if (filler.joinable())
    {
        if (cancelFiller)
            cancelFiller();

        filler.join();
    }

    auto& registry = getRegistry();
    const std::lock_guard<std::mutex> guard (registry.lock);
    registry.inUse.erase (registry.inUse.find (file.getFullPathName()));

    if (auto it = registry.filling.find (file.getFullPathName()); it != registry.filling.end() && it->second.expired())
        registry.filling.erase (it);

    // What arrived of a download that never finished is kept only while somebody reads it: the
    // last user takes the partial file with it, so that a player or an instance that goes
    // leaves no ".part" behind. Nobody can start on the file meanwhile: that takes this lock.
    if (registry.inUse.count (file.getFullPathName()) == 0)
        getPartialFile().deleteFile();
}

std::shared_ptr<PreviewBytes> PreviewBytes::forCompleteFile (const juce::File& f)
{
    std::shared_ptr<PreviewBytes> bytes (new PreviewBytes (f));
    bytes->arrived = f.getSize();
    bytes->finished = true;
    return bytes;
}

std::shared_ptr<PreviewBytes> PreviewBytes::startFilling (const juce::File& f, Filler fill, std::function<void()> cancel)
{
    auto& registry = getRegistry();

    {
        const std::lock_guard<std::mutex> guard (registry.lock);

        if (auto it = registry.filling.find (f.getFullPathName()); it != registry.filling.end())
            if (auto running = it->second.lock())
                if (! running->isFinished())
                    return running;
    }

    // The callers serialise their work on one file, so nobody starts the same file meanwhile.
    std::shared_ptr<PreviewBytes> bytes (new PreviewBytes (f));
    bytes->cancelFiller = std::move (cancel);

    // The thread only holds a plain pointer: the destructor joins it before anything goes.
    bytes->filler = std::thread ([raw = bytes.get(), fn = std::move (fill)]
    {
        juce::Thread::setCurrentThreadName ("tavik-preview-dl");
        raw->finish (fn (*raw));
    });

    const std::lock_guard<std::mutex> guard (registry.lock);
    registry.filling[f.getFullPathName()] = bytes;
    return bytes;
}

bool PreviewBytes::isInUse (const juce::File& f)
{
    auto path = f.getFullPathName();

    if (path.endsWith (".part"))
        path = path.dropLastCharacters (5);

    auto& registry = getRegistry();
    const std::lock_guard<std::mutex> guard (registry.lock);
    return registry.inUse.count (path) > 0;
}

void PreviewBytes::bytesArrived (juce::int64 total)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        arrived = total;
    }

    changed.notify_all();
}

void PreviewBytes::setExpectedLength (juce::int64 length)
{
    const std::lock_guard<std::mutex> guard (lock);
    expectedLength = length;
}

void PreviewBytes::finish (juce::Result outcome)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        finished = true;
        result = outcome;

        // Readers of a failed download keep what arrived in the ".part"; a complete one has
        // been moved to its name by now.
        if (outcome.wasOk())
            arrived = file.getSize();
    }

    changed.notify_all();
}

void PreviewBytes::wakeReaders()
{
    // Taking the lock orders this after a reader's check of its stop condition, or after it
    // has begun to wait: the wake-up cannot fall between the two.
    {
        const std::lock_guard<std::mutex> guard (lock);
    }

    changed.notify_all();
}

juce::int64 PreviewBytes::waitForBytes (juce::int64 offset, const std::function<bool()>& shouldStop, bool stopWakesReaders)
{
    std::unique_lock<std::mutex> guard (lock);

    while (arrived <= offset && ! finished)
    {
        if (shouldStop && shouldStop())
            break;

        if (stopWakesReaders)
            changed.wait (guard);
        else
            changed.wait_for (guard, std::chrono::milliseconds (10));
    }

    return arrived;
}

int PreviewBytes::openForReading() const
{
    // The download moves the ".part" to its name once it is complete (an open descriptor follows
    // that move), a little before it reports that it has finished; a failed download leaves what
    // arrived in the ".part". So while it runs, whichever of the two exists is the file.
    for (int attempt = 0; attempt < 400; ++attempt)
    {
        const auto [done, ok] = [this]
        {
            const std::lock_guard<std::mutex> guard (lock);
            return std::make_pair (finished, result.wasOk());
        }();

        if (! (done && ok))
            if (const auto fd = ::open (getPartialFile().getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC); fd >= 0 || (done && ! ok))
                return fd;

        if (const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC); fd >= 0 || done)
            return fd;

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    return -1;
}

bool PreviewBytes::isFinished() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return finished;
}

juce::Result PreviewBytes::getResult() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return result;
}

juce::int64 PreviewBytes::getKnownLength() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return finished ? arrived : expectedLength;
}

} // namespace tavik::sorn

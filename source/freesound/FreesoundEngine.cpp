#include "FreesoundEngine.h"

#include <map>
#include <mutex>

namespace tavik::sorn
{

std::shared_ptr<FreesoundEngine> FreesoundEngine::forSite (const juce::String& siteOrigin, const juce::File& storageRoot)
{
    // Held weakly: the engine goes with the last client that holds it.
    static std::mutex lock;
    static std::map<juce::String, std::weak_ptr<FreesoundEngine>> engines;

    const auto key = siteOrigin.trimCharactersAtEnd ("/") + "\n" + storageRoot.getFullPathName();
    const std::scoped_lock hold (lock);

    for (auto it = engines.begin(); it != engines.end();)
        it = it->second.expired() ? engines.erase (it) : std::next (it);

    auto& slot = engines[key];

    if (auto engine = slot.lock())
        return engine;

    auto engine = std::make_shared<FreesoundEngine>();
    slot = engine;
    return engine;
}

} // namespace tavik::sorn

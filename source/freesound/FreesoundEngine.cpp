/*
 * Looks up the shared engine in a process-wide registry keyed by site and folder; trailing slashes
 * are trimmed so both spellings share one engine.
 */
#include "FreesoundEngine.h"

#include "model/WeakRegistry.h"

namespace tavik::sorn
{

std::shared_ptr<FreesoundEngine> FreesoundEngine::forSite (const juce::String& siteOrigin, const juce::File& storageRoot)
{
    static WeakRegistry<FreesoundEngine> engines;
    return engines.get (siteOrigin.trimCharactersAtEnd ("/") + "\n" + storageRoot.getFullPathName(),
                        []
                        { return std::make_shared<FreesoundEngine>(); });
}

} // namespace tavik::sorn

#include "VoiceSlot.h"

#include <algorithm>

namespace tavik::sorn
{

namespace
{
    VoiceSlot::Voice* pinCurrent (const std::atomic<VoiceSlot::Voice*>& current, std::atomic<VoiceSlot::Voice*>& hazard) noexcept
    {
        for (;;)
        {
            auto* voice = current.load();
            hazard.store (voice);

            // Only trust the pin if the voice was still current after it was published: from
            // then on the message thread sees the pin before it could free the voice.
            if (current.load() == voice)
                return voice;
        }
    }
} // namespace

VoiceSlot::Pin::Pin (VoiceSlot& slot, Reader reader) noexcept
    : hazard (slot.hazardFor (reader)),
      voice (pinCurrent (slot.current, hazard))
{
}

VoiceSlot::Pin::~Pin()
{
    hazard.store (nullptr);
}

void VoiceSlot::replace (std::unique_ptr<Voice> newVoice)
{
    auto previous = std::move (live);
    live = std::move (newVoice);
    current.store (live.get());

    if (previous != nullptr)
        retired.push_back (std::move (previous));

    releaseRetired();
}

void VoiceSlot::releaseRetired()
{
    // A voice may go once it is no longer current (it never becomes current again) and neither
    // the audio thread nor a host call has it pinned.
    const auto* audioPinned = audioHazard.load();
    const auto* hostPinned = hostHazard.load();

    retired.erase (std::remove_if (retired.begin(), retired.end(),
                                   [&] (const std::unique_ptr<Voice>& v)
                                   {
                                       return v.get() != audioPinned && v.get() != hostPinned;
                                   }),
                   retired.end());
}

} // namespace tavik::sorn

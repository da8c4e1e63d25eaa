#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <memory>
#include <mutex>

namespace tavik::sorn
{

/**
    One object per key for the whole process, held weakly: made with its first user and gone
    with its last, as juce::SharedResourcePointer does for one object of a type. A registry is
    meant to be a function's static.

    Threads: any thread.
*/
template <typename Object>
class WeakRegistry final
{
public:
    /** The live object of the key, or a new one that make() returns. */
    template <typename Make>
    std::shared_ptr<Object> get (const juce::String& key, Make&& make)
    {
        const std::scoped_lock hold (lock);

        for (auto it = objects.begin(); it != objects.end();)
            it = it->second.expired() ? objects.erase (it) : std::next (it);

        auto& slot = objects[key];

        if (auto existing = slot.lock())
            return existing;

        std::shared_ptr<Object> made = make();
        slot = made;
        return made;
    }

private:
    std::mutex lock;
    std::map<juce::String, std::weak_ptr<Object>> objects;
};

} // namespace tavik::sorn

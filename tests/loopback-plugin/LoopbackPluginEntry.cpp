#include "plugin/PluginProcessor.h"
#include "storage/TavikSornStorage.h"

// The entry of the test-only build of the plug-in formats, which the host tests, the Ardour
// check and the idle benchmark load: its processor talks to the service a test started on this
// machine (TAVIK_SORN_TEST_ORIGIN, a plain http origin on the loopback address). The shipped
// formats are built from source/plugin/PluginEntry.cpp instead and have no such switch.
// TAVIK_SORN_TEST_SCALE (a factor from 1 to 4) draws every window at that scale, as a high
// density display would: Xvfb offers no way to ask for one.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    const auto scale = juce::SystemStats::getEnvironmentVariable ("TAVIK_SORN_TEST_SCALE", {}).getFloatValue();

    if (scale >= 1.0f && scale <= 4.0f)
        juce::Desktop::getInstance().setGlobalScaleFactor (scale);

    const auto origin = juce::SystemStats::getEnvironmentVariable ("TAVIK_SORN_TEST_ORIGIN", {});

    if (origin.matchesWildcard ("http://127.0.0.1:*", true) && origin.fromLastOccurrenceOf (":", false, false).containsOnly ("0123456789"))
        return new TavikAudioProcessor (origin, tavik::sorn::TavikSornStorage::getDefaultRootFolder());

    return new TavikAudioProcessor();
}

#include "PluginProcessor.h"

// The plug-in formats' entry: a processor that talks to the built-in Freesound site.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TavikAudioProcessor();
}

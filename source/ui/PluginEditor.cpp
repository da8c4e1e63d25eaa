#include "PluginEditor.h"

#include "plugin/PluginProcessor.h"

TavikAudioEditor::TavikAudioEditor (TavikAudioProcessor& p)
    : juce::AudioProcessorEditor (p), audioProcessor (p)
{
    setSize (440, 640);
}

TavikAudioEditor::~TavikAudioEditor() = default;

void TavikAudioEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff0d0d12));
}

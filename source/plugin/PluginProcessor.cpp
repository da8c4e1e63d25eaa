#include "PluginProcessor.h"

#include "freesound/BuildSettings.h"
#include "storage/TavikSornStorage.h"
#include "ui/PluginEditor.h"

namespace tavik::dsp
{

std::vector<FloatParameterSpec> getParameterSpecs()
{
    return { { "previewGain", "Preview Gain", 0.0f, 1.0f, 0.85f, 1.0f } };
}

} // namespace tavik::dsp

namespace
{
    const juce::Identifier browserStateType { "BrowserState" };
    const juce::Identifier queryKey { "query" };
    const juce::Identifier sortKey { "sort" };
    const juce::Identifier selectedResultIdKey { "selectedResultId" };

    constexpr float fallbackGain = 0.85f;

    juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;

        for (const auto& spec : tavik::dsp::getParameterSpecs())
            layout.add (std::make_unique<juce::AudioParameterFloat> (
                juce::ParameterID { spec.paramId, 1 },
                spec.displayName,
                juce::NormalisableRange<float> (spec.minValue, spec.maxValue, 0.0f, spec.skew, false),
                spec.defaultValue));

        return layout;
    }
} // namespace

//==============================================================================
TavikAudioProcessor::TavikAudioProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "PARAMETERS", createParameterLayout())
{
    gainValue = parameters.getRawParameterValue ("previewGain");
    clientSiteOrigin = tavik::sorn::BuildSettings::getFreesoundOrigin();
    clientStorageRoot = tavik::sorn::TavikSornStorage::getDefaultRootFolder();

    // Development and benchmarks only: a service on this machine may stand in for Freesound.
    // Nothing but a plain http origin on the loopback address is taken.
    const auto localOrigin = juce::SystemStats::getEnvironmentVariable ("TAVIK_SORN_LOCAL_ORIGIN", {});

    if (localOrigin.matchesWildcard ("http://127.0.0.1:*", true) && localOrigin.fromLastOccurrenceOf (":", false, false).containsOnly ("0123456789"))
        clientSiteOrigin = localOrigin;
    initializeBrowserState();
}

void TavikAudioProcessor::setClientSettings (const juce::String& siteOrigin, const juce::File& storageRoot)
{
    clientSiteOrigin = siteOrigin;
    clientStorageRoot = storageRoot;
}

TavikAudioProcessor::~TavikAudioProcessor() = default;

const juce::String TavikAudioProcessor::getName() const   { return "Tavik Sorn"; }

void TavikAudioProcessor::prepareToPlay (double sampleRate, int)
{
    currentSampleRate = sampleRate > 0.0 ? sampleRate : 44100.0;
    previewPlayer.rewind();
}

void TavikAudioProcessor::releaseResources()
{
    previewPlayer.halt();
}

void TavikAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    buffer.clear();

    const auto gain = gainValue != nullptr ? gainValue->load() : fallbackGain;
    previewPlayer.render (buffer, gain, currentSampleRate);
}

double TavikAudioProcessor::getTailLengthSeconds() const   { return 0.0; }
bool TavikAudioProcessor::acceptsMidi() const               { return true; }
bool TavikAudioProcessor::producesMidi() const              { return false; }
bool TavikAudioProcessor::isMidiEffect() const              { return false; }

juce::AudioProcessorEditor* TavikAudioProcessor::createEditor()
{
    return new TavikAudioEditor (*this);
}

bool TavikAudioProcessor::hasEditor() const                 { return true; }

int TavikAudioProcessor::getNumPrograms()                   { return 1; }
int TavikAudioProcessor::getCurrentProgram()                { return 0; }
void TavikAudioProcessor::setCurrentProgram (int)           {}
const juce::String TavikAudioProcessor::getProgramName (int) { return {}; }
void TavikAudioProcessor::changeProgramName (int, const juce::String&) {}

bool TavikAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (getBusCount (true) > 0 && ! layouts.getMainInputChannelSet().isDisabled())
        return false;

    const auto output = layouts.getMainOutputChannelSet();
    return output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
}

//==============================================================================
void TavikAudioProcessor::startPreview (std::shared_ptr<const tavik::sorn::PreviewClip> clip)
{
    previewPlayer.start (std::move (clip));
}

void TavikAudioProcessor::stopPreview()
{
    previewPlayer.stop();
}

bool TavikAudioProcessor::isPreviewPlaying() const
{
    return previewPlayer.isPlaying();
}

double TavikAudioProcessor::getPreviewPosition() const
{
    return previewPlayer.getPosition();
}

//==============================================================================
void TavikAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    state.appendChild (getBrowserStateCopy(), nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void TavikAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr)
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr)
        return;

    auto loaded = juce::ValueTree::fromXml (*xml);

    if (! loaded.isValid())
        return;

    // A parameter the stored state does not mention keeps its current value.
    for (const auto& spec : tavik::dsp::getParameterSpecs())
    {
        if (! loaded.getChildWithProperty ("id", spec.paramId).isValid())
        {
            if (auto* value = parameters.getRawParameterValue (spec.paramId))
            {
                juce::ValueTree param ("PARAM");
                param.setProperty ("id", spec.paramId, nullptr);
                param.setProperty ("value", value->load(), nullptr);
                loaded.appendChild (param, nullptr);
            }
        }
    }

    const auto storedBrowserState = loaded.getChildWithName (browserStateType);

    if (storedBrowserState.isValid())
    {
        const auto copy = storedBrowserState.createCopy();
        loaded.removeChild (storedBrowserState, nullptr);

        const juce::ScopedLock lock (browserStateLock);
        browserState.copyPropertiesAndChildrenFrom (copy, nullptr);
    }

    parameters.replaceState (loaded);
    initializeBrowserState();
}

//==============================================================================
void TavikAudioProcessor::initializeBrowserState()
{
    const juce::ScopedLock lock (browserStateLock);

    if (! browserState.hasProperty (queryKey))
        browserState.setProperty (queryKey, juce::String(), nullptr);

    if (! browserState.hasProperty (sortKey))
        browserState.setProperty (sortKey, "score", nullptr);

    if (! browserState.hasProperty (selectedResultIdKey))
        browserState.setProperty (selectedResultIdKey, 0, nullptr);
}

juce::var TavikAudioProcessor::getBrowserProperty (const juce::Identifier& key) const
{
    const juce::ScopedLock lock (browserStateLock);
    return browserState.getProperty (key);
}

void TavikAudioProcessor::setBrowserProperty (const juce::Identifier& key, const juce::var& value)
{
    const juce::ScopedLock lock (browserStateLock);
    browserState.setProperty (key, value, nullptr);
}

juce::ValueTree TavikAudioProcessor::getBrowserStateCopy() const
{
    const juce::ScopedLock lock (browserStateLock);
    return browserState.createCopy();
}

juce::String TavikAudioProcessor::getStoredSort() const             { return getBrowserProperty (sortKey).toString(); }
juce::String TavikAudioProcessor::getStoredQuery() const            { return getBrowserProperty (queryKey).toString(); }
int TavikAudioProcessor::getStoredSelectedResultId() const          { return static_cast<int> (getBrowserProperty (selectedResultIdKey)); }
void TavikAudioProcessor::setStoredSelectedResultId (int id)        { setBrowserProperty (selectedResultIdKey, id); }
void TavikAudioProcessor::setStoredQuery (const juce::String& query) { setBrowserProperty (queryKey, query); }
void TavikAudioProcessor::setStoredSort (const juce::String& sortName) { setBrowserProperty (sortKey, sortName); }

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TavikAudioProcessor();
}

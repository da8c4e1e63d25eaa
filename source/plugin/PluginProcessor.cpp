#include "PluginProcessor.h"

#include "model/BuildSettings.h"
#include "storage/TavikSornStorage.h"
#include "storage/Utf8.h"
#include "ui/PluginEditor.h"

#include <cstring>
#include <set>
#include <string_view>

namespace tavik::dsp
{

std::vector<FloatParameterSpec> getParameterSpecs()
{
    return { { "previewGain", "Preview Gain", 0.0f, 1.0f, 0.85f, 1.0f } };
}

} // namespace tavik::dsp

namespace
{
    const juce::Identifier browserStateType { tavik::sorn::BrowserState::treeType };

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

    /** True when every '&' starts a complete reference: "&name;" with an ASCII name, "&#123;"
        or "&#x7b;". */
    bool hasOnlyCompleteReferences (std::string_view text)
    {
        const auto isDigit = [] (char c) { return c >= '0' && c <= '9'; };
        const auto isHexDigit = [] (char c) { return juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) c) >= 0; };
        const auto isNameStart = [] (char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':'; };
        const auto isNameChar = [&] (char c) { return isNameStart (c) || isDigit (c) || c == '-' || c == '.'; };

        for (auto amp = text.find ('&'); amp != std::string_view::npos; amp = text.find ('&', amp + 1))
        {
            auto i = amp + 1;

            if (i < text.size() && text[i] == '#')
            {
                ++i;
                const auto hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
                i += hex ? 1 : 0;
                const auto start = i;

                while (i < text.size() && (hex ? isHexDigit (text[i]) : isDigit (text[i])))
                    ++i;

                if (i == start)
                    return false;
            }
            else
            {
                if (i >= text.size() || ! isNameStart (text[i]))
                    return false;

                while (i < text.size() && isNameChar (text[i]))
                    ++i;
            }

            if (i >= text.size() || text[i] != ';')
                return false;
        }

        return true;
    }

    /** getXmlFromBinary() hands the text after the 8-byte header to JUCE's XML parser as it is.
        The parser reads past the end of text that is not UTF-8 (and turns overlong forms into
        text it cannot read back), and loops for ever on a processing instruction ("<?...?>")
        followed by text inside an element. It also steps past the end of the text on a
        character reference cut off by that end ("&#x4"), and of an entity's text when it
        parses an entity as markup: a name that starts with '<', or a replacement text from a
        document type declaration. The states this processor saves are well-formed UTF-8, hold
        no processing instruction but the leading XML declaration, no document type declaration,
        and only complete references, so a state that breaks any of these rules is damaged and
        is refused. */
    bool isStateTextSafeToParse (const void* data, int sizeInBytes)
    {
        if (sizeInBytes <= 8)
            return true;   // getXmlFromBinary() reads nothing

        const auto declaredLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

        if (declaredLength <= 0)
            return true;   // getXmlFromBinary() reads nothing

        // The parser stops at the first NUL. Surrogates are let through: a juce::String can
        // hold them, so a saved state may too.
        const auto* text = static_cast<const char*> (data) + 8;
        const std::string_view view (text, ::strnlen (text, (size_t) juce::jmin (sizeInBytes - 8, declaredLength)));

        if (! tavik::sorn::isWellFormedUtf8 (view.data(), view.size(), true))
            return false;

        auto from = view.find_first_not_of (" \t\r\n");

        if (from != std::string_view::npos && view.compare (from, 5, "<?xml") == 0)
            from = view.find ("?>", from);

        if (from != std::string_view::npos && view.find ("<?", from) != std::string_view::npos)
            return false;

        return view.find ("<!DOCTYPE") == std::string_view::npos && hasOnlyCompleteReferences (view);
    }

    /** XML allows an attribute name once per element, but JUCE's parser keeps repeats, and
        ValueTree::fromXml() then holds two properties of one name: the first is read, the
        last is saved. Such a state is damaged too. */
    bool hasRepeatedAttributes (const juce::XmlElement& element)
    {
        if (const auto numAttributes = element.getNumAttributes(); numAttributes > 1)
        {
            std::set<juce::String> names;

            for (int i = 0; i < numAttributes; ++i)
                if (! names.insert (element.getAttributeName (i)).second)
                    return true;
        }

        for (const auto* child : element.getChildIterator())
            if (hasRepeatedAttributes (*child))
                return true;

        return false;
    }

    /** JUCE's parameter tree copies the parameters' values into its ValueTree from a timer that
        never stops (every 50 to 500 ms, for each instance), for listeners of the tree. Nothing
        here listens to it, and copyState() copies the values itself before it returns the
        state, so the timer would only wake an idle plug-in: it is stopped for good. */
    void stopParameterTreeTimer (juce::AudioProcessorValueTreeState& tree)
    {
        // The timer is a private base of the tree; the cast notation may still name it.
        ((juce::Timer&) tree).stopTimer();
    }
} // namespace

//==============================================================================
TavikAudioProcessor::TavikAudioProcessor()
    : TavikAudioProcessor (tavik::sorn::BuildSettings::getFreesoundOrigin(), tavik::sorn::TavikSornStorage::getDefaultRootFolder())
{
}

TavikAudioProcessor::TavikAudioProcessor (const juce::String& siteOrigin, const juce::File& storageRoot)
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "PARAMETERS", createParameterLayout()),
      clientSiteOrigin (siteOrigin),
      clientStorageRoot (storageRoot)
{
    gainValue = parameters.getRawParameterValue ("previewGain");
    stopParameterTreeTimer (parameters);
}

TavikAudioProcessor::~TavikAudioProcessor()
{
    // Only the LV2 wrapper runs a message thread of its own, which never waits for the host: a
    // host-driven event loop (VST3) could be waiting for this very thread.
    if (wrapperType != wrapperType_LV2)
        return;

    if (auto* messageManager = juce::MessageManager::getInstanceWithoutCreating())
        if (! messageManager->isThisTheMessageThread())
            messageThreadHeld.emplace();
}

const juce::String TavikAudioProcessor::getName() const   { return "Tavik Sorn"; }

void TavikAudioProcessor::prepareToPlay (double sampleRate, int)
{
    currentSampleRate = sampleRate > 0.0 ? sampleRate : 44100.0;
    previewPlayer.prepare (currentSampleRate);
    previewPlayer.rewind();
    announceParametersToLv2Host();
}

void TavikAudioProcessor::announceParametersToLv2Host()
{
    // An LV2 host learns a parameter's value only from the messages the plug-in sends while it
    // runs, and JUCE's wrapper sends one only for a parameter that has changed. Marking every
    // parameter as changed tells the host the current values: the defaults when the plug-in
    // starts, the stored ones after a restore.
    if (wrapperType != wrapperType_LV2)
        return;

    for (auto* parameter : getParameters())
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
}

void TavikAudioProcessor::releaseResources()
{
    previewPlayer.halt();
}

void TavikAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    buffer.clear();

    // The host's tempo (for the order by closeness to the project's tempo, and for sync) and
    // where its play head stands (for starts on the beat).
    tavik::sorn::HostPosition host;

    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            if (const auto bpm = position->getBpm())
            {
                const auto valid = *bpm > 0.0 && *bpm < 1000.0;
                hostTempo.store (valid ? *bpm : 0.0, std::memory_order_relaxed);

                if (valid)
                    host.tempo = *bpm;
            }

            if (const auto quarterNotes = position->getPpqPosition())
                host.quarterNotes = *quarterNotes;

            host.playing = position->getIsPlaying();

            if (const auto signature = position->getTimeSignature())
            {
                host.beatsPerBar = signature->numerator;
                host.beatUnit = signature->denominator;
            }
        }
    }

    const auto beat = projectClock.beginBlock (host, browserState.getProjectTempoWithoutLock(), currentSampleRate, buffer.getNumSamples());
    const auto gain = gainValue != nullptr ? gainValue->load() : fallbackGain;
    previewPlayer.render (buffer, gain, currentSampleRate, beat, browserState.getSyncWithoutLock());
    audioBlocksRendered.fetch_add (1, std::memory_order_relaxed);
}

juce::uint64 TavikAudioProcessor::getNumAudioBlocksRendered() const
{
    return audioBlocksRendered.load (std::memory_order_relaxed);
}

bool TavikAudioProcessor::choosesItsOwnAudioDevice() const
{
    return wrapperType == wrapperType_Standalone;
}

double TavikAudioProcessor::getTailLengthSeconds() const   { return 0.0; }
bool TavikAudioProcessor::acceptsMidi() const               { return true; }
bool TavikAudioProcessor::producesMidi() const              { return false; }
bool TavikAudioProcessor::isMidiEffect() const              { return false; }

tavik::sorn::BrowserSession& TavikAudioProcessor::getBrowserSession()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (session != nullptr)
        return *session;

    session = std::make_unique<tavik::sorn::BrowserSession> (clientSiteOrigin, clientStorageRoot, browserState, *this);
    session->getKeeping().setProjectCredits (&projectCredits);
    session->getSearch().setProjectTempoSource ([this] { return getHostTempo(); });
    session->getKeeping().setProjectSource ([this]
    {
        tavik::sorn::TimedRender::Project project;
        project.tempo = getHostTempo() > 0.0 ? getHostTempo() : browserState.getProjectTempo();

        if (getProjectSampleRate() > 0.0)
            project.sampleRate = getProjectSampleRate();

        return project;
    });

    return *session;
}

juce::AudioProcessorEditor* TavikAudioProcessor::createEditor()
{
    return new TavikAudioEditor (*this, parameters, *this);
}

bool TavikAudioProcessor::hasEditor() const                 { return true; }

int TavikAudioProcessor::getNumPrograms()                   { return 1; }
int TavikAudioProcessor::getCurrentProgram()                { return 0; }
void TavikAudioProcessor::setCurrentProgram (int)           {}
const juce::String TavikAudioProcessor::getProgramName (int index) { return index == 0 ? "Default" : juce::String(); }
void TavikAudioProcessor::changeProgramName (int, const juce::String&) {}

bool TavikAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (getBusCount (true) > 0 && ! layouts.getMainInputChannelSet().isDisabled())
        return false;

    const auto output = layouts.getMainOutputChannelSet();
    return output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
}

//==============================================================================
void TavikAudioProcessor::startPreview (std::shared_ptr<tavik::sorn::PreviewStream> stream)
{
    using StartOn = tavik::sorn::BrowserState::StartOn;
    using StartGrid = tavik::sorn::VoiceSlot::StartGrid;

    const auto tempo = getHostTempo() > 0.0 ? getHostTempo() : browserState.getProjectTempo();
    const auto startOn = browserState.getStartOn();
    previewPlayer.setProjectTempo (tempo, browserState.getSync());
    previewPlayer.start (std::move (stream), startOn == StartOn::nextBar    ? StartGrid::nextBar
                                             : startOn == StartOn::nextBeat ? StartGrid::nextBeat
                                                                            : StartGrid::now);
}

std::shared_ptr<tavik::sorn::PreviewStream> TavikAudioProcessor::getPreviewStream() const
{
    return previewPlayer.getStream();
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
    state.appendChild (browserState.copyTree(), nullptr);

    // A project that never took a sound from the browser keeps the state it had before credits.
    if (! projectCredits.isEmpty())
        state.appendChild (projectCredits.toValueTree(), nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void TavikAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr)
        return;

    if (! isStateTextSafeToParse (data, sizeInBytes))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || hasRepeatedAttributes (*xml))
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
                param.setProperty ("value", static_cast<double> (value->load()), nullptr);
                loaded.appendChild (param, nullptr);
            }
        }
    }

    const auto storedBrowserState = loaded.getChildWithName (browserStateType);

    if (storedBrowserState.isValid())
    {
        const auto copy = storedBrowserState.createCopy();

        // The first one counts. Any other would stay among the parameters, be saved next to
        // the browser state and be taken for it at the next restore.
        for (auto child = storedBrowserState; child.isValid(); child = loaded.getChildWithName (browserStateType))
            loaded.removeChild (child, nullptr);

        browserState.restore (copy);
    }

    // The credits belong to the project being restored: one saved without them has none.
    const auto storedCredits = loaded.getChildWithName (tavik::sorn::ProjectCredits::treeType);
    projectCredits.replaceWith (storedCredits);

    for (auto child = storedCredits; child.isValid(); child = loaded.getChildWithName (tavik::sorn::ProjectCredits::treeType))
        loaded.removeChild (child, nullptr);

    parameters.replaceState (loaded);
    announceParametersToLv2Host();
}

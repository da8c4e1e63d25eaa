// Restores arbitrary state blobs into one processor, then checks that the state it saves is
// one it restores exactly.

#include "FuzzSupport.h"

#include "plugin/PluginProcessor.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

using tavik::fuzz::check;

namespace
{
    struct Fixture
    {
        Fixture()
        {
            processor.getStateInformation (freshState);
        }

        juce::ScopedJuceInitialiser_GUI juce;

        // State restores never use the storage root; it points below the temporary folder all
        // the same (and is never created), so that nothing can reach the user's own.
        TavikAudioProcessor processor { "https://freesound.org",
                                        juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tavik-fuzz-unused") };
        juce::MemoryBlock freshState;
    };

    Fixture& getFixture()
    {
        // Made once, for speed, and never destroyed: nothing has to be shut down at exit.
        static auto* fixture = new Fixture();
        return *fixture;
    }

    juce::MemoryBlock saveState (TavikAudioProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    void restoreState (TavikAudioProcessor& processor, const juce::MemoryBlock& block)
    {
        processor.setStateInformation (block.getData(), (int) block.getSize());
    }

    void checkParameters (TavikAudioProcessor& processor)
    {
        for (const auto& spec : tavik::dsp::getParameterSpecs())
        {
            const auto value = processor.parameters.getRawParameterValue (spec.paramId)->load();
            check (std::isfinite (value) && value >= spec.minValue && value <= spec.maxValue, "every parameter stays in its range");
        }
    }

    void writeSeed (const juce::File& folder, const char* name, TavikAudioProcessor& processor)
    {
        const auto state = saveState (processor);
        check (folder.getChildFile (name).replaceWithData (state.getData(), state.getSize()), "a seed file can be written");
    }

    /** With TAVIK_FUZZ_WRITE_STATE_SEEDS=<folder>, writes states saved by the processor as seed
        inputs (scripts/fuzz.sh keeps them in fuzz/corpus/plugin_state). */
    void writeSeedsIfAsked (Fixture& fixture)
    {
        const auto folderName = juce::SystemStats::getEnvironmentVariable ("TAVIK_FUZZ_WRITE_STATE_SEEDS", {});

        if (folderName.isEmpty())
            return;

        const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (folderName);
        folder.createDirectory();
        auto& processor = fixture.processor;

        writeSeed (folder, "fresh.state", processor);

        processor.getBrowserState().setQuery ("kick drum");
        processor.getBrowserState().setSortName ("downloads_desc");
        processor.getBrowserState().setSelectedResultId (384620);
        processor.parameters.getParameter ("previewGain")->setValueNotifyingHost (0.5f);
        writeSeed (folder, "browsing.state", processor);

        processor.getBrowserState().setQuery (juce::CharPointer_UTF8 ("Jörg \"808\" <snare> & hat"));
        processor.getBrowserState().setSortName ("duration_asc");
        processor.getBrowserState().setSelectedResultId (0);
        processor.parameters.getParameter ("previewGain")->setValueNotifyingHost (0.0f);
        writeSeed (folder, "escaped-query.state", processor);

        restoreState (processor, fixture.freshState);
    }
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    writeSeedsIfAsked (getFixture());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& fixture = getFixture();
    auto& processor = fixture.processor;

    // Each input starts from the same state, so that a saved crash input replays the same way.
    restoreState (processor, fixture.freshState);
    check (saveState (processor) == fixture.freshState, "a saved state restores to the same bytes, whatever was restored before");

    processor.setStateInformation (data, (int) size);
    checkParameters (processor);

    const auto saved = saveState (processor);
    check (saved.getSize() > 8 && TavikAudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize()) != nullptr,
           "the saved state is a blob of XML the processor reads");

    restoreState (processor, saved);
    checkParameters (processor);
    check (saveState (processor) == saved, "a saved state restores to the same bytes");

    return 0;
}

#pragma once

// Loading the built VST3 and LV2 through JUCE's own plug-in hosting, as a DAW would, and
// finding the plug-in's own state inside what a host format wraps it in.

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>

namespace tavik::test
{
    using XmlEdit = std::function<void (juce::XmlElement&)>;

    /** Where our own state blob sits inside a block, if it does: magic, length, XML, zero. */
    inline bool findOwnBlob (const juce::MemoryBlock& block, size_t& start, size_t& size)
    {
        const auto* bytes = static_cast<const char*> (block.getData());

        for (size_t i = 0; i + 9 <= block.getSize(); ++i)
        {
            if (std::memcmp (bytes + i, "VC2!", 4) != 0)
                continue;

            const auto length = (size_t) juce::ByteOrder::littleEndianInt (bytes + i + 4);

            if (i + 9 + length > block.getSize())
                continue;

            if (auto xml = juce::parseXML (juce::String::fromUTF8 (bytes + i + 8, (int) length)))
            {
                if (xml->getChildByName ("BrowserState") != nullptr)
                {
                    start = i;
                    size = 9 + length;
                    return true;
                }
            }
        }

        return false;
    }

    /** Finds the plug-in's own state inside whatever a host format wrapped it in (VST3: an XML
        with base64 children; LV2: Turtle text with a base64 string), applies the edit to its XML
        and writes it back in place. Returns false when it is not found. With an empty edit it
        only reads: the XML is copied to 'found'. */
    inline bool editEmbeddedState (juce::MemoryBlock& block, const XmlEdit& edit, std::unique_ptr<juce::XmlElement>* found, int depth = 0)
    {
        if (depth > 4)
            return false;

        size_t start = 0, size = 0;

        if (findOwnBlob (block, start, size))
        {
            const auto* bytes = static_cast<const char*> (block.getData());
            auto xml = juce::parseXML (juce::String::fromUTF8 (bytes + start + 8, (int) size - 9));

            if (found != nullptr)
                *found = std::make_unique<juce::XmlElement> (*xml);

            if (edit)
            {
                edit (*xml);
                juce::MemoryBlock replacement;
                juce::AudioProcessor::copyXmlToBinary (*xml, replacement);

                juce::MemoryBlock result (bytes, start);
                result.append (replacement.getData(), replacement.getSize());
                result.append (bytes + start + size, block.getSize() - start - size);
                block = result;
            }

            return true;
        }

        // Look for JUCE base64 tokens ("<size>.<chars>") in the block seen as text.
        const auto text = block.toString();
        const juce::String alphabet (".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+");

        for (int i = 0; i < text.length(); ++i)
        {
            if (! juce::CharacterFunctions::isDigit (text[i]) || (i > 0 && alphabet.containsChar (text[i - 1])))
                continue;

            int end = i;
            while (end < text.length() && alphabet.containsChar (text[end]))
                ++end;

            const auto token = text.substring (i, end);

            if (! token.containsChar ('.') || token.length() < 16)
                continue;

            juce::MemoryBlock decoded;

            if (! decoded.fromBase64Encoding (token))
                continue;

            if (editEmbeddedState (decoded, edit, found, depth + 1))
            {
                if (edit)
                {
                    const auto newText = text.substring (0, i) + decoded.toBase64Encoding() + text.substring (end);
                    block.replaceAll (newText.toRawUTF8(), newText.getNumBytesAsUTF8());
                }

                return true;
            }

            i = end;
        }

        // An outer copyXmlToBinary wrapper (JUCE's VST3 host) holds its XML in binary form.
        if (block.getSize() > 9 && std::memcmp (block.getData(), "VC2!", 4) == 0)
        {
            if (auto outer = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()))
            {
                bool done = false;

                for (auto* child : outer->getChildIterator())
                {
                    juce::MemoryBlock inner;

                    if (! inner.fromBase64Encoding (child->getAllSubText().trim()))
                        continue;

                    if (editEmbeddedState (inner, edit, found, depth + 1))
                    {
                        child->deleteAllTextElements();
                        child->addTextElement (inner.toBase64Encoding());
                        done = true;
                        break;
                    }
                }

                if (done && edit)
                    juce::AudioProcessor::copyXmlToBinary (*outer, block);

                return done;
            }
        }

        return false;
    }

    inline juce::AudioProcessorParameter* findGain (juce::AudioPluginInstance& instance)
    {
        for (auto* p : instance.getParameters())
            if (p->getName (100) == "Preview Gain")
                return p;

        return nullptr;
    }

    /** Runs a few blocks, as a host does between user actions: LV2 exchanges parameter changes
        with the plug-in only while it runs. */
    inline void runSomeBlocks (juce::AudioPluginInstance& instance)
    {
        instance.prepareToPlay (44100.0, 256);
        juce::AudioBuffer<float> buffer (juce::jmax (2, instance.getTotalNumOutputChannels()), 256);
        juce::MidiBuffer midi;

        for (int i = 0; i < 4; ++i)
            instance.processBlock (buffer, midi);

        instance.releaseResources();
    }

    struct HostedFormat
    {
        const char* name;
        std::function<std::unique_ptr<juce::AudioPluginInstance> (juce::String&)> load;
        bool acceptsMono;   // LV2 ports are fixed when the bundle is written: stereo only
    };

    inline void PrintTo (const HostedFormat& format, std::ostream* os)   { *os << format.name; }

    inline std::unique_ptr<juce::AudioPluginInstance> loadVst3 (juce::String& error)
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, TAVIK_TEST_VST3_BUNDLE);

        if (types.isEmpty())
        {
            error = "no plug-in found in " TAVIK_TEST_VST3_BUNDLE;
            return nullptr;
        }

        return format.createInstanceFromDescription (*types[0], 44100.0, 512, error);
    }

    inline std::unique_ptr<juce::AudioPluginInstance> loadLv2 (juce::String& error)
    {
        static juce::LV2PluginFormat format;
        static const auto searched = format.searchPathsForPlugins (juce::FileSearchPath (juce::File (TAVIK_TEST_LV2_BUNDLE).getParentDirectory().getFullPathName()), true, false);
        juce::ignoreUnused (searched);

        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, TAVIK_TEST_LV2_URI);

        if (types.isEmpty())
        {
            error = "no plug-in with URI " TAVIK_TEST_LV2_URI;
            return nullptr;
        }

        return format.createInstanceFromDescription (*types[0], 44100.0, 512, error);
    }

    /** The instance's current state with these attributes of its "BrowserState" set, or an
        empty block (and a failed test) when the state is not found. */
    inline juce::MemoryBlock stateWithBrowserAttributes (juce::AudioPluginInstance& instance, const juce::NamedValueSet& attributes)
    {
        juce::MemoryBlock state;
        instance.getStateInformation (state);
        const auto edited = editEmbeddedState (state, [&] (juce::XmlElement& xml)
        {
            if (auto* browser = xml.getChildByName ("BrowserState"))
                for (const auto& attribute : attributes)
                    browser->setAttribute (attribute.name, attribute.value.toString());
        }, nullptr);

        EXPECT_TRUE (edited) << "no plug-in state found";
        return edited ? state : juce::MemoryBlock();
    }

    /** Every format the built plug-in is hosted in, for INSTANTIATE_TEST_SUITE_P. */
    inline auto hostedFormats()
    {
        return ::testing::Values (HostedFormat { "VST3", loadVst3, true },
                                  HostedFormat { "LV2", loadLv2, false });
    }

    inline std::string hostedFormatName (const ::testing::TestParamInfo<HostedFormat>& info)
    {
        return info.param.name;
    }

    /** Tests run once per hosted format; load() gives a new instance of the built plug-in, or
        nullptr after failing the test with the host's error. Message thread only. */
    class HostedPluginTest : public ::testing::TestWithParam<HostedFormat>
    {
    protected:
        std::unique_ptr<juce::AudioPluginInstance> load()
        {
            juce::String error;
            auto instance = GetParam().load (error);
            EXPECT_NE (instance, nullptr) << error;
            return instance;
        }
    };

} // namespace tavik::test

#pragma once

#include "LoopbackServer.h"
#include "MessageLoop.h"
#include "TempFolder.h"
#include "WaitFor.h"

#include "plugin/PluginProcessor.h"
#include "storage/TavikSornStorage.h"
#include "EditorParts.h"

namespace tavik::test
{
    using Response = LoopbackServer::Response;

    /** A file from the tests' data folder (the MP3 fixtures). */
    inline juce::File getTestDataFile (const char* name)
    {
        return juce::File (TAVIK_TEST_DATA_DIR).getChildFile (name);
    }

    /** A page of search results with ids from `firstId`, and "next" when more pages exist. */
    inline juce::String resultsPage (int firstId, int count, bool more)
    {
        juce::String items;

        for (int i = 0; i < count; ++i)
            items << (i > 0 ? ", " : "") << "{\"id\": " << (firstId + i) << ", \"name\": \"sound " << (firstId + i)
                  << "\", \"username\": \"u\", \"license\": \"http://creativecommons.org/publicdomain/zero/1.0/\"}";

        return "{\"count\": " + juce::String (more ? 1204 : count) + ", \"next\": " + juce::String (more ? "\"https://x/?page=n\"" : "null") + ", \"results\": [" + items + "]}";
    }

    /** A processor whose window talks to a loopback server and keeps its files in a temporary
        folder; a test may name another origin or runtime folder instead. */
    struct EditorFixture
    {
        explicit EditorFixture (LoopbackServer::Handler handler, const juce::String& apiKey = "testkey",
                                const juce::String& originInstead = {}, const juce::File& rootInstead = {})
            : server (std::move (handler)),
              processor (originInstead.isNotEmpty() ? originInstead : server.getOrigin(), rootInstead != juce::File() ? rootInstead : root.get())
        {
            tavik::sorn::TavikSornStorage storage (root.get(), {});
            tavik::sorn::TavikSornStorage::writeJsonFile (storage.getCredentialsFile(),
                                                          juce::JSON::parse ("{\"client_id\": \"\", \"api_key\": \"" + apiKey + "\"}"));
        }

        ~EditorFixture()
        {
            if (editor != nullptr)
                processor.editorBeingDeleted (editor.get());
        }

        TavikAudioEditor& open()
        {
            editor.reset (dynamic_cast<TavikAudioEditor*> (processor.createEditor()));
            return *editor;
        }

        /** Types the text one character at a time, as a user would. */
        void type (const juce::String& text, int msBetweenKeys = 40)
        {
            auto& field = getSearchEditor (*editor);

            for (int i = 1; i <= text.length(); ++i)
            {
                field.setText (text.substring (0, i), true);
                pumpFor (msBetweenKeys);
            }
        }

        /** Puts text into the field as one edit; returns once its change message, which arrives
            through the loop, has been handled. */
        void setSearchText (const juce::String& text)
        {
            getSearchEditor (*editor).setText (text, true);
            drainMessageQueue();
        }

        void pressReturn()   { getSearchEditor (*editor).onReturnKey(); }

        juce::String lastQueryValue (const juce::String& key) const
        {
            const auto requests = server.getRequests();
            return requests.empty() ? juce::String() : requests.back().getQueryValue (key);
        }

        TempFolder root;
        LoopbackServer server;
        TavikAudioProcessor processor;
        std::unique_ptr<TavikAudioEditor> editor;
    };

} // namespace tavik::test

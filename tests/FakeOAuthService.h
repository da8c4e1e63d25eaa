#pragma once

// A loopback Freesound for signing in and for original files, shared by the tests of the
// engine, the session and the window.

#include "LoopbackServer.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <mutex>

namespace
{
    using FakeRequest = tavik::test::LoopbackServer::Request;
    using FakeResponse = tavik::test::LoopbackServer::Response;

    /** The fields of a form body, unescaped, in their order. */
    inline juce::StringPairArray formFields (const juce::String& body)
    {
        juce::StringPairArray fields;

        for (const auto& pair : juce::StringArray::fromTokens (body, "&", {}))
            fields.set (juce::URL::removeEscapeChars (pair.upToFirstOccurrenceOf ("=", false, false)),
                        juce::URL::removeEscapeChars (pair.fromFirstOccurrenceOf ("=", false, false)));

        return fields;
    }

    /** Byte i of a test original. */
    inline char originalByte (juce::int64 i)   { return (char) ((i * 7919 + (i >> 9)) & 0xff); }

    inline juce::MemoryBlock originalBytes (juce::int64 size)
    {
        juce::MemoryBlock block ((size_t) size);

        for (juce::int64 i = 0; i < size; ++i)
            static_cast<char*> (block.getData())[i] = originalByte (i);

        return block;
    }

    /** The file store's answer for a test original of this size, honouring a Range request. */
    inline FakeResponse fileAnswer (const FakeRequest& request, juce::int64 size, bool honourRange = true)
    {
        FakeResponse r;
        r.headers.set ("Content-Type", "audio/wav");
        juce::int64 first = 0;

        if (const auto range = request.getHeader ("Range"); honourRange && range.startsWith ("bytes="))
        {
            first = range.fromFirstOccurrenceOf ("=", false, false).upToFirstOccurrenceOf ("-", false, false).getLargeIntValue();
            r.status = 206;
            r.reason = "Partial Content";
            r.headers.set ("Content-Range", "bytes " + juce::String (first) + "-" + juce::String (size - 1) + "/" + juce::String (size));
        }

        r.bodySourceLength = size - first;
        r.fill = [first] (juce::int64 offset, char* destination, int numBytes)
        {
            for (int i = 0; i < numBytes; ++i)
                destination[i] = originalByte (first + offset + i);
        };

        return r;
    }

    /** One search answer: three CC0 sounds from the first id, "Rain <id>", each with an original
        of the given type and size. */
    inline FakeResponse originalsSearchAnswer (int firstId, juce::int64 filesize, const juce::String& type = "wav")
    {
        juce::String items;

        for (int id = firstId; id < firstId + 3; ++id)
            items << (id > firstId ? ", " : "") << "{\"id\": " << id << ", \"name\": \"Rain " << id << "\", \"username\": \"u\", "
                  << "\"license\": \"http://creativecommons.org/publicdomain/zero/1.0/\", \"type\": \"" << type << "\", "
                  << "\"filesize\": " << filesize << ", \"previews\": {\"preview-hq-mp3\": \"http://127.0.0.1:9/p.mp3\"}}";

        return FakeResponse::text (200, "{\"count\": 3, \"next\": null, \"results\": [" + items + "]}");
    }

    /**
        A loopback Freesound: a token endpoint for client "cid" with secret "secret1" that takes
        the code "goodcode" (and says "invalid_grant" to any other) and renews with the current
        refresh token, "/apiv2/me/" and the download of sounds, which redirects to "/files/".
        Tokens are "accN" and "refN", N counting up with each one handed out.
    */
    struct FakeService
    {
        std::mutex lock;
        int issued = 0;
        juce::String validAccess, validRefresh;
        std::function<FakeResponse (const FakeRequest&)> files;        // "/files/..." answers
        std::function<FakeResponse (const FakeRequest&)> download;     // replaces the download's own answer when set
        std::function<FakeResponse (const FakeRequest&)> others;       // answers every other path when set (searches)

        FakeResponse tokens()
        {
            ++issued;
            validAccess = "acc" + juce::String (issued);
            validRefresh = "ref" + juce::String (issued);
            return FakeResponse::text (200, "{\"access_token\": \"" + validAccess + "\", \"token_type\": \"Bearer\", \"expires_in\": 86399, "
                                        "\"refresh_token\": \"" + validRefresh + "\", \"scope\": \"read write\"}");
        }

        FakeResponse answer (const FakeRequest& r)
        {
            const std::lock_guard<std::mutex> guard (lock);

            if (r.path == "/apiv2/oauth2/access_token/")
            {
                const auto form = formFields (r.body);

                if (r.method != "POST" || form["client_id"] != "cid" || form["client_secret"] != "secret1")
                    return FakeResponse::text (401, "{\"error\": \"invalid_client\"}");

                if (form["grant_type"] == "authorization_code" && form["code"] == "goodcode")
                    return tokens();

                if (form["grant_type"] == "refresh_token" && form["refresh_token"] == validRefresh && validRefresh.isNotEmpty())
                    return tokens();

                return FakeResponse::text (400, "{\"error\": \"invalid_grant\"}");
            }

            const auto authorised = validAccess.isNotEmpty() && r.getHeader ("Authorization") == "Bearer " + validAccess;

            if (r.path == "/apiv2/me/")
                return authorised ? FakeResponse::text (200, "{\"username\": \"fieldrecordist\", \"email\": \"x@y\"}")
                                  : FakeResponse::text (401, "{\"detail\": \"Invalid token\"}");

            if (r.path.startsWith ("/apiv2/sounds/") && r.path.endsWith ("/download/"))
            {
                if (! authorised)
                    return FakeResponse::text (401, "{\"detail\": \"Invalid token\"}");

                if (download)
                    return download (r);

                return FakeResponse::redirect ("/files/" + r.path.fromFirstOccurrenceOf ("/sounds/", false, false).upToFirstOccurrenceOf ("/", false, false) + ".wav");
            }

            if (r.path.startsWith ("/files/") && files)
                return files (r);

            if (others)
                return others (r);

            return FakeResponse::text (404, "{\"detail\": \"Not found\"}");
        }
    };

} // namespace

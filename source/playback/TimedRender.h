#pragma once

#include "PreviewDecoder.h"
#include "model/PreviewTiming.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <memory>

namespace tavik::sorn
{

/**
    Renders a sound as the audition plays it against the project, for a file: stretched to the
    project's tempo (when the sound's tempo is known), shifted by its semitones, at the
    project's rate. It goes through the same stream, resampler and stretcher as the audition,
    only faster than real time. A loop is rendered for a whole number of bars (at least its own
    length); anything else to its end.

    Threads: any thread but the audio thread (it waits for its stream's decoding thread);
    usually a worker, as it takes a while for a long sound.
*/
struct TimedRender
{
    /** The project the sound is rendered for. */
    struct Project
    {
        double tempo = 120.0;       // beats a minute; 0 or less plays the sound at its own
        double sampleRate = 48000.0;
        int beatsPerBar = 4;
    };

    /** Called now and then with how far the render has got (0 to 1); returning false stops it. */
    using Progress = std::function<bool (double fraction)>;

    /** The rendered audio (as many channels as the sound), or an empty buffer when it failed or
        was stopped, with the reason in error (empty when stopped). */
    static juce::AudioBuffer<float> render (std::unique_ptr<PreviewDecoder> decoder, const PreviewTiming& timing,
                                            const Project& project, const Progress& progress, juce::String& error);

    /** Writes the audio as a 24-bit WAV file at the rate: into a hidden file beside the target
        first, which then takes the target's name, so the file appears whole or not at all. */
    static juce::Result writeWav (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::File& target);

    /** What a rendered file is called: the library's file name, its extension replaced, with the
        tempo and the key it was rendered to: "kick-90bpm-Cmin.wav". keyIndex is -1 (none), or
        0..11 for C major up to B major and 12..23 for C minor up to B minor. */
    static juce::String fileNameFor (const juce::String& libraryFileName, double tempo, int keyIndex);

    /** The key's tonic, flats for the black keys ("C", "Db", ... "B"), then "maj" or "min":
        "Gbmin"; empty for -1. */
    static juce::String keyName (int keyIndex);
};

} // namespace tavik::sorn

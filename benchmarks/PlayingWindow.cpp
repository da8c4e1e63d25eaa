// The plug-in window as the Standalone shows it, with a stand-in audio device: a thread that
// asks the processor for 512-sample blocks at 44.1 kHz, in real time. The Standalone gets no
// audio device under Xvfb, so nothing it auditions would move; here a preview plays, and the
// idle CPU benchmark measures what the window's own thread costs while it does. Its processor
// talks to the stand-in service named by TAVIK_SORN_TEST_ORIGIN, as the test-only plug-in does.

#include "model/BuildSettings.h"
#include "plugin/PluginProcessor.h"
#include "storage/TavikSornStorage.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <thread>

namespace
{
    class PlayingWindow final : public juce::DocumentWindow
    {
    public:
        PlayingWindow()
            : juce::DocumentWindow ("Tavik Sorn", juce::Colours::black, juce::DocumentWindow::allButtons),
              processor (juce::SystemStats::getEnvironmentVariable ("TAVIK_SORN_TEST_ORIGIN", tavik::sorn::BuildSettings::getFreesoundOrigin()),
                         tavik::sorn::TavikSornStorage::getDefaultRootFolder())
        {
            processor.prepareToPlay (44100.0, 512);
            setUsingNativeTitleBar (true);
            setContentOwned (processor.createEditor(), true);
            centreWithSize (getWidth(), getHeight());
            setVisible (true);

            audio = std::thread ([this]
            {
                juce::AudioBuffer<float> buffer (2, 512);
                juce::MidiBuffer midi;
                auto next = std::chrono::steady_clock::now();

                while (! quit.load())
                {
                    processor.processBlock (buffer, midi);
                    next += std::chrono::microseconds (512 * 1000000 / 44100);
                    std::this_thread::sleep_until (next);
                }
            });
        }

        ~PlayingWindow() override
        {
            quit = true;
            audio.join();
            clearContentComponent();
        }

        void closeButtonPressed() override
        {
            juce::JUCEApplication::quit();
        }

    private:
        TavikAudioProcessor processor;
        std::atomic<bool> quit { false };
        std::thread audio;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlayingWindow)
    };

    class PlayingWindowApplication final : public juce::JUCEApplication
    {
    public:
        PlayingWindowApplication() = default;

        const juce::String getApplicationName() override       { return "Tavik Sorn Playing Window"; }
        const juce::String getApplicationVersion() override    { return "1.0"; }
        void initialise (const juce::String&) override          { window = std::make_unique<PlayingWindow>(); }
        void shutdown() override                                { window.reset(); }

    private:
        std::unique_ptr<PlayingWindow> window;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlayingWindowApplication)
    };
} // namespace

START_JUCE_APPLICATION (PlayingWindowApplication)

// An empty JUCE window of the plug-in window's size, for the idle CPU benchmark: what any JUCE
// window on Linux costs while nobody touches it, so that the browser's own share can be told apart.

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
    class BareWindow final : public juce::DocumentWindow
    {
    public:
        BareWindow()
            : juce::DocumentWindow ("Bare JUCE Window", juce::Colours::black, juce::DocumentWindow::allButtons)
        {
            setUsingNativeTitleBar (true);
            setContentOwned (new juce::Component(), false);
            centreWithSize (440, 640);
            setVisible (true);
        }

        void closeButtonPressed() override
        {
            juce::JUCEApplication::quit();
        }

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BareWindow)
    };

    class BareWindowApplication final : public juce::JUCEApplication
    {
    public:
        BareWindowApplication() = default;

        const juce::String getApplicationName() override       { return "Bare JUCE Window"; }
        const juce::String getApplicationVersion() override    { return "1.0"; }
        void initialise (const juce::String&) override          { window = std::make_unique<BareWindow>(); }
        void shutdown() override                                { window.reset(); }

    private:
        std::unique_ptr<BareWindow> window;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BareWindowApplication)
    };
} // namespace

START_JUCE_APPLICATION (BareWindowApplication)

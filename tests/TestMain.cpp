#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
// JUCE's bundled LV2 host library (lilv) keeps plug-in class records and an option string when
// a world reloads its search paths, and never frees them before exit.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:lilv_plugin_class_new\n"
           "leak:lilv_world_set_option\n"
           "leak:lilv_world_load_plugin_classes\n";
}
#endif

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // The tests never see the real user's home folder (and so none of its settings, plug-in
    // folders or runtime files).
    const auto home = juce::File::createTempFile ("tavik-test-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    int result = 0;

    {
        const juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    home.deleteRecursively();
    return result;
}

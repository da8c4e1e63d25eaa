// The host tests: the built plug-ins loaded through JUCE's own plug-in hosting, which only this
// program is built with.

#include "TestEnvironment.h"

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
    return tavik::test::runAllTestsInPrivateHome (argc, argv);
}

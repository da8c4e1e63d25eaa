// The host tests: the built plug-ins loaded through JUCE's own plug-in hosting, which only this
// program is built with.

#include "Sanitizers.h"
#include "TestEnvironment.h"

#include <dlfcn.h>

#if TAVIK_ADDRESS_SANITIZER
// JUCE's bundled LV2 host library (lilv) keeps plug-in class records and an option string when
// a world reloads its search paths, and never frees them before exit. Each copy of JUCE (the
// plug-ins carry their own) keeps the C locale its number reading made, and a plug-in the host
// has unloaded leaves it behind. Fontconfig, which the plug-in's window asks for a face with a
// character its own font lacks, keeps one pattern (about 300 bytes, however often a window
// opens) for the life of the process.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:lilv_plugin_class_new\n"
           "leak:lilv_world_set_option\n"
           "leak:lilv_world_load_plugin_classes\n"
           "leak:__newlocale\n"
           "leak:libfontconfig.so\n";
}
#endif

#if TAVIK_THREAD_SANITIZER
// JUCE 7.0.5's MessageManager::Lock: the message thread still signals a lock's event while the
// thread that took the lock, having got it another way, destroys it. The VST3 wrapper takes
// such a lock while the host releases an instance, and runs a message thread of its own in a
// host that gives it no run loop, as the test host does. All of it happens inside JUCE.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:juce::MessageManager::Lock::\n";
}
#endif

int main (int argc, char** argv)
{
   #if TAVIK_ADDRESS_SANITIZER
    // Fontconfig keeps what it sets up at load for the life of the process. Every desktop host
    // has it loaded through its own toolkit; loaded here first and never unloaded, it stays
    // mapped when a plug-in is unloaded, so the leak checker sees what it keeps instead of
    // blaming an unknown module.
    dlopen ("libfontconfig.so.1", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
   #endif

    return tavik::test::runAllTestsInPrivateHome (argc, argv);
}

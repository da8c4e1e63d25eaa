#include "storage/TavikSornStorage.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>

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

namespace
{
    /** Writer mode, started by the library concurrency test as a second process:
        --library-writer <root folder> <first id> <count> */
    int runLibraryWriter (char** argv)
    {
        const tavik::sorn::TavikSornStorage storage (juce::File (juce::CharPointer_UTF8 (argv[2])), {});
        const auto firstId = juce::String (argv[3]).getIntValue();
        const auto count = juce::String (argv[4]).getIntValue();

        for (int id = firstId; id < firstId + count; ++id)
        {
            const auto result = storage.updateLibrary ([id] (tavik::sorn::LibraryIndex& index)
            {
                index[id] = { id, "/samples/" + juce::String (id) + ".mp3", "n", "u", "Attribution" };
            });

            if (result.failed())
                return 1;
        }

        return 0;
    }

    /** JUCE installs a forgiving X error handler only in its own applications; hosts install
        their own. Without one, Xlib ends the process on the first harmless error, such as a
        window-manager property asked for on an X server that runs no window manager (Xvfb). */
    void ignoreXErrorsLikeAHost()
    {
        if (std::getenv ("DISPLAY") == nullptr)
            return;

        using Handler = int (*) (void*, void*);
        using SetHandler = Handler (*) (Handler);

        if (auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL))
            if (auto setHandler = reinterpret_cast<SetHandler> (dlsym (x11, "XSetErrorHandler")))
                setHandler ([] (void*, void*) { return 0; });
    }
} // namespace

int main (int argc, char** argv)
{
    if (argc == 5 && juce::String (argv[1]) == "--library-writer")
        return runLibraryWriter (argv);

    ::testing::InitGoogleTest (&argc, argv);

    // The tests never see the real user's home folder (and so none of its settings, plug-in
    // folders or runtime files).
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tavik-test-home-" + juce::Uuid().toString());
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    ignoreXErrorsLikeAHost();
    int result = 0;

    {
        const juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    home.deleteRecursively();
    return result;
}

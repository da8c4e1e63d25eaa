#include "Sanitizers.h"
#include "TestEnvironment.h"
#include "storage/TavikSornStorage.h"

#if TAVIK_ADDRESS_SANITIZER
// fontconfig keeps what its first font matches build (its configuration's caches) until the
// process ends and frees none of it without FcFini, which no program sharing its
// configuration may call.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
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
} // namespace

int main (int argc, char** argv)
{
    if (argc == 5 && juce::String (argv[1]) == "--library-writer")
        return runLibraryWriter (argv);

    return tavik::test::runAllTestsInPrivateHome (argc, argv);
}

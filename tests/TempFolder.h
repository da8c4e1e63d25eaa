#pragma once

#include <juce_core/juce_core.h>

namespace tavik::test
{

/** A fresh folder below the system's temporary folder, deleted with its contents at the end. */
class TempFolder final
{
public:
    TempFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("tavik-test", {}, false))
    {
        folder.createDirectory();
    }

    ~TempFolder()   { folder.deleteRecursively(); }

    const juce::File& get() const noexcept   { return folder; }

    juce::File operator/ (const juce::String& child) const   { return folder.getChildFile (child); }

private:
    juce::File folder;

    JUCE_DECLARE_NON_COPYABLE (TempFolder)
};

} // namespace tavik::test

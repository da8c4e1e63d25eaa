#include "Keeping.h"

namespace tavik::sorn
{

Keeping::Keeping (SessionContext& c, ResultRows& r, LibraryCache& l)
    : context (c), rows (r), library (l)
{
}

Keeping::~Keeping()
{
    masterReference.clear();
}

void Keeping::tick()
{
    if (library.refreshIfChanged())
        rows.reconcileWithLibrary();
}

juce::File Keeping::getSavedFile (const FreesoundSample& sample)
{
    tick();
    const auto file = rows.getRowState (sample).file;
    return isExistingFile (file) ? file : juce::File();
}

void Keeping::save (const FreesoundSample& sample)
{
    rows.setRowState (sample, SampleState::Saving, "Saving...", {});
    context.status.set ("Saving MP3...");

    context.client.savePreviewMp3 (sample, [weakThis = juce::WeakReference<Keeping> (this)]
                                           (const FreesoundSample& s, juce::Result result, juce::File file)
    {
        auto* keeping = weakThis.get();

        if (keeping == nullptr)
            return;

        if (result.failed())
        {
            keeping->rows.setRowState (s, SampleState::Failed, result.getErrorMessage(), {});
            keeping->context.status.set (result.getErrorMessage());
        }
        else
        {
            keeping->library.refreshIfChanged();
            keeping->rows.setRowState (s, SampleState::Saved, "Ready", file);

            const auto notice = keeping->context.client.takeLibraryNotice();
            keeping->context.status.set ((notice.isNotEmpty() ? notice + " " : juce::String()) + "Saved to library.");
        }
    });
}

juce::File Keeping::fileToDrag (const FreesoundSample& sample)
{
    auto file = getSavedFile (sample);
    const auto saving = rows.getRowState (sample).state == SampleState::Saving;

    // A save under way is left to finish (it may hold the library file while it downloads).
    if (file == juce::File() && ! saving && context.client.getCachedPreviewFile (sample) != juce::File())
    {
        // What the user just heard is on the disk already: it is saved from there, at once.
        const auto result = context.client.saveFromCache (sample, file);
        library.refreshIfChanged();

        if (result.failed())
        {
            rows.setRowState (sample, SampleState::Failed, result.getErrorMessage(), {});
            context.status.set (result.getErrorMessage());
            return {};
        }

        const auto current = rows.getRowState (sample);
        const auto busy = current.state == SampleState::Loading || current.state == SampleState::Playing;
        rows.setRowState (sample, busy ? current.state : SampleState::Saved, busy ? current.message : juce::String ("Ready"), file);
    }

    if (file == juce::File())
    {
        if (! saving)
            save (sample);

        if (isCommercialSafeLicense (sample.license))
            context.status.set (juce::String::fromUTF8 ("Saving\xe2\x80\xa6 drag again when it is saved"));

        return {};
    }

    if (projectCredits != nullptr)
        projectCredits->add (sample);

    context.status.set ("Dragging: " + sample.name);
    return file;
}

juce::File Keeping::fileForPathCopy (const FreesoundSample& sample)
{
    const auto file = getSavedFile (sample);

    if (file != juce::File() && projectCredits != nullptr)
        projectCredits->add (sample);

    return file;
}

} // namespace tavik::sorn

#include "Keeping.h"

namespace tavik::sorn
{

Keeping::Keeping (SessionContext& c, ResultRows& r, LibraryCache& l, OriginalDownloader& o, Account& a)
    : context (c), rows (r), library (l), originals (o), account (a)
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

    if (! originalProgressText.empty())
        showOriginalProgress();
}

bool Keeping::hasOriginal (const FreesoundSample& sample) const
{
    const auto& index = library.getIndex();
    const auto entry = index.find (sample.id);
    return entry != index.end() && entry->second.original && isExistingFile (library.getSavedFile (sample));
}

juce::File Keeping::getSavedFile (const FreesoundSample& sample)
{
    tick();
    const auto file = rows.getRowState (sample).file;
    return isExistingFile (file) ? file : juce::File();
}

void Keeping::save (const FreesoundSample& sample)
{
    if (keepsOriginals())
    {
        saveOriginal (sample);
        return;
    }

    tick();

    // The index lists one file a sound: a preview saved now would take the original's place.
    if (hasOriginal (sample))
    {
        context.status.set ("The original of this sound is in the library already.");
        return;
    }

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

void Keeping::saveOriginal (const FreesoundSample& sample)
{
    if (! account.isSignedIn())
    {
        context.status.set ("Sign in for original files first: the badge's menu offers it.");
        return;
    }

    if (originals.isRunning (sample.id))
        return;

    auto& board = context.client.getProgress();
    const auto id = sample.id;

    const auto started = originals.start (sample,
                                          [&board, id] (juce::int64 written, juce::int64 total)
                                          {
                                              board.update (id, TransferProgress::Kind::save, written, total);
                                          },
                                          [weakThis = juce::WeakReference<Keeping> (this)] (const FreesoundSample& s, OriginalDownloader::Outcome outcome)
                                          {
                                              if (auto* keeping = weakThis.get())
                                                  keeping->originalDone (s, outcome);
                                          });

    if (! started)
        return;

    originalProgressText[sample.id] = "Saving original...";
    rows.setRowState (sample, SampleState::Saving, "Saving original...", {});
    context.status.set ("Saving the original of " + sample.name + "...");
}

void Keeping::cancelSave (const FreesoundSample& sample)
{
    originals.cancel (sample.id);
}

void Keeping::showOriginalProgress()
{
    const auto& board = context.client.getProgress();

    for (auto& [id, shown] : originalProgressText)
    {
        const auto index = rows.findResultIndex (id);
        TransferProgress::Bytes bytes;

        if (! board.get (id, TransferProgress::Kind::save, bytes))
            continue;

        auto text = "Saving original: " + describeFileSize (bytes.received);

        if (bytes.expected > 0)
            text << " of " << describeFileSize (bytes.expected) << " (" << juce::roundToInt (bytes.fraction() * 100.0) << "%)";

        if (text == shown)
            continue;

        shown = text;
        context.status.set (text);

        if (index >= 0)
            rows.setRowState (rows.getResults()[(size_t) index], SampleState::Saving, text, {});
    }
}

void Keeping::originalDone (const FreesoundSample& sample, const OriginalDownloader::Outcome& outcome)
{
    originalProgressText.erase (sample.id);
    context.client.getProgress().finish (sample.id, TransferProgress::Kind::save);

    if (outcome.signedOut)
        account.signInEnded (outcome.result.getErrorMessage());

    if (outcome.result.failed())
    {
        // A cancelled download leaves the row as it was before; any other failure says why.
        if (outcome.cancelled)
            rows.setRestingState (sample);
        else
            rows.setRowState (sample, SampleState::Failed, outcome.result.getErrorMessage(), {});

        if (! outcome.signedOut)
            context.status.set (outcome.result.getErrorMessage());

        return;
    }

    library.refreshIfChanged();
    rows.setRowState (sample, SampleState::Saved, "Ready", outcome.file);

    const auto notice = outcome.libraryNotice;
    context.status.set ((notice.isNotEmpty() ? notice + " " : juce::String())
                        + "Original saved to library: " + outcome.file.getFileName() + " (" + describeFileSize (outcome.file.getSize()) + ").");
}

juce::File Keeping::fileToDrag (const FreesoundSample& sample, StatusLine* statusLine)
{
    auto& status = statusLine != nullptr ? *statusLine : context.status;
    tick();

    // With originals kept, a drag hands out the original: one not kept yet is saved first.
    if (keepsOriginals() && ! hasOriginal (sample))
    {
        saveOriginal (sample);
        status.set (juce::String::fromUTF8 ("Saving the original\xe2\x80\xa6 drag again when it is saved"));
        return {};
    }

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
            status.set (result.getErrorMessage());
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
            status.set (juce::String::fromUTF8 ("Saving\xe2\x80\xa6 drag again when it is saved"));

        return {};
    }

    if (projectCredits != nullptr)
        projectCredits->add (sample);

    status.set ("Dragging: " + sample.name);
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

/*
 * Serves a save, a drag or a path copy with a library file by one of three routes: the original
 * through the downloader, the preview MP3 through the client, or a WAV rendered on a worker. A
 * render needs a preview on disk, so a missing one is saved first and renderAfterSave carries the
 * request over to that save's callback. A drag gets a File only when one is ready at once;
 * otherwise it gets the empty File, and a later drag picks up what was started. The worker reports
 * through the shared Render and a posted answer; tick() shows the progress.
 */
#include "Keeping.h"

#include "model/MusicalKey.h"
#include "playback/Mpg123Decoder.h"
#include "storage/FileNaming.h"

#include <cmath>

namespace tavik::sorn
{

namespace
{
    /** The status line's words while a render runs for a drag. */
    juce::String renderingForDragText()
    {
        // The escaped bytes are an ellipsis in UTF-8, which a plain juce::String literal would not
        // take. The space behind them also ends the hex escape: a "d" there would be read as one
        // more hex digit.
        return juce::String::fromUTF8 ("Rendering\xe2\x80\xa6 drag again when it is ready");
    }

    /** True while the row plays or loads its preview: a render leaves it as it is. */
    bool isAuditioning (const ResultRows& rows, const FreesoundSample& sample)
    {
        // A sound without a stored row state is answered from the index as Saved or Idle, so it
        // counts as not auditioning.
        const auto state = rows.getRowState (sample).state;
        return state == SampleState::Loading || state == SampleState::Playing;
    }

    /** The key a sound in soundKey is in after a shift, or none when its key is not known. */
    int shiftedKey (int soundKey, int semitones)
    {
        if (soundKey < 0 || soundKey >= MusicalKey::numKeys)
            return MusicalKey::none;

        // The second +12 and % 12 bring a negative remainder back into 0 to 11, and the key stays
        // in its half (below 12, or from 12 up). Key 11 shifted by 3 gives 14 % 12 = 2; key 14
        // shifted by -5 gives 2 - 5 = -3, then 9, and with the 12 added back 21.
        const auto tonic = ((soundKey % 12 + semitones) % 12 + 12) % 12;
        return tonic + (soundKey >= 12 ? 12 : 0);
    }
} // namespace

// Only references are kept, so the objects passed in must outlive this one.
Keeping::Keeping (SessionContext& c, ResultRows& r, LibraryCache& l, OriginalDownloader& o, Account& a, const Audition& au)
    : context (c), rows (r), library (l), originals (o), account (a), audition (au)
{
}

Keeping::~Keeping()
{
    // First of all, so that an answer already posted to the message loop finds no Keeping.
    masterReference.clear();

    // The running job polls this flag while it decodes and renders. Set before the wait below, it
    // lets the job end early instead of rendering the sound to its end.
    for (auto& [id, render] : renders)
        render->stopped = true;

    renderThread.removeAllJobs (true, 10000);
}

// Also run by save(), getSavedFile() and fileToDrag(), so that they decide on the current index
// and not on that of the last timer call.
void Keeping::tick()
{
    // By generation: another user of the cache (the library view) may have read the change.
    library.refreshIfChanged();

    if (library.getGeneration() != reconciledGeneration)
    {
        // Noted before the rows are matched: should reconcileWithLibrary() read a still newer
        // index, the generations differ again and the next tick matches once more.
        reconciledGeneration = library.getGeneration();
        rows.reconcileWithLibrary();
    }

    if (! originalProgressText.empty())
        showOriginalProgress();

    if (! renders.empty())
        showRenderProgress();
}

bool Keeping::hasOriginal (const FreesoundSample& sample) const
{
    const auto& index = library.getIndex();
    const auto entry = index.find (sample.id);
    // The index entry alone is not enough: once the file is deleted from disk this is false, and a
    // drag with originals kept downloads it again.
    return entry != index.end() && entry->second.original && isExistingFile (library.getSavedFile (sample));
}

juce::File Keeping::getSavedFile (const FreesoundSample& sample)
{
    tick();
    // The row may still hold a file that has been deleted since, hence the check before it is
    // handed out.
    const auto file = rows.getRowState (sample).file;
    return isExistingFile (file) ? file : juce::File();
}

void Keeping::save (const FreesoundSample& sample)
{
    // Originals come before renders: while they are kept, sync and pitch shift have no influence
    // on what is saved.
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

    if (rendersAsHeard (sample))
    {
        // An empty File needs no message here: the render or the preview save that was started, or
        // the error that prevented it, sets its own.
        if (const auto rendered = renderAsHeard (sample, false, context.status); rendered != juce::File())
            context.status.set ("In the library already: " + rendered.getFileName());

        return;
    }

    savePreview (sample);
}

void Keeping::savePreview (const FreesoundSample& sample)
{
    rows.setRowState (sample, SampleState::Saving, "Saving...", {});
    context.status.set ("Saving MP3...");

    context.client.savePreviewMp3 (sample, [weakThis = juce::WeakReference<Keeping> (this)]
                                           (const FreesoundSample& s, juce::Result result, juce::File file)
    {
        auto* keeping = weakThis.get();

        if (keeping == nullptr)
            return;

        // The waiting request is taken out before the result is looked at. If it stayed after a
        // failed save, a later plain save of the same sound would start a render nobody asked for.
        const auto renderWanted = keeping->renderAfterSave.find (s.id);
        const auto renderForDrag = renderWanted != keeping->renderAfterSave.end() && renderWanted->second;
        const auto renderNext = renderWanted != keeping->renderAfterSave.end();

        if (renderNext)
            keeping->renderAfterSave.erase (renderWanted);

        if (result.failed())
        {
            keeping->rows.setRowState (s, SampleState::Failed, result.getErrorMessage(), {});
            keeping->context.status.set (result.getErrorMessage());
        }
        else
        {
            // Brings the new entry into the cached index before the row is set and before a render
            // looks the sound up.
            keeping->library.refreshIfChanged();
            keeping->rows.setRowState (s, SampleState::Saved, "Ready", file);

            const auto notice = keeping->context.client.takeLibraryNotice();
            keeping->context.status.set ((notice.isNotEmpty() ? notice + " " : juce::String()) + "Saved to library.");

            // The preview was fetched for a render: what is heard now is rendered from it.
            if (renderNext && keeping->rendersAsHeard (s))
                keeping->startRender (s, file, renderForDrag);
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

    // A second request while the download runs changes nothing; the row goes on showing the first.
    if (originals.isRunning (sample.id))
        return;

    auto& board = context.client.getProgress();
    const auto id = sample.id;

    // The progress callback holds the board by reference and the id by value, not the Keeping, so
    // the board must live as long as the download. The completion callback needs the Keeping and
    // therefore goes through a weak reference.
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

    // The row is marked as saving only after a successful start; otherwise no completion would
    // come to take it out of that state.
    if (! started)
        return;

    // This entry makes tick() show the download's progress until originalDone() removes it.
    originalProgressText[sample.id] = "Saving original...";
    rows.setRowState (sample, SampleState::Saving, "Saving original...", {});
    context.status.set ("Saving the original of " + sample.name + "...");
}

void Keeping::cancelSave (const FreesoundSample& sample)
{
    // The row is not touched here: originalDone() puts it back to rest when the outcome arrives as
    // cancelled.
    originals.cancel (sample.id);
}

void Keeping::showOriginalProgress()
{
    const auto& board = context.client.getProgress();

    for (auto& [id, shown] : originalProgressText)
    {
        // Is -1 when the results have been replaced since the download began; the status line then
        // still shows the progress.
        const auto index = rows.findResultIndex (id);
        TransferProgress::Bytes bytes;

        if (! board.get (id, TransferProgress::Kind::save, bytes))
            continue;

        auto text = "Saving original: " + describeFileSize (bytes.received);

        // Without a known total only the bytes received are shown. With one, a fraction of 0.254
        // adds "(25%)".
        if (bytes.expected > 0)
            text << " of " << describeFileSize (bytes.expected) << " (" << juce::roundToInt (bytes.fraction() * 100.0) << "%)";

        // A tick that brings nothing new leaves the row alone and does not write over another
        // message in the status line.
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
    // Removed before the row gets its final state, or the next tick could set it back to "Saving
    // original".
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

        // After a sign-out the message has already gone to the account above, so it is not set
        // here as well.
        if (! outcome.signedOut)
            context.status.set (outcome.result.getErrorMessage());

        return;
    }

    // Without this, hasOriginal() would answer from the old index until the next tick, and a drag
    // could ask for the download again.
    library.refreshIfChanged();
    rows.setRowState (sample, SampleState::Saved, "Ready", outcome.file);

    const auto notice = outcome.libraryNotice;
    context.status.set ((notice.isNotEmpty() ? notice + " " : juce::String())
                        + "Original saved to library: " + outcome.file.getFileName() + " (" + describeFileSize (outcome.file.getSize()) + ").");
}

juce::File Keeping::renderedFileToDrag (const FreesoundSample& sound, const juce::File& rendered, StatusLine* statusLine)
{
    // The file is taken as given, without a look at the index. When it is missing, no credit is
    // added and no message set.
    if (! rendered.existsAsFile())
        return {};

    if (projectCredits != nullptr)
        projectCredits->add (sound);

    (statusLine != nullptr ? *statusLine : context.status).set ("Dragging: " + sound.name);
    return rendered;
}

// Tries in order: a missing original, a render, the saved file, the cached preview, and last a new
// save. Each return of an empty File comes before the credit, so only sounds really handed out are
// credited.
juce::File Keeping::fileToDrag (const FreesoundSample& sample, StatusLine* statusLine)
{
    auto& status = statusLine != nullptr ? *statusLine : context.status;
    tick();

    // With originals kept, a drag hands out the original: one not kept yet is saved first.
    if (keepsOriginals() && ! hasOriginal (sample))
    {
        saveOriginal (sample);
        // Set after saveOriginal(), which writes to the session's status line: where both are the
        // same line, the request to drag again is what remains.
        status.set (juce::String::fromUTF8 ("Saving the original\xe2\x80\xa6 drag again when it is saved"));
        return {};
    }

    // With originals kept, the file is dragged as it was saved, even while sync or a shift changes
    // what is heard.
    if (! keepsOriginals() && rendersAsHeard (sample))
    {
        const auto rendered = renderAsHeard (sample, true, status);

        if (rendered != juce::File())
        {
            if (projectCredits != nullptr)
                projectCredits->add (sample);

            status.set ("Dragging: " + sample.name);
        }

        return rendered;
    }

    auto file = getSavedFile (sample);
    // Read before the steps below, since saving from the cache or calling save() changes the row's
    // state.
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

        // A row that loads or plays keeps its state and message and only receives the file; set to
        // Saved, it would no longer show that it plays.
        const auto current = rows.getRowState (sample);
        const auto busy = current.state == SampleState::Loading || current.state == SampleState::Playing;
        rows.setRowState (sample, busy ? current.state : SampleState::Saved, busy ? current.message : juce::String ("Ready"), file);
    }

    if (file == juce::File())
    {
        if (! saving)
            save (sample);

        // For other licences this line is not set here, so it keeps what it showed or what save()
        // wrote to it.
        if (isCommercialSafeLicense (sample.license))
            status.set (juce::String::fromUTF8 ("Saving\xe2\x80\xa6 drag again when it is saved"));

        return {};
    }

    if (projectCredits != nullptr)
        projectCredits->add (sample);

    status.set ("Dragging: " + sample.name);
    return file;
}

// Starts no save and no render: while sync or a shift is on but the matching render does not exist
// yet, the path of the plain saved file is given.
juce::File Keeping::fileForPathCopy (const FreesoundSample& sample)
{
    auto file = getSavedFile (sample);

    if (rendersAsHeard (sample))
        if (const auto rendered = findRender (sample, getRenderTarget (sample)); rendered != juce::File())
            file = rendered;

    if (file != juce::File() && projectCredits != nullptr)
        projectCredits->add (sample);

    return file;
}

//==============================================================================
TimedRender::Project Keeping::getProject() const
{
    if (projectSource != nullptr)
        return projectSource();

    // Only the tempo is filled in; the other fields keep the defaults of TimedRender::Project.
    TimedRender::Project project;
    project.tempo = context.state.getProjectTempo();
    return project;
}

bool Keeping::rendersAsHeard (const FreesoundSample& sample) const
{
    const auto timing = audition.getTimingFor (sample);
    const auto tempo = getProject().tempo;
    // The tempo is checked before it divides. A 120 bpm sound at 90 bpm gives 120 / 90 - 1 = 0.33
    // and is stretched; at 120.00001 bpm the difference is about 0.00000008, below the tolerance,
    // and the preview is used as it is.
    const auto stretched = context.state.getSync() && timing.isStretchable() && tempo > 0.0
                        && std::abs (timing.sourceTempo / tempo - 1.0) > 1.0e-6;
    return stretched || timing.pitchSemitones != 0;
}

juce::File Keeping::getRenderTarget (const FreesoundSample& sample) const
{
    const auto timing = audition.getTimingFor (sample);
    const auto project = getProject();
    const auto synced = context.state.getSync() && timing.isStretchable() && project.tempo > 0.0;
    const auto key = shiftedKey (MusicalKey::fromName (sample.tonality), timing.pitchSemitones);
    // Tempo and key are part of the name, so each setting has its own file and findRender() can
    // tell by the path whether the one needed now exists. With an unknown key and a shift of 3, a
    // name ending in "90bpm.wav" loses its last four characters and becomes "90bpm-up3.wav".
    auto name = TimedRender::fileNameFor (makeStableDownloadFilename (sample), synced ? project.tempo : timing.sourceTempo, key);

    // A shift from a key that is not known: the name says by how much instead.
    if (key == MusicalKey::none && timing.pitchSemitones != 0)
        name = name.dropLastCharacters (4) + (timing.pitchSemitones > 0 ? "-up" : "-down") + juce::String (std::abs (timing.pitchSemitones)) + ".wav";

    return context.client.getStorage().getSamplesFolder().getChildFile (name);
}

juce::File Keeping::findRender (const FreesoundSample& sample, const juce::File& target) const
{
    const auto& index = library.getIndex();
    const auto entry = index.find (sample.id);

    if (entry == index.end())
        return {};

    // The render must be listed and on disk: a file that merely has the same name is not handed
    // out. The path is tested first because juce::File expects an absolute one.
    for (const auto& render : entry->second.renders)
        if (juce::File::isAbsolutePath (render.path) && juce::File (render.path) == target && target.existsAsFile())
            return target;

    return {};
}

// Has three results: a file to render from; an empty File with error set, when saving from the
// cache failed; or an empty File without an error, when no preview is on disk and the caller has
// to get one.
juce::File Keeping::findPreviewToRender (const FreesoundSample& sample, juce::String& error)
{
    const auto& index = library.getIndex();
    const auto entry = index.find (sample.id);
    // Kept as a bool because getSavedFile() below runs tick(), which may reload the index and
    // leave the iterator invalid. Past that call only the bool is used.
    const auto listed = entry != index.end();

    // The preview saved in the library.
    if (listed && ! entry->second.original)
        if (const auto saved = getSavedFile (sample); saved != juce::File())
            return saved;

    const auto cached = context.client.getCachedPreviewFile (sample);

    if (cached == juce::File())
        return {};

    // The sound's original is listed: the preview is rendered from the cache, not saved over it.
    if (listed)
        return cached;

    // What the user just heard is on the disk already: it is saved from there, at once, so that
    // the render is listed under a sound of the library.
    juce::File saved;
    const auto result = context.client.saveFromCache (sample, saved);
    library.refreshIfChanged();

    if (result.failed())
    {
        error = result.getErrorMessage();
        return {};
    }

    return saved;
}

juce::File Keeping::renderAsHeard (const FreesoundSample& sample, bool forDrag, StatusLine& status)
{
    if (const auto rendered = findRender (sample, getRenderTarget (sample)); rendered != juce::File())
        return rendered;

    // One render a sound, as renders is keyed by its id. If tempo or shift change meanwhile, the
    // running one finishes under its old name and the next request starts another.
    if (isRendering (sample))
    {
        if (forDrag)
            status.set (renderingForDragText());

        return {};
    }

    juce::String error;
    const auto preview = findPreviewToRender (sample, error);

    if (error.isNotEmpty())
    {
        rows.setRowState (sample, SampleState::Failed, error, {});
        status.set (error);
        return {};
    }

    if (preview != juce::File())
    {
        startRender (sample, preview, forDrag);
        return {};
    }

    // The preview is fetched first; its render follows once it is saved.
    if (hasOriginal (sample))
    {
        // Saving the preview would list it in the original's place. Playing the sound can put the
        // preview into the cache instead, where findPreviewToRender() looks.
        status.set ("Play the sound once, then try again: its preview is rendered as it is heard.");
        return {};
    }

    // Stored before savePreview() is called, since its callback looks here. A preview save already
    // under way picks the request up too, and a repeated request replaces the earlier forDrag.
    renderAfterSave[sample.id] = forDrag;

    if (rows.getRowState (sample).state != SampleState::Saving)
        savePreview (sample);

    if (forDrag)
        status.set (renderingForDragText());

    return {};
}

void Keeping::startRender (const FreesoundSample& sample, const juce::File& preview, bool forDrag)
{
    // Shared with the worker's functions, so the flag and the fraction stay valid there after the
    // entry has left the map.
    auto render = std::make_shared<Render>();
    renders[sample.id] = render;

    // Timing, project and target are read once here, on the message thread, and copied into the
    // job: a tempo change during the render does not affect it.
    const auto timing = audition.getTimingFor (sample);
    auto project = getProject();
    const auto target = getRenderTarget (sample);
    const auto synced = context.state.getSync() && timing.isStretchable() && project.tempo > 0.0;

    if (! synced)
        project.tempo = 0.0;   // played at its own tempo, only shifted

    // The index entry is prepared now from the same values as the file name. Its duration is known
    // only after the render.
    LibraryItem entry;
    entry.renderedFrom = sample.id;
    entry.path = target.getFullPathName();
    entry.format = "wav";
    entry.renderTempo = project.tempo;
    entry.renderKey = shiftedKey (MusicalKey::fromName (sample.tonality), timing.pitchSemitones);
    entry.renderShift = timing.pitchSemitones;

    render->shown = "Rendering...";

    if (! isAuditioning (rows, sample))
        rows.setRowState (sample, SampleState::Saving, render->shown, {});

    context.status.set ("Rendering " + sample.name + juce::String::fromUTF8 ("\xe2\x80\xa6"));

    // The job works on its own copy and does not reach back into the client.
    const auto storage = context.client.getStorage();
    const auto weakThis = juce::WeakReference<Keeping> (this);

    // Called on the worker, where the weak reference is only copied; it is resolved in the posted
    // function, on the message thread.
    const auto answer = [weakThis, sample, target, forDrag] (juce::Result result, juce::String notice)
    {
        juce::MessageManager::callAsync ([weakThis, sample, target, forDrag, result, notice]
        {
            if (auto* keeping = weakThis.get())
                keeping->renderDone (sample, result, target, forDrag, notice);
        });
    };

    // The second function turns a reason text into a failed answer, so that renderDone() removes
    // the entry in that case too; otherwise the sound would count as rendering from then on. The
    // last argument lets the pool delete the job.
    renderThread.addJob (new FreesoundClient::FunctionJob ("tavik-sorn-render", [render, preview, timing, project, target, entry, storage, answer]
    {
        juce::String error;
        auto decoder = Mpg123Decoder::open (PreviewBytes::forCompleteFile (preview), error, [render] { return render->stopped.load(); });
        juce::AudioBuffer<float> audio;

        // Without a decoder the buffer stays empty, and the check for no samples below reports the
        // error text.
        if (decoder != nullptr)
            audio = TimedRender::render (std::move (decoder), timing, project,
                                         [render] (double fraction)
                                         {
                                             render->fraction = fraction;
                                             return ! render->stopped.load();
                                         },
                                         error);

        // Tested before the length, so a stopped render is not taken for one without audio. It is
        // also the last look at the flag: from here the file is written and listed.
        if (render->stopped)
        {
            // The text is not shown: renderDone() looks at the stopped flag before the result.
            answer (juce::Result::fail ({}), {});
            return;
        }

        if (audio.getNumSamples() == 0)
        {
            answer (juce::Result::fail ("Could not render the sound: " + (error.isNotEmpty() ? error : juce::String ("it has no audio."))), {});
            return;
        }

        auto result = TimedRender::writeWav (audio, project.sampleRate, target);
        juce::String notice;

        // Listed only once the WAV is written, so a failed write leaves no entry in the index.
        if (result.wasOk())
        {
            auto listed = entry;
            // 96000 samples at a rate of 48000 make 2 seconds.
            listed.duration = audio.getNumSamples() / project.sampleRate;
            result = storage.updateLibrary ([&listed] (LibraryIndex& index) { recordRenderedFile (index, listed); }, &notice);
        }

        answer (result, notice);
    },
    [answer] (const juce::String& reason) { answer (juce::Result::fail ("Could not render the sound: " + reason), {}); }), true);
}

void Keeping::showRenderProgress()
{
    for (auto& [id, render] : renders)
    {
        const auto text = "Rendering " + juce::String (juce::roundToInt (render->fraction.load() * 100.0)) + "%";

        // The text changes at most once a percent, which spares the row and the status line the
        // ticks in between.
        if (text == render->shown)
            continue;

        render->shown = text;

        // A row that plays shows that it plays; the status line then shows how far it has got.
        if (const auto index = rows.findResultIndex (id); index >= 0 && ! isAuditioning (rows, rows.getResults()[(size_t) index]))
            rows.setRowState (rows.getResults()[(size_t) index], SampleState::Saving, text, {});
        else
            context.status.set (text);
    }
}

void Keeping::renderDone (const FreesoundSample& sample, juce::Result result, const juce::File& file, bool forDrag, const juce::String& notice)
{
    const auto running = renders.find (sample.id);
    // Read before the entry is erased. A render with no entry left is treated as stopped.
    const auto stopped = running == renders.end() || running->second->stopped.load();

    if (running != renders.end())
        renders.erase (running);

    // The worker changed the library through the storage, so the cached index has to be read again
    // before the row asks it for a file.
    library.refreshIfChanged();

    if (stopped)
    {
        if (! isAuditioning (rows, sample))
            rows.setRestingState (sample);

        return;
    }

    if (result.failed())
    {
        if (! isAuditioning (rows, sample))
            rows.setRowState (sample, SampleState::Failed, result.getErrorMessage(), {});

        context.status.set (result.getErrorMessage());
        return;
    }

    // The row gets the sound's own library file, not the render, which is found through the index
    // by its target path. A row that plays keeps its state and message.
    if (isAuditioning (rows, sample))
        rows.setRowState (sample, rows.getRowState (sample).state, rows.getRowState (sample).message, library.getSavedFile (sample));
    else
        rows.setRowState (sample, SampleState::Saved, "Ready", library.getSavedFile (sample));

    context.status.set ((notice.isNotEmpty() ? notice + " " : juce::String())
                        + (forDrag ? "Rendered " + file.getFileName() + ": drag again to use it."
                                   : "Saved to library: " + file.getFileName() + "."));
}

} // namespace tavik::sorn

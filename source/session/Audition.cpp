#include "Audition.h"

#include <cmath>

namespace tavik::sorn
{

namespace
{
    /** What the status line says while a playing preview waits for data. */
    juce::String bufferingStatus()
    {
        return juce::String::fromUTF8 ("Buffering\xe2\x80\xa6");
    }

    /** A frame of the stream at a fraction of its length (its own, or the sample's duration). */
    juce::int64 frameAt (const PreviewStream& stream, const FreesoundSample& sample, double fraction)
    {
        const auto length = stream.getLengthInFrames() > 0 ? (double) stream.getLengthInFrames()
                                                           : sample.duration * stream.getSampleRate();
        return (juce::int64) (fraction * juce::jmax (0.0, length));
    }
} // namespace

Audition::Audition (SessionContext& c, ResultRows& r, Playback& p)
    : context (c), rows (r), playback (p)
{
}

Audition::~Audition()
{
    masterReference.clear();
}

void Audition::restRow (int sampleId)
{
    if (const auto index = rows.findResultIndex (sampleId); index >= 0)
        rows.setRestingState (rows.getResults()[(size_t) index]);
}

void Audition::forgetRows()
{
    playingSampleId = 0;
    loadingSampleId = 0;
    playingStatus.clear();
}

//==============================================================================
void Audition::tick()
{
    auto& status = context.status;

    // A preview that has played to its end returns its row to rest, and the status line stops
    // saying that it plays.
    if (playingSampleId != 0 && ! playback.isPreviewPlaying())
    {
        // A preview whose download failed, or whose later frames are damaged, ends with why.
        const auto stream = playback.getPreviewStream();
        const auto error = stream != nullptr && stream->hasEnded() ? stream->getErrorMessage() : juce::String();
        const auto index = rows.findResultIndex (playingSampleId);

        if (index >= 0 && error.isEmpty())
            rows.setRestingState (rows.getResults()[(size_t) index]);
        else if (index >= 0)
            rows.setRowState (rows.getResults()[(size_t) index], SampleState::Failed, error, {});

        playingSampleId = 0;

        // The ended stream (its decoder has already gone) leaves the slot at once.
        playback.stopPreview();

        if (error.isNotEmpty())
            status.set (error);
        else if (playingStatus.isNotEmpty() && (status.getText() == playingStatus || status.getText() == bufferingStatus()))
            status.set ({});

        playingStatus.clear();
    }
    else if (playingSampleId != 0 && audioHasStalled())
    {
        // Nothing renders the preview: say so rather than claim that it plays.
        playback.stopPreview();
        restRow (playingSampleId);
        playingSampleId = 0;
        playingStatus.clear();
        status.set (playback.choosesItsOwnAudioDevice() ? noAudioDeviceMessage : noAudioFromHostMessage);
    }
    else if (playingSampleId != 0 && playingStatus.isNotEmpty())
    {
        // The network is slower than playback: say so while the preview waits for data.
        const auto stream = playback.getPreviewStream();
        const auto waiting = stream != nullptr && stream->isBuffering();

        if (waiting && status.getText() == playingStatus)
            status.set (bufferingStatus());
        else if (! waiting && status.getText() == bufferingStatus())
            status.set (playingStatus);
    }
}

bool Audition::audioHasStalled()
{
    const auto now = context.nowMs();

    if (const auto blocks = playback.getNumAudioBlocksRendered(); blocks != audioBlocksSeen)
    {
        audioBlocksSeen = blocks;
        audioBlocksSeenMs = now;
        return false;
    }

    return now - audioBlocksSeenMs >= noAudioTimeoutMs;
}

//==============================================================================
void Audition::select (int index)
{
    const auto& results = rows.getResults();

    context.state.setSelectedResultId (index >= 0 && index < (int) results.size() ? results[(size_t) index].id : 0);
}

int Audition::getSelectedIndex() const
{
    const auto id = context.state.getSelectedResultId();
    return id != 0 ? rows.findResultIndex (id) : -1;
}

bool Audition::moveSelection (int delta)
{
    const auto& results = rows.getResults();

    if (results.empty())
        return false;

    const auto current = getSelectedIndex();
    const auto target = current < 0 ? (delta >= 0 ? 0 : (int) results.size() - 1)
                                    : juce::jlimit (0, (int) results.size() - 1, current + delta);

    if (target == current)
        return false;

    select (target);

    if (onSelectionChanged)
        onSelectionChanged (target);

    if (isAutoPlay())
        play (results[(size_t) target]);

    return true;
}

bool Audition::playOrStopSelected()
{
    const auto index = getSelectedIndex();

    if (index < 0)
        return false;

    const auto sample = rows.getResults()[(size_t) index];

    // A load of this sample still awaited counts as playing: Space calls it off.
    if (loadingSampleId == sample.id)
        return stopPlayback();

    play (sample);
    return true;
}

bool Audition::stopPlayback()
{
    const auto wasLoading = loadingSampleId;
    const auto wasPlaying = playingSampleId != 0 && playback.isPreviewPlaying();

    if (wasLoading == 0 && ! wasPlaying)
        return false;

    cancelPendingLoad();
    ++previewGeneration;   // an answer still on its way is not played

    if (wasLoading != 0)
        restRow (wasLoading);

    if (playingSampleId != 0)
    {
        playback.stopPreview();
        restRow (playingSampleId);
        playingSampleId = 0;
    }

    playingStatus.clear();
    context.status.set ("Preview stopped.");
    return true;
}

void Audition::cancelPendingLoad()
{
    // Its answer, when it comes, is not played either.
    if (pendingLoad != nullptr)
    {
        pendingLoad->cancel();
        ++previewGeneration;
    }

    pendingLoad.reset();
    loadingSampleId = 0;
}

void Audition::play (const FreesoundSample& sample)
{
    startPlaying (sample, 0.0);
}

void Audition::playFrom (const FreesoundSample& sample, double fraction)
{
    fraction = juce::jlimit (0.0, 1.0, std::isfinite (fraction) ? fraction : 0.0);

    if (playingSampleId == sample.id && playback.isPreviewPlaying())
    {
        if (const auto stream = playback.getPreviewStream())
            stream->seek (frameAt (*stream, sample, fraction));

        return;
    }

    startPlaying (sample, fraction);
}

double Audition::getPlayheadFraction() const
{
    if (playingSampleId == 0)
        return -1.0;

    const auto stream = playback.getPreviewStream();
    const auto index = rows.findResultIndex (playingSampleId);

    if (stream == nullptr)
        return -1.0;

    const auto length = stream->getLengthInFrames() > 0 ? (double) stream->getLengthInFrames()
                                                        : (index >= 0 ? rows.getResults()[(size_t) index].duration * stream->getSampleRate() : 0.0);

    return length > 0.0 ? juce::jlimit (0.0, 1.0, stream->getPosition() / length) : -1.0;
}

void Audition::startPlaying (const FreesoundSample& sample, double fromFraction)
{
    if (playingSampleId == sample.id && playback.isPreviewPlaying())
    {
        playback.stopPreview();
        playingSampleId = 0;
        playingStatus.clear();
        rows.setRestingState (sample);
        context.status.set ("Preview stopped.");
        return;
    }

    // The preview handed over earlier rests its row; its audio goes on until the new clip arrives.
    if (playingSampleId != 0)
        restRow (playingSampleId);

    // A request still awaited for another sample is superseded: nobody waits for it any more,
    // so its row must not go on spinning.
    if (loadingSampleId != 0 && loadingSampleId != sample.id)
        if (const auto index = rows.findResultIndex (loadingSampleId); index >= 0)
            if (rows.getRowState (rows.getResults()[(size_t) index]).state == SampleState::Loading)
                rows.setRestingState (rows.getResults()[(size_t) index]);

    // Its download is stopped, not left to run beside the new one.
    cancelPendingLoad();

    const auto generation = ++previewGeneration;
    loadingSampleId = sample.id;

    rows.setRowState (sample, SampleState::Loading, "Loading...", {});
    context.status.set ("Loading preview...");

    pendingLoad = context.client.loadPreview (sample, [weakThis = juce::WeakReference<Audition> (this), generation, fromFraction]
                                              (const FreesoundSample& s, juce::Result result, std::shared_ptr<PreviewStream> stream, juce::File)
    {
        auto* audition = weakThis.get();

        if (audition == nullptr || generation != audition->previewGeneration)
            return;

        audition->loadingSampleId = 0;
        audition->pendingLoad.reset();

        if (result.wasOk() && stream != nullptr)
        {
            // A click on the waveform starts where it was clicked.
            if (fromFraction > 0.0)
                stream->seek (frameAt (*stream, s, fromFraction));

            // Its tempo, loop and shift, from the service and the user's corrections.
            stream->setTiming (audition->getTimingFor (s));

            audition->playback.startPreview (std::move (stream));
            audition->playingSampleId = s.id;
            audition->audioBlocksSeen = audition->playback.getNumAudioBlocksRendered();
            audition->audioBlocksSeenMs = audition->context.nowMs();
            audition->rows.setRowState (s, SampleState::Playing, "Playing", {});
            audition->playingStatus = "Playing: " + s.name;
            audition->context.status.set (audition->playingStatus);
        }
        else
        {
            audition->rows.setRowState (s, SampleState::Failed, result.getErrorMessage(), {});
            audition->context.status.set (result.getErrorMessage());
        }
    });
}

//==============================================================================
PreviewTiming Audition::getTimingFor (const FreesoundSample& sample) const
{
    return timingFor (sample, context.state.getAdjustments (sample.id), context.state.getProjectKey());
}

void Audition::setAdjustments (const FreesoundSample& sample, const SoundAdjustments& adjustments)
{
    auto kept = adjustments;

    if (kept.tempo > 0.0)
        kept.tempo = juce::jlimit (SoundAdjustments::lowestTempo, SoundAdjustments::highestTempo, kept.tempo);
    else
        kept.tempo = 0.0;

    if (kept.semitones.has_value())
        kept.semitones = juce::jlimit (-SoundAdjustments::largestShift, SoundAdjustments::largestShift, *kept.semitones);

    context.state.setAdjustments (sample.id, kept);

    // The sound that plays follows its correction at once, as it follows the project's tempo.
    if (const auto stream = playback.getPreviewStream(); stream != nullptr && sample.id == playingSampleId)
    {
        const auto timing = getTimingFor (sample);
        stream->correctTiming (timing.sourceTempo, timing.pitchSemitones);
    }
}

} // namespace tavik::sorn

/*
 * Holds the results and, by sound id, what each row shows: a state, a message and a file. Changes
 * go through setRowState(), which also keeps the start time of loads and saves for getProgress()
 * and reports the changed row; a sound without a stored state is answered from the library index.
 * reconcileWithLibrary() brings the stored states in line with the index when results are added or
 * the library has changed.
 */
#include "ResultRows.h"

namespace tavik::sorn
{

ResultRows::ResultRows (SessionContext& c, LibraryCache& l)
    : context (c), library (l)
{
}

int ResultRows::findResultIndex (int sampleId) const
{
    for (size_t i = 0; i < results.size(); ++i)
        if (results[i].id == sampleId)
            return (int) i;

    return -1;
}

void ResultRows::clear()
{
    results.clear();
    rowStates.clear();
    busySinceMs.clear();
}

void ResultRows::append (const std::vector<FreesoundSample>& more)
{
    results.insert (results.end(), more.begin(), more.end());
    reconcileWithLibrary();
}

juce::File ResultRows::getSavedFile (const FreesoundSample& sample) const
{
    const auto file = library.getSavedFile (sample);
    return isExistingFile (file) ? file : juce::File();
}

ResultRows::RowState ResultRows::getRowState (const FreesoundSample& sample) const
{
    // A stored state wins over the index, so a change of the library shows here only after
    // reconcileWithLibrary().
    if (const auto entry = rowStates.find (sample.id); entry != rowStates.end())
        return entry->second;

    RowState fromIndex;
    fromIndex.file = getSavedFile (sample);
    fromIndex.state = isExistingFile (fromIndex.file) ? SampleState::Saved : SampleState::Idle;
    return fromIndex;
}

void ResultRows::setRowState (const FreesoundSample& sample, SampleState state, juce::String message, juce::File file)
{
    auto& entry = rowStates[sample.id];

    if (state == SampleState::Loading || state == SampleState::Saving)
    {
        // Setting the same busy state again, as each progress text does, keeps the first time.
        // Saving set at 1000 ms and again at 1400 ms counts from 1000, so progress appears from
        // 1500.
        if (entry.state != state || busySinceMs.count (sample.id) == 0)
            busySinceMs[sample.id] = context.nowMs();
    }
    else
    {
        busySinceMs.erase (sample.id);
    }

    entry.state = state;
    entry.message = std::move (message);

    // An empty or missing file does not clear the row's: callers pass {} to change only state and
    // message. The index is asked when neither file exists.
    if (isExistingFile (file))
        entry.file = file;
    else if (! isExistingFile (entry.file))
        entry.file = library.getSavedFile (sample);

    // A sound that is not among the results still has its state stored; there is just no row to
    // report.
    if (const auto index = findResultIndex (sample.id); index >= 0 && onRowChanged)
        onRowChanged (index);
}

void ResultRows::setRestingState (const FreesoundSample& sample)
{
    setRowState (sample, isExistingFile (getRowState (sample).file) ? SampleState::Saved : SampleState::Idle, {}, {});
}

void ResultRows::reconcileWithLibrary()
{
    library.refreshIfChanged();

    for (const auto& sample : results)
    {
        const auto file = getSavedFile (sample);
        const auto current = getRowState (sample);

        if (file != juce::File())
        {
            // Written straight into the map: a busy row keeps its state, message and start time
            // and only learns its file, without onRowChanged.
            if (current.state == SampleState::Loading || current.state == SampleState::Playing || current.state == SampleState::Saving)
                rowStates[sample.id] = { current.state, current.message, file };
            else
                setRowState (sample, SampleState::Saved, {}, file);
        }
        else if (current.state == SampleState::Saved)
        {
            // The file has gone from the library. A Failed row without a file is left as it is, so
            // its message stays.
            setRowState (sample, SampleState::Idle, {}, {});
        }
        else if (rowStates.count (sample.id) == 0)
        {
            rowStates[sample.id] = current;   // known from now on, without asking the index again
        }
    }
}

std::vector<int> ResultRows::getSavingRows() const
{
    std::vector<int> rows;

    for (const auto& [id, state] : rowStates)
        if (state.state == SampleState::Saving)
            if (const auto index = findResultIndex (id); index >= 0)
                rows.push_back (index);

    return rows;
}

double ResultRows::getProgress (const FreesoundSample& sample) const
{
    // Quick loads and saves show only their spinner.
    constexpr double showAfterMs = 500.0;

    const auto since = busySinceMs.find (sample.id);

    // -1 stands for no progress to show: the row is not busy, has not been busy long enough, or
    // has no byte counts yet.
    if (since == busySinceMs.end() || context.nowMs() - since->second < showAfterMs)
        return -1.0;

    const auto state = getRowState (sample).state;
    const auto kind = state == SampleState::Loading ? TransferProgress::Kind::preview : TransferProgress::Kind::save;
    TransferProgress::Bytes bytes;

    if ((state == SampleState::Loading || state == SampleState::Saving) && context.client.getProgress().get (sample.id, kind, bytes))
        return bytes.fraction();

    return -1.0;
}

std::vector<std::pair<int, double>> ResultRows::getRowProgress() const
{
    std::vector<std::pair<int, double>> rows;

    for (const auto& entry : busySinceMs)
        if (const auto index = findResultIndex (entry.first); index >= 0)
            rows.emplace_back (index, getProgress (results[(size_t) index]));

    return rows;
}

} // namespace tavik::sorn

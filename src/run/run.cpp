#include "run/run.h"

#include "audio/loudness.h"
#include "audio/pcm.h"
#include "plan/track_table.h"
#include "run/scheduler.h"
#include "threads/thread_slots.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <thread>

namespace {

// Every byte of a track must be there before anything is created; a
// faded tail goes round the loop and never reads past the end.
track_outcome check_data_size(const data_file &data, const track_entry &track)
{
    const std::int64_t size = data_file_size(data);
    if (size < 0)
        return {track_status::read_failed, errno, {}};
    if (size < track.end)
        return {track_status::data_short, 0, {}, 0, size};
    return {track_status::written, 0, {}};
}

// ---- ReplayGain, measured before any file begins

// A track's music as one plan: its one file's, or the intro's spans and
// then the loop's.
track_plan whole_music(const planned_track &track)
{
    track_plan whole = track.files[0];
    for (std::size_t f = 1; f < track.files.size(); ++f) {
        whole.spans.insert(whole.spans.end(), track.files[f].spans.begin(), track.files[f].spans.end());
        whole.data_length += track.files[f].data_length;
    }
    return whole;
}

// Measures one track (the plan's i-th) into slot; what it came to. A
// track not all there in the data file is left unmeasured: writing it
// reports why.
track_outcome measure_one(const run_plan &plan, const data_file &data, std::size_t i, unsigned char *buffer,
                          std::unique_ptr<loudness_meter> &slot)
{
    const planned_track &track = plan.tracks[i];
    if (data_file_size(data) < track_table[track.index].end)
        return {track_status::read_ended, 0, {}};
    try {
        std::unique_ptr<loudness_meter> meter(new loudness_meter);
        // The loudness of the music as it plays: the whole file's, which
        // --split's two files hold between them. The progress line counts
        // only what is written.
        const track_plan whole = whole_music(track);
        track_outcome outcome = measure_plan(whole, data, buffer, *meter);
        if (outcome.status == track_status::written)
            slot = std::move(meter);
        return outcome;
    } catch (const std::bad_alloc &) {
        return {track_status::write_failed, ENOMEM, {}};
    }
}

// The measured ReplayGain values of the plan's tracks; when a track could
// not be measured, what each track fails with.
struct loudness_results {
    std::vector<replaygain_values> values;
    bool all_measured = true;
    std::vector<track_result> unmeasured;
};

// The values from each track's meter, filled as the tracks were written
// (null where the writing did not end well). A track the writing could
// not measure (a file that could not be written, memory short side by
// side) is measured again here alone; one that still cannot be gives
// every track its failure, as no file can have its album's values: the
// album is every selected track.
loudness_results measure_rest(const run_plan &plan, const data_file &data,
                              std::vector<std::unique_ptr<loudness_meter>> &meters)
{
    const std::size_t count = plan.tracks.size();
    std::vector<track_outcome> outcomes(count, {track_status::written, 0, {}});
    const std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[BYTES_PER_SECOND]);
    // A track measured in parts whose tags one pass might write otherwise
    // is measured again in one pass.
    const std::vector<bool> doubt = loudness_in_doubt(meters, replaygain_of(meters));
    for (std::size_t i = 0; i < count; ++i) {
        if (doubt[i])
            meters[i].reset();
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (meters[i] != nullptr)
            continue;
        outcomes[i] = buffer != nullptr ? measure_one(plan, data, i, buffer.get(), meters[i])
                                        : track_outcome{track_status::write_failed, ENOMEM, {}};
    }
    loudness_results results{replaygain_of(meters), true, {}};
    const auto missing = std::find_if(results.values.begin(), results.values.end(),
                                      [](const replaygain_values &v) { return !v.measured; });
    if (missing == results.values.end())
        return results;
    results.all_measured = false;
    const int missing_track = plan.tracks[static_cast<std::size_t>(missing - results.values.begin())].index;
    const track_outcome album_failed = {track_status::write_failed, 0, {}};
    for (std::size_t i = 0; i < count; ++i) {
        track_result why = {outcomes[i]};
        if (results.values[i].measured)
            why = {album_failed, album_status::needs_track, missing_track};
        else if (why.written())
            why = {album_failed, album_status::unmeasured};
        results.unmeasured.push_back(std::move(why));
    }
    return results;
}

// ---- The tracks written

// Counts a track done, written or not, however its writing ends.
struct track_counted {
    run_progress &progress;
    ~track_counted() { progress.tracks_done.fetch_add(1); }
};

struct plan_work final : track_work {
    const run_plan &plan;
    const run_files &files;
    run_progress &progress;
    run_listener &listener;
    // With --replaygain, each track's meter and its files held pending
    // until the album's values are known; what is told of it waits with
    // them.
    std::vector<std::unique_ptr<loudness_meter>> meters;
    std::vector<std::unique_ptr<held_track>> held;

    plan_work(const run_plan &p, const run_files &f, run_progress &r, run_listener &l)
        : plan(p), files(f), progress(r), listener(l)
    {
        if (plan.replaygain) {
            meters.resize(plan.tracks.size());
            held.resize(plan.tracks.size());
        }
    }

    track_outcome write(std::size_t track, unsigned char *buffer, turn &reserve_turn, int threads,
                        part_board &board) override
    {
        const track_counted counted{progress};
        const planned_track &planned = plan.tracks[track];
        if (track_outcome checked = check_data_size(files.data, track_table[planned.index]);
            checked.status != track_status::written)
            return checked;
        track_job job{planned.files, files.data, files.folder, buffer, reserve_turn, progress.bytes_done};
        job.threads = threads;
        job.board = &board;
        if (!plan.replaygain)
            return write_track(job);
        std::unique_ptr<loudness_meter> meter(new loudness_meter);
        std::unique_ptr<held_track> files_held(new held_track);
        job.meter = meter.get();
        job.held = files_held.get();
        track_outcome outcome = write_track(job);
        if (outcome.status == track_status::written) {
            meters[track] = std::move(meter); // its thread may be at work still
            held[track] = std::move(files_held);
        }
        return outcome;
    }

    void announce(std::size_t track) override
    {
        if (!plan.replaygain)
            listener.starting(track);
    }

    void finished(std::size_t track, const track_outcome &outcome) override
    {
        if (!plan.replaygain)
            listener.ended(track, {outcome});
    }

    // With --replaygain, once every track is written: the album's values,
    // and each track's files tagged and put in place, in track order.
    void place_measured(std::vector<track_result> &results)
    {
        for (std::size_t i = 0; i < plan.tracks.size(); ++i) {
            // A meter that failed, or never started, or missed some of
            // the audio, has its track measured again alone.
            if (held[i] != nullptr && !held[i]->meter->stop())
                meters[i].reset();
        }
        const loudness_results loudness = measure_rest(plan, files.data, meters);
        for (std::size_t i = 0; i < plan.tracks.size(); ++i) {
            // A track's own failure to be read is its line; else, without
            // every track's loudness, no file can have its tags.
            if (!loudness.all_measured && results[i].outcome.status != track_status::data_short)
                results[i] = loudness.unmeasured[i];
            else if (results[i].written())
                results[i] = {place_held_track(*held[i], loudness.values[i])};
            held[i].reset(); // what is still pending goes
        }
    }
};

} // namespace

files_outcome open_run_files(const run_plan &plan, run_files &files)
{
    const data_open_result opened = open_data_file(plan.data_path, files.data);
    switch (opened.status) {
    case data_open_status::ok:
        break;
    case data_open_status::missing:
        return {files_status::data_missing};
    case data_open_status::directory:
        return {files_status::data_folder};
    case data_open_status::not_regular:
        return {files_status::data_not_regular};
    case data_open_status::failed:
        return {files_status::data_unopened, opened.error};
    }
    if (plan.out_dir != nullptr && !open_output_folder(plan.out_dir, files.folder))
        return {files_status::folder_unopened, errno};
    return {};
}

std::vector<track_result> write_tracks(const run_plan &plan, const run_files &files, run_progress &progress,
                                       run_listener &listener)
{
    plan_work work(plan, files, progress, listener);
    std::vector<track_result> results;
    results.reserve(plan.tracks.size()); // before the run, not after it
    for (track_outcome &outcome : write_scheduled(plan, work))
        results.push_back({std::move(outcome)});
    if (!plan.replaygain)
        return results;
    try {
        work.place_measured(results);
    } catch (const std::bad_alloc &) {
        // Not even the memory to say which track could not be measured:
        // every track fails for want of memory, and what was held goes.
        work.held.clear();
        results.assign(results.size(), {{track_status::write_failed, ENOMEM, {}}});
    }
    for (std::size_t i = 0; i < plan.tracks.size(); ++i) {
        listener.starting(i);
        listener.ended(i, results[i]);
    }
    return results;
}

files_outcome close_run_files(run_files &files)
{
    if (const int error = close_data_file(files.data); error != 0)
        return {files_status::data_unclosed, error};
    return {};
}

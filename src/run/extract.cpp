#include "run/extract.h"

#include "cli/console.h"
#include "audio/loudness.h"
#include "audio/pcm.h"
#include "platform/platform.h"
#include "cli/progress_reporter.h"
#include "plan/thread_share.h"
#include "threads/thread_slots.h"
#include "plan/track_plan.h"
#include "plan/track_table.h"
#include "run/track_writer.h"
#include "run/turn_order.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>


namespace {

// The one transfer buffer: a second of audio, lent to every copy.
unsigned char transfer_buffer[BYTES_PER_SECOND];

std::string open_failure(const data_open_result &opened, const char *path)
{
    switch (opened.status) {
    case data_open_status::ok:
        break;
    case data_open_status::missing:
        return format("%s not found.", path);
    case data_open_status::directory:
        return format("%s: %s\n", path, error_text(EISDIR));
    case data_open_status::not_regular:
        return format("%s is not a regular file\n", path);
    case data_open_status::failed:
        return format("cannot open %s: %s\n", path, error_text(opened.error));
    }
    return {};
}

// How many files each track makes, and which the file-th is (counted
// from 0, as the track writer's outcome counts them).
std::size_t files_a_track(const run_request &settings)
{
    return settings.split ? 2 : 1;
}

file_part part_of(const run_request &settings, std::size_t file)
{
    return !settings.split ? file_part::whole : file == 0 ? file_part::intro : file_part::loop;
}

// The output file as messages name it: with its folder when one is given.
std::string output_label(const run_request &settings, const track_entry &track, std::size_t file = 0)
{
    const std::string name = output_file_name(track, settings.format, part_of(settings, file));
    if (settings.out_dir == nullptr)
        return name;
    std::string label = settings.out_dir;
    if (label.empty() || !is_path_separator(label.back()))
        label += '/';
    return label + name;
}

std::string outcome_line(const run_request &settings, const track_outcome &outcome, int track_index)
{
    const char *data_path = settings.data_path;

    switch (outcome.status) {
    case track_status::written:
        break;
    case track_status::read_failed:
        return format("cannot read track %d from %s: %s\n", track_index + 1, data_path,
                      error_text(outcome.error));
    case track_status::read_ended:
        return format("cannot read track %d from %s: file ends early\n", track_index + 1, data_path);
    case track_status::write_failed:
        return "cannot write " + output_label(settings, track_table[track_index], outcome.file) + ": " +
               (outcome.reason.empty() ? std::string(error_text(outcome.error)) : outcome.reason) + "\n";
    }
    return {};
}

// What one track came to: the lines printed after its Create lines.
struct track_result {
    std::string lines;
    bool written = false;
};

// The lines of a track known before it is written, made while there is
// memory: its Create lines, and the line it ends with should the memory
// it needs run out.
struct track_lines {
    std::string create;
    std::string no_memory;
};

std::vector<track_lines> lines_of(const run_request &settings)
{
    std::vector<track_lines> lines;
    for (int track = settings.first_track; track < settings.track_end; ++track) {
        std::string create;
        for (std::size_t file = 0; file < files_a_track(settings); ++file)
            create += "Create " + output_label(settings, track_table[track], file) + " ...\n";
        lines.push_back({create, outcome_line(settings, {track_status::write_failed, ENOMEM, {}}, track)});
    }
    return lines;
}

// Writes one track, in its turn of the reservations, its encoder on
// `threads` threads.
track_result write_one(const run_request &settings, int track_index, const data_file &data, const output_folder &folder,
                       unsigned char *buffer, turn &reserve_turn, run_progress &progress, int threads)
{
    const track_entry &track = track_table[track_index];
    // Every byte of the track must be there before anything is created;
    // a faded tail goes round the loop and never reads past the end.
    const std::int64_t size = data_file_size(data);
    if (size < 0)
        return {outcome_line(settings, {track_status::read_failed, errno, {}}, track_index)};
    if (size < track.end) {
        return {format("%s is too short for track %d: %lld bytes, the track ends at byte %d\n",
                       settings.data_path, track_index + 1, static_cast<long long>(size), track.end)};
    }
    const replaygain_values *replaygain =
        settings.measured != nullptr ? &(*settings.measured)[static_cast<std::size_t>(track_index - settings.first_track)]
                                     : nullptr;
    // Without every track's loudness no file can have its tags.
    if (settings.unmeasured != nullptr) {
        const std::string &line = (*settings.unmeasured)[static_cast<std::size_t>(track_index - settings.first_track)];
        if (!line.empty())
            return {line};
    }
    const track_outcome outcome = write_track(make_track_files(settings, track), data, folder, buffer, reserve_turn,
                                              progress.bytes_done, replaygain, threads);
    return {outcome_line(settings, outcome, track_index), outcome.status == track_status::written};
}

// The same; memory that cannot be had (the standard library throws for
// it) fails this track alone with its line, made beforehand, and what it
// had created goes. A missing buffer is memory that could not be had.
track_result run_track(const run_request &settings, int track_index, const data_file &data, const output_folder &folder,
                       unsigned char *buffer, turn &reserve_turn, track_lines &lines, run_progress &progress,
                       int threads)
{
    try {
        if (buffer != nullptr)
            return write_one(settings, track_index, data, folder, buffer, reserve_turn, progress, threads);
    } catch (const std::bad_alloc &) {
    }
    return {std::move(lines.no_memory)};
}

// The order the tracks start in and their lengths. Where the format
// reserves no space, the longest first, so that the short ones fill in
// at the end; the order of reservations (WAV) is track order, so that a
// full disk leaves the same tracks written whatever --jobs is.
struct start_plan {
    std::vector<int> order;             // positions among the selected tracks
    std::vector<std::int64_t> frames;   // by position
};

start_plan start_plan_of(const run_request &settings, int count)
{
    start_plan plan;
    try {
        plan.order.resize(static_cast<std::size_t>(count));
        plan.frames.resize(static_cast<std::size_t>(count));
        bool reserves = false;
        for (int i = 0; i < count; ++i) {
            plan.order[static_cast<std::size_t>(i)] = i;
            // With --split, both files' audio.
            for (const track_plan &file : make_track_files(settings, track_table[settings.first_track + i])) {
                plan.frames[static_cast<std::size_t>(i)] += file.data_length / BYTES_PER_FRAME;
                reserves = reserves || file.file_size >= 0;
            }
        }
        if (!reserves) {
            std::stable_sort(plan.order.begin(), plan.order.end(), [&](int a, int b) {
                return plan.frames[static_cast<std::size_t>(a)] > plan.frames[static_cast<std::size_t>(b)];
            });
        }
    } catch (const std::bad_alloc &) {
        plan = {};
    }
    return plan;
}

// The encoder threads of the whole run: --jobs, else one a processor.
int thread_budget(const run_request &settings)
{
    const long jobs = settings.jobs > 0 ? settings.jobs : processor_count();
    return static_cast<int>(std::max(1L, jobs));
}

// One track after another, each announced before it is written.
bool run_in_turn(const run_request &settings, const data_file &data, const output_folder &folder, std::vector<track_lines> &lines,
                 run_progress &progress)
{
    const start_plan plan = start_plan_of(settings, static_cast<int>(lines.size()));
    const int budget = thread_budget(settings);
    bool all_written = true;
    turn_order order;
    for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
        say(lines[static_cast<std::size_t>(i)].create);
        turn reserve_turn(order, i);
        // Alone, a track has every thread.
        const int threads = plan.frames.empty() ? 1
                                                : thread_share(plan.frames[static_cast<std::size_t>(i)], nullptr, 0, budget);
        const track_result result = run_track(settings, settings.first_track + i, data, folder, transfer_buffer,
                                              reserve_turn, lines[static_cast<std::size_t>(i)], progress, threads);
        progress.tracks_done.fetch_add(1);
        say(result.lines);
        all_written = all_written && result.written;
    }
    return all_written;
}

// Room for n threads without allocating as they start; false when
// there is not even that.
bool reserve_room(std::vector<std::thread> &workers, int n)
{
    try {
        workers.reserve(static_cast<std::size_t>(n));
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

// The tracks shared out among `jobs` workers, each with its own buffer;
// the main thread reports them in track order as they finish.
struct shared_run {
    const run_request &settings;
    const data_file &data;
    const output_folder &folder;
    std::vector<track_lines> &lines; // a worker takes the no_memory line of its own track only
    int count;                       // tracks to write
    run_progress &progress;
    start_plan plan;
    int workers = 0;                 // started, or being started
    turn_order reservations;         // in the order tracks start
    std::mutex start_mutex;          // guards next, running and threads_free
    int next = 0;                    // the next place in plan.order a worker takes
    int running = 0;                 // tracks being written
    int threads_free = 0;            // encoder threads no running track holds
    std::mutex mutex;                // guards results and done
    std::condition_variable finished;
    std::vector<track_result> results;
    std::vector<char> done;
};

void work(shared_run &run)
{
    // Asked for as a track needs it, so that a worker short of memory
    // fails its track with a line instead of ending the program.
    std::unique_ptr<unsigned char[]> buffer;
    for (;;) {
        int place;
        int i;
        int threads;
        {
            // The track takes its share of the free threads with those
            // that the idle workers start alongside it.
            const std::lock_guard<std::mutex> lock(run.start_mutex);
            place = run.next++;
            if (place >= run.count)
                break;
            i = run.plan.order[static_cast<std::size_t>(place)];
            std::int64_t alongside[MAX_ENCODER_THREADS * 4];
            int n = 0;
            const int idle = run.workers - run.running - 1;
            for (int p = place + 1; p < run.count && n < idle && n < static_cast<int>(std::size(alongside)); ++p)
                alongside[n++] = run.plan.frames[static_cast<std::size_t>(run.plan.order[static_cast<std::size_t>(p)])];
            threads = thread_share(run.plan.frames[static_cast<std::size_t>(i)], alongside, n, run.threads_free);
            run.threads_free -= threads;
            ++run.running;
        }
        const auto index = static_cast<std::size_t>(i);
        turn reserve_turn(run.reservations, place);
        if (!buffer)
            buffer.reset(new (std::nothrow) unsigned char[BYTES_PER_SECOND]);
        track_result result = run_track(run.settings, run.settings.first_track + i, run.data, run.folder,
                                        buffer.get(), reserve_turn, run.lines[index], run.progress, threads);
        reserve_turn.end();
        {
            const std::lock_guard<std::mutex> lock(run.start_mutex);
            run.threads_free += threads;
            --run.running;
        }
        run.progress.tracks_done.fetch_add(1);
        {
            const std::lock_guard<std::mutex> lock(run.mutex);
            run.results[index] = std::move(result);
            run.done[index] = 1;
        }
        run.finished.notify_all();
    }
}

// What a worker needs beside its stack: the most one track's encoder
// asks for (an Ogg encoder's 8 MB, ogg_stream.cpp), and as much again for
// the next worker's stack (8 MB by default on Linux). Under a tight limit
// on the address space fewer workers start, so that those that did have
// the memory to write their tracks.
constexpr std::size_t WORKER_MEMORY = std::size_t{16} << 20;

// Starts up to `jobs` workers; as many as the system allows (a small
// limit on processes or memory can refuse some, or all).
void start_workers(std::vector<std::thread> &workers, int jobs, shared_run &run)
{
    if (!reserve_room(workers, jobs))
        return;
    for (int w = 0; w < jobs; ++w) {
        std::thread worker;
        if (!start_thread_with_room(worker, WORKER_MEMORY, [&run] { work(run); }))
            return;
        workers.push_back(std::move(worker)); // into the room reserved
    }
}

bool run_side_by_side(const run_request &settings, const data_file &data, const output_folder &folder, int jobs,
                      std::vector<track_lines> &lines, run_progress &progress)
{
    const int count = static_cast<int>(lines.size());
    shared_run run = {settings, data, folder, lines, count, progress, start_plan_of(settings, count),
                      jobs, {}, {}, 0, 0, thread_budget(settings), {}, {}, {}, {}};
    if (run.plan.order.empty())
        return run_in_turn(settings, data, folder, lines, progress);
    run.results.resize(lines.size());
    run.done.resize(lines.size());
    std::vector<std::thread> workers;
    start_workers(workers, jobs, run);
    if (workers.empty())
        return run_in_turn(settings, data, folder, lines, progress);

    bool all_written = true;
    for (int i = 0; i < count; ++i) {
        say(lines[static_cast<std::size_t>(i)].create);
        std::unique_lock<std::mutex> lock(run.mutex);
        run.finished.wait(lock, [&] { return run.done[static_cast<std::size_t>(i)] != 0; });
        const track_result result = std::move(run.results[static_cast<std::size_t>(i)]);
        lock.unlock();
        say(result.lines);
        all_written = all_written && result.written;
    }
    for (std::thread &worker : workers)
        worker.join();
    return all_written;
}

// Measures one selected track (the i-th) into slot; what it came to. A
// track not all there in the data file is left unmeasured: writing it
// reports why.
track_outcome measure_one(const run_request &settings, const data_file &data, int i, unsigned char *buffer,
                          std::unique_ptr<loudness_meter> &slot)
{
    const track_entry &track = track_table[settings.first_track + i];
    if (data_file_size(data) < track.end)
        return {track_status::read_ended, 0, {}};
    try {
        std::unique_ptr<loudness_meter> meter(new loudness_meter);
        std::atomic<std::int64_t> not_counted{0}; // the progress line counts only what is written
        const track_plan plan = make_track_plan(settings, track);
        track_outcome outcome = feed_plan(plan, facts_of(plan), data, buffer, *meter, not_counted);
        if (outcome.status == track_status::written)
            slot = std::move(meter);
        return outcome;
    } catch (const std::bad_alloc &) {
        return {track_status::write_failed, ENOMEM, {}};
    }
}

// Each selected track's meter, or what its measuring came to.
struct measurements {
    std::vector<std::unique_ptr<loudness_meter>> meters;
    std::vector<track_outcome> outcomes;
};

// Measures the selected tracks from index `next` on, one at a time; a
// worker without a buffer leaves them to the others.
void measure_some(const run_request &settings, const data_file &data, std::atomic<int> &next, measurements &m)
{
    const std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[BYTES_PER_SECOND]);
    if (buffer == nullptr)
        return;
    const int count = static_cast<int>(m.meters.size());
    for (int i; (i = next.fetch_add(1)) < count;) {
        const auto index = static_cast<std::size_t>(i);
        m.outcomes[index] = measure_one(settings, data, i, buffer.get(), m.meters[index]);
    }
}

// The ReplayGain values of the selected tracks, measured on `jobs`
// workers (this thread among them) before any file begins: the album is
// every selected track. A track the workers could not measure (short of
// memory side by side) is measured again here alone; one that still
// cannot be gives every track the line it fails with in `unmeasured`,
// as no file can have its album's values.
std::vector<replaygain_values> measure_tracks(const run_request &settings, const data_file &data, int jobs,
                                              std::vector<std::string> &unmeasured)
{
    const auto count = static_cast<std::size_t>(settings.track_end - settings.first_track);
    measurements m;
    m.meters.resize(count);
    m.outcomes.assign(count, {track_status::write_failed, ENOMEM, {}});
    std::atomic<int> next{0};
    std::vector<std::thread> helpers;
    if (reserve_room(helpers, jobs - 1)) {
        for (int w = 1; w < jobs; ++w) {
            std::thread helper;
            if (!start_thread(helper, [&] { measure_some(settings, data, next, m); }))
                break;
            helpers.push_back(std::move(helper)); // into the room reserved
        }
    }
    measure_some(settings, data, next, m);
    for (std::thread &helper : helpers)
        helper.join();
    const std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[BYTES_PER_SECOND]);
    for (std::size_t i = 0; i < count && buffer != nullptr; ++i) {
        if (m.meters[i] == nullptr)
            m.outcomes[i] = measure_one(settings, data, static_cast<int>(i), buffer.get(), m.meters[i]);
    }
    std::vector<replaygain_values> values = replaygain_of(m.meters);
    unmeasured.assign(count, {});
    const auto missing = std::find_if(values.begin(), values.end(), [](const replaygain_values &v) { return !v.measured; });
    if (missing == values.end())
        return values;
    const int missing_track = settings.first_track + static_cast<int>(missing - values.begin());
    for (std::size_t i = 0; i < count; ++i) {
        const int track = settings.first_track + static_cast<int>(i);
        track_outcome why = m.outcomes[i];
        if (values[i].measured)
            why = {track_status::write_failed, 0,
                   format("the album's ReplayGain needs track %d, which could not be measured", missing_track + 1)};
        else if (why.status == track_status::written)
            why = {track_status::write_failed, 0, "the loudness could not be measured"};
        unmeasured[i] = outcome_line(settings, why, track);
    }
    return values;
}

// Workers to start: as asked, else one a processor; never more than
// there are tracks.
int worker_count(const run_request &settings)
{
    const int tracks = settings.track_end - settings.first_track;
    long jobs = settings.jobs;
    if (jobs <= 0)
        jobs = processor_count();
    return static_cast<int>(std::max(1L, std::min<long>(jobs, tracks)));
}

} // namespace

int extract_tracks(const run_request &settings)
{
    data_file data;
    const data_open_result opened = open_data_file(settings.data_path, data);
    if (opened.status != data_open_status::ok) {
        say(open_failure(opened, settings.data_path));
        return EXIT_INCOMPLETE;
    }
    output_folder folder;
    if (settings.out_dir != nullptr && !open_output_folder(settings.out_dir, folder)) {
        say(format("cannot write into %s: %s\n", settings.out_dir, error_text(errno)));
        return EXIT_INCOMPLETE;
    }

    std::vector<track_lines> lines = lines_of(settings);
    const int jobs = worker_count(settings);
    // The ReplayGain tags precede the audio: every track is measured
    // before the first file begins.
    run_request run = settings;
    std::vector<replaygain_values> measured;
    std::vector<std::string> unmeasured;
    bool measuring_failed = false;
    if (settings.replaygain) {
        try {
            measured = measure_tracks(settings, data, jobs, unmeasured);
            run.measured = &measured;
            run.unmeasured = &unmeasured;
        } catch (const std::bad_alloc &) {
            measuring_failed = true;
        }
    }
    run_progress progress;
    bool all_written = false;
    if (measuring_failed) {
        // Not even the memory to say which track could not be measured:
        // every track fails with the line made for want of memory.
        for (track_lines &track : lines) {
            say(track.create);
            say(track.no_memory);
        }
    } else {
        const progress_reporter reporter(run, progress);
        all_written = jobs == 1 ? run_in_turn(run, data, folder, lines, progress)
                                : run_side_by_side(run, data, folder, jobs, lines, progress);
    }
    int exit_status = all_written ? EXIT_DONE : EXIT_INCOMPLETE;
    if (const int error = close_data_file(data); error != 0) {
        say(format("cannot close %s: %s\n", settings.data_path, error_text(error)));
        exit_status = EXIT_INCOMPLETE;
    }
    return exit_status;
}

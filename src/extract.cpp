/*
 * Writes the selected tracks from one open data file into the output folder and turns the results
 * into messages and an exit status. The data file and folder are opened first, and a failure of
 * either ends the run before any track is tried. With one job the tracks are announced, written
 * and reported in a single loop; with more, workers claim track numbers from an atomic counter
 * while the calling thread prints each result in track order. Both paths go through the same
 * per-track routine and share the open file and the progress counters, which a reporter reads
 * while tracks are being written. A failed track does not stop the later ones, but it makes the
 * whole run incomplete.
 */
#include "extract.h"

#include "console.h"
#include "data_file.h"
#include "output_file.h"
#include "pcm.h"
#include "progress_reporter.h"
#include "track_plan.h"
#include "track_table.h"
#include "track_writer.h"
#include "turn_order.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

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
        return format("%s: %s\n", path, std::strerror(EISDIR));
    case data_open_status::not_regular:
        return format("%s is not a regular file\n", path);
    case data_open_status::failed:
        return format("cannot open %s: %s\n", path, std::strerror(opened.error));
    }
    // Reached only for ok; say() ignores the empty text.
    return {};
}

// The output file as messages name it: with its folder when one is given.
std::string output_label(const run_settings &settings, const track_entry &track)
{
    const std::string name = output_file_name(track, settings.format);
    if (settings.out_dir == nullptr)
        return name;
    std::string label = settings.out_dir;
    // One slash joins folder and name: "out" and "out/" both give "out/" before the file name.
    if (label.empty() || label.back() != '/')
        label += '/';
    return label + name;
}

// Takes the zero-based table index; messages show it plus one, so index 0 is track 1. A written
// track gives empty text, which say() drops.
std::string outcome_line(const run_settings &settings, const track_outcome &outcome, int track_index)
{
    const char *data_path = settings.data_path;

    switch (outcome.status) {
    case track_status::written:
        break;
    case track_status::read_failed:
        return format("cannot read track %d from %s: %s\n", track_index + 1, data_path,
                      std::strerror(outcome.error));
    case track_status::read_ended:
        return format("cannot read track %d from %s: file ends early\n", track_index + 1, data_path);
    // A reason given in words takes precedence; the errno text is used only when there is none.
    case track_status::write_failed:
        return "cannot write " + output_label(settings, track_table[track_index]) + ": " +
               (outcome.reason.empty() ? std::strerror(outcome.error) : outcome.reason) + "\n";
    }
    return {};
}

// What one track came to: the lines printed after its Create line.
struct track_result {
    std::string lines;
    bool written = false;
};

// Writes one track, in its turn of the reservations.
track_result run_track(const run_settings &settings, int track_index, const data_file &data, int dir_fd,
                       unsigned char *buffer, turn &reserve_turn, run_progress &progress)
{
    const track_entry &track = track_table[track_index];
    // Every byte of the track must be there before anything is created;
    // a faded tail goes round the loop and never reads past the end.
    const std::int64_t size = data_file_size(data);
    // data_file_size leaves errno set on failure, and it is read here before another call can
    // change it.
    if (size < 0)
        return {outcome_line(settings, {track_status::read_failed, errno, {}}, track_index)};
    // track.end is the offset just past the last byte, so a file of exactly that size is accepted
    // and one byte less is refused.
    if (size < track.end) {
        return {format("%s is too short for track %d: %lld bytes, the track ends at byte %d\n",
                       settings.data_path, track_index + 1, static_cast<long long>(size), track.end)};
    }
    const track_outcome outcome =
        write_track(make_track_plan(settings, track), data, dir_fd, buffer, reserve_turn, progress.bytes_done);
    return {outcome_line(settings, outcome, track_index), outcome.status == track_status::written};
}

std::string create_line(const run_settings &settings, int track_index)
{
    return "Create " + output_label(settings, track_table[track_index]) + " ...\n";
}

// One track after another, each announced before it is written.
bool run_in_turn(const run_settings &settings, const data_file &data, int dir_fd, run_progress &progress)
{
    bool all_written = true;
    turn_order order;
    for (int track = settings.first_track; track < settings.track_end; ++track) {
        say(create_line(settings, track));
        // Turns are numbered from 0 within the selection, not by table index: with first_track 4,
        // track 4 has turn 0 and track 5 has turn 1.
        turn reserve_turn(order, track - settings.first_track);
        const track_result result =
            run_track(settings, track, data, dir_fd, transfer_buffer, reserve_turn, progress);
        progress.tracks_done.fetch_add(1);
        say(result.lines);
        // The result is combined after the track has run, so an earlier failure never skips a
        // later track.
        all_written = all_written && result.written;
    }
    return all_written;
}

// The tracks shared out among `jobs` workers, each with its own buffer;
// the main thread reports them in track order as they finish.
struct shared_run {
    const run_settings &settings;
    const data_file &data;
    int dir_fd;
    int count;                    // tracks to write
    run_progress &progress;
    turn_order reservations;
    std::atomic<int> next{0};     // the next track a worker takes
    std::mutex mutex;             // guards results and done
    std::condition_variable finished;
    std::vector<track_result> results;
    std::vector<char> done;
};

// Body of each worker thread. The buffer is allocated once and reused for all the tracks this
// worker takes, so no two workers share one.
void work(shared_run &run)
{
    std::vector<unsigned char> buffer(BYTES_PER_SECOND);
    // fetch_add gives each index to one worker only. With 3 tracks and 2 workers, 0, 1 and 2 are
    // handed out, then each worker draws a number of 3 or more and leaves.
    for (int i; (i = run.next.fetch_add(1)) < run.count;) {
        turn reserve_turn(run.reservations, i);
        track_result result =
            run_track(run.settings, run.settings.first_track + i, run.data, run.dir_fd, buffer.data(), reserve_turn,
                      run.progress);
        // Ended here on every path, including run_track's early returns that never reach
        // write_track, and before the result is published.
        reserve_turn.end();
        run.progress.tracks_done.fetch_add(1);
        {
            // The result and its flag are stored under one lock, so the reporting thread cannot
            // see the flag set without the result.
            const std::lock_guard<std::mutex> lock(run.mutex);
            run.results[static_cast<std::size_t>(i)] = std::move(result);
            run.done[static_cast<std::size_t>(i)] = 1;
        }
        run.finished.notify_all();
    }
}

bool run_side_by_side(const run_settings &settings, const data_file &data, int dir_fd, int jobs,
                      run_progress &progress)
{
    shared_run run = {settings, data, dir_fd, settings.track_end - settings.first_track, progress, {}, {}, {}, {}, {},
                      {}};
    // Both vectors get their full size before a worker starts; they are never resized afterwards,
    // so workers can index them directly.
    run.results.resize(static_cast<std::size_t>(run.count));
    run.done.resize(static_cast<std::size_t>(run.count));
    std::vector<std::thread> workers;
    for (int w = 0; w < jobs; ++w)
        workers.emplace_back(work, std::ref(run));

    bool all_written = true;
    // Results are taken by index, not by finishing order: if track 2 finishes before track 1, its
    // lines wait in results until track 1 has been reported.
    for (int i = 0; i < run.count; ++i) {
        say(create_line(settings, settings.first_track + i));
        std::unique_lock<std::mutex> lock(run.mutex);
        // The flag is tested before sleeping, so a track that finished before this wait began is
        // not missed.
        run.finished.wait(lock, [&] { return run.done[static_cast<std::size_t>(i)] != 0; });
        const track_result result = std::move(run.results[static_cast<std::size_t>(i)]);
        // Released before printing, so that workers can store their results while the console is
        // being written.
        lock.unlock();
        say(result.lines);
        all_written = all_written && result.written;
    }
    // The workers hold references to run and to the caller's data file, so they must have ended
    // before this function returns.
    for (std::thread &worker : workers)
        worker.join();
    return all_written;
}

// Workers to start: as asked, else one a processor; never more than
// there are tracks.
int worker_count(const run_settings &settings)
{
    const int tracks = settings.track_end - settings.first_track;
    long jobs = settings.jobs;
    if (jobs <= 0)
        jobs = sysconf(_SC_NPROCESSORS_ONLN);
    // The lower bound is applied last, so a sysconf result of -1 or an empty selection still gives
    // 1. Asking for 8 jobs with 3 tracks gives 3.
    return static_cast<int>(std::max(1L, std::min<long>(jobs, tracks)));
}

} // namespace

int extract_tracks(const run_settings &settings)
{
    install_interrupt_handlers();
    // Returns before the explicit close below leave the closing to the destructor.
    data_file data;
    const data_open_result opened = open_data_file(settings.data_path, data);
    if (opened.status != data_open_status::ok) {
        say(open_failure(opened, settings.data_path));
        return EXIT_INCOMPLETE;
    }
    output_folder folder;
    if (settings.out_dir != nullptr && !open_output_folder(settings.out_dir, folder)) {
        say(format("cannot write into %s: %s\n", settings.out_dir, std::strerror(errno)));
        return EXIT_INCOMPLETE;
    }

    const int jobs = worker_count(settings);
    run_progress progress;
    bool all_written;
    {
        // Declared after progress, which it refers to, and confined to this block: its destructor
        // stops the drawing thread and erases the line before any closing message is printed.
        const progress_reporter reporter(settings, progress);
        all_written = jobs == 1 ? run_in_turn(settings, data, folder.fd, progress)
                                : run_side_by_side(settings, data, folder.fd, jobs, progress);
    }
    int exit_status = all_written ? EXIT_DONE : EXIT_INCOMPLETE;
    // By now no worker is left to read through the descriptor. A failed close makes the run
    // incomplete even when all tracks were written.
    if (const int error = close_data_file(data); error != 0) {
        say(format("cannot close %s: %s\n", settings.data_path, std::strerror(error)));
        exit_status = EXIT_INCOMPLETE;
    }
    return exit_status;
}

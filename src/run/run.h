// A run's plan carried out: its tracks written from the data file into
// the output folder, and what became of each given back.
#pragma once

#include "platform/platform.h"
#include "plan/run_plan.h"
#include "run/track_writer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

// Exit statuses.
constexpr int EXIT_DONE = 0;        // every selected track written (or help shown)
constexpr int EXIT_BAD_SETTING = 1; // a setting out of range; nothing opened
constexpr int EXIT_INCOMPLETE = 2;  // no data file, or a track not written

// What the tracks' writers report as they go, for the progress line.
struct run_progress {
    std::atomic<std::int64_t> bytes_done{0}; // audio bytes written
    std::atomic<int> tracks_done{0};         // tracks finished, written or not
};

// The files a run reads and writes into.
struct run_files {
    data_file data;
    output_folder folder;
};

// What became of opening (or closing) the run's files.
enum class files_status {
    ok,
    data_missing,     // no data file at its path
    data_folder,      // the data file's path names a folder
    data_not_regular, // the data file's path names neither a file nor a folder
    data_unopened,    // the data file could not be opened: error says why
    folder_unopened,  // the output folder could not be opened: error says why
    data_unclosed,    // the data file could not be closed: error says why
};

struct files_outcome {
    files_status status = files_status::ok;
    int error = 0; // errno, or the platform's own, for the statuses that say so
};

// With --replaygain, why a track's files went although they were written:
// the album could not be measured.
enum class album_status {
    measured,    // every track was: the track's own outcome stands
    unmeasured,  // this track's loudness could not be measured
    needs_track, // another track's could not be: needed_track
};

// What became of a track in the run: its outcome as written; where the
// album could not be measured, why its files went (the outcome is then
// write_failed of its first file).
struct track_result {
    track_outcome outcome;
    album_status album = album_status::measured;
    int needed_track = 0; // for needs_track: the track, in the track table, not measured

    bool written() const { return outcome.status == track_status::written; }
};

// What a run tells as it goes, on the calling thread, in track order:
// starting as a track's files are about to be created (with
// --replaygain, once every track is written and placed), ended once its
// result is known.
struct run_listener {
    virtual ~run_listener() = default;
    virtual void starting(std::size_t track) = 0;
    virtual void ended(std::size_t track, const track_result &result) = 0;
};

// Opens the plan's data file and output folder.
files_outcome open_run_files(const run_plan &plan, run_files &files);

// Writes the plan's tracks from the open files, telling listener as each
// starts and ends. Each track's result, in track order.
std::vector<track_result> write_tracks(const run_plan &plan, const run_files &files, run_progress &progress,
                                       run_listener &listener);

// Closes the data file.
files_outcome close_run_files(run_files &files);

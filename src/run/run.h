// A run's plan carried out: its tracks written from the data file into
// the output folder, and what became of each given back.
#pragma once

#include "platform/platform.h"
#include "plan/run_plan.h"
#include "run/track_writer.h"

#include <atomic>
#include <cstdint>
#include <string>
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

// Opens the plan's data file and output folder; the line saying why one
// could not be, else empty.
std::string open_run_files(const run_plan &plan, run_files &files);

// Writes the plan's tracks from the open files, through say: each track's
// Create lines, then the line it failed with, if it did, in track order.
// Each track's outcome, in track order.
std::vector<track_outcome> write_tracks(const run_plan &plan, const run_files &files, run_progress &progress,
                                        void (*say)(const std::string &));

// Closes the data file; the line saying why that failed, else empty.
std::string close_run_files(const run_plan &plan, run_files &files);

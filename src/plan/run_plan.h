// The plan of a whole run, made once from the request before anything is
// opened: each selected track's files with their plans and names, the
// order the tracks start in, the workers and the encoder threads, and
// what the progress line counts. Pure: everything after it reads the plan
// and none of it makes a plan again.
#pragma once

#include "formats/picture.h"
#include "plan/request.h"
#include "plan/track_plan.h"

#include <cstdint>
#include <string>
#include <vector>

// One selected track: its files, one or (split) its intro and its loop.
struct planned_track {
    int index = 0;                   // in the track table
    std::vector<track_plan> files;   // in the order they are announced and put in place
    std::vector<std::string> labels; // each file as messages name it: with the folder, when one is given
    std::int64_t frames = 0;         // audio frames of all its files, which the start order and threads follow
    // Its encoder threads: for a track that starts with the run (one of
    // the first `workers` in the start order) its budget_share, and every
    // track's whole budget where tracks go one at a time; 0 for one that
    // starts later, which takes its share of the threads free then.
    int threads = 0;
};

struct run_plan {
    const char *data_path = nullptr;   // the data file, as named
    const char *out_dir = nullptr;     // the folder written into; null: the current one
    output_format format = output_format::wav;
    bool split = false;                // each track as its intro and its loop
    std::int32_t length_seconds = 0;   // --length, which chose each track's passes; 0: none
    std::vector<planned_track> tracks; // the selected tracks, in track order
    // Positions in tracks, in the order the tracks start: track order where
    // files reserve their space (so that a full disk leaves the same tracks
    // written whatever the workers), else the longest first, so that the
    // short ones fill in at the end.
    std::vector<int> start_order;
    bool reserves_space = false;     // the format's files reserve their size as they are created
    int workers = 1;                 // tracks written side by side: --jobs, else a processor each; at most the tracks
    int thread_budget = 1;           // encoder threads of the whole run: --jobs, else a processor each (the tracks starting together may take one or two more by rounding)
    // Threads beside the workers that take parts of the files encoded in
    // parts (Ogg Vorbis in segments): the budget less the workers where a
    // file is, else none.
    int helpers = 0;
    std::int64_t audio_bytes = 0;    // of every file, for the progress line
    bool progress = true;            // the progress line, where standard error is a terminal
    bool replaygain = false;         // measure every track, then tag each file
};

// What the plan takes from the system it runs on, asked beforehand.
struct system_facts {
    int processors = 1;
    // Ends a folder's name; where a backslash does, messages join a
    // folder and a file name with one, else with a slash.
    bool (*is_path_separator)(char) = nullptr;
};

// The plan of the run the request asks for, with its cover (read
// beforehand, or null).
run_plan make_run_plan(const run_request &request, const cover_picture *cover, const system_facts &system);

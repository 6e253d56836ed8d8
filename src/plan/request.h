// A run as the command line asks for it: which tracks, how many passes
// or how long a file, how each ends, the format and its settings, the
// tags, where to read and write. Read once from the arguments and never
// written afterwards.
#pragma once

#include "audio/fade.h"
#include "formats/formats.h"
#include "formats/tag_list.h"
#include "plan/track_table.h"

#include <cstdint>
#include <string>
#include <vector>

// How a track ends.
enum class fade_mode {
    none,
    end,  // the last fade_seconds of the final pass fade out
    tail, // fade_seconds more, running on from the loop start, fade out
};

// The longest --length: six hours of this audio is 3.8 GB, and with the
// loop that takes a track past it (2:45 at most) a WAV stays under its
// 4 GiB.
constexpr std::int32_t LENGTH_MAX_SECONDS = 6 * 60 * 60;

struct run_request {
    std::int32_t passes = 2; // the whole track, then the loop again, as typed (or the default)
    fade_mode fade = fade_mode::none;
    std::int32_t fade_seconds = 0; // 1-30 when fade is not none
    fade_shape fade_pattern = fade_shape::exponential;
    int first_track = 0;           // index of the first track written
    int past_last_track = TRACK_COUNT; // index one past the last track written
    bool loop_points = false;      // add a smpl chunk looping the final pass
    const char *data_path = DATA_FILE_NAME; // the data file, as named
    const char *out_dir = nullptr;          // the folder written into; null: the current one
    int jobs = 0;                           // tracks written side by side; 0: one a processor
    output_format format = output_format::wav;
    double quality = 3;                     // Ogg Vorbis quality, -1 to 10 as oggenc -q takes it
    bool progress = true;                   // the progress line on a terminal; off with --no-progress
    bool split = false;                     // each track as two files: its intro and its final loop section
    std::vector<user_tag> tags = {};        // --tag=NAME=VALUE, in the order given
    const char *picture_path = nullptr;     // --picture=FILE, or null
    bool replaygain = false;                // --replaygain: measure, then tag
    // --length: each track the fewest passes for which its file lasts at
    // least this long, in place of passes; 0: none.
    std::int32_t length_seconds = 0;
};


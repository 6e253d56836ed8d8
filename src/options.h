// The command line: the settings of one run and the checks on them.
#pragma once

#include <cstdint>

struct run_settings {
    std::int32_t repeat;       // passes: the whole track, then the loop again
    std::int32_t fade;         // seconds; >0 fades the end, <0 appends a faded tail
    std::int32_t fade_pattern; // envelope shape 0-3
    std::int32_t first_track;  // track number from 1 (0: none given), later an index
    std::int32_t track_end;    // index one past the last track written
    bool loop_points = false;  // add a smpl chunk looping the final pass
};

// What reading and checking the command line decided.
enum class settings_status {
    ok,
    help,        // -h or --help was given
    bad_repeat,
    bad_fade,
    bad_pattern,
    bad_track,
    loop_with_fade, // --loop-points given with a fade other than 0
};

// Reads a decimal number the way atoi does (leading space, one sign,
// digits up to the first non-digit), saturating at the 32-bit limits.
std::int32_t read_number(const char *text);

// Fills settings from the arguments after the program name, checks them
// and, when they pass, turns the track number into the range of indices
// [first_track, track_end).
settings_status read_settings(int argc, const char *const *argv, run_settings &settings);

// Prints the message for a status other than ok (the usage for help).
void print_settings_message(settings_status status);

// The command line: the settings of one run and the checks on them.
#pragma once

#include "audio/fade.h"
#include "formats/formats.h"
#include "formats/picture.h"
#include "formats/tag_list.h"
#include "plan/track_table.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// How a track ends.
enum class fade_mode {
    none,
    end,  // the last fade_seconds of the final pass fade out
    tail, // fade_seconds more, running on from the loop start, fade out
};

struct run_settings {
    std::int32_t repeat = 2; // passes: the whole track, then the loop again
    fade_mode fade = fade_mode::none;
    std::int32_t fade_seconds = 0; // 1-30 when fade is not none
    fade_shape fade_pattern = fade_shape::exponential;
    int first_track = 0;           // index of the first track written
    int track_end = TRACK_COUNT;   // index one past the last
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
    const cover_picture *picture = nullptr; // the cover once read (by main), or null
    bool replaygain = false;                // --replaygain: measure, then tag
    // With --replaygain, each selected track's values in track order, once
    // measured (by extract), or null.
    const std::vector<replaygain_values> *measured = nullptr;
    // With --replaygain, for each selected track the line it fails with
    // because a track could not be measured (empty when every one was),
    // or null.
    const std::vector<std::string> *unmeasured = nullptr;
};

// What reading and checking the command line decided.
enum class settings_status {
    ok,
    list,           // --list: the settings are read, the tracks listed
    help,           // -h or --help was given
    version,        // --version was given
    unknown_option, // an argument beginning with -- that is none of the words
    no_data_path,   // --data= with nothing after it
    no_out_dir,     // --out= with nothing after it
    bad_repeat,
    bad_fade,
    bad_pattern,
    bad_track,
    loop_with_fade, // --loop-points given with a fade other than 0
    split_with_fade, // --split given with a fade other than 0
    bad_jobs,       // --jobs= without a number of workers in range
    bad_quality,    // --ogg= without a quality from -1 to 10
    two_formats,    // --ogg with --flac
    no_flac,        // --flac, in a program built without libFLAC
    no_ogg,         // --ogg, in a program built without libvorbis
    bad_tag,        // --tag= without NAME=VALUE, or a NAME that is no field name
    bad_tag_value,  // --tag= with a VALUE that is not UTF-8
    bad_tag_character, // --tag= with U+FFFE or U+FFFF in its VALUE
    no_picture_path, // --picture= with nothing after it
    picture_in_wav, // --picture without --flac or --ogg
    replaygain_in_wav, // --replaygain without --flac or --ogg
    no_replaygain,  // --replaygain, in a program built without libebur128
    replaygain_tag, // --tag=REPLAYGAIN_...= with --replaygain
    loop_tags_unfollowed, // --tag= values leave no comment to follow the loop tags
    bad_out_dir,    // --out= names no folder that can be found
};

// What a refusal is about, for the messages that name it: the argument
// (unknown_option) or the folder (bad_out_dir), and the error found; the
// tag's NAME (bad_tag_character, replaygain_tag).
struct settings_refusal {
    const char *argument = nullptr;
    int error = 0;
    std::string_view tag_name;
};

// Reads a decimal number the way atoi does (leading space, one sign,
// digits up to the first non-digit), saturating at the 32-bit limits.
std::int32_t read_number(const char *text);

// Fills settings from the arguments after the program name and checks
// them; settings are only meaningful when the status is ok or list. Only
// --out= looks at the file system: its folder must exist.
settings_status read_settings(int argc, const char *const *argv, run_settings &settings,
                              settings_refusal *refusal = nullptr);

// The text for a status other than ok and list: one line, the usage for
// help, the program's name and version for version.
std::string settings_message(settings_status status, const settings_refusal &refusal = {});

// The fade as the command line gives it: +seconds for a faded end,
// -seconds for a faded tail, 0 for none.
std::int32_t signed_fade(const run_settings &settings);

// "track=1-8 , repeat=2 , fade=0 , fade pattern=0" and a line break.
std::string summary_line(const run_settings &settings);

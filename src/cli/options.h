// The command line read into the request of one run, or into the reason
// it is refused, and the texts the program answers it with. The words and
// forms themselves are in option_table.cpp.
#pragma once

#include "plan/request.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
    bad_length,     // --length= without a time from 1 second to 6 hours
    two_lengths,    // --length= given again with another time
    bad_fade,
    bad_pattern,
    bad_track,
    loop_with_fade, // --loop-points given with a fade other than 0
    split_with_fade, // --split given with a fade other than 0
    length_with_passes, // --length= with a pass count
    split_with_length, // --split with --length=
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
settings_status read_settings(int argc, const char *const *argv, run_request &settings,
                              settings_refusal *refusal = nullptr);

// The text for a status other than ok and list: one line, the usage for
// help, the program's name and version for version.
std::string settings_message(settings_status status, const settings_refusal &refusal = {});

// The fade as the command line gives it: +seconds for a faded end,
// -seconds for a faded tail, 0 for none.
std::int32_t signed_fade(const run_request &settings);

// "track=1-8 , repeat=2 , fade=0 , fade pattern=0" and a line break;
// with --length "length=10:00" in place of the repeat count.
std::string summary_line(const run_request &settings);

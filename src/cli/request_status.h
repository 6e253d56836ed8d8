// What reading and checking a command line can decide, for the grammar
// and for the checks and their texts.
#pragma once

// What reading and checking the command line decided.
enum class request_status {
    ok,
    list,           // --list: the request is read, the tracks listed
    list_json,      // --list --json: the same, as a JSON document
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
    json_without_list, // --json without --list
    bad_out_dir,    // --out= names no folder that can be found
};

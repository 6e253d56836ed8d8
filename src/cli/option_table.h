// The command line's grammar: the arguments read into what they typed, and
// the usage text, both from the tables in option_table.cpp.
#pragma once

#include "cli/request_status.h"
#include "plan/request.h"

#include <cstdint>
#include <string>
#include <string_view>

// The command line as typed, before it is checked. What the request keeps
// as typed is set in it directly; the rest waits here until the checks
// have passed, and request_of (options.cpp) turns it into the request's
// terms.
struct typed_arguments {
    run_request request;           // passes, loop_points, split, data_path, out_dir, jobs (-1: no
                                   // count of workers), quality, progress, tags, picture_path, replaygain,
                                   // length_seconds (the last --length=; 0: none given)
    std::int32_t fade = 0;         // fN as N, FN as -N; 0: no fade
    std::int32_t pattern = 0;      // pN
    std::int32_t track = 0;        // tN, counted from 1
    bool track_given = false;      // a tN was given (t0 selects no track)
    bool passes_unreadable = false; // an argument read as the passes held no digit
    bool passes_given = false;     // an argument was read as the passes
    bool length_bad = false;       // a --length= without a time from 1 second to 6 hours
    bool lengths_differ = false;   // a --length= gave another time than the one before
    bool flac = false;
    bool ogg = false;
    bool quality_bad = false;      // the last --ogg= had no quality in range
    bool tag_bad = false;          // a --tag= without NAME=VALUE or with a bad NAME
    bool tag_value_bad = false;    // a --tag= whose VALUE is not UTF-8
    std::string_view tag_character_bad; // the NAME of the first --tag= with U+FFFE or U+FFFF
    bool list = false;
    bool json = false;             // --json: the list as a JSON document
};

// Reads an argument that begins with "--" by the row of its word; false
// when it is none of the words.
bool read_option_word(const char *arg, typed_arguments &typed);

// Reads an argument that does not begin with "--": a letter and a number
// (fN, FN, pN, tN in either case but f/F), else the number of passes.
void read_positional(const char *arg, typed_arguments &typed);

// Whether arg is one of the words of answer (help or version), which are
// answered before anything else is read.
bool is_answer_word(const char *arg, request_status answer);

// The text of -h and --help: the synopsis, each form and word with its
// help, examples and the exit statuses.
std::string usage_text();

// Reads a decimal number the way atoi does (leading space, one sign,
// digits up to the first non-digit), saturating at the 32-bit limits.
std::int32_t read_number(const char *text);

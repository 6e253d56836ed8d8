// What --list --json prints: the files a request would write, as one JSON
// document for scripts and game engines. Pure: no files.
#pragma once

#include "plan/run_plan.h"

#include <string>
#include <string_view>

// The version of the document's layout, its key "bgm_extract_json": a
// script may rely on the keys of a version; a new key may come without a
// new version, a key changed or gone comes with one.
constexpr int TRACK_JSON_VERSION = 1;

// The document, ended by a newline:
//   {"bgm_extract_json": 1, "program": "bgm-extract", "version": "...",
//    "sample_rate": 44100, "channels": 2, "bits_per_sample": 16,
//    "format": "wav" | "flac" | "ogg", "folder": the --out folder or null,
//    "files": [ one object a file, in the order they are written:
//      "track" (1-8), "title" (its first TITLE comment), "name" (the file
//      name), "role" ("whole", "intro" or "loop"), "passes", "frames",
//      "seconds", "bytes" (null where only encoding tells: FLAC, Ogg),
//      "loop": {"start", "end", "start_seconds", "end_seconds"} or null ] }
// The loop is the final loop section, the frames [start, end) of the
// file (end is the frame after its last, as --list shows); null for an
// intro, which plays once, and for a file whose final loop is faded.
// Seconds have six decimals: rounding seconds x 44,100 gives the frame.
std::string track_json(const run_plan &plan);

// Text as a JSON string with its quotes: '"' and '\' escaped, control
// characters and DEL as \b \f \n \r \t or \u00XX, well-formed UTF-8 as it
// is, and each byte of anything else as U+FFFD (\ufffd), so that the
// document is valid JSON whatever a folder's name holds.
std::string json_string(std::string_view text);

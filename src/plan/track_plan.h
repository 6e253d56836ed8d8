// The plan of one output file: which bytes of the data file it holds, in
// what order, and which of them are faded; and the files a track makes,
// its one file or, split, its intro and its loop. Pure: no files.
#pragma once

#include "audio/fade.h"
#include "formats/format_stream.h"
#include "plan/request.h"
#include "plan/track_table.h"
#include "formats/wav_format.h"

#include <cstdint>
#include <string>
#include <vector>

// Bytes [from, to) of the data file, faded by window when faded is set.
struct plan_span {
    std::int64_t from;
    std::int64_t to;
    bool faded;
    fade_window window;
};

// Which of a track's files: the whole music, or the music cut at the
// final loop section's start into what comes before it and the loop.
enum class file_part { whole, intro, loop };

struct track_plan {
    const track_entry *track;
    output_format format;
    file_part part;
    std::int32_t passes;          // of the track's music: the whole track once, then the loop again
    std::string file_name;        // e.g. "01-Lantern Steps.flac" for FLAC
    std::string title;            // the TITLE tag, e.g. "Lantern Steps (intro)"
    std::vector<plan_span> spans; // in the order they are written
    std::int64_t data_length;     // audio bytes: the sum of the spans
    std::int64_t file_size;       // the whole file; -1 when only encoding tells (FLAC, Ogg)
    bool loop_points;             // a WAV's smpl chunk, loop tags in FLAC and Ogg
    sample_loop loop;             // the final loop section, in frames; for the loop file all of it
    double quality;               // the encoder's quality, where the format takes one
    std::vector<user_tag> user_tags = {}; // --tag, in the order given
    const cover_picture *picture = nullptr; // --picture, or null
};

// What the file's format may put before the audio.
stream_facts facts_of(const track_plan &plan);

// The name of a track's file in a format: the table's name with the
// format's extension in place of .wav, and " (intro)" or " (loop)" before
// it for a part.
std::string output_file_name(const track_entry &track, output_format format, file_part part = file_part::whole);

// Data file position of byte p of a track's music as it plays on: the
// whole track, then its loop section again and again.
std::int64_t source_position(const track_entry &track, std::int64_t p);

// The fewest passes, one or more, for which the track's file is at least
// length_seconds long, counting a faded tail (fade_mode::tail); a faded
// end lies within the passes and changes nothing.
std::int32_t passes_for_length(const track_entry &track, std::int32_t length_seconds, fade_mode fade,
                               std::int32_t fade_seconds);

// The passes of the track's file under the request: those --length
// chooses for it, else the repeat count.
std::int32_t track_passes(const run_request &request, const track_entry &track);

// The plan of the track's file under the request: its passes, then a
// faded end within them (reaching back into the pass before when the
// final one is shorter than the fade) or a faded tail after them (going
// round the loop when the loop is shorter than the tail).
track_plan make_track_plan(const run_request &request, const track_entry &track,
                           const cover_picture *cover = nullptr);

// The plan of one file cut at its loop's first frame: the intro, the
// spans before it, with no loop; and the loop, the spans from it on,
// looping over the whole of itself when the plan has loop points. Joined,
// the two hold the plan's audio.
struct split_plan {
    track_plan intro;
    track_plan loop;
};
split_plan split_track_plan(const track_plan &whole);

// The files a track makes under the request, in the order they are
// announced and put in place: its one file, or with --split its intro and
// its loop.
std::vector<track_plan> make_track_files(const run_request &request, const track_entry &track,
                                         const cover_picture *cover = nullptr);

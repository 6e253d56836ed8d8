// The progress line of a run: what it says, when it is drawn, and the
// bytes that redraw and erase it on a terminal. Pure: the caller gives the
// clock and writes the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The run so far.
struct progress_counts {
    int tracks_done = 0;         // tracks finished, written or not
    int tracks_total = 0;        // tracks selected
    std::int64_t bytes_done = 0; // audio bytes written of all the tracks'
    std::int64_t bytes_total = 0;
};

// Times are milliseconds from the start of the run.
constexpr std::int64_t PROGRESS_FIRST_DRAW = 500; // the first draw at the earliest
constexpr std::int64_t PROGRESS_INTERVAL = 100;   // at least between draws

// When the line was last drawn.
struct progress_pacing {
    std::int64_t last_drawn = -1; // never
};

// Whether the line is drawn at `now`: not in the first half second, then
// at most ten times a second. Marks it drawn when so.
bool progress_due(progress_pacing &pacing, std::int64_t now);

// "3/8 tracks, 41% of the audio, 0:05 elapsed, 0:08 left": the whole
// seconds elapsed, and the time left at the rate so far in seconds begun,
// left out until some audio is done.
std::string progress_text(const progress_counts &counts, std::int64_t elapsed);

// Bytes that put `line` in place of a line of previous_width characters
// drawn before, leaving the cursor after it.
std::string redraw_bytes(const std::string &line, std::size_t previous_width);

// Bytes that erase a line of `width` characters, leaving the cursor at the
// start of the empty line.
std::string erase_bytes(std::size_t width);

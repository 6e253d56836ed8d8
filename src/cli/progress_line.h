// The progress line of a run: what it says, how it is cut to the width of
// the terminal, when it is drawn, and the bytes that redraw and erase it.
// Pure: the caller gives the clock and the terminal's width and writes the
// bytes.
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

// A terminal that does not tell its width (0 columns) is taken to have
// this many.
constexpr std::size_t ASSUMED_TERMINAL_COLUMNS = 80;

// The characters a line may have on a terminal of `columns` columns: all
// but the last, where a terminal would wrap (or, on some, move the cursor
// on to the next row).
std::size_t status_room(std::size_t columns);

// progress_text where it fits status_room(columns); else the first of
// "3/8 tracks, 41%, 0:08 left", "41%, 0:08 left" and "41%" (without the
// time left where progress_text has none) that fits; else empty: no line.
std::string progress_text_within(const progress_counts &counts, std::int64_t elapsed, std::size_t columns);

// Bytes that put `line` in place of a line of previous_width characters
// drawn before, leaving the cursor after it; the blanks over the old line
// stop within status_room(columns).
std::string redraw_bytes(const std::string &line, std::size_t previous_width, std::size_t columns);

// Bytes that erase a line of `width` characters, as far as
// status_room(columns), leaving the cursor at the start of the empty line.
std::string erase_bytes(std::size_t width, std::size_t columns);

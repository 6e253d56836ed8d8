// The run itself: opens the data file and has each selected track
// written, reporting each on standard output.
#pragma once

#include "cli/options.h"

// Exit statuses.
constexpr int EXIT_DONE = 0;        // every selected track written (or help shown)
constexpr int EXIT_BAD_SETTING = 1; // a setting out of range; nothing opened
constexpr int EXIT_INCOMPLETE = 2;  // no data file, or a track not written

// Writes the selected tracks; returns the exit status.
int extract_tracks(const run_request &settings);

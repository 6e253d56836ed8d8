// The table --list shows: each selected track, its loop section, and the
// size and length of the file the request would write of it. Pure: no
// files.
#pragma once

#include "plan/run_plan.h"

#include <string>

// A header line, a line for each file of each track the request selects
// (two a track with --split: the intro, then the loop) and a total:
//   number, file name, the piece and its loop section as m:ss.mmm, the
//   loop's first frame and the frame after its last (counted from the
//   start of the piece), with --length the passes it chose, the file's
//   size in bytes and its duration.
std::string track_list(const run_plan &plan);

// The lines a run prints, from the values the run hands back: why its
// files could not be opened or closed, each track's Create lines, and the
// line a track ends with when it was not written. The words are in the
// table in run_messages.cpp.
#pragma once

#include "plan/run_plan.h"
#include "run/run.h"

#include <cstddef>
#include <string>
#include <vector>

// The line that says why the run's files could not be opened or closed;
// empty for ok.
std::string files_message(const run_plan &plan, const files_outcome &outcome);

// "Create LABEL ...", a line for each of the track's files.
std::string create_lines(const planned_track &track);

// The line the plan's track-th track ends with, empty when it was written.
std::string track_message(const run_plan &plan, std::size_t track, const track_result &result);

// Says a run's lines as the run tells of its tracks: each track's Create
// lines as it starts, its line as it ends when it was not written. The
// Create lines and each track's line for want of memory are made before
// the run, so that a track whose memory ran out still has its line.
struct run_printer final : run_listener {
    run_printer(const run_plan &plan, void (*say)(const std::string &));

    void starting(std::size_t track) override;
    void ended(std::size_t track, const track_result &result) override;

    const run_plan &plan;
    void (*say)(const std::string &);
    std::vector<std::string> creates;    // each track's Create lines
    std::vector<std::string> no_memory;  // each track's line should its memory run out
};

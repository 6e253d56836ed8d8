// The progress line of a run, drawn on standard error by a thread of its
// own while the tracks are written, when standard error is a terminal and
// the settings allow it.
#pragma once

#include "plan/run_plan.h"
#include "run/run.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

// Draws the line from its construction until its destruction, which erases
// it. Draws nothing when standard error is no terminal or with
// --no-progress.
struct progress_reporter {
    progress_reporter(const run_plan &plan, const run_progress &progress);
    ~progress_reporter();
    progress_reporter(const progress_reporter &) = delete;
    progress_reporter &operator=(const progress_reporter &) = delete;

    void draw_until_stopped();

    const run_progress &progress;
    int tracks_total;
    std::int64_t bytes_total;
    std::mutex mutex; // guards stopping
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread; // not started when nothing is drawn
};

// Shares a run's tracks out among its workers, in the plan's start order,
// each track with its share of the encoder threads and its turn to create
// its files, and hands each outcome back in track order.
#pragma once

#include "plan/run_plan.h"
#include "run/track_writer.h"
#include "run/turn_order.h"

#include <cstddef>
#include <vector>

class part_board; // threads/part_board.h

// What the scheduler has done with each track. write runs on a worker
// (or, alone, on the calling thread) with the worker's buffer of
// BYTES_PER_SECOND bytes and the run's part board, lent for the track's
// files to hand out their parts; announce and finished run on the calling
// thread in track order: announce before the track's outcome is waited
// for, finished once it is known.
struct track_work {
    virtual ~track_work() = default;
    virtual track_outcome write(std::size_t track, unsigned char *buffer, turn &reserve_turn, int threads,
                                part_board &board) = 0;
    virtual void announce(std::size_t track) = 0;
    virtual void finished(std::size_t track, const track_outcome &outcome) = 0;
};

// Writes every track of the plan through work, on plan.workers workers
// side by side (fewer where the system refuses threads, one after another
// on this thread where it refuses all), with plan.helpers more threads
// serving the run's part board; the board and its threads are the run's,
// and end with it. Memory that cannot be had fails a
// track alone, as write_failed with ENOMEM. The outcomes, in track order.
std::vector<track_outcome> write_scheduled(const run_plan &plan, track_work &work);

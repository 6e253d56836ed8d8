// How many encoder threads a track starting now gets: its share, by
// length, of the threads no running track holds, shared with the tracks
// starting alongside it. Pure; the run keeps the counts.
#pragma once

#include "formats/format_stream.h" // MAX_ENCODER_THREADS

#include <cstdint>


// frames: the starting track's length; alongside: the lengths of the
// n_alongside tracks that start at the same time and share the same free
// threads; free_threads: the run's threads not held by a running track.
// At least 1, at most MAX_ENCODER_THREADS, and never more than is free
// (but 1 when nothing is).
int thread_share(std::int64_t frames, const std::int64_t *alongside, int n_alongside, int free_threads);

// The encoder threads of a track among those that start together at the
// start of a run, by length: frames / total of the budget, rounded to the
// nearest, at least 1 and at most MAX_ENCODER_THREADS. Each is rounded on
// its own, so that tracks of one length get the same share (eight on 15
// threads get two each, one more than the budget between them, rather
// than seven two and the last one, which would then take twice as long).
int budget_share(std::int64_t frames, std::int64_t total, int budget);

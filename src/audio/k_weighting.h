// The K-weighting of ITU-R BS.1770 at the data's rate, and the energy of
// what comes out of it: the filter libebur128 builds (the high shelf and
// the high-pass as one fourth-order section, from the same formulas), run
// on both channels at once.
#pragma once

#include "audio/pcm.h"

#include <cstddef>

// A fourth-order filter: b over a, a[0] being 1.
struct k_weighting {
    double b[5];
    double a[5];
};

// The coefficients for FRAMES_PER_SECOND.
k_weighting k_weighting_filter();

// The filter's memory for the two channels, carried from one call to the
// next: v[i][c] is channel c's state i + 1 steps back, in the samples'
// own scale (full scale 32768). A new state is silence before the first
// frame.
struct k_filter_state {
    double v[4][CHANNELS] = {};
};

// What a stretch of frames came to through the filter: the sum over both
// channels of the squares of what came out, and the largest magnitude of
// any sample that went in (32768 for full scale negative).
struct k_weighted {
    double energy = 0;
    int largest = 0;
};

// Filters `frames` frames of 16-bit stereo little-endian PCM through k,
// from and into state. A state too small to be a normal double afterwards
// is taken as silence, as libebur128 flushes its own: the filter never
// runs on denormals.
k_weighted k_weigh(const k_weighting &k, k_filter_state &state, const unsigned char *pcm, std::size_t frames);

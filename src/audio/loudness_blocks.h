// The integrated loudness of EBU R128 (ITU-R BS.1770-4) from the energies
// of a track's 100 ms steps: the 400 ms blocks that start at each step,
// the absolute gate at -70 LUFS and the relative gate 10 LU below the
// loudness of the blocks the first lets through, summed as libebur128
// sums them.
#pragma once

#include "audio/pcm.h"

#include <cstdint>
#include <vector>

// 100 ms: the step between blocks; a block is four.
constexpr std::int64_t LOUDNESS_STEP_FRAMES = FRAMES_PER_SECOND / 10;
constexpr std::int64_t LOUDNESS_BLOCK_FRAMES = 4 * LOUDNESS_STEP_FRAMES;

// A track's loudness, gated.
struct gated_loudness {
    bool any = false;      // some block passed both gates (silence has none)
    double lufs = 0;       // their loudness
    bool in_doubt = false; // some block within a billionth of its energy of a gate
};

// Each list holds the energies (both channels' sums of squares of the
// K-weighted samples) of consecutive steps; every four consecutive steps
// of one list make a block. The lists in order are the track's, or the
// album's, blocks in order.
gated_loudness integrated_loudness(const std::vector<const std::vector<double> *> &steps);

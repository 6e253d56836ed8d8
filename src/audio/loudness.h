// Loudness for ReplayGain 2.0, measured with libebur128: a stream that
// takes a track's audio as its file will hold it, and the track and album
// gains and peaks of the measured tracks. Built only with libebur128
// (BGM_HAVE_REPLAYGAIN); audio/loudness_missing.cpp in its place without,
// where nothing is measured and the command line refuses --replaygain.
#pragma once

#include "audio/pcm.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Whether this build measures loudness.
bool loudness_available();

// A track's ReplayGain 2.0 values, as measured.
struct replaygain_values {
    bool measured = false;    // the meter took the whole track and gave its loudness
    bool known = false;       // and the track has one (silence has none)
    double track_gain = 0;    // dB
    double track_peak = 0;    // 1.0 full scale
    bool album_known = false; // the album was too
    double album_gain = 0;
    double album_peak = 0;
};

// A stretch of a track measured on its own. The integrated loudness gates
// the 400 ms blocks that start every 100 ms from the track's first frame;
// a part counts the blocks that start from its cut to the next part's,
// and takes the frames from `first` to `end`: a lead-in of one block
// before the cut, for the K-weighting filter to settle, and after the next
// cut the rest of its last block.
struct loudness_part {
    std::int64_t first = 0;
    std::int64_t cut = 0;
    std::int64_t end = 0;
};

// 100 ms: the step between blocks; a block is four.
constexpr std::int64_t LOUDNESS_STEP_FRAMES = FRAMES_PER_SECOND / 10;
constexpr std::int64_t LOUDNESS_BLOCK_FRAMES = 4 * LOUDNESS_STEP_FRAMES;
// Ten seconds, a whole number of blocks: each cut and each lead-in falls
// where the meter's ring of one block starts over, so that a part sums
// each block's samples in the order the one pass over the track does.
constexpr std::int64_t LOUDNESS_PART_FRAMES = 25 * LOUDNESS_BLOCK_FRAMES;
// The most parts a track has (each keeps a few kilobytes to the end).
constexpr std::int64_t LOUDNESS_MOST_PARTS = 64;

// The parts a track of `frames` frames is measured in, in order, from its
// length alone, so that its values never depend on how many threads
// measure it: cut every LOUDNESS_PART_FRAMES frames, or every so many
// whole blocks more that it has at most LOUDNESS_MOST_PARTS. One part (the
// whole track, no lead-in) for a track shorter than two.
std::vector<loudness_part> loudness_parts(std::int64_t frames);

struct loudness_state; // libebur128's state of each part of one track

// Measures what it is fed: the integrated loudness (EBU R128) and the
// sample peak, of the track in one pass or in parts (loudness_parts),
// each part fed on a thread of its own.
struct loudness_meter {
    loudness_state *state = nullptr;
    // Why a call returned false, in a few words; null while none has. A
    // text of its own, so that a meter fed on a thread of its own never
    // allocates.
    const char *failure = nullptr;

    loudness_meter() = default;
    ~loudness_meter();
    loudness_meter(const loudness_meter &) = delete;
    loudness_meter &operator=(const loudness_meter &) = delete;

    // Readies the meter for a track, in `parts` parts (1: one pass).
    bool start(std::size_t parts = 1);
    // The parts it was started with.
    std::size_t parts() const;
    // Takes n bytes of audio (16-bit stereo little-endian), whole frames,
    // into the first part: the whole track's, in one pass.
    bool add(const unsigned char *pcm, std::size_t n);

    // For parts fed side by side, each by one thread at a time, failures
    // told in `why` (the feeder's own), not in `failure`:
    // Takes n bytes into part k.
    bool add_to(std::size_t k, const unsigned char *pcm, std::size_t n, const char *&why);
    // Readies part k to take its frames, its first.
    bool begin_part(std::size_t k, const char *&why);
    // Whether part k still sorts its blocks (those of its lead-in from the
    // rest), each as it ends.
    bool sorting(std::size_t k) const;
    // Part k has just ended a block: sorts it.
    bool sort_block(std::size_t k, const char *&why);
    // Part k has had all its frames: what it no longer needs goes, its
    // blocks (none of its lead-in's) and its peak stay.
    bool end_part(std::size_t k, const char *&why);
};

// Measures part k (of a meter started with every part of parts) through
// buffer, a second of audio at most at a time, then what it no longer
// needs goes. read(frame, frames, pcm) gives
// the track's frames from `frame`, false to stop. Whether the part was
// measured; why not, if the meter failed, in why.
template <class Read>
bool measure_part(loudness_meter &meter, const loudness_part &part, std::size_t k, unsigned char *buffer, Read &&read,
                  const char *&why)
{
    if (!meter.begin_part(k, why))
        return false;
    for (std::int64_t at = part.first; at < part.end;) {
        // Block by block while the part sorts them, then a second at a time.
        const bool sorting = meter.sorting(k);
        const std::int64_t most = sorting ? LOUDNESS_STEP_FRAMES : FRAMES_PER_SECOND;
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(part.end - at, most));
        if (!read(at, n, buffer) || !meter.add_to(k, buffer, n * static_cast<std::size_t>(BYTES_PER_FRAME), why))
            return false;
        at += static_cast<std::int64_t>(n);
        if (sorting && at - part.first >= LOUDNESS_BLOCK_FRAMES && !meter.sort_block(k, why))
            return false;
    }
    return meter.end_part(k, why);
}

// The ReplayGain 2.0 values of each meter (reference -18 LUFS, gain
// -18 - integrated loudness, peak the sample peak), the album those of all
// the meters together; not measured for a null meter or one that failed,
// unknown for audio too quiet to have a loudness, and no album values
// unless every meter measured its track. A meter in parts gates the
// blocks of all its parts together, in order, as one pass would, and its
// peak is the largest of theirs.
std::vector<replaygain_values> replaygain_of(const std::vector<std::unique_ptr<loudness_meter>> &meters);

// Which of the meters measured in parts gave values (replaygain_of's)
// whose tags one pass might write otherwise: a track gain, or the album
// gain, within 1e-9 dB of where two decimals round the other way. A part
// filters its blocks from a state that differs from the one pass's in its
// last bits only (the lead-in's), about 1e-13 dB on the loudness; such a
// track is measured again in one pass. The peaks are exact.
std::vector<bool> loudness_in_doubt(const std::vector<std::unique_ptr<loudness_meter>> &meters,
                                    const std::vector<replaygain_values> &values);

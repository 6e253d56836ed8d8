// Loudness for ReplayGain 2.0: a meter that takes a track's audio as its
// file will hold it, in one pass or in parts side by side, and the track
// and album gains and peaks of the measured tracks. Built only with
// libebur128 (BGM_HAVE_REPLAYGAIN), which measures a track in one pass and
// settles any value that parts could round otherwise;
// audio/loudness_missing.cpp in its place without, where nothing is
// measured and the command line refuses --replaygain.
#pragma once

#include "audio/loudness_blocks.h"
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
// before the cut, for the K-weighting filter to settle (its slowest pole,
// the high-pass's at 38 Hz, leaves less than 1e-40 of where it started
// after 400 ms), and after the next cut the rest of its last block.
struct loudness_part {
    std::int64_t first = 0;
    std::int64_t cut = 0;
    std::int64_t end = 0;
};

// Ten seconds, a whole number of blocks.
constexpr std::int64_t LOUDNESS_PART_FRAMES = 25 * LOUDNESS_BLOCK_FRAMES;
// The most parts a track has (each keeps its steps' energies to the end).
constexpr std::int64_t LOUDNESS_MOST_PARTS = 64;

// The parts a track of `frames` frames is measured in, in order, from its
// length alone, so that its values never depend on how many threads
// measure it: cut every LOUDNESS_PART_FRAMES frames, or every so many
// whole blocks more that it has at most LOUDNESS_MOST_PARTS. One part (the
// whole track, no lead-in) for a track shorter than two.
std::vector<loudness_part> loudness_parts(std::int64_t frames);

struct loudness_state; // each part's filter and steps; libebur128's one pass

// Measures what it is fed: the integrated loudness (EBU R128) and the
// sample peak of a track, either in one pass (libebur128's, and the
// steps of the whole track beside it) or in parts (loudness_parts), each
// part fed on a thread of its own.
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

    // Readies the meter for a track in one pass.
    bool start();
    // Readies it for a track in `parts` parts, none measured in one pass.
    bool start(std::size_t parts);
    // The parts it was started with (one for one pass).
    std::size_t parts() const;
    // Whether it measures, or measured, the track in one pass.
    bool one_pass() const;
    // Takes n bytes of audio (16-bit stereo little-endian), whole frames,
    // in one pass.
    bool add(const unsigned char *pcm, std::size_t n);

    // For parts fed side by side, each by one thread at a time, failures
    // told in `why` (the feeder's own), not in `failure`:
    // Readies part k to take its frames, from its first.
    bool begin_part(std::size_t k, const loudness_part &part, const char *&why);
    // Takes the next n bytes of part k.
    bool add_to(std::size_t k, const unsigned char *pcm, std::size_t n, const char *&why);
};

// Measures part k (of a meter started with every part of parts) through
// buffer, a second of audio at a time. read(frame, frames, pcm) gives the
// track's frames from `frame`, false to stop. Whether the part was
// measured; why not, if the meter failed, in why.
template <class Read>
bool measure_part(loudness_meter &meter, const loudness_part &part, std::size_t k, unsigned char *buffer, Read &&read,
                  const char *&why)
{
    if (!meter.begin_part(k, part, why))
        return false;
    for (std::int64_t at = part.first; at < part.end;) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(part.end - at, FRAMES_PER_SECOND));
        if (!read(at, n, buffer) || !meter.add_to(k, buffer, n * static_cast<std::size_t>(BYTES_PER_FRAME), why))
            return false;
        at += static_cast<std::int64_t>(n);
    }
    return true;
}

// The ReplayGain 2.0 values of each meter (reference -18 LUFS, gain
// -18 - integrated loudness, peak the sample peak), the album those of all
// the meters together; not measured for a null meter or one that failed,
// unknown for audio too quiet to have a loudness, and no album values
// unless every meter measured its track. A track's values are its one
// pass's where it had one, else its parts' blocks gated together, in
// order, as one pass would gate them; the album's are libebur128's where
// every track had one pass, else every track's blocks gated together.
std::vector<replaygain_values> replaygain_of(const std::vector<std::unique_ptr<loudness_meter>> &meters);

// Which meters are to measure their track again in one pass, so that each
// tag is the one pass's: a track measured in parts whose gain is within
// 1e-9 dB of where two decimals round the other way, or that has a block
// within a billionth of a gate's energy; every track not measured in one
// pass when the album is in such doubt.
// The parts filter from a state that differs from the one pass's in its
// last bits only, and sum each block's four steps rather than its 17,640
// samples: their loudness is within about 1e-12 dB of libebur128's. The
// peaks are exact.
std::vector<bool> loudness_in_doubt(const std::vector<std::unique_ptr<loudness_meter>> &meters,
                                    const std::vector<replaygain_values> &values);

// The one long memory of a libvorbis encoder: the amplitude maximum of
// its tone masking. Each block's analysis measures the loudest line of its
// windowed spectrum on each channel (in dB of full scale, at most 0) and
// masks the block's tones against the largest of that and the maximum
// carried from the blocks before it, which decays by 6 dB a second (at
// every quality: libvorbisenc sets the same rate for all). After a loud
// passage the maximum stays above quieter music for many seconds, so an
// encoder started in the quiet music masks otherwise than one that heard
// the passage, until a block of its own is louder than what both carry.
//
// Here that memory is worked out from the audio, as libvorbis measures it
// (its window, its spectrum's scale, its fast logarithm), each block's
// measure within LEVEL_MARGIN_DB of libvorbis's own, and where no block is
// known, bounded from the samples' largest magnitude. From these,
// match_ampmax tells whether a segment's encoder provably carries the same
// maximum as one encoder through the whole track by a seam. Pure: no
// library.
#pragma once

#include "formats/vorbis_segments.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

// libvorbis's floor for the maximum (its measure of a silent block's
// lines, about -420 dB, is far above it and far below any music).
constexpr float AMPMAX_FLOOR = -9999.f;
// How far this measure may lie from libvorbis's: only the rounding of two
// spectra of the same samples (found within 0.001 dB).
constexpr float LEVEL_MARGIN_DB = 0.05f;

// libvorbis's decay of the maximum at the start of a block of n frames.
float ampmax_decay(float amp, int n);

// libvorbis's measure of a block's loudest line on one channel, for the
// stream's two block sizes: its windows and the transform's factors
// worked out once.
class line_meter {
public:
    explicit line_meter(const int block_size[2]);
    // n samples of the block as the encoder holds them (sample / 32768),
    // windowed for neighbours of left_n and right_n frames (a short
    // block's window is its own whatever its neighbours), at most 0 dB.
    float level(const float *samples, int n, int left_n, int right_n);

private:
    struct size_tables {
        int n = 0;
        std::vector<float> window;                 // the rising half, n / 2
        std::vector<float> twiddle_re, twiddle_im; // e^(-2 pi i k / n), k < n / 2
    };
    const size_tables &tables(int n) const;
    size_tables sizes[2];
    std::vector<float> windowed;
    std::vector<float> re, im;
};

// The loudest line any block can measure over samples whose largest
// magnitude is peak (0 to 1): the window's sum bounds each line.
float line_level_bound(float peak);

// The bound of every block's measure over the audio read so far, in order
// from frame 0, in chunks of LEVEL_CHUNK frames: the chunks from a frame
// on kept, and the decayed maximum of the ones forgotten before it.
constexpr std::int64_t LEVEL_CHUNK = 256;
class level_bounds {
public:
    // Adds frames of 16-bit little-endian stereo, the next in the track.
    void add(const unsigned char *pcm, std::size_t frames);
    // Chunks before this frame are wanted no more.
    void forget_before(std::int64_t frame);
    // What no block centred before frame `at` could carry at `at`: the
    // decayed bound of everything before it.
    float carried_at(std::int64_t at) const;
    // The first frame of the earliest chunk whose bound, decayed to `at`,
    // is `level` or more: where a segment's encoder must have begun to
    // hear everything that may still count at `at`. -1 where that lies in
    // what was forgotten.
    std::int64_t reach(std::int64_t at, float level) const;

private:
    int chunk_peak = 0;         // of the chunk being read, in steps
    std::int64_t in_chunk = 0;  // its frames so far
    std::int64_t front = 0;     // the first frame of bounds[0]
    float older = AMPMAX_FLOOR; // the forgotten chunks' bound, decayed to front
    std::deque<float> bounds;   // by chunk, from front on
};

// A block's measure: libvorbis's within the margin, or where it could not
// be had, unknown (any level from the floor to 0 dB).
struct block_level {
    bool known = false;
    float level = AMPMAX_FLOOR;
};

// Whether a segment's encoder carries the same maximum as the whole
// track's encoder from the seam on: some block where both begin the same
// (the same frame, size and neighbours) is, in both, louder than all they
// carry into it, so both take its own measure, and from there to the seam
// they go on with the same blocks. track: the track encoder's blocks from
// where the segment begins, carrying at most track_carried into the first;
// segment: the segment encoder's blocks from its start; the levels by
// block; seam: the granule the join's last earlier packet ends at. Also
// the least the track's encoder can carry at cut, for how far back a
// segment must begin when this one does not match.
struct ampmax_match {
    bool equal = false;
    // Whether any of the track's blocks to the seam is, in the track's
    // encoder, certainly louder than all it carries: where none is, no
    // start near this one matches.
    bool track_takes_a_block = false;
    float track_least = AMPMAX_FLOOR;
};
ampmax_match match_ampmax(const std::vector<segment_packet> &track, const std::vector<block_level> &track_levels,
                          float track_carried, const std::vector<segment_packet> &segment,
                          const std::vector<block_level> &segment_levels, std::int64_t cut, std::int64_t seam,
                          const int block_size[2]);

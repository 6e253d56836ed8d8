// One Vorbis stream encoded in segments, each by an encoder of its own,
// and joined where the encoders' blocks coincide. A segment's encoder is
// started a lead-in before its segment, so that its analysis and block
// choice have settled when the segment begins; the packet streams are
// joined at the first packet boundary at or after the nominal cut where
// both encoders end a block of the same size at the same sample and go on
// with a block of the same size, its window flags those the earlier
// packet expects. The decoder's overlap-add at the seam is then the one a
// single encoder sets up, and the joined stream is one valid stream. Where
// no such boundary comes within the search window, the seam is not cut:
// the earlier encoder goes on through the next segment.
//
// The packets are held in memory; the caller bounds a segment's length.
// The page making is the Ogg stream's; the encoders are in
// vorbis_segment_encoder.h, the headers read in vorbis_headers.h, the
// scheduling and the join in ogg_segments.h. Pure: no library.
#pragma once

#include "formats/vorbis_headers.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// One audio packet of a segment: its bytes in the segment's buffer, its
// granule position counted from the track's first frame, its window.
struct segment_packet {
    std::size_t offset = 0, size = 0;
    std::int64_t granule = 0;
    audio_packet_header header;
    bool last = false; // the end of the stream: its granule is trimmed
};

// Where two segments' packet streams join: the earlier's packets
// [.., earlier_end) and the later's [later_begin, ..); frame is the
// granule position at the seam.
struct segment_seam {
    bool found = false;
    std::size_t earlier_end = 0, later_begin = 0;
    std::int64_t frame = 0;
};

// The first boundary at or after nominal_cut and before search_end where
// the earlier packets (from earlier_from on) and the later agree: a packet
// of each ending at the same granule with the same block size, the later
// stream's next packet the block size the earlier one's next window flag
// names, and its previous window flag the earlier's block size.
segment_seam find_segment_seam(const std::vector<segment_packet> &earlier, std::size_t earlier_from,
                               const std::vector<segment_packet> &later, std::int64_t nominal_cut,
                               std::int64_t search_end);

// A track's segments, fixed by its frame count and the plan's lengths
// alone: segment k is [cut, next cut), the track cut into the nominal
// length's number of segments (rounded) of equal length; its encoder is fed from a lead-in
// before its cut, down to the grid (the first from frame 0), to the
// search window past the next cut and the encoder's look-ahead (the last
// to the end, and finished). A track shorter than a segment and a half is
// one segment: one encoder, as today.
struct segment_plan {
    std::int64_t segment_frames = 0; // the nominal length of a segment
    std::int64_t lead_in_frames = 0; // encoded before a segment's cut
    std::int64_t search_frames = 0;  // past a cut, where a seam may be
    // Where one encoder's amplitude maximum (formats/vorbis_ampmax.h) still
    // carries a louder passage at a cut than the lead-in hears, the
    // segment begins earlier, at most this far before its cut; where even
    // that does not give the one encoder's maximum, its seam is not cut.
    // 0: the start is placed by its blocks alone.
    std::int64_t longest_lead_in_frames = 0;
};
struct segment_span {
    std::int64_t cut = 0, next_cut = 0; // the nominal segment
    std::int64_t feed_begin = 0, feed_end = 0;
};
// An encoder's block boundaries lie a multiple of a quarter short block
// (64 frames) from the first frame it is fed, and its run of long blocks
// from the start at a multiple of 1,024 frames: an encoder fed from a
// multiple of this many frames has the first encoder's grid, so that
// their boundaries can coincide.
constexpr std::int64_t SEGMENT_GRID = 2048;
// The encoder's look-ahead beyond the last packet it gives: two long
// blocks and a chunk.
constexpr std::int64_t SEGMENT_LOOK_AHEAD = 2 * 2048 + 1024;
std::vector<segment_span> plan_segments(std::int64_t total_frames, const segment_plan &plan);

// Within a run of long blocks, an encoder's boundaries lie a multiple of
// 1,024 frames apart, shifted by 128 frames for each short block it has
// chosen since its start: two encoders' runs of long blocks meet only
// where those shifts agree, which in music with few transients can take
// many seconds. So each segment's start is moved back from the grid by a
// multiple of 128 frames to where, scouted, its blocks meet those one
// encoder chooses for the whole track early in the search window; which
// shift does is not known beforehand (the shift changes the lead-in's
// own block choice), and sixteen give every phase in the music tried.
// The starts depend on the audio and the plan alone.
constexpr std::int64_t SEGMENT_SHIFT_FRAMES = 128;
constexpr std::int64_t SEGMENT_SHIFTS = 24;

// Moves a segment's start back from its grid start, a shift at a time, to
// the shift whose scouted blocks meet track_blocks (the blocks one
// encoder chooses around the cut) earliest at or after the cut and before
// search_end, among those accept(begin, blocks, seam) takes, trying the
// shifts in order until one meets within 2,048 frames of the cut; where
// none meets, the grid start stays. scout(begin, judge) scouts from begin
// through the lead-in and the search window and hands judge the blocks
// while it holds them; false from it ends the trying, and so does this.
template <typename Scout, typename Accept>
bool shift_segment_start(segment_span &span, const std::vector<segment_packet> &track_blocks, std::int64_t search_end,
                         Scout &&scout, Accept &&accept)
{
    const std::int64_t grid_start = span.feed_begin;
    std::int64_t best_frame = -1;
    for (std::int64_t m = 0; m < SEGMENT_SHIFTS; ++m) {
        const std::int64_t begin = grid_start - m * SEGMENT_SHIFT_FRAMES;
        if (begin < 0)
            break;
        const auto judge = [&](const std::vector<segment_packet> &blocks) {
            const segment_seam seam = find_segment_seam(track_blocks, 0, blocks, span.cut, search_end);
            if (seam.found && (best_frame < 0 || seam.frame < best_frame) && accept(begin, blocks, seam)) {
                best_frame = seam.frame;
                span.feed_begin = begin;
            }
        };
        if (!scout(begin, judge))
            return false;
        // A seam at the first boundaries after the cut: no later one
        // beats it by much.
        if (best_frame >= 0 && best_frame - span.cut < SEGMENT_GRID)
            break;
    }
    return true;
}

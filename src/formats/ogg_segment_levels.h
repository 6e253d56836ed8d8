// Whether a segment's encoder, begun where its start was placed, carries
// the amplitude maximum one encoder through the whole file carries by the
// seam (formats/vorbis_ampmax.h): its blocks and the file's measured from
// the file's audio, read by frame. Built only with libvorbis.
#pragma once

#include "formats/vorbis_ampmax.h"

#include <cstdint>
#include <vector>

struct audio_source; // format_stream.h

// libvorbis's encoder fills the frames before its first with zeros and,
// once it has made its first blocks, extrapolates from the audio fed
// after them over those frames and the first it was fed (up to a long
// block's worth): its blocks over the first this many frames hold audio
// of its own.
constexpr std::int64_t SEGMENT_OWN_AUDIO = 3072;

// The measures of the file encoder's blocks (from the scout) around a
// cut, each made when first asked for.
struct block_levels {
    std::vector<block_level> levels;
    std::vector<char> measured;
};

// The file's encoder's blocks (from the scout) around a cut and their
// measures so far, the segment
// encoder's own from `begin` on, the seam where the join would cut, the
// bounds of the audio read before it; buffer holds 2,048 frames at least.
// The segment's blocks over its first SEGMENT_OWN_AUDIO frames count as
// of any level. Not equal where a read fails.
ampmax_match match_segment(const audio_source &source, unsigned char *buffer,
                           const std::vector<segment_packet> &file_blocks, block_levels &file_levels,
                           const level_bounds &levels, std::int64_t begin, const std::vector<segment_packet> &own,
                           std::int64_t cut, std::int64_t seam, const int block_size[2]);

// The bytes of a WAV file's header, of its sampler chunk and of its
// LIST/INFO chunk of tags. Pure: no files.
#pragma once

#include "formats/tag_list.h"

#include <cstdint>
#include <vector>

constexpr int WAV_HEADER_SIZE = 44;
constexpr int SMPL_CHUNK_SIZE = 68;
constexpr int CUE_CHUNKS_SIZE = 66; // the cue chunk (36) and its LIST/adtl chunk (30)

struct wav_header {
    unsigned char bytes[WAV_HEADER_SIZE];
};

struct smpl_chunk {
    unsigned char bytes[SMPL_CHUNK_SIZE];
};

// A cue chunk with one cue point, then the LIST chunk of type adtl that
// names it.
struct cue_chunks {
    unsigned char bytes[CUE_CHUNKS_SIZE];
};

// A loop for samplers: the indices of its first and last frame in the
// data chunk; the last one is played too.
struct sample_loop {
    std::uint32_t first_frame;
    std::uint32_t last_frame;
};

// The header of a 44,100 Hz, 2-channel, 16-bit PCM file with a data
// chunk of data_length bytes, followed by chunks_after bytes of further
// chunks.
wav_header make_wav_header(std::uint32_t data_length, std::uint32_t chunks_after = 0);

// A sampler chunk with one forward loop, played forever, starting at the
// cue point that make_cue_chunks writes.
smpl_chunk make_smpl_chunk(const sample_loop &loop);

// The cue point of the loop's first frame, with the label "loop", and the
// adtl list that holds the label: the marker that readers of cue points
// take as the loop start (the first cue point of the file).
cue_chunks make_cue_chunks(const sample_loop &loop);

// The LIST chunk of type INFO for the comments that have an INFO field
// (TITLE INAM, ALBUM IPRD, ARTIST IART, DATE ICRD, GENRE IGNR,
// TRACKNUMBER ITRK, COMMENT ICMT; names without case), one field each in
// that order, the values of a repeated name joined by "; ", each text
// ended by a NUL and padded to an even length; empty when none has one.
std::vector<unsigned char> make_info_chunk(const std::vector<tag_comment> &comments);

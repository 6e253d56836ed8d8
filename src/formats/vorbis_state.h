// libvorbis's analysis state for one encoder, set up as every encoder of
// the program is: VBR at the quality as the reference encoder turns its
// -q (-1 to 10) into libvorbis's base quality, so that every stream and
// every segment has the same headers and codebooks; fed as they are fed,
// 1,024 frames at a time as floats sample / 32768 (as the reference
// encoder makes them), so that the packets are the same. Each part is
// cleared only if it was set up. Built only with libvorbis.
#pragma once

#include "audio/pcm.h"

#include <vorbis/codec.h>

#include <algorithm>
#include <cstddef>

// Frames handed to libvorbis at a time.
constexpr int VORBIS_CHUNK_FRAMES = 1024;

struct vorbis_state {
    vorbis_info info;
    vorbis_comment comment;
    vorbis_dsp_state dsp;
    vorbis_block block;
    bool info_ready = false, comment_ready = false, dsp_ready = false, block_ready = false;

    vorbis_state() = default;
    ~vorbis_state() { clear(); }
    vorbis_state(const vorbis_state &) = delete;
    vorbis_state &operator=(const vorbis_state &) = delete;

    // Clears what was set up.
    void clear();
    // Sets the encoder up at quality; the comments may be added until the
    // headers are made. Null, or what failed.
    const char *start(double quality);
    // Grows the audio buffer now to what the end of the stream asks (three
    // long blocks beyond what is held), so that it does not grow later.
    void grow_buffer();
    // Hands libvorbis `frames` frames (at most VORBIS_CHUNK_FRAMES) of
    // 16-bit little-endian stereo; false when it refuses them.
    bool write_chunk(const unsigned char *pcm, int frames);
    // Hands libvorbis `frames` frames a chunk at a time, took(chunk) after
    // each taking the blocks it made; null, or what failed: the refusal's
    // text, or "" where took failed (having said why itself).
    template <typename Took>
    const char *feed(const unsigned char *pcm, std::size_t frames, Took &&took)
    {
        while (frames > 0) {
            const int chunk = static_cast<int>(std::min<std::size_t>(frames, VORBIS_CHUNK_FRAMES));
            if (!write_chunk(pcm, chunk))
                return "the Vorbis encoder refused the audio";
            if (!took(chunk))
                return "";
            pcm += static_cast<std::size_t>(chunk) * BYTES_PER_FRAME;
            frames -= static_cast<std::size_t>(chunk);
        }
        return nullptr;
    }
};

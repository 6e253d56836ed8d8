// What the joining of Vorbis segments reads of a Vorbis stream that
// libvorbis does not export: the block sizes and each mode's block flag,
// from the identification and setup headers, and an audio packet's mode
// and window flags. Pure: no library.
#pragma once

#include <cstddef>
#include <vector>

// What a packet header needs of the identification and setup headers:
// the two block sizes and each mode's block flag.
struct vorbis_modes {
    int block_size[2] = {0, 0};    // short, long, in frames
    std::vector<bool> long_block;  // by mode number
};

// An audio packet's header: its mode's block flag and, for a long block,
// the window flags of the blocks either side.
struct audio_packet_header {
    int mode = 0;
    bool long_block = false;
    bool previous_long = false; // only for a long block
    bool next_long = false;     // only for a long block
};

// Reads the identification and setup headers' packets (the first and
// third of a stream); false for headers that are not Vorbis I or do not
// hold together.
bool read_vorbis_modes(const unsigned char *identification, std::size_t identification_size,
                       const unsigned char *setup, std::size_t setup_size, vorbis_modes &modes);
// Reads an audio packet's header; false for a packet that is not audio or
// names a mode the setup lacks.
bool read_audio_packet_header(const vorbis_modes &modes, const unsigned char *packet, std::size_t size,
                              audio_packet_header &header);

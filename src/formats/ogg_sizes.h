// What an Ogg Vorbis encoder needs of the run: the buffer a helping
// thread brings, and the memory an encoder is let in with. Shared by the
// stream, its segments and the formats table.
#pragma once

#include <cstddef>

// What a thread brings to help with a file's segments: a buffer of its
// own this large, which holds one read of the audio.
constexpr std::size_t OGG_PART_BUFFER_BYTES = std::size_t{64} << 10;
// libvorbis does not check its allocations, so an encoder is set up only
// once this much can be had (the memory gate). Measured with this
// program's settings, libvorbis holds at most 0.9 MB for an encoder's
// whole life (quality -1; 0.5 to 0.6 MB at 0 to 10) in about 1,050
// blocks; where the system refuses a thread its own malloc arena (a tight
// limit on the address space), each block takes a page of its own: some
// 5.5 MB. What is asked for leaves room beyond that for what other
// threads allocate meanwhile.
constexpr std::size_t OGG_ENCODER_MEMORY = std::size_t{8} << 20;

// Ogg Vorbis output through libvorbis and libogg: 44,100 Hz stereo, VBR at
// the quality given as the reference encoder's -q takes it (-1 to 10),
// the track's tags and loop tags in the comment header, a stream serial
// number fixed by the track number, and a last granule position equal to
// the number of frames. Built only with libvorbis (BGM_HAVE_OGG); in a
// build without it, ogg_missing.cpp gives a null stream (the command
// line refuses --ogg there).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct format_stream;
struct byte_sink;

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

std::unique_ptr<format_stream> open_ogg_stream(byte_sink &file);
// Whether a file of this many frames is encoded in segments, the parts
// that any of the run's threads may take (threads/part_board.h).
bool ogg_in_parts(std::int64_t frames);

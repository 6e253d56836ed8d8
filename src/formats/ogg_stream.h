// Ogg Vorbis output through libvorbis and libogg: 44,100 Hz stereo, VBR at
// the quality given as the reference encoder's -q takes it (-1 to 10),
// the track's tags and loop tags in the comment header, a stream serial
// number fixed by the track number, and a last granule position equal to
// the number of frames. Built only with libvorbis (BGM_HAVE_OGG); in a
// build without it, ogg_missing.cpp gives a null stream (the command
// line refuses --ogg there).
#pragma once

#include "formats/ogg_sizes.h"

#include <cstddef>
#include <cstdint>
#include <memory>

struct format_stream;
struct byte_sink;

std::unique_ptr<format_stream> open_ogg_stream(byte_sink &file);
// Whether a file of this many frames is encoded in segments, the parts
// that any of the run's threads may take (threads/part_board.h).
bool ogg_in_parts(std::int64_t frames);

// A long Ogg Vorbis file's audio encoded in segments (vorbis_segments.h)
// and joined: its parts (the scout of the whole file's blocks, then each
// segment placed and encoded) taken by the file's own thread and by the
// run's threads that serve the part board lent to it
// (threads/part_board.h), each encoder let in through the memory gate
// (threads/memory_gate.h), and the join, as the segments come, into the
// packets of one stream. Built only with libvorbis.
#pragma once

#include "formats/vorbis_segments.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct audio_source; // format_stream.h
class part_board;    // threads/part_board.h

// libvorbis's memory grows only over an encoder's first blocks (by 0.16 s
// of audio at the most, measured) and at the end of the stream, which
// the set-up grows in advance. The set-up and this much audio (0.37 s,
// one segment read) are encoded one encoder at a time, holding the memory
// gate's set-up.
constexpr std::uint64_t WARM_UP_FRAMES = 16384;

// The segments of a file of this many frames: a sixteenth of the file,
// 30 s at the least and 60 s at the most, on the grid.
segment_plan segment_plan_of(std::int64_t frames);

// Where the joined packets go, in order, each as libvorbis would have
// handed it over; false when it refused one (keeping why itself). Told of
// each segment k >= 1 as the join reaches it: its span, its start as
// placed, and the seam it was joined at (not found: the encoder before
// it went on through it).
class vorbis_packet_out {
public:
    virtual bool put(const unsigned char *bytes, std::size_t size, std::int64_t granule, bool last) = 0;
    virtual void joined(std::size_t k, const segment_span &span, const segment_seam &seam) = 0;

protected:
    ~vorbis_packet_out() = default;
};

// All of the source's audio (source.threads among the run's threads, its
// bytes counted into source.bytes_done as each segment is done) encoded
// at quality in the plan's segments, each segment's start placed where
// its blocks meet the file's, and joined where a seam is found, the
// earlier encoder going on through the next segment where none is. The
// parts are pinned on board while they are taken, for the run's other
// threads to take too (null: this thread takes them all). False with why
// in failure, or with failure empty where out refused a packet.
bool encode_in_segments(const audio_source &source, part_board *board, double quality, const segment_plan &plan,
                        vorbis_packet_out &out, std::string &failure);

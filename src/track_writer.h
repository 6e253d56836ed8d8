// Carries out a track plan: the file it describes, written in full or not
// at all.
#pragma once

#include "platform.h"
#include "track_plan.h"
#include "turn_order.h"

#include <atomic>
#include <cstdint>
#include <string>

enum class track_status {
    written,
    read_failed,  // a read of the data file failed, in error
    read_ended,   // the data file ended before the plan's last byte
    write_failed, // the output file could not be created, written or put in place
};

struct track_outcome {
    track_status status;
    int error;          // errno for read_failed and write_failed
    std::string reason; // when not empty, what failed in place of errno's text
};

// Writes the plan's file into folder, reading the data file through buffer, BYTES_PER_SECOND bytes.
// The file is created and its space reserved in its turn of
// reserve_turn, so that on a disk too small for every track the tracks
// that get their space are the same whatever is written side by side.
// Each transfer of audio written is added to bytes_done, for the progress
// line. The format is whichever the plan names, through its module.
// The measured ReplayGain values go into the file's tags when not null.
track_outcome write_track(const track_plan &plan, const data_file &data, const output_folder &folder,
                          unsigned char *buffer, turn &reserve_turn, std::atomic<std::int64_t> &bytes_done,
                          const replaygain_values *replaygain = nullptr);

// Feeds a stream the plan's audio, read and faded as written: begun with
// the plan's facts, every span in order, finished. write_track writes a
// file through it; the loudness is measured through it.
track_outcome feed_plan(const track_plan &plan, const stream_facts &facts, const data_file &data,
                        unsigned char *buffer, format_stream &stream, std::atomic<std::int64_t> &bytes_done);

// Carries out a track's plans: the files they describe, written in full
// or not at all.
#pragma once

#include "audio/loudness.h"
#include "formats/format_stream.h"
#include "platform/platform.h"
#include "run/pending_sink.h"
#include "plan/track_plan.h"
#include "run/turn_order.h"

#include <atomic>
#include <cstdint>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

enum class track_status {
    written,
    read_failed,  // a read of the data file failed, in error
    read_ended,   // the data file ended before the plan's last byte
    write_failed, // the output file could not be created, written or put in place
    data_short,   // the data file ends before the track: nothing was created
};

struct track_outcome {
    track_status status;
    int error;          // errno for read_failed and write_failed
    std::string reason; // when not empty, what failed in place of errno's text
    std::size_t file = 0; // for write_failed: which of the track's files
    std::int64_t data_size = 0; // for data_short: the data file's size
};

// The most files one track makes: with --split, its intro and its loop.
constexpr std::size_t MAX_TRACK_FILES = 2;

// A track's audio fed to its meter, read through the plans of its files
// on a thread of its own, which measures the track's parts (where it has
// more than one) with as many helpers beside it as the track's encoder
// threads call for and can be had; where no thread can be had,
// write_track feeds it after the files. Destroyed, it stops the thread at
// its next second of audio.
struct meter_feed {
    loudness_meter *meter = nullptr; // null: no meter, or one that could not start
    std::vector<loudness_part> parts; // as the meter was started: one for one pass
    const track_plan *files = nullptr;
    std::size_t count = 0;
    const data_file *data = nullptr;
    int threads = 1; // the track's encoder's
    std::unique_ptr<unsigned char[]> buffer; // the thread's second of audio
    std::thread thread;
    std::atomic<bool> cancelled{false};
    bool whole = false; // the meter took every frame of the track

    meter_feed() = default;
    ~meter_feed();
    meter_feed(const meter_feed &) = delete;
    meter_feed &operator=(const meter_feed &) = delete;

    // Waits for the thread to end; true when the meter has measured the
    // whole track, false for one to be measured again (it never started,
    // failed, or a read failed).
    bool stop();
};

// A track's files written but not yet put in place (with --replaygain,
// until every track is measured), with the streams that take their
// ReplayGain tags.
struct held_track {
    std::size_t count = 0;
    pending_file files[MAX_TRACK_FILES];
    std::unique_ptr<pending_sink> sinks[MAX_TRACK_FILES]; // the streams write through them
    std::unique_ptr<format_stream> streams[MAX_TRACK_FILES];
    // The meter's thread, working through the track's audio while the
    // next track is written; stop() it before reading the meter.
    std::unique_ptr<meter_feed> meter;
};

// One track to write: its files' plans (one, or MAX_TRACK_FILES), where
// its audio comes from and goes, and what it may use.
struct track_job {
    const std::vector<track_plan> &files;
    const data_file &data;
    const output_folder &folder;
    unsigned char *buffer; // BYTES_PER_SECOND bytes
    turn &reserve_turn;
    std::atomic<std::int64_t> &bytes_done;
    int threads = 1;
    part_board *board = nullptr; // lent by the run; null: the encoder's own thread does every part
    loudness_meter *meter = nullptr;
    held_track *held = nullptr;
};

// Writes the files of one track's plans into job.folder, reading the
// data file through job.buffer. All of them or none: each is completed
// as a temporary file, and only when all are do they take their names, in
// order, one step for a signal. (A rename that fails after an earlier one
// succeeded, which a directory put under the name meanwhile can cause,
// leaves the earlier file in place.) The files are created and their
// space reserved in the track's turn of reserve_turn, so that on a disk
// too small for every track the tracks that get their space are the same
// whatever is written side by side. Each transfer of audio written is
// added to bytes_done, for the progress line. The format is whichever the
// plans name, through its module; an encoder that can use them gets
// `threads` threads, and one that cuts its work into parts hands them
// out on board (null: its own thread does them all).
//
// With a meter (and held, where its thread is left), the same audio goes
// to it as well, read on a thread of its own where one can be had, which
// may still be at work when this returns; a meter that cannot start is
// left unstarted, for its track to be measured again. With held, the
// files are left pending there, their ReplayGain tags to come
// (place_held_track).
track_outcome write_track(const track_job &job);

// Gives a held track's files their ReplayGain tags and puts them in
// place, all or none, as write_track does.
track_outcome place_held_track(held_track &held, const replaygain_values &values);

// Measures a track's music, one plan of all of it, into the meter, read
// through buffer (BYTES_PER_SECOND bytes) as a file's audio is.
track_outcome measure_plan(const track_plan &whole, const data_file &data, unsigned char *buffer,
                           loudness_meter &meter);

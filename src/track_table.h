// The music data file: its name, its audio format and where its eight
// tracks and their loop sections lie.
#pragma once

#include <cstdint>

// Audio format of the data file and of every WAV written from it.
constexpr std::int32_t FRAMES_PER_SECOND = 44100;
constexpr std::int32_t CHANNELS = 2;
constexpr std::int32_t BITS_PER_SAMPLE = 16;
constexpr std::int32_t BYTES_PER_FRAME = CHANNELS * BITS_PER_SAMPLE / 8;
constexpr std::int32_t BYTES_PER_SECOND = FRAMES_PER_SECOND * BYTES_PER_FRAME;

constexpr int TRACK_COUNT = 8;
constexpr int NAME_SLOT_SIZE = 50;
constexpr const char *DATA_FILE_NAME = "kvbgm_tr.dat";

// One track's place in the data file, as absolute byte positions: the
// track is [start, end), its loop section [loop_start, end).
struct track_entry {
    std::int32_t start;
    std::int32_t loop_start;
    std::int32_t end;
};

// Working positions of the tracks; valid once normalize_track_table ran.
extern track_entry track_table[TRACK_COUNT];

// Output file name of each track, zero-filled to the end of its slot.
extern const char track_names[TRACK_COUNT][NAME_SLOT_SIZE];

// Turns the stored table (start, loop offset, length) into the working
// absolute positions of track_table.
void normalize_track_table();

// Writing one track of the data file as a WAV file.
#pragma once

#include "options.h"
#include "track_table.h"

#include <cstdint>
#include <cstdio>

constexpr int WAV_HEADER_SIZE = 44;

struct wav_header {
    unsigned char bytes[WAV_HEADER_SIZE];
};

// How a transfer between the data file and an output file ended; error
// holds errno for the read and write errors.
enum class copy_status { ok, read_error, read_short, write_error };

struct copy_result {
    copy_status status;
    int error;
};

// The part of a fade-out that one span of audio lies in: frame index u of
// the span's first frame within an envelope of `frames` frames.
struct fade_window {
    std::int32_t pattern;
    std::int64_t first_frame;
    std::int64_t frames;
};

// Fills the 44-byte header for a data chunk of data_length bytes, followed
// in the file by chunks_after bytes of further chunks.
void make_wav_header(wav_header &header, std::int32_t data_length, std::int32_t chunks_after = 0);

// Bytes of audio in repeat passes: the whole track once, then the loop.
std::int64_t passes_length(const track_entry &entry, std::int32_t repeat);

// Copies the data file's bytes [from, to) to out through the one-second
// buffer, scaled by the fade-out when fade is given.
copy_result copy_span(std::FILE *data, std::FILE *out, unsigned char *buffer,
                      std::int64_t from, std::int64_t to,
                      const fade_window *fade = nullptr);

// Writes the WAV file of one track into the current directory, replacing
// a file of that name only once the new one is complete. Prints a line
// and returns false when the track could not be written.
bool write_track(const run_settings &settings, int track_index, std::FILE *data,
                 unsigned char *buffer);

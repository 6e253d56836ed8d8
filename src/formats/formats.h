// The kinds of file the program writes, in one table: the word that picks
// each, its file name extension, whether this build has it, and how its
// audio is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// The kind of file written.
enum class output_format { wav, flac, ogg };

struct format_stream; // format_stream.h
struct stream_facts;  // format_stream.h
struct byte_sink;     // byte_sink.h

struct format_info {
    output_format format;
    const char *word;      // the command line's word, e.g. "--flac"; "" for the default
    const char *extension; // of the file name, with its dot
    bool available;        // built into this program
    const char *library;   // what a build without it lacks, for the refusal
    // The size of the whole file the facts make; null where only
    // encoding tells it.
    std::int64_t (*file_size)(const stream_facts &facts);
    // A new stream of this format into the sink; null when there is no
    // memory for it, and always from the stub of a format the build lacks
    // (the command line refuses its word first).
    std::unique_ptr<format_stream> (*open)(byte_sink &file);
    // Whether a file of so many frames is encoded in parts that any of
    // the run's threads may take (threads/part_board.h); null: never.
    bool (*in_parts)(std::int64_t frames);
    // What a thread that does those parts brings: a buffer of its own of
    // this many bytes (at most a second of audio, BYTES_PER_SECOND: a
    // worker's buffer serves too).
    std::size_t part_buffer_bytes;
    // The most memory one file's encoder takes from the memory gate
    // (threads/memory_gate.h): what a thread of the run must find beside
    // its stack before it starts.
    std::size_t encoder_memory;
};

// The row of a format.
const format_info &format_of(output_format format);
// The most any format's encoder asks of the memory gate, built in or not,
// so that a run's threads start under the same limits whatever it writes.
std::size_t most_encoder_memory();

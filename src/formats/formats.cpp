/*
 * Keeps one constant row per output format and answers from it: the row of a given format, or the
 * largest encoder memory in the table. A row is found by using the enum value as an array index,
 * so two checks run at compile time, one on the row order and one on the part buffer sizes.
 */
#include "formats/formats.h"

#include "audio/pcm.h"
#include "formats/flac_stream.h"
#include "formats/ogg_stream.h"
#include "formats/wav_stream.h"

#include <algorithm>

// CMake says which optional libraries were built in: 1 or 0.
#if !defined(BGM_HAVE_FLAC) || !defined(BGM_HAVE_OGG)
#error "BGM_HAVE_FLAC and BGM_HAVE_OGG come from CMakeLists.txt"
#endif

namespace {

// In the order of output_format.
constexpr format_info FORMATS[] = {
    // format              word      extension  available          library      file_size      open              in_parts      part buffer            encoder memory
    {output_format::wav,  "",       ".wav",    true,              "",          wav_file_size, open_wav_stream,  nullptr,      0,                     0},
    {output_format::flac, "--flac", ".flac",   BGM_HAVE_FLAC != 0, "libFLAC",   nullptr,       open_flac_stream, nullptr,      0,                     0},
    {output_format::ogg,  "--ogg",  ".ogg",    BGM_HAVE_OGG != 0,  "libvorbis", nullptr,       open_ogg_stream,  ogg_in_parts, OGG_PART_BUFFER_BYTES, OGG_ENCODER_MEMORY},
};

constexpr bool in_order()
{
    for (std::size_t i = 0; i < sizeof FORMATS / sizeof FORMATS[0]; ++i) {
        // With the FLAC and Ogg rows swapped, row 1 would hold ogg, whose value is 2, and the
        // build would stop.
        if (static_cast<std::size_t>(FORMATS[i].format) != i)
            return false;
    }
    return true;
}
static_assert(in_order(), "one row for each output_format, in its order");

constexpr bool part_buffers_fit()
{
    for (const format_info &row : FORMATS) {
        // Exactly one second still passes, as does 0 for a format without parts.
        if (row.part_buffer_bytes > static_cast<std::size_t>(BYTES_PER_SECOND))
            return false;
    }
    return true;
}
static_assert(part_buffers_fit(), "a worker's buffer of a second of audio serves the part board");

} // namespace

const format_info &format_of(output_format format)
{
    // There is no bounds check: the value must be an enumerator that has a row.
    return FORMATS[static_cast<int>(format)];
}

std::size_t most_encoder_memory()
{
    std::size_t most = 0;
    // Rows with 0 leave the maximum alone, so at present the Ogg row decides it.
    for (const format_info &row : FORMATS)
        most = std::max(most, row.encoder_memory);
    return most;
}

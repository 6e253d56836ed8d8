// The music data file: its name and where its eight tracks and their loop
// sections lie, with the file each track is written to.
#pragma once

#include <cstdint>
#include <string_view>

constexpr int TRACK_COUNT = 8;
constexpr int NAME_SLOT_SIZE = 50;
constexpr const char *DATA_FILE_NAME = "kvbgm_tr.dat";

// One track's place in the data file, as absolute byte positions: the
// track is [start, end), its loop section [loop_start, end).
struct track_entry {
    std::int32_t start;
    std::int32_t loop_start;
    std::int32_t end;
    const char *name; // the output file name, e.g. "01-Lantern Steps.wav"
};

namespace track_table_data {

// The table as stored: start, then loop offset and length relative to it.
struct stored_track {
    std::int32_t start;
    std::int32_t loop_offset;
    std::int32_t length;
};

inline constexpr stored_track STORED_TRACKS[TRACK_COUNT] = {
    {        16, 3944448, 14875136},
    {  14875152, 2718720, 24004608},
    {  38879760,  243200,  7868416},
    {  46748176,  651776, 21412864},
    {  68161040,  510464, 18654720},
    {  86815760, 3145728, 32159232},
    { 118974992, 1746944, 25789696},
    { 144764688, 1879240,  6741184},
};

} // namespace track_table_data

// Output file name of each track, zero-filled to the end of its slot.
inline constexpr char track_names[TRACK_COUNT][NAME_SLOT_SIZE] = {
    "01-Lantern Steps.wav",
    "02-Quiet Harbour.wav",
    "03-Paper Kites.wav",
    "04-Copper Kettle.wav",
    "05-Ember Valley.wav",
    "06-Distant Orchard.wav",
    "07-Winter Ledger.wav",
    "08-Glass Meadow.wav",
};

constexpr track_entry working_entry(int i)
{
    const track_table_data::stored_track &s = track_table_data::STORED_TRACKS[i];
    return {s.start, s.start + s.loop_offset, s.start + s.length, track_names[i]};
}

// The working positions, worked out when the program is compiled.
inline constexpr track_entry track_table[TRACK_COUNT] = {
    working_entry(0), working_entry(1), working_entry(2), working_entry(3),
    working_entry(4), working_entry(5), working_entry(6), working_entry(7),
};

constexpr bool tracks_back_to_back()
{
    for (int i = 0; i + 1 < TRACK_COUNT; ++i) {
        if (track_table[i].end != track_table[i + 1].start)
            return false;
    }
    return true;
}

static_assert(track_table[0].start == 16, "the tracks start after 16 bytes");
static_assert(tracks_back_to_back(), "each track ends where the next one starts");
static_assert(track_table[TRACK_COUNT - 1].end == 151505872, "the last track ends the data file");

// The title of a track: its file name without the number and extension,
// e.g. "Lantern Steps".
std::string_view track_title(const track_entry &entry);

#include "track_table.h"

namespace {

// The table as stored: start, then loop offset and length relative to it.
struct stored_track {
    std::int32_t start;
    std::int32_t loop_offset;
    std::int32_t length;
};

constexpr stored_track STORED_TRACKS[TRACK_COUNT] = {
    {        16, 3944448, 14875136},
    {  14875152, 2718720, 24004608},
    {  38879760,  243200,  7868416},
    {  46748176,  651776, 21412864},
    {  68161040,  510464, 18654720},
    {  86815760, 3145728, 32159232},
    { 118974992, 1746944, 25789696},
    { 144764688, 1879240,  6741184},
};

} // namespace

track_entry track_table[TRACK_COUNT];

const char track_names[TRACK_COUNT][NAME_SLOT_SIZE] = {
    "01-Lantern Steps.wav",
    "02-Quiet Harbour.wav",
    "03-Paper Kites.wav",
    "04-Copper Kettle.wav",
    "05-Ember Valley.wav",
    "06-Distant Orchard.wav",
    "07-Winter Ledger.wav",
    "08-Glass Meadow.wav",
};

void normalize_track_table()
{
    // Built from the stored form every time, so a second call cannot
    // shift the positions again.
    for (int i = 0; i < TRACK_COUNT; ++i) {
        const stored_track &s = STORED_TRACKS[i];
        track_table[i] = {s.start, s.start + s.loop_offset, s.start + s.length};
    }
}

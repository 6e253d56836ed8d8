// The track table as the program builds it from the stored offsets and
// lengths, against the positions the end-to-end tests work with.
#include "audio/pcm.h"
#include "test_support.h"
#include "plan/track_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string_view>

namespace {

// Taken together, the checks show that the tracks lie end to end in the data, with no gap or
// overlap, up to its last byte.
TEST(TrackTable, PositionsAndNamesMatchTheWorkedOutTable)
{
    for (int i = 0; i < TRACK_COUNT; ++i) {
        const track_entry &t = track_table[i];
        const track_place &expected = TRACKS[i];
        EXPECT_EQ(t.start, expected.start) << "track " << i + 1;
        EXPECT_EQ(t.loop_start, expected.loop_start) << "track " << i + 1;
        EXPECT_EQ(t.end, expected.end) << "track " << i + 1;
        EXPECT_STREQ(t.name, expected.name) << "track " << i + 1;
        // Compares addresses, not text: the entry's name has to point into the stored name table
        // itself, where an equal copy elsewhere would fail.
        EXPECT_EQ(t.name, track_names[i]) << "track " << i + 1;
        // Whole frames everywhere: the loop points are frame numbers.
        EXPECT_EQ(t.start % BYTES_PER_FRAME, 0) << "track " << i + 1;
        EXPECT_EQ(t.loop_start % BYTES_PER_FRAME, 0) << "track " << i + 1;
        EXPECT_EQ(t.end % BYTES_PER_FRAME, 0) << "track " << i + 1;
        // Strict on both sides, so no track has an empty intro or an empty loop section.
        EXPECT_LT(t.start, t.loop_start) << "track " << i + 1;
        EXPECT_LT(t.loop_start, t.end) << "track " << i + 1;
        // The last track has no successor to compare with; its end is checked against the data
        // size after the loop.
        if (i + 1 < TRACK_COUNT) {
            EXPECT_EQ(t.end, track_table[i + 1].start) << "track " << i + 1;
        }
    }
    EXPECT_EQ(track_table[TRACK_COUNT - 1].end, FULL_DATA_SIZE);
}

TEST(TrackTable, NamesAreZeroFilledInTheirSlots)
{
    for (int i = 0; i < TRACK_COUNT; ++i) {
        const std::size_t len = std::strlen(track_names[i]);
        // Strictly less, so at least one byte is left for the terminating zero.
        EXPECT_LT(len, static_cast<std::size_t>(NAME_SLOT_SIZE)) << "track " << i + 1;
        // Starts at the terminator itself and runs to the end of the slot.
        for (std::size_t k = len; k < NAME_SLOT_SIZE; ++k)
            EXPECT_EQ(track_names[i][k], '\0') << "track " << i + 1 << " byte " << k;
    }
}

TEST(TrackTitle, NameWithoutNumberAndExtension)
{
    // In table order; a title too few would leave an empty view at the end, which fails the
    // comparison.
    const std::string_view titles[TRACK_COUNT] = {
        "Lantern Steps", "Quiet Harbour", "Paper Kites",   "Copper Kettle",
        "Ember Valley",  "Distant Orchard", "Winter Ledger", "Glass Meadow",
    };
    for (int i = 0; i < TRACK_COUNT; ++i)
        EXPECT_EQ(track_title(track_table[i]), titles[i]) << "track " << i + 1;
}

} // namespace

// A time as --length takes it, and as the settings line shows it.
#include "cli/time_value.h"

#include "table_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

TEST(ReadTime, SecondsMinutesAndHours)
{
    constexpr std::int32_t LIMIT = std::numeric_limits<std::int32_t>::max();
    struct row {
        const char *text;
        std::int32_t seconds; // -1: not a time
    };
    const row rows[] = {
        {"600", 600},
        {"1", 1},
        {"0", 0},
        {"0600", 600},
        {"21601", 21601},
        {"10:00", 600},
        {"0:01", 1},
        {"00:00", 0},
        {"90:00", 5400}, // the minutes of M:SS are not cut at 59
        {"360:00", 21600},
        {"1:00:00", 3600},
        {"1:59:59", 7199},
        {"00:10:00", 600},
        {"6:00:00", 21600},
        {"6:00:01", 21601},
        {"0:00:00", 0},
        // Past 32 bits, the limit: never a wrap to a small time.
        {"99999999999", LIMIT},
        {"4294967896", LIMIT},
        {"35791395:00", LIMIT},
        {"596524:00:00", LIMIT},
        {"99999999999:59:59", LIMIT},
        // Anything else.
        {"", -1},
        {":", -1},
        {"10:", -1},
        {":10", -1},
        {"1:5", -1},
        {"1:005", -1},
        {"1:60", -1},
        {"1:00:60", -1},
        {"1:60:00", -1},
        {"10:0:00", -1},
        {"1::00", -1},
        {"1:00:00:00", -1},
        {"+600", -1},
        {"-1", -1},
        {" 600", -1},
        {"600 ", -1},
        {"600s", -1},
        {"1.5", -1},
        {"10m", -1},
        {"1h", -1},
        {"10:00x", -1},
    };
    for_each_row(
        rows, [](const row &r) { return '"' + std::string(r.text) + '"'; },
        [](const row &r) { EXPECT_EQ(read_time(r.text), r.seconds); });
}

TEST(TimeText, MinutesAndSecondsThenHours)
{
    EXPECT_EQ(time_text(0), "0:00");
    EXPECT_EQ(time_text(1), "0:01");
    EXPECT_EQ(time_text(59), "0:59");
    EXPECT_EQ(time_text(600), "10:00");
    EXPECT_EQ(time_text(3599), "59:59");
    EXPECT_EQ(time_text(3600), "1:00:00");
    EXPECT_EQ(time_text(5405), "1:30:05");
    EXPECT_EQ(time_text(21600), "6:00:00");
    // The progress line's times: less than none is none, and a time left
    // past the 32-bit seconds is not cut to them.
    EXPECT_EQ(time_text(-1), "0:00");
    EXPECT_EQ(time_text(std::int64_t{3000000000}), "833333:20:00");
}

} // namespace

// --length=TIME on the command line: what it reads, what it refuses and
// the texts shown for it.
#include "cli/options.h"

#include "request_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A bad time is not cancelled by a good one: x then 600 and 600 then x both end in bad_length.
// This differs from --ogg= and --data=, where only the last value given counts.
TEST(LengthOption, ReadAndChecked)
{
    using s = request_status;
    struct row {
        std::vector<const char *> args;
        request_status status;
        std::int32_t length_seconds; // checked when status is ok or list
    };
    // 10:00 is 10 * 60 = 600 seconds and 6:00:00 is 6 * 3600 = 21600, the greatest length taken;
    // 21601 and 6:00:01 are one second past it. 4294967896 is 2^32 + 600, so a reader that kept
    // only the low 32 bits would accept it as ten minutes. Seconds after a colon need two digits,
    // hence 1:5 is refused.
    const row rows[] = {
        {{}, s::ok, 0},
        {{"--length=10:00"}, s::ok, 600},
        {{"--length=600", "F10", "T8"}, s::ok, 600},
        {{"--length=1"}, s::ok, 1},
        {{"--length=6:00:00"}, s::ok, 21600},
        {{"--length=21600", "--list"}, s::list, 21600},
        {{"--length=10:00", "--loop-points"}, s::ok, 600},
        {{"--length=1:00:00", "f30", "P3"}, s::ok, 3600},
        // The same time twice, however written, is one length.
        {{"--length=600", "--length=10:00"}, s::ok, 600},
        // Zero, over six hours, or not a time.
        {{"--length=0"}, s::bad_length, 0},
        {{"--length=0:00:00"}, s::bad_length, 0},
        {{"--length=6:00:01"}, s::bad_length, 0},
        {{"--length=21601"}, s::bad_length, 0},
        {{"--length=4294967896"}, s::bad_length, 0}, // 600 in 32 bits
        {{"--length="}, s::bad_length, 0},
        {{"--length=10m"}, s::bad_length, 0},
        {{"--length=1:5"}, s::bad_length, 0},
        {{"--length=-600"}, s::bad_length, 0},
        {{"--length=x", "--length=600"}, s::bad_length, 0},
        {{"--length=600", "--length=x"}, s::bad_length, 0},
        {{"--length=600", "--length=601"}, s::two_lengths, 0},
        {{"--length=600", "--length=600", "--length=11:00"}, s::two_lengths, 0},
        // A pass count as well, in either order, even the default's.
        {{"2", "--length=10:00"}, s::length_with_passes, 0},
        {{"--length=10:00", "T1", "1"}, s::length_with_passes, 0},
        // The range checks come first.
        {{"11", "--length=10:00"}, s::bad_repeat, 0},
        {{"--length=10:00", "F31"}, s::bad_fade, 0},
        {{"--length=10:00", "--loop-points", "f5"}, s::loop_with_fade, 0},
        {{"--length=10:00", "--split"}, s::split_with_length, 0},
        {{"--split", "--loop-points", "--length=1"}, s::split_with_length, 0},
        // Only the exact word.
        {{"--length", "10:00"}, s::unknown_option, 0},
        {{"--Length=10:00"}, s::unknown_option, 0},
        {{"--length:10:00"}, s::unknown_option, 0},
    };
    // Only the length is compared here, so the F10 and T8 in a row show that other arguments leave
    // the length alone, not what they set themselves.
    read_each_row(rows, [](const row &r, const run_request &got) { EXPECT_EQ(got.length_seconds, r.length_seconds); });
}

TEST(LengthOption, RefusalLines)
{
    using s = request_status;
    // The texts are compared whole, line end included, so a new wording in request_message has to
    // be made here as well.
    EXPECT_EQ(request_message(s::bad_length),
              "--length= needs a time from 1 second to 6:00:00: seconds, M:SS or H:MM:SS\n");
    EXPECT_EQ(request_message(s::two_lengths), "--length= is given twice with different times: one length a run\n");
    EXPECT_EQ(request_message(s::length_with_passes),
              "a pass count and --length cannot be combined: --length chooses each track's passes\n");
    EXPECT_EQ(request_message(s::split_with_length),
              "--split and --length cannot be combined: the loop file is one loop whatever the length\n");
}

TEST(LengthOption, SettingsLineNamesTheLength)
{
    struct row {
        std::vector<const char *> args;
        const char *line;
    };
    // The length takes the place of the repeat= part and is written in its shortest form, whatever
    // form was typed: 90:00 is 5400 seconds and shows as 1:30:00, 59 shows as 0:59. A tail keeps
    // its minus sign, so F10 gives fade=-10 and f5 gives fade=5.
    const row rows[] = {
        {{"--length=600", "T8", "F10"}, "track=8-8 , length=10:00 , fade=-10 , fade pattern=0\n"},
        {{"--length=3600", "f5", "P2"}, "track=1-8 , length=1:00:00 , fade=5 , fade pattern=2\n"},
        {{"--length=59"}, "track=1-8 , length=0:59 , fade=0 , fade pattern=0\n"},
        {{"--length=90:00"}, "track=1-8 , length=1:30:00 , fade=0 , fade pattern=0\n"},
    };
    for_each_row(rows, args_of<row>, [](const row &r) {
        run_request request;
        // A refused row leaves the lambda here, before summary_line is given a request that was
        // not read in full.
        ASSERT_EQ(read_args(r.args, request), request_status::ok);
        EXPECT_EQ(summary_line(request), r.line);
    });
}

} // namespace

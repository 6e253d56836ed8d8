// The progress line: when it is drawn, what it says, and the bytes that
// redraw and erase it, for clock values given by hand.
#include "cli/progress_line.h"

#include "table_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ProgressDue, NothingInTheFirstHalfSecondThenAtMostTenTimesASecond)
{
    struct step {
        std::int64_t now; // ms
        bool due;
    };
    // One run's clock, in order: the pacing carries over from step to step.
    const std::vector<step> steps = {
        {0, false},   {100, false},  {499, false},  {500, true},   {550, false},   {599, false},
        {600, true},  {610, false},  {1200, true},  {1250, false}, {1300, true},   {10000, true},
    };
    progress_pacing pacing;
    for (const step &s : steps)
        EXPECT_EQ(progress_due(pacing, s.now), s.due) << "at " << s.now << " ms";
}

TEST(ProgressText, TracksShareElapsedAndTimeLeft)
{
    struct row {
        progress_counts counts;
        std::int64_t elapsed; // ms
        const char *text;
    };
    const row rows[] = {
        // 41% done in 5 s: 5 * 59 / 41 = 7.2 s left, the eighth second begun.
        {{3, 8, 41, 100}, 5000, "3/8 tracks, 41% of the audio, 0:05 elapsed, 0:08 left"},
        // Nothing done yet: no time left to say; the elapsed time is cut.
        {{0, 8, 0, 288171368}, 999, "0/8 tracks, 0% of the audio, 0:00 elapsed"},
        // The share is cut: 99.99% is 99%, and 6 ms left is a second begun.
        {{7, 8, 9999, 10000}, 59400, "7/8 tracks, 99% of the audio, 0:59 elapsed, 0:01 left"},
        {{1, 1, 10, 10}, 61500, "1/1 tracks, 100% of the audio, 1:01 elapsed, 0:00 left"},
        // An hour and more: hours, minutes, seconds. 1/4 done in 1,200 s.
        {{0, 8, 1, 4}, 1200000, "0/8 tracks, 25% of the audio, 20:00 elapsed, 1:00:00 left"},
    };
    for_each_row(
        rows, [](const row &r) { return r.text; },
        [](const row &r) { EXPECT_EQ(progress_text(r.counts, r.elapsed), r.text); });
}

// The line within the terminal's width: every character but the last
// column's. "3/8 tracks, 41% of the audio, 0:05 elapsed, 0:08 left" is 53
// characters, "3/8 tracks, 41%, 0:08 left" 26, "41%, 0:08 left" 14.
TEST(ProgressText, CutToTheTerminalsWidth)
{
    const progress_counts part = {3, 8, 41, 100}, none = {0, 8, 0, 100};
    struct row {
        progress_counts counts;
        std::size_t columns;
        const char *text;
    };
    const row rows[] = {
        {part, 0, "3/8 tracks, 41% of the audio, 0:05 elapsed, 0:08 left"}, // width unknown: 80
        {part, 80, "3/8 tracks, 41% of the audio, 0:05 elapsed, 0:08 left"},
        {part, 54, "3/8 tracks, 41% of the audio, 0:05 elapsed, 0:08 left"},
        {part, 53, "3/8 tracks, 41%, 0:08 left"},
        {part, 27, "3/8 tracks, 41%, 0:08 left"},
        {part, 26, "41%, 0:08 left"},
        {part, 15, "41%, 0:08 left"},
        {part, 14, "41%"},
        {part, 4, "41%"},
        {part, 3, ""},
        {part, 1, ""},
        // No time left to say yet: "0/8 tracks, 0% of the audio, 0:05
        // elapsed" is 41 characters.
        {none, 42, "0/8 tracks, 0% of the audio, 0:05 elapsed"},
        {none, 41, "0/8 tracks, 0%"},
        {none, 14, "0%"},
        {none, 2, ""},
    };
    for_each_row(
        rows, [](const row &r) { return std::to_string(r.columns) + " columns"; },
        [](const row &r) { EXPECT_EQ(progress_text_within(r.counts, 5000, r.columns), r.text); });
}

TEST(ProgressBytes, RedrawCoversALongerLineAndEraseBlanksIt)
{
    EXPECT_EQ(redraw_bytes("abc", 0, 80), "\rabc");
    EXPECT_EQ(redraw_bytes("abc", 3, 80), "\rabc");
    EXPECT_EQ(redraw_bytes("abc", 5, 80), "\rabc  \b\b");
    EXPECT_EQ(erase_bytes(4, 80), "\r    \r");
    // Never into the last column of a terminal narrowed since the longer
    // line was drawn: it would wrap onto a row of its own.
    EXPECT_EQ(redraw_bytes("abc", 9, 6), "\rabc  \b\b");
    EXPECT_EQ(redraw_bytes("abc", 9, 3), "\rabc");
    EXPECT_EQ(erase_bytes(9, 5), "\r    \r");
    EXPECT_EQ(erase_bytes(9, 0), "\r         \r"); // width unknown: 80
}

} // namespace

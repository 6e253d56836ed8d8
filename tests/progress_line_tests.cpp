// The progress line: when it is drawn, what it says, and the bytes that
// redraw and erase it, for clock values given by hand.
#include "progress_line.h"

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
    for (const row &r : rows)
        EXPECT_EQ(progress_text(r.counts, r.elapsed), r.text);
}

TEST(ProgressBytes, RedrawCoversALongerLineAndEraseBlanksIt)
{
    EXPECT_EQ(redraw_bytes("abc", 0), "\rabc");
    EXPECT_EQ(redraw_bytes("abc", 3), "\rabc");
    EXPECT_EQ(redraw_bytes("abc", 5), "\rabc  \b\b");
    EXPECT_EQ(erase_bytes(4), "\r    \r");
}

} // namespace

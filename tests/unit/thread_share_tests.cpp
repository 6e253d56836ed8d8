// The encoder threads a starting track gets, worked out by hand.
#include "plan/thread_share.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(ThreadShare, ShareOfTheFreeThreadsByLength)
{
    struct row {
        std::int64_t frames;
        std::vector<std::int64_t> alongside;
        int free_threads, expected;
    };
    const row rows[] = {
        {100, {}, 1, 1},           // --jobs=1: one thread in all
        {100, {}, 0, 1},           // nothing free still encodes
        {100, {}, 4, 4},           // alone, every free thread
        {100, {}, 15, 8},          // but no more than one encoder uses
        {100, {100}, 4, 2},        // two alike halve them
        {3, {1}, 8, 6},            // 8 * 3/4
        {2, {1}, 4, 3},            // 8/3 rounds up
        {1, {2}, 4, 1},            // 4/3 rounds down
        {1, {9}, 10, 1},           // the short track beside a long one
        {100, {1, 1, 1}, 4, 1},    // each track alongside keeps one
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.frames << " frames, " << r.alongside.size() << " alongside, "
                                        << r.free_threads << " free");
        EXPECT_EQ(thread_share(r.frames, r.alongside.data(), static_cast<int>(r.alongside.size()), r.free_threads),
                  r.expected);
    }
}

// Eight tracks starting at once, the longest first, each taking its
// share of what the ones before it left: the shares add up to the run's
// threads. Lengths in tenths of a minute, as the eight of two passes.
TEST(ThreadShare, EightTracksStartingTogetherUseTheBudget)
{
    const std::vector<std::int64_t> frames = {118, 90, 84, 84, 65, 46, 28, 20};
    const int expected[] = {3, 3, 2, 2, 2, 1, 1, 1};
    int free_threads = 15;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const int share = thread_share(frames[i], frames.data() + i + 1, static_cast<int>(frames.size() - i - 1),
                                       free_threads);
        EXPECT_EQ(share, expected[i]);
        free_threads -= share;
    }
    EXPECT_EQ(free_threads, 0);
}

} // namespace

#include "platform/platform.h"
#include "threads/thread_slots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

bool listed(std::uint64_t id)
{
    thread_census now;
    take_census(now);
    return std::find(now.ids, now.ids + now.count, id) != now.ids + now.count;
}

// Held threads are there until let go, then gone from the system's list
// at once: a thread started next takes the place of the one let go, not
// one more.
TEST(ThreadSlots, HeldThreadsGoOneAtATimeAndLeaveNoTrace)
{
    thread_hold hold;
    ASSERT_EQ(hold_threads(hold, 3), 3);
    EXPECT_EQ(hold_threads(hold, 100), thread_hold::CAPACITY) << "never more than it can hold";
    thread_census census;
    take_census(census);
    if (census.count < 0)
        GTEST_SKIP() << "the system does not list a process's threads here";
    for (int left = thread_hold::CAPACITY; left > 0; --left) {
        {
            const std::lock_guard<std::mutex> lock(thread_start_lock());
            ASSERT_TRUE(let_one_go(hold));
        }
        const std::uint64_t id = hold.ids[left - 1]; // as the thread saw itself
        ASSERT_NE(id, 0u);
        EXPECT_FALSE(listed(id)) << "still counted after let go";
        EXPECT_EQ(hold.count, left - 1);
    }
    const std::lock_guard<std::mutex> lock(thread_start_lock());
    EXPECT_FALSE(let_one_go(hold));
}

// A census tells a thread started after it, and not one that ended.
TEST(ThreadSlots, ACensusTellsAThreadStartedSince)
{
    thread_census census;
    take_census(census);
    if (census.count < 0)
        GTEST_SKIP() << "the system does not list a process's threads here";
    EXPECT_FALSE(thread_started_since(census));
    std::thread ended;
    ASSERT_TRUE(start_thread(ended, [] {}));
    ended.join();
    take_census(census);
    std::mutex gate;
    std::unique_lock<std::mutex> closed(gate);
    std::thread waiting;
    ASSERT_TRUE(start_thread(waiting, [&gate] { const std::lock_guard<std::mutex> pass(gate); }));
    EXPECT_TRUE(thread_started_since(census));
    closed.unlock();
    waiting.join();
}

} // namespace

#include "threads/memory_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace {

constexpr std::size_t SMALL = std::size_t{1} << 20;
// More than any system gives one process.
constexpr std::size_t TOO_MUCH = SIZE_MAX / 4;

// Where an allocation cannot fail, the gate checks nothing and holds no
// one back: passes enter side by side, whatever they ask, and hold no
// set-up, so threads start meanwhile.
TEST(MemoryGate, WhereMemoryCannotRunOutNothingIsHeldBack)
{
    if (memory_can_run_out())
        GTEST_SKIP() << "an allocation can fail here (a limit on the memory): the guarded case is the other test";
    memory_pass first, second;
    ASSERT_TRUE(first.enter_waiting(TOO_MUCH));
    EXPECT_FALSE(first.setting_up());
    ASSERT_TRUE(second.enter_now(TOO_MUCH));
    EXPECT_FALSE(second.setting_up());
    EXPECT_TRUE(memory_at_hand(TOO_MUCH));
    std::thread started;
    ASSERT_TRUE(start_thread_with_room(started, SMALL, [] {}));
    started.join();
    const memory_check check(TOO_MUCH);
    EXPECT_TRUE(check.had());
}

// Where an allocation can fail, a pass enters only with its memory at
// hand, one set-up at a time with no thread starting meanwhile; short of
// memory, enter_now fails at once and enter_waiting waits for those
// inside to leave, failing once none is.
TEST(MemoryGate, WhereMemoryCanRunOutSetUpsGoOneAtATime)
{
    if (!memory_can_run_out())
        GTEST_SKIP() << "no allocation can fail here (no limit on the memory): the gate guards nothing";
    EXPECT_FALSE(memory_at_hand(TOO_MUCH));
    {
        const memory_check check(TOO_MUCH);
        EXPECT_FALSE(check.had());
    }
    memory_pass first;
    ASSERT_TRUE(first.enter_now(SMALL));
    EXPECT_TRUE(first.setting_up());
    std::atomic<bool> second_in{false};
    std::thread second_thread([&] {
        memory_pass second;
        second_in = second.enter_now(SMALL);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(second_in) << "a second set-up went alongside the first";
    first.end_set_up();
    second_thread.join();
    EXPECT_TRUE(second_in);

    {
        memory_pass refused;
        EXPECT_FALSE(refused.enter_now(TOO_MUCH));
        EXPECT_FALSE(refused.setting_up()) << "a pass refused holds the set-up";
    }
    // With the first inside, a pass short of memory waits for it to leave;
    // once it has, none is inside and the wait ends in refusal.
    std::atomic<bool> waited{false};
    std::atomic<bool> waiter_in{true};
    std::thread waiter([&] {
        memory_pass short_of_memory;
        waiter_in = short_of_memory.enter_waiting(TOO_MUCH);
        waited = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(waited) << "gave up while another encoder could still give memory back";
    first.leave();
    waiter.join();
    EXPECT_FALSE(waiter_in);
}

} // namespace

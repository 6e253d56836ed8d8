#include "threads/task_board.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

// An offer of `parts` parts of `weight` frames each; each part done adds
// its name to the log. A part can be held back (not ready) or held in
// progress (blocking) to see what the board does meanwhile.
struct test_offer final : task_offer {
    std::mutex mutex;
    std::condition_variable changed;
    char name;
    int parts;
    std::int64_t weight;
    std::string *log;
    std::mutex *log_mutex;
    bool ready = true;
    bool block = false;       // a part waits for release
    bool in_part = false;
    bool released = false;

    test_offer(char n, int p, std::int64_t w, std::string &l, std::mutex &lm)
        : name(n), parts(p), weight(w), log(&l), log_mutex(&lm)
    {
    }
    std::int64_t work_left() override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return parts * weight;
    }
    bool part_ready() override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return ready && parts > 0;
    }
    bool do_part(unsigned char *buffer) override
    {
        EXPECT_NE(buffer, nullptr);
        std::unique_lock<std::mutex> lock(mutex);
        if (!ready || parts == 0)
            return false;
        --parts;
        in_part = true;
        changed.notify_all();
        changed.wait(lock, [&] { return !block || released; });
        {
            const std::lock_guard<std::mutex> log_lock(*log_mutex);
            *log += name;
        }
        in_part = false;
        changed.notify_all();
        return true;
    }
    // Waits (10 s at the most) until pred holds.
    template <typename Pred>
    bool wait_for(Pred pred)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), pred);
    }
};

struct served_board {
    std::unique_ptr<unsigned char[]> buffer{new unsigned char[PART_BUFFER_BYTES]};
    std::thread server;
    served_board()
    {
        open_board();
        server = std::thread([this] { serve_offers(buffer.get()); });
    }
    ~served_board()
    {
        close_board();
        server.join();
    }
};

// One thread serving: the offer with the most work left first (the first
// pinned where two have as much), each part once, a part not ready left
// until the offer says it has changed.
TEST(TaskBoard, MostWorkLeftFirstEachPartOnceReadyOnly)
{
    std::string log;
    std::mutex log_mutex;
    test_offer a('A', 2, 10, log, log_mutex);
    test_offer b('B', 3, 10, log, log_mutex);
    test_offer c('C', 1, 100, log, log_mutex);
    c.ready = false;
    ASSERT_TRUE(pin_offer(a));
    ASSERT_TRUE(pin_offer(b));
    ASSERT_TRUE(pin_offer(c));
    {
        served_board board;
        ASSERT_TRUE(a.wait_for([&] { return a.parts == 0 && !a.in_part; }));
        ASSERT_TRUE(b.wait_for([&] { return b.parts == 0 && !b.in_part; }));
        {
            const std::lock_guard<std::mutex> lock(log_mutex);
            EXPECT_EQ(log, "BABAB");
        }
        {
            const std::lock_guard<std::mutex> lock(c.mutex);
            c.ready = true;
        }
        offers_changed();
        ASSERT_TRUE(c.wait_for([&] { return c.parts == 0 && !c.in_part; }));
    }
    unpin_offer(a);
    unpin_offer(b);
    unpin_offer(c);
    EXPECT_EQ(log, "BABABC");
}

// Taking an offer down waits for the thread in one of its parts, and no
// thread takes a part of it meanwhile.
TEST(TaskBoard, UnpinWaitsForTheThreadInAPart)
{
    std::string log;
    std::mutex log_mutex;
    test_offer d('D', 2, 10, log, log_mutex);
    d.block = true;
    ASSERT_TRUE(pin_offer(d));
    served_board board;
    ASSERT_TRUE(d.wait_for([&] { return d.in_part; }));
    std::atomic<bool> unpinned{false};
    std::thread taker([&] {
        unpin_offer(d);
        unpinned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(unpinned) << "taken down while a thread was in one of its parts";
    {
        const std::lock_guard<std::mutex> lock(d.mutex);
        d.released = true;
    }
    d.changed.notify_all();
    taker.join();
    EXPECT_TRUE(unpinned);
    const std::lock_guard<std::mutex> lock(d.mutex);
    EXPECT_EQ(d.parts, 1) << "a part taken after the offer was being taken down";
}

} // namespace

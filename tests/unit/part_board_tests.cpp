#include "threads/part_board.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t BUFFER_BYTES = 4096;

// A work of `parts` parts of `weight` frames each, pinned on a board; each
// part done adds its name to the log. A part can be held back (not ready)
// or held in progress (blocking) to see what the board does meanwhile.
// Like a file in parts, it posts its numbers under its own lock each time
// they change, the part taken among them.
struct test_work {
    part_board &board;
    std::mutex mutex; // guards everything below
    std::condition_variable changed;
    char name;
    int parts;
    std::int64_t weight;
    std::string *log;
    std::mutex *log_mutex;
    int place = -1;
    bool ready = true;
    bool block = false; // a part waits for release
    bool in_part = false;
    bool released = false;
    int done = 0;
    bool taken_down = false; // unpin has returned
    int late_calls = 0;      // parts asked for after that

    test_work(part_board &b, char n, int p, std::int64_t w, std::string &l, std::mutex &lm)
        : board(b), name(n), parts(p), weight(w), log(&l), log_mutex(&lm)
    {
    }
    // With the lock held.
    void post()
    {
        if (place >= 0)
            board.post(place, parts * weight, ready && parts > 0);
    }
    bool pin()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        place = board.pin(run_part, this);
        post();
        return place >= 0;
    }
    void unpin()
    {
        int was;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            was = place;
            place = -1;
        }
        if (was >= 0)
            board.unpin(was);
        const std::lock_guard<std::mutex> lock(mutex);
        taken_down = true;
    }
    void set_ready(bool r)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        ready = r;
        post();
    }
    void release()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        changed.notify_all();
    }
    // Takes a part, if one is ready, and does it.
    bool take_part()
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (taken_down)
            ++late_calls;
        if (!ready || parts == 0)
            return false;
        --parts;
        post();
        in_part = true;
        changed.notify_all();
        changed.wait(lock, [&] { return !block || released; });
        {
            const std::lock_guard<std::mutex> log_lock(*log_mutex);
            *log += name;
        }
        ++done;
        in_part = false;
        changed.notify_all();
        return true;
    }
    static bool run_part(void *context, unsigned char *buffer)
    {
        EXPECT_NE(buffer, nullptr);
        return static_cast<test_work *>(context)->take_part();
    }
    // Waits (10 s at the most) until pred holds.
    template <typename Pred>
    bool wait_for(Pred pred)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), pred);
    }
    bool all_done()
    {
        return wait_for([&] { return parts == 0 && !in_part; });
    }
};

// Threads serving a board, each with a buffer of its own, until the board
// closes (at the end of scope at the latest).
struct servers {
    part_board &board;
    std::vector<std::unique_ptr<unsigned char[]>> buffers;
    std::vector<std::thread> threads;
    servers(part_board &b, int count) : board(b)
    {
        for (int i = 0; i < count; ++i) {
            buffers.emplace_back(new unsigned char[BUFFER_BYTES]);
            unsigned char *const buffer = buffers.back().get();
            threads.emplace_back([this, buffer] { board.serve(buffer); });
        }
    }
    ~servers()
    {
        board.close();
        for (std::thread &t : threads)
            t.join();
    }
};

struct logged {
    std::string log;
    std::mutex mutex;
    std::string text()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return log;
    }
};

// One thread serving: the work with the most work left first (the first
// pinned where two have as much), each part once, a part not ready left
// until the work posts that it is.
TEST(PartBoard, MostWorkLeftFirstEachPartOnceReadyOnly)
{
    part_board board;
    logged log;
    test_work a(board, 'A', 2, 10, log.log, log.mutex);
    test_work b(board, 'B', 3, 10, log.log, log.mutex);
    test_work c(board, 'C', 1, 100, log.log, log.mutex);
    c.ready = false;
    ASSERT_TRUE(a.pin());
    ASSERT_TRUE(b.pin());
    ASSERT_TRUE(c.pin());
    {
        const servers one(board, 1);
        ASSERT_TRUE(a.all_done());
        ASSERT_TRUE(b.all_done());
        EXPECT_EQ(log.text(), "BABAB");
        c.set_ready(true);
        ASSERT_TRUE(c.all_done());
    }
    a.unpin();
    b.unpin();
    c.unpin();
    EXPECT_EQ(log.text(), "BABABC");
}

// Taking a work down waits for the thread in one of its parts, and no
// thread takes a part of it meanwhile.
TEST(PartBoard, UnpinWaitsForTheThreadInAPart)
{
    part_board board;
    logged log;
    test_work d(board, 'D', 2, 10, log.log, log.mutex);
    d.block = true;
    ASSERT_TRUE(d.pin());
    const servers one(board, 1);
    ASSERT_TRUE(d.wait_for([&] { return d.in_part; }));
    std::atomic<bool> unpinned{false};
    std::thread taker([&] {
        d.unpin();
        unpinned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(unpinned) << "taken down while a thread was in one of its parts";
    d.release();
    taker.join();
    EXPECT_TRUE(unpinned);
    const std::lock_guard<std::mutex> lock(d.mutex);
    EXPECT_EQ(d.parts, 1) << "a part taken after the work was being taken down";
}

// A full board takes no more work (its own threads do its parts); a place
// given back takes the next.
TEST(PartBoard, AFullBoardRefusesUntilAPlaceIsFree)
{
    part_board board;
    logged log;
    std::vector<std::unique_ptr<test_work>> works;
    for (int i = 0; i < part_board::PLACES; ++i) {
        works.emplace_back(new test_work(board, 'w', 1, 1, log.log, log.mutex));
        ASSERT_TRUE(works.back()->pin()) << "place " << i;
    }
    test_work late(board, 'L', 1, 1000, log.log, log.mutex);
    EXPECT_FALSE(late.pin()) << "a work pinned on a full board";
    works[17]->unpin();
    ASSERT_TRUE(late.pin());
    {
        // The late work, with the most left, is served from its new place.
        const servers one(board, 1);
        ASSERT_TRUE(late.all_done());
        EXPECT_EQ(log.text().front(), 'L');
    }
    late.unpin();
    for (std::unique_ptr<test_work> &w : works)
        w->unpin();
}

// Closing the board ends the threads serving it: those waiting at once,
// the one in a part once its part is done; no part is taken after, and
// serve returns at once.
TEST(PartBoard, CloseEndsTheServersEachAfterItsPart)
{
    part_board board;
    logged log;
    test_work e(board, 'E', 1, 10, log.log, log.mutex);
    e.block = true;
    test_work f(board, 'F', 1, 10, log.log, log.mutex);
    f.ready = false;
    ASSERT_TRUE(e.pin());
    ASSERT_TRUE(f.pin());
    std::atomic<int> returned{0};
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<unsigned char[]>> buffers;
    for (int i = 0; i < 3; ++i) {
        buffers.emplace_back(new unsigned char[BUFFER_BYTES]);
        unsigned char *const buffer = buffers.back().get();
        threads.emplace_back([&board, &returned, buffer] {
            board.serve(buffer);
            ++returned;
        });
    }
    ASSERT_TRUE(e.wait_for([&] { return e.in_part; }));
    board.close();
    f.set_ready(true);
    // The two waiting return; the one in the part stays in it.
    for (int tries = 0; tries < 1000 && returned < 2; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(returned, 2);
    e.release();
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(returned, 3);
    unsigned char buffer[16];
    board.serve(buffer); // closed: returns at once
    e.unpin();
    f.unpin();
    EXPECT_EQ(log.text(), "E") << "a part taken after the board closed";
}

// A part runs without the board's lock: it may post its own numbers and
// pin, serve into and take down another work, which would deadlock a
// board that called out while holding its lock.
TEST(PartBoard, APartMayCallTheBoard)
{
    part_board board;
    logged log;
    test_work inner(board, 'i', 1, 1, log.log, log.mutex);
    struct calling_work {
        part_board &board;
        test_work &inner;
        std::mutex mutex;
        int place = -1;
        bool taken = false;
        calling_work(part_board &b, test_work &i) : board(b), inner(i) {}
        static bool run(void *context, unsigned char *)
        {
            calling_work &w = *static_cast<calling_work *>(context);
            {
                const std::lock_guard<std::mutex> lock(w.mutex);
                if (w.taken)
                    return false;
                w.taken = true;
                w.board.post(w.place, 0, false);
            }
            if (!w.inner.pin())
                return true;
            w.inner.all_done(); // another server does it meanwhile
            w.inner.unpin();
            return true;
        }
    } outer(board, inner);
    {
        const std::lock_guard<std::mutex> lock(outer.mutex);
        outer.place = board.pin(calling_work::run, &outer);
        ASSERT_GE(outer.place, 0);
        board.post(outer.place, 100, true);
    }
    {
        const servers two(board, 2);
        EXPECT_TRUE(inner.all_done()) << "the inner work was not served";
    }
    board.unpin(outer.place);
    EXPECT_LT(inner.place, 0) << "the part did not take the inner work down";
    EXPECT_EQ(log.text(), "i");
}

// Many threads serving many works that come and go, each work's own
// thread taking its parts too, as a file's does: every part is done once,
// and taking a work down never leaves a thread in one of its parts.
TEST(PartBoard, WorksComingAndGoingUnderManyServers)
{
    part_board board;
    constexpr int OWNERS = 6;
    constexpr int ROUNDS = 40;
    constexpr int PARTS = 12;
    std::atomic<int> parts_done{0};
    std::atomic<int> after_unpin{0};
    {
        const servers many(board, 8);
        std::vector<std::thread> owners;
        for (int o = 0; o < OWNERS; ++o) {
            owners.emplace_back([&, o] {
                for (int round = 0; round < ROUNDS; ++round) {
                    logged log;
                    test_work w(board, static_cast<char>('a' + o), PARTS, 1 + round % 5, log.log, log.mutex);
                    const bool pinned = w.pin();
                    while (w.take_part()) {
                    }
                    w.all_done();
                    if (pinned)
                        w.unpin();
                    // Nothing may ask it for a part from here on (and it
                    // goes at the end of the round).
                    std::this_thread::yield();
                    {
                        const std::lock_guard<std::mutex> lock(w.mutex);
                        after_unpin += w.late_calls;
                    }
                    if (w.done != PARTS || log.text().size() != static_cast<std::size_t>(PARTS))
                        ADD_FAILURE() << "work " << o << " round " << round << ": " << w.done << " parts done";
                    parts_done += w.done;
                }
            });
        }
        for (std::thread &t : owners)
            t.join();
    }
    EXPECT_EQ(parts_done, OWNERS * ROUNDS * PARTS);
    EXPECT_EQ(after_unpin, 0);
}

} // namespace

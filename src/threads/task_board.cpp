/*
 * Shares out parts of pinned offers among threads that have time to help. One board, behind one
 * mutex and one condition variable, holds the offers; serve_offers scans it under the lock, does a
 * part without the lock, then scans again. unpin_offer relies on the visitor counts kept there to
 * know when the last helper has left.
 */
#include "threads/task_board.h"

#include <condition_variable>
#include <mutex>

namespace {

// As many offers as a run can have pinned at once: one a worker, and a
// run has at most 64 (--jobs).
constexpr int BOARD_PLACES = 64;

struct pinned {
    task_offer *offer = nullptr;
    bool leaving = false; // being taken down: no thread takes a part of it
    int visitors = 0;     // threads in one of its parts
};

struct task_board {
    std::mutex mutex; // guards places
    std::condition_variable changed;
    pinned places[BOARD_PLACES];
    // Until open_board runs, serve_offers returns at once.
    bool closed = true;
};

task_board &board()
{
    static task_board b;
    return b;
}

} // namespace

bool pin_offer(task_offer &offer)
{
    task_board &b = board();
    const std::lock_guard<std::mutex> lock(b.mutex);
    for (pinned &p : b.places) {
        if (p.offer == nullptr) {
            p = pinned{&offer, false, 0};
            b.changed.notify_all();
            return true;
        }
    }
    return false;
}

void unpin_offer(task_offer &offer)
{
    task_board &b = board();
    std::unique_lock<std::mutex> lock(b.mutex);
    for (pinned &p : b.places) {
        if (p.offer == &offer) {
            // Set before the wait, which releases the lock: no new visitor can enter, so the count
            // only falls.
            p.leaving = true;
            b.changed.wait(lock, [&] { return p.visitors == 0; });
            p = pinned{};
            b.changed.notify_all();
            return;
        }
    }
}

void offers_changed()
{
    task_board &b = board();
    // Taking the lock keeps the notice from falling between a serving thread's scan and its wait,
    // where it would be lost.
    const std::lock_guard<std::mutex> lock(b.mutex);
    b.changed.notify_all();
}

void open_board()
{
    task_board &b = board();
    const std::lock_guard<std::mutex> lock(b.mutex);
    b.closed = false;
}

void close_board()
{
    task_board &b = board();
    const std::lock_guard<std::mutex> lock(b.mutex);
    b.closed = true;
    b.changed.notify_all();
}

void serve_offers(unsigned char *buffer)
{
    task_board &b = board();
    std::unique_lock<std::mutex> lock(b.mutex);
    while (!b.closed) {
        pinned *best = nullptr;
        // Starting from 0 passes over offers with nothing left; on a tie the earlier place wins.
        std::int64_t best_left = 0;
        for (pinned &p : b.places) {
            if (p.offer == nullptr || p.leaving)
                continue;
            const std::int64_t left = p.offer->work_left();
            if (left > best_left && p.offer->part_ready()) {
                best = &p;
                best_left = left;
            }
        }
        if (best == nullptr) {
            b.changed.wait(lock);
            continue;
        }
        // Counted before the lock is released, so unpin_offer waits for this visit and the place
        // is not cleared during do_part.
        ++best->visitors;
        lock.unlock();
        best->offer->do_part(buffer);
        lock.lock();
        --best->visitors;
        b.changed.notify_all();
    }
}

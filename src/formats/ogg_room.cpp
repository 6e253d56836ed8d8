/*
 * Counts the running encoders under one mutex and, where memory can run out, keeps that mutex and
 * the thread-start lock held from a granted take until leave_set_up(). Waiters sleep on the same
 * mutex, and a counted place's leave() wakes them to ask for the memory again.
 */
#include "formats/ogg_room.h"

#include "threads/thread_slots.h"

#include <condition_variable>

namespace {

// The encoders set up and not yet ended; set-ups one at a time.
struct encoder_room {
    std::mutex mutex;
    std::condition_variable ended;
    int active = 0;
};

encoder_room room;

} // namespace

bool room_place::take(std::size_t memory, bool wait)
{
    const bool guarded = memory_can_run_out();
    set_up = std::unique_lock<std::mutex>(room.mutex);
    while (guarded) {
        no_thread_starts = std::unique_lock<std::mutex>(thread_start_lock());
        if (memory_at_hand(memory))
            break;
        if (!wait) {
            leave_set_up();
            return false;
        }
        // Released before the wait, which gives up only set_up: otherwise no thread could start
        // while this one sleeps.
        no_thread_starts.unlock();
        if (room.active == 0)
            return false;
        room.ended.wait(set_up);
    }
    ++room.active;
    counted = true;
    if (!guarded)
        set_up.unlock(); // nothing to guard: the set-ups go side by side
    return true;
}

bool room_place::wait_for(std::size_t memory)
{
    return take(memory, true);
}

bool room_place::enter()
{
    return take(ENCODER_MEMORY, false);
}

void room_place::leave_set_up()
{
    if (no_thread_starts.owns_lock())
        no_thread_starts.unlock();
    if (set_up.owns_lock())
        set_up.unlock();
}

void room_place::leave()
{
    // Comes first, since the count below locks the same mutex, which this place may still hold.
    leave_set_up();
    if (counted) {
        {
            const std::lock_guard<std::mutex> lock(room.mutex);
            --room.active;
        }
        room.ended.notify_all();
        counted = false;
    }
}

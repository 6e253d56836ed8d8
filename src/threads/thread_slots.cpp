/*
 * Parks threads behind one condition variable, each with a flag of its own, and compares listings
 * of the process's threads. The slots in use are 0 to count - 1, filled and emptied at the top.
 * The hold's mutex guards the flags and ids but not count or parked, so calls on one hold must not
 * overlap.
 */
#include "threads/thread_slots.h"

#include "platform/platform.h"

#include <algorithm>

namespace {

void stay_parked(thread_hold &hold, int slot)
{
    std::unique_lock<std::mutex> lock(hold.mutex);
    hold.ids[slot] = current_thread_id();
    // The flag is tested before the first wait, so a thread let go before it got here leaves at
    // once instead of missing the notice.
    hold.wake.wait(lock, [&hold, slot] { return hold.let_go[slot]; });
}

// Ends the parked thread in slot; the caller notifies.
void end_parked(thread_hold &hold, int slot)
{
    {
        const std::lock_guard<std::mutex> lock(hold.mutex);
        hold.let_go[slot] = true;
    }
    // The slots share one condition variable: waking a single thread might wake another slot's,
    // which would sleep on, and the join below would hang.
    hold.wake.notify_all();
    hold.parked[slot].join();
}

} // namespace

std::mutex &thread_start_lock()
{
    static std::mutex lock;
    return lock;
}

thread_hold::~thread_hold()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        std::fill(let_go, let_go + count, true);
    }
    wake.notify_all();
    for (int slot = 0; slot < count; ++slot)
        parked[slot].join();
}

int hold_threads(thread_hold &hold, int n)
{
    const int wanted = std::min(thread_hold::CAPACITY, hold.count + std::max(n, 0));
    while (hold.count < wanted) {
        const int slot = hold.count;
        hold.let_go[slot] = false;
        hold.ids[slot] = 0;
        // start_thread takes thread_start_lock itself, so a caller must not hold it here, unlike
        // in let_one_go.
        if (!start_thread(hold.parked[slot], [&hold, slot] { stay_parked(hold, slot); }))
            break;
        ++hold.count;
    }
    return hold.count;
}

bool let_one_go(thread_hold &hold)
{
    if (hold.count == 0)
        return false;
    const int slot = --hold.count;
    end_parked(hold, slot);
    // Joined, the thread has run its last instruction; the system may
    // count it a moment longer.
    wait_until_thread_gone(hold.ids[slot]);
    return true;
}

void take_census(thread_census &census)
{
    census.count = list_thread_ids(census.ids, thread_census::CAPACITY);
}

bool thread_started_since(const thread_census &census)
{
    if (census.count < 0)
        return true;
    thread_census now;
    take_census(now);
    if (now.count < 0)
        return true;
    const std::uint64_t *before_end = census.ids + census.count;
    for (int i = 0; i < now.count; ++i) {
        if (std::find(census.ids, before_end, now.ids[i]) == before_end)
            return true;
    }
    return false;
}

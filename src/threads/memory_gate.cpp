#include "threads/memory_gate.h"

#include "platform/platform.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>

namespace {

// Those let in and not yet gone; their set-ups one at a time.
struct gate_state {
    std::mutex mutex; // the set-up lock; guards inside
    std::condition_variable left;
    int inside = 0;
};

gate_state &gate()
{
    static gate_state state;
    return state;
}

} // namespace

bool memory_can_run_out()
{
    return allocations_may_fail();
}

bool memory_at_hand(std::size_t n)
{
    if (!allocations_may_fail())
        return true;
    constexpr std::size_t PIECES = 256;
    constexpr std::size_t SMALLEST_PIECE = std::size_t{64} << 10;
    const std::size_t piece = std::max(SMALLEST_PIECE, n / PIECES + 1);
    void *pieces[PIECES];
    std::size_t got = 0;
    while (got < PIECES && got * piece < n && (pieces[got] = std::malloc(piece)) != nullptr)
        ++got;
    const bool enough = got * piece >= n;
    while (got > 0)
        std::free(pieces[--got]);
    return enough;
}

memory_check::memory_check(std::size_t n) : no_thread_starts(thread_start_lock()), enough(memory_at_hand(n)) {}

bool memory_pass::enter_waiting(std::size_t bytes)
{
    return enter(bytes, true);
}

bool memory_pass::enter_now(std::size_t bytes)
{
    return enter(bytes, false);
}

bool memory_pass::enter(std::size_t bytes, bool wait)
{
    leave();
    gate_state &g = gate();
    set_up = std::unique_lock<std::mutex>(g.mutex);
    if (memory_can_run_out()) {
        for (;;) {
            no_thread_starts = std::unique_lock<std::mutex>(thread_start_lock());
            if (memory_at_hand(bytes))
                break;
            no_thread_starts.unlock();
            // Short of memory: those inside end and give theirs back. With
            // none inside, there is no more to be had.
            if (!wait || g.inside == 0) {
                set_up.unlock();
                return false;
            }
            g.left.wait(set_up);
        }
        ++g.inside;
        inside = true;
        return true;
    }
    // Nothing to guard: the set-ups go side by side.
    ++g.inside;
    inside = true;
    set_up.unlock();
    return true;
}

void memory_pass::end_set_up()
{
    if (no_thread_starts.owns_lock())
        no_thread_starts.unlock();
    if (set_up.owns_lock())
        set_up.unlock();
}

void memory_pass::leave()
{
    end_set_up();
    if (!inside)
        return;
    gate_state &g = gate();
    {
        const std::lock_guard<std::mutex> lock(g.mutex);
        --g.inside;
    }
    g.left.notify_all();
    inside = false;
}

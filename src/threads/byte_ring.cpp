/*
 * Passes bytes from one thread to a consumer thread through a fixed ring of slots. take copies
 * into the current slot, hand_over publishes it under the mutex, and work consumes the slots in
 * order. handed and taken only grow: their difference is the number of slots in use, their
 * remainder by SLOTS the slot itself.
 */
#include "threads/byte_ring.h"

#include "threads/thread_slots.h"

#include <algorithm>
#include <cstring>
#include <new>

bool byte_ring::start()
{
    if (memory == nullptr)
        memory.reset(new (std::nothrow) unsigned char[SLOTS * SLOT_BYTES]);
    return memory != nullptr && start_thread(thread, [this] { work(); });
}

void byte_ring::work()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return taken < handed || done; });
        // Checked before done has any effect, so slots handed over ahead of close are still
        // consumed.
        if (taken == handed)
            return;
        const std::size_t slot = static_cast<std::size_t>(taken % SLOTS);
        // The consumer runs without the lock, so the other thread can go on filling; this slot
        // stays reserved until taken goes up.
        lock.unlock();
        consume(context, memory.get() + slot * SLOT_BYTES, filled[slot]);
        lock.lock();
        ++taken;
        changed.notify_all();
    }
}

// Hands the slot being filled over, and waits for the next to be free.
void byte_ring::hand_over()
{
    std::unique_lock<std::mutex> lock(mutex);
    filled[handed % SLOTS] = filling;
    ++handed;
    filling = 0;
    changed.notify_all();
    // With handed 8 and taken 0 the ring is full; once taken is 1, slot 8 % 8 = 0 can be filled
    // again.
    changed.wait(lock, [this] { return handed - taken < SLOTS; });
}

void byte_ring::take(const unsigned char *bytes, std::size_t n)
{
    if (!running()) {
        consume(context, bytes, n);
        return;
    }
    while (n > 0) {
        const std::size_t slot = static_cast<std::size_t>(handed % SLOTS);
        const std::size_t part = std::min(n, SLOT_BYTES - filling);
        std::memcpy(memory.get() + slot * SLOT_BYTES + filling, bytes, part);
        filling += part;
        bytes += part;
        n -= part;
        if (filling == SLOT_BYTES)
            hand_over();
    }
}

void byte_ring::close()
{
    if (!running() || done)
        return;
    if (filling > 0)
        hand_over();
    {
        const std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    changed.notify_all();
}

void byte_ring::stop()
{
    if (!running())
        return;
    close();
    thread.join();
}

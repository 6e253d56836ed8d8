/*
 * Lends serving threads to pinned works, all state under one mutex. Idle servers and unpin sleep
 * on the same condition variable, so every wake-up is notify_all and each sleeper checks its own
 * condition again. Parts run with the mutex released.
 */
#include "threads/part_board.h"

int part_board::pin(part_function run, void *context)
{
    const std::lock_guard<std::mutex> lock(mutex);
    for (int place = 0; place < PLACES; ++place) {
        pinned &p = places[place];
        if (p.run == nullptr) {
            p = pinned{run, context, 0, false, false, 0};
            return place;
        }
    }
    return -1;
}

void part_board::post(int place, std::int64_t work_left, bool ready)
{
    const std::lock_guard<std::mutex> lock(mutex);
    pinned &p = places[place];
    const bool newly_ready = ready && !p.ready;
    p.work_left = work_left;
    p.ready = ready;
    // A thread waits only while no part is ready anywhere: one becoming
    // ready is all it waits for.
    if (newly_ready)
        changed.notify_all();
}

void part_board::unpin(int place)
{
    std::unique_lock<std::mutex> lock(mutex);
    pinned &p = places[place];
    // run stays set until the visitors are gone, so pin cannot give the place away early. A part
    // unpinning its own work would wait for itself forever.
    p.leaving = true;
    changed.wait(lock, [&p] { return p.visitors == 0; });
    p = pinned{};
}

void part_board::close()
{
    const std::lock_guard<std::mutex> lock(mutex);
    closed = true;
    changed.notify_all();
}

void part_board::serve(unsigned char *buffer)
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!closed) {
        pinned *best = nullptr;
        for (pinned &p : places) {
            if (p.run != nullptr && !p.leaving && p.ready && p.work_left > 0 &&
                (best == nullptr || p.work_left > best->work_left))
                best = &p;
        }
        if (best == nullptr) {
            changed.wait(lock);
            continue;
        }
        // Counted before the lock is released, so unpin cannot return while this part still uses
        // the context.
        ++best->visitors;
        const part_function run = best->run;
        void *const context = best->context;
        lock.unlock();
        // The result is not needed: the next pass chooses afresh from the numbers posted by then.
        run(context, buffer);
        lock.lock();
        if (--best->visitors == 0 && best->leaving)
            changed.notify_all();
    }
}

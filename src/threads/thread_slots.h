// The threads of the process: every one the program starts, and the ones
// it holds for libFLAC.
//
// libFLAC 1.5 starts an encoder's threads itself, one a block as the
// first blocks come, and does not check that they started: one the
// system refuses (a limit on processes or threads, a pids cgroup, too
// little memory for its stack) leaves the encoder waiting for it for
// ever, or joining a thread that is not there. A probe that starts
// threads and lets them go proves nothing: tracks started side by side
// all see the same room. So an encoder's threads are held, from its
// start, as parked threads of the program's own (thread_hold), and each
// is let go only right before the call into libFLAC that starts a thread
// in its place (hand_over_one). Every thread the program starts goes
// through start_thread, under the same lock as that hand-over, so nothing
// in the program takes the slot in between. What a lock in this process
// cannot hold back is another process of the same user or container
// taking the slot in those microseconds (on Windows, which counts no
// threads, memory taken for something else); where the system lists a
// process's threads (Linux, Windows), the hand-over tells, and the
// encoder starts over on the calling thread instead of waiting for ever.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

// The lock every thread start of the program takes.
std::mutex &thread_start_lock();

// Starts body on `thread`, the lock already held; false when the system
// (or the memory) refuses it.
template <typename Body>
bool start_thread_locked(std::thread &thread, Body &&body)
{
    try {
        thread = std::thread(std::forward<Body>(body));
    } catch (const std::exception &) { // std::system_error; std::bad_alloc
        return false;
    }
    return true;
}

// Starts body on `thread`, under the lock; false when the system (or the
// memory) refuses it.
template <typename Body>
bool start_thread(std::thread &thread, Body &&body)
{
    const std::lock_guard<std::mutex> hold(thread_start_lock());
    return start_thread_locked(thread, std::forward<Body>(body));
}

// Up to CAPACITY parked threads, each holding the place of a thread that
// is yet to start. Those left go at destruction.
struct thread_hold {
    static constexpr int CAPACITY = 16;

    std::mutex mutex; // guards the flags and ids below
    std::condition_variable wake;
    std::thread parked[CAPACITY];
    std::uint64_t ids[CAPACITY] = {}; // as the system knows each thread
    bool let_go[CAPACITY] = {};
    int count = 0; // parked now

    thread_hold() = default;
    ~thread_hold();
    thread_hold(const thread_hold &) = delete;
    thread_hold &operator=(const thread_hold &) = delete;
};

// Parks up to n more threads (at most CAPACITY in all), as many as the
// system allows; how many are parked now.
int hold_threads(thread_hold &hold, int n);

// With thread_start_lock held: ends one parked thread and waits until
// the system no longer counts it, so that the next thread started takes
// its place. False when none is parked.
bool let_one_go(thread_hold &hold);

// The threads of this process as the system lists them, to tell whether
// a call started one: taken before the call, then asked after it.
struct thread_census {
    static constexpr int CAPACITY = 512;
    std::uint64_t ids[CAPACITY];
    int count = -1; // -1: the system does not tell (or too many to list)
};

// Lists the process's threads now.
void take_census(thread_census &census);

// Whether a thread not in census runs now; true when either list cannot
// be had, since nothing then says otherwise.
bool thread_started_since(const thread_census &census);

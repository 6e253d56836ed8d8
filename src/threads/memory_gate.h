// The gate through which memory is had for what does not check its own
// allocations (libvorbis: an allocation that fails is a crash) and for the
// threads the run starts. Where an allocation can fail (a limit on the
// address space or the data segment), what comes through the gate comes
// only once the memory it will need can be had, and the libraries' set-ups
// go one at a time, no thread starting meanwhile (its stack would take
// the memory); where it cannot fail, the gate checks nothing and holds no
// one back.
//
// The gate is the process's one: what it guards is the memory of the whole
// process, which every thread of it shares, as the lock on thread starts
// (thread_slots.h) is the process's one. Its state lives in memory_gate.cpp
// and is reached only through the functions and the pass below.
//
// Lock order: the gate's set-up lock, then thread_start_lock.
#pragma once

#include "threads/thread_slots.h"

#include <cstddef>
#include <mutex>
#include <utility>

// Whether an allocation can fail here now (platform: allocations_may_fail).
bool memory_can_run_out();

// Whether n bytes can be allocated now, in this thread, in pieces as a
// library allocates them; gives them back at once. Always, where
// memory_can_run_out() is false.
bool memory_at_hand(std::size_t n);

// Starts body on `thread`, under thread_start_lock, only when `room`
// bytes can be had beside the new thread's stack.
template <typename Body>
bool start_thread_with_room(std::thread &thread, std::size_t room, Body &&body)
{
    const std::lock_guard<std::mutex> hold(thread_start_lock());
    return memory_at_hand(room) && start_thread_locked(thread, std::forward<Body>(body));
}

// n bytes at hand, checked once, and no thread starting until it goes:
// for one call into a library that takes them unchecked.
class memory_check {
public:
    explicit memory_check(std::size_t n);
    bool had() const { return enough; }

private:
    std::lock_guard<std::mutex> no_thread_starts;
    bool enough;
};

// A library's place among those the gate has let in (an encoder set up
// and not yet ended). Entered, it holds the set-up (no other set-up, no
// thread start) until end_set_up(), and its place until it leaves or goes.
class memory_pass {
public:
    memory_pass() = default;
    ~memory_pass() { leave(); }
    memory_pass(const memory_pass &) = delete;
    memory_pass &operator=(const memory_pass &) = delete;

    // Enters once `bytes` can be had; short of them, waits for those let
    // in to leave and give theirs back. False, outside, when none is left
    // inside and the memory still cannot be had.
    bool enter_waiting(std::size_t bytes);
    // Enters if `bytes` can be had now; false at once, outside, when not.
    bool enter_now(std::size_t bytes);
    // The set-up is over: another may set up, and threads may start.
    void end_set_up();
    // Whether the set-up is still held.
    bool setting_up() const { return set_up.owns_lock(); }
    // Gives the place back (the set-up first, if still held).
    void leave();

private:
    bool enter(std::size_t bytes, bool wait);

    std::unique_lock<std::mutex> set_up, no_thread_starts;
    bool inside = false;
};

// The Ogg Vorbis encoders' room in memory. libvorbis does not check its
// allocations: one that fails is a crash (under ulimit -v, in
// vorbis_analysis_init). So where an allocation can fail
// (memory_can_run_out), an encoder, a segment's encoder or a scout is set
// up only once the memory it will need can be had, in its own thread, one
// set-up at a time and no thread starting meanwhile (its stack would take
// the memory); elsewhere the set-ups go side by side. Built only with
// libvorbis.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

// Measured with this program's settings, libvorbis holds at most 0.9 MB
// for an encoder's whole life (quality -1; 0.5 to 0.6 MB at 0 to 10) in
// about 1,050 blocks; where the system refuses a thread its own malloc
// arena (a tight limit on the address space), each block takes a page of
// its own: some 5.5 MB. What is asked for leaves room beyond that for
// what other threads allocate meanwhile.
constexpr std::size_t ENCODER_MEMORY = std::size_t{8} << 20;
// libvorbis's memory grows only over an encoder's first blocks (by 0.16 s
// of audio at the most, measured) and at the end of the stream, which
// the set-up grows in advance. The set-up and this much audio (0.37 s,
// one segment read) are encoded one encoder at a time.
constexpr std::uint64_t WARM_UP_FRAMES = 16384;

// One encoder's place among the encoders set up and not yet ended. Taken,
// it holds the set-up's locks (where there is anything to guard) until
// leave_set_up(), and its place until leave() or its end.
class room_place {
public:
    room_place() = default;
    room_place(const room_place &) = delete;
    room_place &operator=(const room_place &) = delete;
    ~room_place() { leave(); }

    // A stream's own encoder: once `memory` can be had; short of it, the
    // encoders running end and give theirs back, so this one waits for
    // them. False where none runs: there is no more to be had (the set-up
    // lock stays held until leave_set_up()).
    bool wait_for(std::size_t memory);
    // A segment's encoder or scout: once ENCODER_MEMORY can be had; where
    // it cannot, it does not wait: false, and the segment is not had.
    bool enter();
    // The set-up (and warm-up) over: the other set-ups may go.
    void leave_set_up();
    // The encoder ended: its place is given back.
    void leave();

private:
    bool take(std::size_t memory, bool wait);

    std::unique_lock<std::mutex> set_up, no_thread_starts;
    bool counted = false; // among the encoders
};

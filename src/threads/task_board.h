// Work any of the run's threads may lend a hand with. A file whose
// encoding is cut into parts (Ogg Vorbis in segments) pins its offer on
// the board while it is being written; a thread with nothing of its own
// left to do (a track's helper, a worker whose track has ended when no
// track is left to start) takes parts from the offer with the most work
// left, so that the run's last parts are small ones and its threads stay
// busy to the end.
#pragma once

#include <cstddef>
#include <cstdint>

// What a helping thread brings: a buffer of this many bytes of its own.
constexpr std::size_t PART_BUFFER_BYTES = std::size_t{64} << 10;

// Lock order: the board's lock, then an offer's own. An offer never
// calls the board while it holds its own lock.
class task_offer {
public:
    // Under the board's lock. The work not yet taken, in any unit the
    // offers share (frames); 0 when nothing is left to take.
    virtual std::int64_t work_left() = 0;
    // Under the board's lock: whether a part can be taken now.
    virtual bool part_ready() = 0;
    // Without the board's lock: takes a part, if one is ready, and does
    // it with buffer (PART_BUFFER_BYTES, the thread's own); false when
    // none was.
    virtual bool do_part(unsigned char *buffer) = 0;

protected:
    ~task_offer() = default;
};

// Pins offer; false when the board is full (its own threads then do its
// parts alone).
bool pin_offer(task_offer &offer);
// Takes offer down and waits until no thread is in one of its parts.
void unpin_offer(task_offer &offer);
// A pinned offer's parts have changed (one became ready, or none is left):
// the threads waiting for a part look again.
void offers_changed();
// Does parts of the pinned offers, the one with the most work left
// first, waiting for one while none is ready, until the board closes.
void serve_offers(unsigned char *buffer);
// Opens the board for a run's threads to serve, and closes it once the
// run's files are written: the threads serving return.
void open_board();
void close_board();

// Work any of a run's threads may lend a hand with, cut into parts. The
// run's scheduler owns the board and lends it to the files it writes; a
// file whose encoding is cut into parts (Ogg Vorbis in segments) pins its
// work on it while it is being written, and a thread with nothing of its
// own left to do (a helper of the run, a worker whose track has ended when
// no track is left to start) serves the board: it takes parts of the
// pinned work with the most work left, so that the run's last parts are
// small ones and its threads stay busy to the end.
//
// The board knows nothing of what it runs: a pinned work is a function and
// its context, and the two numbers the work posts each time they change
// (the work left, whether a part is ready), by which the board chooses.
//
// Lock order: a work's own lock, then the board's. The board calls out
// (the part function) only without its lock, so a part may call the board
// (post, pin, unpin another work) while it runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

// Takes a part of context's work, if one is ready, and does it with
// buffer (the serving thread's own, as large as the work asked); false
// when none was ready.
using part_function = bool (*)(void *context, unsigned char *buffer);

class part_board {
public:
    // As many works as a run can have pinned at once: one a worker, and a
    // run has at most 64 (--jobs).
    static constexpr int PLACES = 64;

    part_board() = default;
    part_board(const part_board &) = delete;
    part_board &operator=(const part_board &) = delete;

    // Pins a work, nothing of it ready yet (post says what is); its place
    // on the board, or -1 when the board is full (its own threads then do
    // its parts alone).
    int pin(part_function run, void *context);
    // The work at place now has work_left still to take, in any unit the
    // works share (frames; 0 when nothing is left), and a part ready or
    // not. Called each time either changes, under the work's own lock, so
    // that the board's numbers are never older than the work's state.
    void post(int place, std::int64_t work_left, bool ready);
    // Takes the work at place down and waits until no thread is in one of
    // its parts; nothing is taken from it once this is called.
    void unpin(int place);
    // Does parts of the pinned works, the ready one with the most work
    // left first (the first pinned of those with as much), waiting while
    // none is ready, until the board closes. buffer is the thread's own.
    void serve(unsigned char *buffer);
    // The threads serving return, each once its part is done; serve
    // returns at once from now on.
    void close();

private:
    struct pinned {
        part_function run = nullptr; // null: the place is free
        void *context = nullptr;
        std::int64_t work_left = 0;
        bool ready = false;
        bool leaving = false; // being taken down: no thread takes a part of it
        int visitors = 0;     // threads in one of its parts
    };

    std::mutex mutex; // guards everything below
    std::condition_variable changed;
    pinned places[PLACES];
    bool closed = false;
};

#include "run/scheduler.h"

#include "audio/pcm.h"
#include "formats/formats.h"
#include "plan/thread_share.h"
#include "threads/memory_gate.h"
#include "threads/part_board.h"

#include <cerrno>
#include <condition_variable>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace {

// The one transfer buffer of a run on the calling thread: a second of
// audio.
unsigned char transfer_buffer[BYTES_PER_SECOND];

// What a thread of the run needs beside its stack: the most one track's
// encoder asks for (the formats' table: an Ogg encoder's 8 MB), and 8 MB
// for the next thread's stack (8 MB by default on Linux). Under a tight
// limit on the address space fewer threads start, so that those that did
// have the memory to write their tracks.
std::size_t thread_memory()
{
    return most_encoder_memory() + (std::size_t{8} << 20);
}

track_outcome no_memory()
{
    return {track_status::write_failed, ENOMEM, {}};
}

// One track written; memory that cannot be had (the standard library
// throws for it) fails it alone. A missing buffer is memory that could
// not be had.
track_outcome write_guarded(track_work &work, std::size_t track, unsigned char *buffer, turn &reserve_turn,
                            int threads, part_board &board)
{
    try {
        if (buffer != nullptr)
            return work.write(track, buffer, reserve_turn, threads, board);
    } catch (const std::bad_alloc &) {
    }
    return no_memory();
}

// One track after another on this thread, each announced before it is
// written; alone, a track has every thread.
std::vector<track_outcome> write_in_turn(const run_plan &plan, track_work &work, part_board &board)
{
    std::vector<track_outcome> outcomes(plan.tracks.size(), no_memory());
    turn_order order;
    for (std::size_t i = 0; i < plan.tracks.size(); ++i) {
        work.announce(i);
        turn reserve_turn(order, static_cast<int>(i));
        const int threads = thread_share(plan.tracks[i].frames, nullptr, 0, plan.thread_budget);
        outcomes[i] = write_guarded(work, i, transfer_buffer, reserve_turn, threads, board);
        work.finished(i, outcomes[i]);
    }
    return outcomes;
}

// The tracks shared out among the workers, each with its own buffer.
struct shared_tracks {
    const run_plan &plan;
    track_work &work;
    part_board &board;               // served by a worker once no track is left to start
    int workers = 0;                 // started, or being started
    turn_order reservations;         // in the order tracks start
    std::mutex start_mutex;          // guards next, running and threads_free
    std::size_t next = 0;            // the next place in plan.start_order a worker takes
    int running = 0;                 // tracks being written
    int threads_free = 0;            // encoder threads no running track holds
    std::mutex done_mutex;           // guards outcomes and done
    std::condition_variable finished;
    std::vector<track_outcome> outcomes;
    std::vector<char> done;

    shared_tracks(const run_plan &p, track_work &w, part_board &b) : plan(p), work(w), board(b) {}
};

// A worker: takes the next track in the start order until none is left.
void take_tracks(shared_tracks &shared)
{
    const run_plan &plan = shared.plan;
    const std::size_t count = plan.tracks.size();
    // Asked for as a track needs it, so that a worker short of memory
    // fails its track with a line instead of ending the program.
    std::unique_ptr<unsigned char[]> buffer;
    for (;;) {
        std::size_t place;
        std::size_t track;
        int threads;
        {
            // A track that starts with the run has its threads from the
            // plan; a later one takes its share of the free threads with
            // those that the idle workers start alongside it.
            const std::lock_guard<std::mutex> lock(shared.start_mutex);
            place = shared.next++;
            if (place >= count)
                break;
            track = static_cast<std::size_t>(plan.start_order[place]);
            threads = plan.tracks[track].threads;
            if (threads <= 0) {
                std::int64_t alongside[MAX_ENCODER_THREADS * 4];
                int n = 0;
                const int idle = shared.workers - shared.running - 1;
                for (std::size_t p = place + 1; p < count && n < idle && n < static_cast<int>(std::size(alongside)); ++p)
                    alongside[n++] = plan.tracks[static_cast<std::size_t>(plan.start_order[p])].frames;
                threads = thread_share(plan.tracks[track].frames, alongside, n, shared.threads_free);
            }
            shared.threads_free -= threads;
            ++shared.running;
        }
        turn reserve_turn(shared.reservations, static_cast<int>(place));
        if (!buffer)
            buffer.reset(new (std::nothrow) unsigned char[BYTES_PER_SECOND]);
        track_outcome outcome = write_guarded(shared.work, track, buffer.get(), reserve_turn, threads, shared.board);
        reserve_turn.end();
        bool none_left;
        {
            const std::lock_guard<std::mutex> lock(shared.start_mutex);
            shared.threads_free += threads;
            --shared.running;
            none_left = shared.next >= count;
        }
        {
            const std::lock_guard<std::mutex> lock(shared.done_mutex);
            shared.outcomes[track] = std::move(outcome);
            shared.done[track] = 1;
        }
        shared.finished.notify_all();
        // With no track left to start, the worker helps the tracks still
        // running that are written in parts, until the run ends.
        if (none_left && buffer) {
            shared.board.serve(buffer.get());
            return;
        }
    }
}

// Starts up to `count` workers; as many as the system allows (a small
// limit on processes or memory can refuse some, or all).
void start_workers(std::vector<std::thread> &workers, int count, shared_tracks &shared)
{
    try {
        workers.reserve(static_cast<std::size_t>(count)); // no allocation as they start
    } catch (const std::bad_alloc &) {
        return;
    }
    for (int w = 0; w < count; ++w) {
        std::thread worker;
        if (!start_thread_with_room(worker, thread_memory(), [&shared] { take_tracks(shared); }))
            return;
        workers.push_back(std::move(worker)); // into the room reserved
    }
}

// The run's part board and its helpers: threads beside the workers that
// serve it (parts of files written in parts) until the run ends. As many
// as the plan has and the system allows; each with a buffer of the size
// the format's parts ask.
struct board_helpers {
    struct helper {
        std::thread thread;
        std::unique_ptr<unsigned char[]> buffer;
    };
    part_board board;
    std::vector<helper> helpers;

    board_helpers(int count, std::size_t buffer_bytes)
    {
        try {
            helpers.reserve(static_cast<std::size_t>(count));
        } catch (const std::bad_alloc &) {
            return;
        }
        for (int h = 0; h < count; ++h) {
            helper one;
            one.buffer.reset(new (std::nothrow) unsigned char[buffer_bytes]);
            unsigned char *const buffer = one.buffer.get();
            if (buffer == nullptr ||
                !start_thread_with_room(one.thread, thread_memory(), [this, buffer] { board.serve(buffer); }))
                return;
            helpers.push_back(std::move(one)); // into the room reserved
        }
    }
    board_helpers(const board_helpers &) = delete;
    board_helpers &operator=(const board_helpers &) = delete;
    ~board_helpers()
    {
        board.close();
        for (helper &h : helpers)
            h.thread.join();
    }
};

std::vector<track_outcome> write_side_by_side(const run_plan &plan, track_work &work, part_board &board)
{
    shared_tracks shared(plan, work, board);
    shared.workers = plan.workers;
    shared.threads_free = plan.thread_budget;
    try {
        shared.outcomes.assign(plan.tracks.size(), no_memory());
        shared.done.assign(plan.tracks.size(), 0);
    } catch (const std::bad_alloc &) {
        return write_in_turn(plan, work, board);
    }
    std::vector<std::thread> workers;
    start_workers(workers, plan.workers, shared);
    if (workers.empty())
        return write_in_turn(plan, work, board);

    for (std::size_t i = 0; i < plan.tracks.size(); ++i) {
        work.announce(i);
        std::unique_lock<std::mutex> lock(shared.done_mutex);
        shared.finished.wait(lock, [&] { return shared.done[i] != 0; });
        lock.unlock();
        // No worker touches a track's outcome once it is done.
        work.finished(i, shared.outcomes[i]);
    }
    board.close();
    for (std::thread &worker : workers)
        worker.join();
    return std::move(shared.outcomes);
}

} // namespace

std::vector<track_outcome> write_scheduled(const run_plan &plan, track_work &work)
{
    board_helpers helpers(plan.helpers, format_of(plan.format).part_buffer_bytes);
    return plan.workers == 1 ? write_in_turn(plan, work, helpers.board)
                             : write_side_by_side(plan, work, helpers.board);
}

#include "formats/ogg_segments.h"

#include "audio/pcm.h"
#include "formats/byte_sink.h"
#include "formats/format_stream.h"
#include "formats/ogg_segment_levels.h"
#include "formats/ogg_sizes.h"
#include "formats/vorbis_segment_encoder.h"
#include "threads/memory_gate.h"
#include "threads/part_board.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

// A long file is encoded in segments, each by an encoder of its own on a
// thread of its own, started 4 s before its segment (after which its
// packets are, at every seam measured, the one encoder's), the seam
// looked for within 1 s of the cut (formats/vorbis_segments.h). The
// segments are a sixteenth of the file, 30 s at the least (a file
// shorter than 45 s is one segment, encoded as ever) and 60 s at the
// most (what a segment's packets hold), on the grid: the cuts follow
// from the file's length alone, so the bytes are the same whatever the
// threads. Where one encoder's amplitude maximum still carries a louder
// passage at a cut, a segment begins up to 16 s before it (a lead-in
// before the passage), else its seam is not cut.
constexpr segment_plan SEGMENTS = {30 * FRAMES_PER_SECOND, 4 * FRAMES_PER_SECOND, FRAMES_PER_SECOND,
                                   16 * FRAMES_PER_SECOND};
constexpr std::int64_t LONGEST_SEGMENT = 60 * FRAMES_PER_SECOND;
constexpr std::int64_t SEGMENTS_WANTED = 16;

// Frames read from the source at a time by a segment's encoder or scout,
// into the buffer of the thread at work on it.
constexpr std::size_t SEGMENT_READ_FRAMES = 16384;
static_assert(SEGMENT_READ_FRAMES * BYTES_PER_FRAME <= OGG_PART_BUFFER_BYTES, "a helper's buffer holds a read");

// Segments a file may have encoded ahead of the join beyond one for each
// thread at work on it: room for the threads that come free near the end
// of a run to start the file's last segments (each holds its packets and
// its encoder until joined).
constexpr std::size_t SEGMENTS_AHEAD = 4;

enum class segment_state { waiting, running, done, not_had };

// One file's segments on their way: parts (the scout of the whole file's
// blocks, then each segment: its start placed, then encoded) taken in
// order by the stream's own thread and by the run's threads that help
// through the part board, each once it is ready: a segment once the
// scout has handed it its window, and at most `window` segments (or one
// more than the threads at work on the file), and SEGMENTS_AHEAD more,
// beyond the one the join waits for, so that the packets held stay
// bounded. Pinned on the board, it posts its work left and whether a part
// is ready each time they change, under its lock (the board's lock comes
// after it).
struct segment_work {
    const audio_source &source;
    double quality;
    segment_plan plan;
    std::vector<segment_span> spans;
    std::size_t window = 2;

    std::mutex mutex; // guards everything below
    std::condition_variable changed;
    std::size_t next_part = 0; // 0: the scout; 1 + k: segment k
    std::size_t joining = 0;   // the segment the join waits for
    std::size_t at_work = 0;   // threads in one of its parts
    bool stop = false;
    part_board *board = nullptr; // where it is pinned, at place
    int place = -1;
    // By segment: the blocks one encoder chooses around its cut's search
    // window (none where the scout was not had), once the scout is past it.
    std::vector<std::vector<segment_packet>> windows;
    std::vector<char> window_ready;
    // By segment: the bounds of the audio before its cut, as the scout
    // read it; whether its seam is not cut (its segment not encoded).
    std::vector<level_bounds> levels;
    std::vector<char> uncut;
    int block_size[2] = {0, 0};
    std::vector<segment_state> state;
    std::vector<std::unique_ptr<vorbis_segment_encoder>> encoders;
    std::string failure; // what failed the file

    segment_work(const audio_source &s, double q, const segment_plan &p) : source(s), quality(q), plan(p) {}

    std::size_t part_count() const { return spans.size() + 1; }
    // With the lock held: whether the next part can be taken now.
    bool next_ready() const
    {
        if (stop || next_part >= part_count())
            return false;
        if (next_part <= 1)
            return true;
        const std::size_t k = next_part - 1;
        return k <= joining + std::max(window, at_work + 1) + SEGMENTS_AHEAD && window_ready[k] != 0;
    }
    // With the lock held: the frames not yet taken; 0 when nothing is left
    // to take.
    std::int64_t work_left() const
    {
        if (stop || next_part >= part_count())
            return 0;
        return spans.back().next_cut - (next_part == 0 ? 0 : spans[next_part - 1].cut);
    }
    // With the lock held, after a change to what the two above read: the
    // board is told.
    void post() const
    {
        if (place >= 0)
            board->post(place, work_left(), next_ready());
    }
    // With the lock held: takes the next part.
    std::size_t take_part()
    {
        const std::size_t part = next_part++;
        if (part > 0)
            state[part - 1] = segment_state::running;
        ++at_work;
        post();
        return part;
    }
    void fail(const std::string &why)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (failure.empty())
            failure = why;
        stop = true;
        post();
        changed.notify_all();
    }
};

// Feeds frames [from, to) of the file to an encoder or a scout.
template <typename Encoder>
bool feed_frames(segment_work &work, Encoder &encoder, std::int64_t from, std::int64_t to, unsigned char *buffer,
                 memory_pass *warming)
{
    for (std::int64_t at = from; at < to;) {
        const auto n =
            static_cast<std::size_t>(std::min<std::int64_t>(to - at, static_cast<std::int64_t>(SEGMENT_READ_FRAMES)));
        if (!work.source.reader->read(at, n, buffer)) {
            work.fail("the audio could not be read");
            return false;
        }
        if (!encoder.write(buffer, n)) {
            work.fail(encoder.error());
            return false;
        }
        at += static_cast<std::int64_t>(n);
        if (warming != nullptr && at - from >= static_cast<std::int64_t>(WARM_UP_FRAMES))
            warming->end_set_up();
    }
    return true;
}

// The blocks one encoder chooses for the whole file, read once through:
// around each cut's search window, handed to that segment's placing as
// soon as the scout is past it; the others forgotten as it goes, so that
// what is held does not grow with the file's length. None where the
// scout cannot be had.
void scout_blocks(segment_work &work, unsigned char *buffer)
{
    constexpr std::int64_t MARGIN = 2 * SEGMENT_GRID; // blocks kept after a search window
    // Kept before a cut: as far back as a segment's start may go.
    const std::int64_t before = work.plan.longest_lead_in_frames + SEGMENT_SHIFTS * SEGMENT_SHIFT_FRAMES + 2 * MARGIN;
    vorbis_block_scout scout;
    level_bounds levels;
    memory_pass place;
    const bool had = place.enter_now(OGG_ENCODER_MEMORY) && scout.start(work.quality, 0);
    place.end_set_up();
    if (had) {
        work.block_size[0] = scout.block_size(false);
        work.block_size[1] = scout.block_size(true);
    }
    std::size_t next = 1; // the next segment whose window is wanted
    const auto hand_over = [&](bool at_end) {
        const std::vector<segment_packet> &blocks = scout.blocks();
        while (next < work.spans.size() &&
               (at_end ||
                (!blocks.empty() && blocks.back().granule >= work.spans[next].cut + work.plan.search_frames))) {
            std::vector<segment_packet> window;
            level_bounds bounds;
            try {
                for (const segment_packet &b : blocks) {
                    if (b.granule >= work.spans[next].cut - before &&
                        b.granule <= work.spans[next].cut + work.plan.search_frames + MARGIN)
                        window.push_back(b);
                }
                bounds = levels;
            } catch (const std::bad_alloc &) {
                window.clear(); // not placed: the grid start stays
            }
            {
                const std::lock_guard<std::mutex> lock(work.mutex);
                work.windows[next] = std::move(window);
                work.levels[next] = std::move(bounds);
                work.window_ready[next] = 1;
                work.post();
                work.changed.notify_all();
            }
            ++next;
        }
        if (next >= work.spans.size() || blocks.empty() || blocks.back().granule < work.spans[next].cut - before)
            scout.forget_blocks();
        if (next < work.spans.size())
            levels.forget_before(work.spans[next].cut - before);
    };
    if (had) {
        const std::int64_t end = work.spans[work.spans.size() - 2].feed_end;
        for (std::int64_t at = 0; at < end;) {
            const auto n = static_cast<std::size_t>(
                std::min<std::int64_t>(end - at, static_cast<std::int64_t>(SEGMENT_READ_FRAMES)));
            if (!work.source.reader->read(at, n, buffer)) {
                work.fail("the audio could not be read");
                return;
            }
            if (!scout.write(buffer, n)) {
                work.fail(scout.error());
                return;
            }
            levels.add(buffer, n);
            at += static_cast<std::int64_t>(n);
            hand_over(false);
        }
    }
    hand_over(true);
}

// Moves segment k's start back to where its blocks meet the file's, each
// scout set up among the encoders; one that cannot be had ends the trying
// (the start found so far stays). Where the file's encoder may carry a
// louder passage's maximum into the seam that the segment's does not, the
// start goes back before that passage (at most the plan's longest
// lead-in), and where it still does not match, the seam is not cut.
void place_start(segment_work &work, std::size_t k, unsigned char *buffer)
{
    segment_span &span = work.spans[k];
    const std::int64_t search_end = span.cut + work.plan.search_frames;
    const std::int64_t feed_end = std::min(work.spans[k - 1].feed_end, search_end + SEGMENT_LOOK_AHEAD);
    const bool match = work.plan.longest_lead_in_frames > 0;
    constexpr int TRIES = 3;
    for (int attempt = 0; attempt < TRIES; ++attempt) {
        block_levels file_levels;
        bool met = false, matched = false, hopeless = false;
        float least = AMPMAX_FLOOR;
        const auto scout_from = [&](std::int64_t begin, const auto &judge) {
            vorbis_block_scout scout;
            memory_pass place;
            const bool had = place.enter_now(OGG_ENCODER_MEMORY) && scout.start(work.quality, begin);
            place.end_set_up();
            if (!had || !feed_frames(work, scout, begin, feed_end, buffer, nullptr))
                return false;
            judge(scout.blocks());
            return !hopeless;
        };
        const auto accept = [&](std::int64_t begin, const std::vector<segment_packet> &blocks,
                                const segment_seam &seam) {
            met = true;
            if (!match)
                return true;
            const ampmax_match m = match_segment(work.source, buffer, work.windows[k], file_levels, work.levels[k],
                                                 begin, blocks, span.cut, seam.frame, work.block_size);
            least = std::max(least, m.track_least);
            matched = matched || m.equal;
            hopeless = !m.track_takes_a_block;
            return m.equal;
        };
        // Where no shift meets, the join finds no seam either; where the
        // file's encoder takes no block's own measure, no other shift
        // matches.
        if ((!shift_segment_start(span, work.windows[k], search_end, scout_from, accept) && !hopeless) || !match ||
            !met || matched)
            return;
        // The file's encoder may carry a louder passage than the segment's
        // has heard: the start goes back before it.
        const std::int64_t reach = work.levels[k].reach(span.cut, least);
        const std::int64_t earlier =
            std::min(reach - work.plan.lead_in_frames, span.feed_begin - work.plan.lead_in_frames / 2) /
            SEGMENT_GRID * SEGMENT_GRID;
        // Its placing may move it back by the shifts too.
        const std::int64_t longest = work.plan.longest_lead_in_frames - (SEGMENT_SHIFTS - 1) * SEGMENT_SHIFT_FRAMES;
        if (reach < 0 || earlier < 0 || span.cut - earlier > longest)
            break;
        span.feed_begin = earlier;
    }
    work.uncut[k] = 1; // its own: no other thread touches it now
}

// Part 1 + k: segment k placed and encoded; not had where its encoder's
// memory cannot be had.
void encode_segment(segment_work &work, std::size_t k, unsigned char *buffer)
{
    if (k > 0) {
        std::unique_lock<std::mutex> lock(work.mutex);
        work.changed.wait(lock, [&] { return work.window_ready[k] != 0 || work.stop; });
        if (work.stop)
            return;
        const bool place = !work.windows[k].empty();
        lock.unlock();
        if (place)
            place_start(work, k, buffer);
        std::vector<segment_packet>().swap(work.windows[k]); // its own: no other thread touches it now
    }
    const segment_span span = work.spans[k];
    std::unique_ptr<vorbis_segment_encoder> encoder;
    if (work.uncut[k] == 0)
        encoder.reset(new (std::nothrow) vorbis_segment_encoder);
    memory_pass place;
    bool had = encoder != nullptr && place.enter_now(OGG_ENCODER_MEMORY);
    if (had && !encoder->start(work.quality, span.feed_begin)) {
        place.end_set_up();
        work.fail(encoder->error());
        return;
    }
    segment_state result = segment_state::not_had;
    if (had) {
        if (!feed_frames(work, *encoder, span.feed_begin, span.feed_end, buffer, &place))
            return;
        if (k + 1 == work.spans.size() && !encoder->finish()) {
            work.fail(encoder->error());
            return;
        }
        result = segment_state::done;
        if (work.source.bytes_done != nullptr)
            work.source.bytes_done->fetch_add((span.next_cut - span.cut) * BYTES_PER_FRAME,
                                              std::memory_order_relaxed);
    } else {
        encoder.reset();
    }
    place.end_set_up();
    const std::lock_guard<std::mutex> lock(work.mutex);
    work.state[k] = result;
    work.encoders[k] = std::move(encoder);
    work.changed.notify_all();
}

// Runs a part taken, then counts its thread off the file.
void run_part(segment_work &work, std::size_t part, unsigned char *buffer)
{
    if (part == 0)
        scout_blocks(work, buffer);
    else
        encode_segment(work, part - 1, buffer);
    const std::lock_guard<std::mutex> lock(work.mutex);
    --work.at_work;
    work.post();
}

// A thread serving the board: takes the next part of the file, if it is
// ready, and does it.
bool do_part(void *context, unsigned char *buffer)
{
    segment_work &work = *static_cast<segment_work *>(context);
    std::size_t part;
    {
        const std::lock_guard<std::mutex> lock(work.mutex);
        if (!work.next_ready())
            return false;
        part = work.take_part();
    }
    run_part(work, part, buffer);
    return true;
}

// Waits for segment k, taking the file's parts meanwhile; false when the
// file failed.
bool wait_for_segment(segment_work &work, std::size_t k, unsigned char *buffer)
{
    std::unique_lock<std::mutex> lock(work.mutex);
    work.joining = k;
    work.post();
    work.changed.notify_all();
    for (;;) {
        if (work.stop)
            return false;
        if (work.state[k] == segment_state::done || work.state[k] == segment_state::not_had)
            return true;
        if (work.next_ready()) {
            const std::size_t part = work.take_part();
            lock.unlock();
            run_part(work, part, buffer);
            lock.lock();
            continue;
        }
        work.changed.wait(lock);
    }
}

} // namespace

segment_plan segment_plan_of(std::int64_t frames)
{
    segment_plan plan = SEGMENTS;
    const std::int64_t share = frames / SEGMENTS_WANTED / SEGMENT_GRID * SEGMENT_GRID;
    plan.segment_frames = std::clamp(share, SEGMENTS.segment_frames, LONGEST_SEGMENT);
    return plan;
}

bool encode_in_segments(const audio_source &source, part_board *board, double quality, const segment_plan &plan,
                        vorbis_packet_out &out, std::string &failure)
{
    segment_work work(source, quality, plan);
    std::unique_ptr<unsigned char[]> own_buffer;
    try {
        work.spans = plan_segments(source.frames, plan);
        work.state.assign(work.spans.size(), segment_state::waiting);
        work.encoders.resize(work.spans.size());
        work.windows.resize(work.spans.size());
        work.window_ready.assign(work.spans.size(), 0);
        work.levels.resize(work.spans.size());
        work.uncut.assign(work.spans.size(), 0);
        own_buffer.reset(new unsigned char[SEGMENT_READ_FRAMES * BYTES_PER_FRAME]);
    } catch (const std::bad_alloc &) {
        failure = NO_MEMORY_TEXT;
        return false;
    }
    // Segments encoded ahead of the one the join waits for: one for each
    // thread the file has a share of (more while more are at work on it).
    work.window = static_cast<std::size_t>(std::max(1, source.threads));

    // The run's threads with nothing of their own to do take the file's
    // parts through the board; without one, or when it is full, this
    // thread does them alone. At the end (or a failure) no new part
    // starts, and the threads in one are waited for.
    struct pinned_at_work {
        segment_work &work;
        pinned_at_work(segment_work &w, part_board *board) : work(w)
        {
            if (board == nullptr)
                return;
            const std::lock_guard<std::mutex> lock(work.mutex);
            work.board = board;
            work.place = board->pin(do_part, &work);
            work.post();
        }
        pinned_at_work(const pinned_at_work &) = delete;
        pinned_at_work &operator=(const pinned_at_work &) = delete;
        ~pinned_at_work()
        {
            int place;
            {
                const std::lock_guard<std::mutex> lock(work.mutex);
                work.stop = true;
                work.post();
                place = work.place;
            }
            work.changed.notify_all();
            if (place >= 0)
                work.board->unpin(place);
        }
    } pinned(work, board);

    // The join, as the segments come: where a seam is found, the earlier
    // stream's packets up to it go into the file and the later stream
    // goes on; where none is (or the later segment was not had), the
    // earlier encoder goes on through the later segment.
    unsigned char *const buffer = own_buffer.get();
    std::unique_ptr<vorbis_segment_encoder> current;
    std::size_t from = 0;
    const auto segments_failed = [&](const vorbis_segment_encoder *e) {
        {
            const std::lock_guard<std::mutex> lock(work.mutex);
            failure = !work.failure.empty()                 ? work.failure
                      : e != nullptr && !e->error().empty() ? e->error()
                                                            : "the Vorbis encoder failed";
        }
        // The segments' words for memory that could not be had are the
        // program's.
        if (failure == "out of memory")
            failure = NO_MEMORY_TEXT;
        return false;
    };
    const auto put_packets = [&](std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const segment_packet &p = current->packets()[i];
            if (!out.put(current->packet_bytes(p), p.size, p.granule, p.last))
                return false;
        }
        from = to;
        return true;
    };
    for (std::size_t k = 0; k < work.spans.size(); ++k) {
        if (!wait_for_segment(work, k, buffer))
            return segments_failed(nullptr);
        std::unique_ptr<vorbis_segment_encoder> next;
        {
            const std::lock_guard<std::mutex> lock(work.mutex);
            next = std::move(work.encoders[k]);
        }
        if (k == 0) {
            if (next == nullptr) {
                failure = NO_MEMORY_TEXT;
                return false;
            }
            current = std::move(next);
            continue;
        }
        const segment_span &span = work.spans[k];
        segment_seam seam;
        if (next != nullptr)
            seam = find_segment_seam(current->packets(), from, next->packets(), span.cut,
                                     span.cut + work.plan.search_frames);
        out.joined(k, span, seam);
        if (seam.found) {
            if (!put_packets(seam.earlier_end))
                return false;
            current = std::move(next);
            from = seam.later_begin;
            continue;
        }
        // A segment encoded but not joined has had its frames counted.
        const bool counted = next != nullptr;
        next.reset();
        if (!feed_frames(work, *current, current->frames_fed(), span.feed_end, buffer, nullptr) ||
            (k + 1 == work.spans.size() && !current->finish()))
            return segments_failed(current.get());
        if (!counted && source.bytes_done != nullptr)
            source.bytes_done->fetch_add((span.next_cut - span.cut) * BYTES_PER_FRAME, std::memory_order_relaxed);
    }
    return put_packets(current->packets().size());
}

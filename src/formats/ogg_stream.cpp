#include "formats/ogg_stream.h"

#include "formats/byte_sink.h"
#include "formats/format_stream.h"
#include "audio/pcm.h"
#include "formats/picture.h"
#include "formats/vorbis_segments.h"
#include "formats/vorbis_state.h"
#include "threads/task_board.h"
#include "threads/thread_slots.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

// libvorbis does not check its allocations: one that fails is a crash
// (under ulimit -v, in vorbis_analysis_init). So an encoder is set up only
// once the memory it will need can be had, in its own thread, one encoder
// at a time. Measured with this program's settings, libvorbis holds at
// most 0.9 MB for an encoder's whole life (quality -1; 0.5 to 0.6 MB at 0
// to 10) in about 1,050 blocks; where the system refuses a thread its own
// malloc arena (a tight limit on the address space), each block takes a
// page of its own: some 5.5 MB. What is asked for leaves room beyond
// that for what other threads allocate meanwhile.
constexpr std::size_t ENCODER_MEMORY = std::size_t{8} << 20;
// libvorbis's memory grows only over an encoder's first blocks (by 0.16 s
// of audio at the most, measured) and at the end of the stream, which
// the set-up grows in advance. The set-up and this much audio (0.37 s,
// one segment read) are encoded one encoder at a time.
constexpr std::uint64_t WARM_UP_FRAMES = 16384;

// A long file is encoded in segments, each by an encoder of its own on a
// thread of its own, started 4 s before its segment (after which its
// packets are, at every seam measured, the one encoder's), the seam
// looked for within 1 s of the cut (formats/vorbis_segments.h). The
// segments are a sixteenth of the file, 30 s at the least (a file
// shorter than 45 s is one segment, encoded as ever) and 60 s at the
// most (what a segment's packets hold), on the grid: the cuts follow
// from the file's length alone, so the bytes are the same whatever the
// threads.
constexpr segment_plan SEGMENTS = {30 * FRAMES_PER_SECOND, 4 * FRAMES_PER_SECOND, FRAMES_PER_SECOND};
constexpr std::int64_t LONGEST_SEGMENT = 60 * FRAMES_PER_SECOND;
constexpr std::int64_t SEGMENTS_WANTED = 16;

segment_plan segment_plan_of(std::int64_t frames)
{
    segment_plan plan = SEGMENTS;
    const std::int64_t share = frames / SEGMENTS_WANTED / SEGMENT_GRID * SEGMENT_GRID;
    plan.segment_frames = std::clamp(share, SEGMENTS.segment_frames, LONGEST_SEGMENT);
    return plan;
}

// The encoders set up and not yet ended; set-ups one at a time.
struct encoder_room {
    std::mutex mutex;
    std::condition_variable ended;
    int active = 0;
};

encoder_room room;

// What libvorbis holds of the comments beyond ENCODER_MEMORY: each in
// the comment list, then the comment packet, the cover in base64.
std::size_t comment_memory(const stream_facts &facts)
{
    std::size_t n = 0;
    if (facts.picture != nullptr)
        n += (facts.picture->block.size() + 2) / 3 * 4 + 32;
    for (const user_tag &tag : facts.user_tags)
        n += tag.name.size() + tag.value.size() + 8;
    return 2 * n;
}

// An Ogg file's cover: its FLAC PICTURE block in base64, as players read
// it, after every other comment.
std::vector<tag_comment> picture_comment(const cover_picture *picture)
{
    std::vector<tag_comment> comment;
    if (picture != nullptr)
        comment.push_back({"METADATA_BLOCK_PICTURE", base64(picture->block)});
    return comment;
}

// What libvorbis holds of comments it is given, unchecked: the list, then
// the packet and its copy.
std::size_t comments_memory(const std::vector<tag_comment> &comments)
{
    std::size_t n = 0;
    for (const tag_comment &comment : comments)
        n += comment.name.size() + comment.value.size() + 8;
    return 3 * n;
}

// libvorbis's and libogg's state for one stream; each part is cleared only
// if it was set up.
struct vorbis_encoder {
    vorbis_state vorbis;
    ogg_stream_state stream;
    bool stream_ready = false;

    vorbis_encoder() = default;
    ~vorbis_encoder()
    {
        if (stream_ready)
            ogg_stream_clear(&stream);
    }
    vorbis_encoder(const vorbis_encoder &) = delete;
    vorbis_encoder &operator=(const vorbis_encoder &) = delete;
};

struct ogg_vorbis_stream final : format_stream {
    explicit ogg_vorbis_stream(byte_sink &f) : file(f) {}
    ~ogg_vorbis_stream() override { end_encoder(); }
    // The encoder's state goes, and with it its place among room.active.
    void end_encoder()
    {
        if (set_up.owns_lock())
            end_warm_up();
        encoder.reset();
        if (counted) {
            {
                const std::lock_guard<std::mutex> lock(room.mutex);
                --room.active;
            }
            room.ended.notify_all();
            counted = false;
        }
    }
    ogg_vorbis_stream(const ogg_vorbis_stream &) = delete;
    ogg_vorbis_stream &operator=(const ogg_vorbis_stream &) = delete;

    bool begin(const stream_facts &facts) override;
    bool write(const unsigned char *pcm, std::size_t n);
    bool write_from(const audio_source &source) override;
    bool finish() override;
    bool add_replaygain(const replaygain_values &values) override;
    std::string error() const override
    {
        return failure != nullptr ? failure : sink_failed != nullptr ? sink_failed->error() : std::string();
    }

    bool fail(const char *why)
    {
        failure = why;
        return false;
    }
    bool fail_in(const byte_sink &sink)
    {
        sink_failed = &sink;
        return false;
    }
    bool usable() const { return encoder != nullptr && failure == nullptr && sink_failed == nullptr; }
    bool put_page(const ogg_page &page);
    bool put_packet(const unsigned char *bytes, std::size_t size, std::int64_t granule, bool last);
    void end_analysis();
    bool put_blocks();
    bool copy_audio_pages(int header_pages);

    byte_sink &file;
    std::unique_ptr<vorbis_encoder> encoder;
    const char *failure = nullptr;          // what libvorbis or libogg refused, or NO_MEMORY_TEXT
    const byte_sink *sink_failed = nullptr; // the sink of a failed call, which says why
    // With the ReplayGain tags to come: the audio's pages go to the
    // scratch sink, numbered after header_pages pages of headers made with
    // the widest values; the headers but the comments are kept, and the
    // tags, for the headers written at the end.
    std::unique_ptr<scratch_sink> scratch;
    std::unique_ptr<kept_tags> later;
    const cover_picture *picture = nullptr;
    int serial = 0;
    int header_pages = 0;
    std::vector<unsigned char> identification, codebooks;
    bool finished = false;
    bool in_segments = false;      // long enough to be encoded in segments
    bool segments_written = false; // written from its source, in segments
    bool counted = false;          // among room.active
    // room.mutex and thread_start_lock, through the set-up and warm-up
    std::unique_lock<std::mutex> set_up;
    std::unique_lock<std::mutex> no_thread_starts;
    void end_warm_up()
    {
        if (no_thread_starts.owns_lock())
            no_thread_starts.unlock();
        set_up.unlock();
    }
    std::uint64_t frames_in = 0;
    double stream_quality = 0;
    std::string segment_failure; // what failed a file written in segments
};

bool ogg_vorbis_stream::put_page(const ogg_page &page)
{
    byte_sink &sink = scratch != nullptr ? static_cast<byte_sink &>(*scratch) : file;
    if (sink.write(page.header, static_cast<std::size_t>(page.header_len)) &&
        sink.write(page.body, static_cast<std::size_t>(page.body_len)))
        return true;
    return fail_in(sink);
}

// Analyses every block the audio so far makes, and writes each page as it
// fills.
bool ogg_vorbis_stream::put_blocks()
{
    vorbis_encoder &e = *encoder;
    while (vorbis_analysis_blockout(&e.vorbis.dsp, &e.vorbis.block) == 1) {
        if (vorbis_analysis(&e.vorbis.block, nullptr) != 0 || vorbis_bitrate_addblock(&e.vorbis.block) != 0)
            return fail("the Vorbis encoder failed on a block");
        ogg_packet packet;
        while (vorbis_bitrate_flushpacket(&e.vorbis.dsp, &packet) == 1) {
            if (ogg_stream_packetin(&e.stream, &packet) != 0)
                return fail("the Ogg stream could not take a packet");
            ogg_page page;
            while (ogg_stream_pageout(&e.stream, &page) != 0) {
                if (!put_page(page))
                    return false;
            }
        }
    }
    return true;
}

bool ogg_vorbis_stream::begin(const stream_facts &facts)
{
    if (facts.replaygain_later) {
        scratch = file.scratch();
        if (scratch == nullptr)
            return fail_in(file);
    }
    // The memory first; short of it, the encoders running end and give
    // theirs back, so this one waits for them. With none running, there
    // is no more to be had.
    // No thread starts meanwhile either: its stack would take the memory.
    const bool guarded = memory_can_run_out();
    set_up = std::unique_lock<std::mutex>(room.mutex);
    while (guarded) {
        no_thread_starts = std::unique_lock<std::mutex>(thread_start_lock());
        if (memory_at_hand(ENCODER_MEMORY + comment_memory(facts)))
            break;
        no_thread_starts.unlock();
        if (room.active == 0)
            return fail(NO_MEMORY_TEXT);
        room.ended.wait(set_up);
    }
    ++room.active;
    counted = true;
    if (!guarded)
        set_up.unlock(); // nothing to guard: the set-ups go side by side
    stream_quality = facts.quality;
    in_segments = ogg_in_parts(facts.data_length / BYTES_PER_FRAME);
    encoder.reset(new (std::nothrow) vorbis_encoder);
    if (encoder == nullptr)
        return fail(NO_MEMORY_TEXT);
    vorbis_encoder &e = *encoder;
    if (const char *why = e.vorbis.start(facts.quality))
        return fail(why);
    // The same comments, in the same order, as a FLAC file's; the cover
    // as its FLAC PICTURE block in base64, as players read it.
    // With the ReplayGain tags to come, the widest values stand in for
    // them, so that the headers most likely take as many pages as they
    // will at the end.
    std::vector<tag_comment> comments;
    if (facts.replaygain_later) {
        later.reset(new (std::nothrow) kept_tags(own_tags_of(facts), facts.user_tags));
        if (later == nullptr)
            return fail(NO_MEMORY_TEXT);
        picture = facts.picture;
        serial = facts.track_number;
        comments = later->comments(&widest_replaygain(), picture_comment(picture));
    } else {
        comments = file_comments(own_tags_of(facts), facts.user_tags, picture_comment(facts.picture));
    }
    for (const tag_comment &comment : comments)
        vorbis_comment_add(&e.vorbis.comment, (comment.name + '=' + comment.value).c_str());

    // A serial number from the track alone: the same settings give the
    // same bytes.
    if (ogg_stream_init(&e.stream, facts.track_number) != 0)
        return fail("the Ogg stream could not start");
    e.stream_ready = true;

    ogg_packet identification_packet, comment_packet, codebooks_packet;
    if (vorbis_analysis_headerout(&e.vorbis.dsp, &e.vorbis.comment, &identification_packet, &comment_packet,
                                  &codebooks_packet) != 0)
        return fail("the Vorbis encoder could not make its headers");
    for (ogg_packet *header : {&identification_packet, &comment_packet, &codebooks_packet}) {
        if (ogg_stream_packetin(&e.stream, header) != 0)
            return fail("the Ogg stream could not take a packet");
    }
    if (later != nullptr) {
        identification.assign(identification_packet.packet, identification_packet.packet + identification_packet.bytes);
        codebooks.assign(codebooks_packet.packet, codebooks_packet.packet + codebooks_packet.bytes);
    }
    // The audio buffer grown now to what the end of the stream asks
    // (three long blocks beyond what is held); the headers' own buffers,
    // in the stream already, go.
    e.vorbis.grow_buffer();
    // The headers on pages of their own, so that the audio starts on a
    // fresh page; with the ReplayGain tags to come, only counted.
    ogg_page page;
    while (ogg_stream_flush(&e.stream, &page) != 0) {
        if (later != nullptr)
            ++header_pages;
        else if (!put_page(page))
            return false;
    }
    // A file in segments is read by the stream itself (write_from), whose
    // encoders take their places among the encoders one by one; its own
    // analysis makes no more than the headers, and the set-up's locks go
    // now, so that the caller may start a thread before it.
    if (in_segments && set_up.owns_lock())
        end_warm_up();
    return true;
}

bool ogg_vorbis_stream::write(const unsigned char *pcm, std::size_t n)
{
    if (!usable())
        return false;
    if (segments_written)
        return fail("the Vorbis stream is written from its source");
    if (n % BYTES_PER_FRAME != 0)
        return fail(NOT_WHOLE_FRAMES_TEXT);
    const char *why = encoder->vorbis.feed(pcm, n / BYTES_PER_FRAME, [&](int chunk) {
        frames_in += static_cast<std::uint64_t>(chunk);
        return put_blocks();
    });
    if (why != nullptr)
        return *why != '\0' && fail(why);
    if (frames_in >= WARM_UP_FRAMES && set_up.owns_lock())
        end_warm_up();
    return true;
}

bool ogg_vorbis_stream::finish()
{
    if (!usable())
        return false;
    vorbis_encoder &e = *encoder;
    // The end of the audio: the last packet's granule position becomes the
    // number of frames written, and its page ends the stream. Written in
    // segments, the last packet is in the stream already.
    if (!segments_written) {
        if (vorbis_analysis_wrote(&e.vorbis.dsp, 0) != 0)
            return fail("the Vorbis encoder refused the end of the audio");
        if (!put_blocks())
            return false;
    }
    ogg_page page;
    while (ogg_stream_flush(&e.stream, &page) != 0) {
        if (!put_page(page))
            return false;
    }
    if (later != nullptr) {
        // Only the headers are wanted now: the encoder goes, and another
        // can start in its room.
        finished = true;
        end_encoder();
    }
    return true;
}

// The packet, as libvorbis would have handed it over, into the Ogg
// stream, and each page as it fills.
bool ogg_vorbis_stream::put_packet(const unsigned char *bytes, std::size_t size, std::int64_t granule, bool last)
{
    ogg_packet packet = {};
    packet.packet = const_cast<unsigned char *>(bytes);
    packet.bytes = static_cast<long>(size);
    packet.granulepos = granule;
    packet.e_o_s = last ? 1 : 0;
    if (ogg_stream_packetin(&encoder->stream, &packet) != 0)
        return fail("the Ogg stream could not take a packet");
    ogg_page page;
    while (ogg_stream_pageout(&encoder->stream, &page) != 0) {
        if (!put_page(page))
            return false;
    }
    return true;
}

// The stream's own analysis goes, its headers made: only its Ogg stream
// is wanted, and its room among the encoders is the segments'.
void ogg_vorbis_stream::end_analysis()
{
    if (set_up.owns_lock())
        end_warm_up();
    encoder->vorbis.clear();
    if (counted) {
        {
            const std::lock_guard<std::mutex> lock(room.mutex);
            --room.active;
        }
        room.ended.notify_all();
        counted = false;
    }
}

// A segment's encoder or scout among the encoders: set up as the
// stream's own is, once the memory it needs can be had, one set-up (and
// an encoder's first second) at a time. Where the memory cannot be had
// it does not wait: the segment is not had, and the encoder before it
// goes on through it.
struct room_place {
    std::unique_lock<std::mutex> set_up, no_thread_starts;
    bool counted = false;

    bool enter()
    {
        if (!memory_can_run_out()) {
            // Nothing to guard: the set-ups go side by side.
            const std::lock_guard<std::mutex> lock(room.mutex);
            ++room.active;
            counted = true;
            return true;
        }
        set_up = std::unique_lock<std::mutex>(room.mutex);
        no_thread_starts = std::unique_lock<std::mutex>(thread_start_lock());
        if (!memory_at_hand(ENCODER_MEMORY)) {
            leave_set_up();
            return false;
        }
        ++room.active;
        counted = true;
        return true;
    }
    void leave_set_up()
    {
        if (no_thread_starts.owns_lock())
            no_thread_starts.unlock();
        if (set_up.owns_lock())
            set_up.unlock();
    }
    room_place() = default;
    room_place(const room_place &) = delete;
    room_place &operator=(const room_place &) = delete;
    ~room_place()
    {
        leave_set_up();
        if (counted) {
            {
                const std::lock_guard<std::mutex> lock(room.mutex);
                --room.active;
            }
            room.ended.notify_all();
        }
    }
};

// Frames read from the source at a time by a segment's encoder or scout,
// into the buffer of the thread at work on it.
constexpr std::size_t SEGMENT_READ_FRAMES = 16384;
static_assert(SEGMENT_READ_FRAMES * BYTES_PER_FRAME <= PART_BUFFER_BYTES, "a helper's buffer holds a read");

// Segments a file may have encoded ahead of the join beyond one for each
// thread at work on it: room for the threads that come free near the end
// of a run to start the file's last segments (each holds its packets and
// its encoder until joined).
constexpr std::size_t SEGMENTS_AHEAD = 4;

enum class segment_state { waiting, running, done, not_had };

// One file's segments on their way: tasks (the scout of the whole file's
// blocks, then each segment: its start placed, then encoded) taken in
// order by the stream's own thread and by the run's threads that help
// through the task board, each once it is ready: a segment once the
// scout has handed it its window, and at most `window` segments (or one
// more than the threads at work on the file), and SEGMENTS_AHEAD more,
// beyond the one the join waits for, so that the packets held stay
// bounded.
struct segment_work final : task_offer {
    const audio_source &source;
    double quality;
    std::vector<segment_span> spans;
    std::size_t window = 2;

    std::mutex mutex; // guards everything below
    std::condition_variable changed;
    std::size_t next_task = 0; // 0: the scout; 1 + k: segment k
    std::size_t joining = 0;   // the segment the join waits for
    std::size_t at_work = 0;   // threads in one of its tasks
    bool stop = false;
    // By segment: the blocks one encoder chooses around its cut's search
    // window (none where the scout was not had), once the scout is past it.
    std::vector<std::vector<segment_packet>> windows;
    std::vector<char> window_ready;
    std::vector<segment_state> state;
    std::vector<std::unique_ptr<vorbis_segment_encoder>> encoders;
    std::string failure; // what failed the file

    segment_work(const audio_source &s, double q) : source(s), quality(q) {}

    std::size_t task_count() const { return spans.size() + 1; }
    // With the lock held: whether the next task can be taken now.
    bool next_ready() const
    {
        if (stop || next_task >= task_count())
            return false;
        if (next_task <= 1)
            return true;
        const std::size_t k = next_task - 1;
        return k <= joining + std::max(window, at_work + 1) + SEGMENTS_AHEAD && window_ready[k] != 0;
    }
    // With the lock held: takes the next task.
    std::size_t take_task()
    {
        const std::size_t task = next_task++;
        if (task > 0)
            state[task - 1] = segment_state::running;
        ++at_work;
        return task;
    }
    void fail(const std::string &why)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (failure.empty())
                failure = why;
            stop = true;
            changed.notify_all();
        }
        offers_changed();
    }

    std::int64_t work_left() override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (stop || next_task >= task_count())
            return 0;
        return spans.back().next_cut - (next_task == 0 ? 0 : spans[next_task - 1].cut);
    }
    bool part_ready() override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return next_ready();
    }
    bool do_part(unsigned char *buffer) override;
};

// Feeds frames [from, to) of the file to an encoder or a scout.
template <typename Encoder>
bool feed_frames(segment_work &work, Encoder &encoder, std::int64_t from, std::int64_t to, unsigned char *buffer,
                 room_place *warming)
{
    for (std::int64_t at = from; at < to;) {
        const auto n = static_cast<std::size_t>(
            std::min<std::int64_t>(to - at, static_cast<std::int64_t>(SEGMENT_READ_FRAMES)));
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
            warming->leave_set_up();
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
    constexpr std::int64_t MARGIN = 2 * SEGMENT_GRID; // blocks kept before a cut
    vorbis_block_scout scout;
    room_place place;
    const bool had = place.enter() && scout.start(work.quality, 0);
    place.leave_set_up();
    std::size_t next = 1; // the next segment whose window is wanted
    const auto hand_over = [&](bool at_end) {
        const std::vector<segment_packet> &blocks = scout.blocks();
        while (next < work.spans.size() &&
               (at_end || (!blocks.empty() && blocks.back().granule >= work.spans[next].cut + SEGMENTS.search_frames))) {
            std::vector<segment_packet> window;
            try {
                for (const segment_packet &b : blocks) {
                    if (b.granule >= work.spans[next].cut - MARGIN &&
                        b.granule <= work.spans[next].cut + SEGMENTS.search_frames + MARGIN)
                        window.push_back(b);
                }
            } catch (const std::bad_alloc &) {
                window.clear(); // not placed: the grid start stays
            }
            {
                const std::lock_guard<std::mutex> lock(work.mutex);
                work.windows[next] = std::move(window);
                work.window_ready[next] = 1;
                work.changed.notify_all();
            }
            offers_changed();
            ++next;
        }
        if (next >= work.spans.size() || blocks.empty() || blocks.back().granule < work.spans[next].cut - MARGIN)
            scout.forget_blocks();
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
            at += static_cast<std::int64_t>(n);
            hand_over(false);
        }
    }
    hand_over(true);
}

// Moves segment k's start back to where its blocks meet the file's, each
// scout set up among the encoders; one that cannot be had ends the trying
// (the start found so far stays).
void place_start(segment_work &work, std::size_t k, unsigned char *buffer)
{
    const std::int64_t search_end = work.spans[k].cut + SEGMENTS.search_frames;
    const std::int64_t feed_end = std::min(work.spans[k - 1].feed_end, search_end + SEGMENT_LOOK_AHEAD);
    shift_segment_start(work.spans[k], work.windows[k], search_end, [&](std::int64_t begin, const auto &judge) {
        vorbis_block_scout scout;
        room_place place;
        const bool had = place.enter() && scout.start(work.quality, begin);
        place.leave_set_up();
        if (!had || !feed_frames(work, scout, begin, feed_end, buffer, nullptr))
            return false;
        judge(scout.blocks());
        return true;
    });
}

// Task 1 + k: segment k placed and encoded; not had where its encoder's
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
    std::unique_ptr<vorbis_segment_encoder> encoder(new (std::nothrow) vorbis_segment_encoder);
    room_place place;
    bool had = encoder != nullptr && place.enter();
    if (had && !encoder->start(work.quality, span.feed_begin)) {
        place.leave_set_up();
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
            work.source.bytes_done->fetch_add((span.next_cut - span.cut) * BYTES_PER_FRAME, std::memory_order_relaxed);
    } else {
        encoder.reset();
    }
    place.leave_set_up();
    const std::lock_guard<std::mutex> lock(work.mutex);
    work.state[k] = result;
    work.encoders[k] = std::move(encoder);
    work.changed.notify_all();
}

// Runs a task taken, then counts its thread off the file.
void run_task(segment_work &work, std::size_t task, unsigned char *buffer)
{
    if (task == 0)
        scout_blocks(work, buffer);
    else
        encode_segment(work, task - 1, buffer);
    const std::lock_guard<std::mutex> lock(work.mutex);
    --work.at_work;
}

bool segment_work::do_part(unsigned char *buffer)
{
    std::size_t task;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!next_ready())
            return false;
        task = take_task();
    }
    run_task(*this, task, buffer);
    return true;
}

// Waits for segment k, taking the file's tasks meanwhile; false when the
// file failed.
bool wait_for_segment(segment_work &work, std::size_t k, unsigned char *buffer)
{
    {
        const std::lock_guard<std::mutex> lock(work.mutex);
        work.joining = k;
        work.changed.notify_all();
    }
    offers_changed();
    std::unique_lock<std::mutex> lock(work.mutex);
    for (;;) {
        if (work.stop)
            return false;
        if (work.state[k] == segment_state::done || work.state[k] == segment_state::not_had)
            return true;
        if (work.next_ready()) {
            const std::size_t task = work.take_task();
            lock.unlock();
            run_task(work, task, buffer);
            lock.lock();
            continue;
        }
        work.changed.wait(lock);
    }
}

bool ogg_vorbis_stream::write_from(const audio_source &source)
{
    if (!usable())
        return false;
    // A file too short for segments is encoded in order, on this thread.
    if (!in_segments)
        return read_in_order(source, [this](const unsigned char *pcm, std::size_t n) { return write(pcm, n); });
    if (frames_in != 0 || source.reader == nullptr)
        return fail("the Vorbis stream cannot read its audio");
    segments_written = true;
    end_analysis();

    segment_work work(source, stream_quality);
    std::unique_ptr<unsigned char[]> own_buffer;
    try {
        work.spans = plan_segments(source.frames, segment_plan_of(source.frames));
        work.state.assign(work.spans.size(), segment_state::waiting);
        work.encoders.resize(work.spans.size());
        work.windows.resize(work.spans.size());
        work.window_ready.assign(work.spans.size(), 0);
        own_buffer.reset(new unsigned char[SEGMENT_READ_FRAMES * BYTES_PER_FRAME]);
    } catch (const std::bad_alloc &) {
        return fail(NO_MEMORY_TEXT);
    }
    // Segments encoded ahead of the one the join waits for: one for each
    // thread the file has a share of (more while more are at work on it).
    work.window = static_cast<std::size_t>(std::max(1, source.threads));

    // The run's threads with nothing of their own to do take the file's
    // tasks through the board; when it is full, this thread does them
    // alone. At the end (or a failure) no new task starts, and the
    // threads in one are waited for.
    struct pinned_at_work {
        segment_work &work;
        bool pinned;
        ~pinned_at_work()
        {
            {
                const std::lock_guard<std::mutex> lock(work.mutex);
                work.stop = true;
            }
            work.changed.notify_all();
            if (pinned) {
                offers_changed();
                unpin_offer(work);
            }
        }
    } pinned{work, pin_offer(work)};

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
            segment_failure = !work.failure.empty()                    ? work.failure
                              : e != nullptr && !e->error().empty() ? e->error()
                                                                     : "the Vorbis encoder failed";
        }
        // The segments' words for memory that could not be had are the
        // program's.
        if (segment_failure == "out of memory")
            segment_failure = NO_MEMORY_TEXT;
        failure = segment_failure.c_str();
        return false;
    };
    const auto put_packets = [&](std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const segment_packet &p = current->packets()[i];
            if (!put_packet(current->packet_bytes(p), p.size, p.granule, p.last))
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
            if (next == nullptr)
                return fail(NO_MEMORY_TEXT);
            current = std::move(next);
            continue;
        }
        const segment_span &span = work.spans[k];
        segment_seam seam;
        if (next != nullptr)
            seam = find_segment_seam(current->packets(), from, next->packets(), span.cut,
                                     span.cut + SEGMENTS.search_frames);
        if (seam.found) {
            if (!put_packets(seam.earlier_end))
                return false;
            current = std::move(next);
            from = seam.later_begin;
            continue;
        }
        next.reset();
        if (!feed_frames(work, *current, current->frames_fed(), span.feed_end, buffer, nullptr) ||
            (k + 1 == work.spans.size() && !current->finish()))
            return segments_failed(current.get());
        if (source.bytes_done != nullptr)
            source.bytes_done->fetch_add((span.next_cut - span.cut) * BYTES_PER_FRAME, std::memory_order_relaxed);
    }
    return put_packets(current->packets().size());
}

// An Ogg stream's state, cleared at the end.
struct ogg_stream {
    ogg_stream_state state;
    bool ready = false;
    ~ogg_stream()
    {
        if (ready)
            ogg_stream_clear(&state);
    }
};

bool ogg_vorbis_stream::add_replaygain(const replaygain_values &values)
{
    if (failure != nullptr || sink_failed != nullptr)
        return false;
    if (later == nullptr || !finished)
        return fail("the stream keeps no room for ReplayGain tags");
    const std::vector<tag_comment> comments = later->comments(&values, picture_comment(picture));
    ogg_stream stream;
    if (ogg_stream_init(&stream.state, serial) != 0)
        return fail("the Ogg stream could not start");
    stream.ready = true;
    ogg_packet header = {};
    header.packet = identification.data();
    header.bytes = static_cast<long>(identification.size());
    header.b_o_s = 1;
    if (ogg_stream_packetin(&stream.state, &header) != 0)
        return fail("the Ogg stream could not take a packet");
    {
        // The comment packet as vorbis_analysis_headerout makes it, once
        // the memory libvorbis takes unchecked can be had.
        const std::lock_guard<std::mutex> no_starts(thread_start_lock());
        if (!memory_at_hand(comments_memory(comments)))
            return fail(NO_MEMORY_TEXT);
        vorbis_comment comment;
        vorbis_comment_init(&comment);
        for (const tag_comment &c : comments)
            vorbis_comment_add(&comment, (c.name + '=' + c.value).c_str());
        ogg_packet packet;
        const int made = vorbis_commentheader_out(&comment, &packet);
        vorbis_comment_clear(&comment);
        if (made != 0)
            return fail("the Vorbis encoder could not make its headers");
        const int taken = ogg_stream_packetin(&stream.state, &packet);
        ogg_packet_clear(&packet);
        if (taken != 0)
            return fail("the Ogg stream could not take a packet");
    }
    header = {};
    header.packet = codebooks.data();
    header.bytes = static_cast<long>(codebooks.size());
    header.packetno = 2;
    if (ogg_stream_packetin(&stream.state, &header) != 0)
        return fail("the Ogg stream could not take a packet");
    int pages = 0;
    ogg_page page;
    while (ogg_stream_flush(&stream.state, &page) != 0) {
        ++pages;
        if (!file.write(page.header, static_cast<std::size_t>(page.header_len)) ||
            !file.write(page.body, static_cast<std::size_t>(page.body_len)))
            return fail_in(file);
    }
    if (!copy_audio_pages(pages))
        return false;
    scratch.reset();
    later.reset();
    return true;
}

// Copies the audio's pages from the scratch sink into the file, after
// `pages` pages of headers: as they are where the headers took as many
// pages as the ones they were numbered after, else each with its
// sequence number moved by the difference and its CRC made again.
bool ogg_vorbis_stream::copy_audio_pages(int pages)
{
    // Room for the longest page: a header of 255 segments and their body.
    constexpr std::size_t COPY_BYTES = std::size_t{128} << 10;
    constexpr std::size_t PAGE_HEADER = 27;
    const auto shift = static_cast<std::uint32_t>(pages - header_pages);
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[COPY_BYTES]);
    if (buffer == nullptr)
        return fail(NO_MEMORY_TEXT);
    unsigned char *const bytes = buffer.get();
    if (!scratch->seek(0))
        return fail_in(*scratch);
    std::size_t held = 0;
    for (bool at_end = false; !at_end;) {
        std::size_t got = 0;
        if (!scratch->read(bytes + held, COPY_BYTES - held, got))
            return fail_in(*scratch);
        at_end = got < COPY_BYTES - held;
        held += got;
        // The whole pages held, renumbered where they must be.
        std::size_t whole = held;
        if (shift != 0) {
            whole = 0;
            while (held - whole >= PAGE_HEADER) {
                unsigned char *at = bytes + whole;
                const std::size_t segments = at[26];
                if (std::memcmp(at, "OggS", 4) != 0)
                    return fail("the scratch file holds no Ogg page");
                if (held - whole < PAGE_HEADER + segments)
                    break;
                std::size_t body = 0;
                for (std::size_t i = 0; i < segments; ++i)
                    body += at[PAGE_HEADER + i];
                const std::size_t size = PAGE_HEADER + segments + body;
                if (held - whole < size)
                    break;
                std::uint32_t sequence = 0;
                for (int i = 3; i >= 0; --i)
                    sequence = sequence << 8 | at[18 + i];
                sequence += shift;
                for (int i = 0; i < 4; ++i)
                    at[18 + i] = static_cast<unsigned char>(sequence >> (8 * i) & 0xff);
                ogg_page renumbered = {at, static_cast<long>(PAGE_HEADER + segments), at + PAGE_HEADER + segments,
                                       static_cast<long>(body)};
                ogg_page_checksum_set(&renumbered);
                whole += size;
            }
            if (at_end && whole != held)
                return fail("the scratch file ends inside an Ogg page");
        }
        if (whole > 0 && !file.write(bytes, whole))
            return fail_in(file);
        std::memmove(bytes, bytes + whole, held - whole);
        held -= whole;
    }
    return true;
}

} // namespace

bool ogg_in_parts(std::int64_t frames)
{
    return frames > 0 && plan_segments(frames, segment_plan_of(frames)).size() > 1;
}

std::unique_ptr<format_stream> open_ogg_stream(byte_sink &file)
{
    return std::unique_ptr<format_stream>(new (std::nothrow) ogg_vorbis_stream(file));
}

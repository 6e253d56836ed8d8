#include "run/track_writer.h"

#include "formats/format_stream.h"
#include "formats/formats.h"
#include "platform/platform.h"
#include "run/pending_sink.h"
#include "audio/pcm.h"
#include "run/plan_audio.h"
#include "threads/memory_gate.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

track_outcome write_failure()
{
    return {track_status::write_failed, errno, {}};
}

track_outcome stream_failure(const format_stream &stream)
{
    return {track_status::write_failed, 0, stream.error()};
}

track_outcome written()
{
    return {track_status::written, 0, {}};
}

// What a read of the plan came to, if one failed.
track_outcome read_failure(plan_audio &audio)
{
    const data_read_result failed = audio.failure();
    if (failed.status == data_read_status::failed)
        return {track_status::read_failed, failed.error, {}};
    if (failed.status == data_read_status::ended)
        return {track_status::read_ended, 0, {}};
    return written();
}

// Feeds a stream the plan's audio, read and faded as written: begun with
// the plan's facts, all its audio, finished.
track_outcome feed_plan(const track_plan &plan, const stream_facts &facts, const data_file &data,
                        unsigned char *buffer, format_stream &stream, std::atomic<std::int64_t> *bytes_done)
{
    if (!stream.begin(facts))
        return stream_failure(stream);
    plan_audio audio(plan, data);
    const bool wrote = stream.write_from(audio.source(buffer, facts.threads, bytes_done));
    if (track_outcome read = read_failure(audio); read.status != track_status::written)
        return read;
    if (!wrote || !stream.finish())
        return stream_failure(stream);
    return written();
}

// A meter fed the way a file is.
struct meter_stream final : format_stream {
    loudness_meter &meter;
    const std::atomic<bool> *cancelled = nullptr; // stops the feed when set
    explicit meter_stream(loudness_meter &m) : meter(m) {}
    bool begin(const stream_facts &) override { return meter.start(); }
    bool write_from(const audio_source &source) override
    {
        return read_in_order(source, [this](const unsigned char *pcm, std::size_t n) {
            return (cancelled == nullptr || !cancelled->load(std::memory_order_relaxed)) && meter.add(pcm, n);
        });
    }
    bool finish() override { return true; }
    std::string error() const override { return meter.failure != nullptr ? meter.failure : ""; }
};

// The track's frames across its files, read from any frame.
struct track_audio {
    const meter_feed &feed;
    plan_audio first, second; // the second file's, for --split's loop
    explicit track_audio(const meter_feed &f)
        : feed(f), first(f.files[0], *f.data), second(f.files[f.count > 1 ? 1 : 0], *f.data)
    {
    }
    bool read(std::int64_t frame, std::size_t frames, unsigned char *pcm)
    {
        const std::int64_t first_frames = feed.files[0].data_length / BYTES_PER_FRAME;
        const auto n = static_cast<std::int64_t>(frames);
        if (frame + n <= first_frames)
            return first.read(frame, frames, pcm);
        if (frame >= first_frames)
            return second.read(frame - first_frames, frames, pcm);
        const auto head = static_cast<std::size_t>(first_frames - frame);
        return first.read(frame, head, pcm) &&
               second.read(0, frames - head, pcm + head * static_cast<std::size_t>(BYTES_PER_FRAME));
    }
};

// The meter's threads beside the feed's own; each part has one at a time.
constexpr std::size_t MAX_PART_THREADS = 8;
// The meter takes about an eighth of the time a frame takes to encode (2
// ns against libFLAC's 16 to 20, libvorbis's far more): a track gets one
// thread of its meter for every so many of its encoder's, so that the
// meter keeps up with its files and takes no more of the machine than that.
constexpr int ENCODER_THREADS_A_METER_THREAD = 8;
// What a helper holds while it measures: its second of audio, and the
// part's filter and steps.
constexpr std::size_t PART_ROOM = 2 * BYTES_PER_SECOND;

// The parts still to measure, taken in order by the threads that share
// them.
struct part_queue {
    meter_feed &feed;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    explicit part_queue(meter_feed &f) : feed(f) {}

    // Reads the track's frames for a part, unless the run is stopping or
    // another part has failed.
    bool read(track_audio &audio, std::int64_t frame, std::size_t frames, unsigned char *pcm)
    {
        return !feed.cancelled.load(std::memory_order_relaxed) && !failed.load(std::memory_order_relaxed) &&
               audio.read(frame, frames, pcm);
    }
    // Measures parts until none is left, or one fails.
    void work(unsigned char *buffer)
    {
        track_audio audio(feed);
        const char *why = nullptr;
        for (std::size_t k = next.fetch_add(1); k < feed.parts.size(); k = next.fetch_add(1)) {
            const auto reader = [this, &audio](std::int64_t frame, std::size_t frames, unsigned char *pcm) {
                return read(audio, frame, frames, pcm);
            };
            if (!measure_part(*feed.meter, feed.parts[k], k, buffer, reader, why)) {
                failed.store(true, std::memory_order_relaxed);
                return;
            }
        }
    }
};

// A helper of the part queue: its thread and its buffer.
struct part_helper {
    std::unique_ptr<unsigned char[]> buffer;
    std::thread thread;
};

// Measures the meter's parts side by side: the calling thread, through
// buffer, and the helpers that can be had; whether every part was.
bool feed_parts(meter_feed &feed, unsigned char *buffer)
{
    part_queue queue(feed);
    part_helper helpers[MAX_PART_THREADS];
    const auto more = static_cast<std::size_t>(std::max(feed.threads - 1, 0) / ENCODER_THREADS_A_METER_THREAD);
    const std::size_t wanted = std::min({MAX_PART_THREADS, feed.parts.size() - 1, more});
    for (std::size_t i = 0; i < wanted; ++i) {
        part_helper &h = helpers[i];
        h.buffer.reset(new (std::nothrow) unsigned char[BYTES_PER_SECOND]);
        unsigned char *const b = h.buffer.get();
        if (b == nullptr || !start_thread_with_room(h.thread, PART_ROOM, [&queue, b] { queue.work(b); }))
            break;
    }
    queue.work(buffer);
    for (part_helper &h : helpers) {
        if (h.thread.joinable())
            h.thread.join();
    }
    return !queue.failed.load() && !feed.cancelled.load();
}

// Feeds the started meter every file's audio in turn, through buffer (or
// its parts side by side); whether it took all of it.
bool feed_meter(meter_feed &feed, unsigned char *buffer)
{
    if (feed.parts.size() > 1)
        return feed_parts(feed, buffer);
    meter_stream stream(*feed.meter);
    stream.cancelled = &feed.cancelled;
    for (std::size_t i = 0; i < feed.count; ++i) {
        plan_audio audio(feed.files[i], *feed.data);
        if (!stream.write_from(audio.source(buffer, 1, nullptr)))
            return false;
    }
    return true;
}

// Streams one plan's audio into its pending file, through its format.
track_outcome write_file(const track_plan &plan, const track_job &job, std::unique_ptr<pending_sink> &sink,
                         std::unique_ptr<format_stream> &stream, pending_file &file)
{
    sink.reset(new pending_sink(file));
    stream = format_of(plan.format).open(*sink);
    if (stream == nullptr)
        return {track_status::write_failed, ENOMEM, {}};
    stream_facts facts = facts_of(plan);
    facts.threads = job.threads;
    facts.board = job.board;
    facts.replaygain_later = job.held != nullptr;
    return feed_plan(plan, facts, job.data, job.buffer, *stream, &job.bytes_done);
}

// Readies the track's meter, and starts its thread where one can be had.
std::unique_ptr<meter_feed> start_meter(const track_job &job, std::size_t count)
{
    std::unique_ptr<meter_feed> feed(new meter_feed);
    // A meter that cannot start leaves the track to be measured again
    // once it is written; its file does not wait for it.
    if (job.meter == nullptr)
        return feed;
    std::int64_t frames = 0;
    for (std::size_t i = 0; i < count; ++i)
        frames += job.files[i].data_length / BYTES_PER_FRAME;
    // Short of the memory for its parts, the track is measured in one pass.
    try {
        feed->parts = loudness_parts(frames);
    } catch (const std::bad_alloc &) {
        feed->parts.clear();
    }
    if (feed->parts.size() > 1 && !job.meter->start(feed->parts.size())) {
        feed->parts.clear();
        job.meter->failure = nullptr;
    }
    if (feed->parts.size() <= 1) {
        feed->parts.clear();
        if (!job.meter->start())
            return feed;
    }
    feed->meter = job.meter;
    feed->threads = job.threads;
    feed->files = job.files.data();
    feed->count = count;
    feed->data = &job.data;
    feed->buffer.reset(new (std::nothrow) unsigned char[BYTES_PER_SECOND]);
    meter_feed *const f = feed.get();
    // Without its thread, the meter is fed after the files.
    if (f->buffer != nullptr)
        (void)start_thread_with_room(f->thread, BYTES_PER_SECOND, [f] { f->whole = feed_meter(*f, f->buffer.get()); });
    return feed;
}

track_outcome failed_file(track_outcome outcome, std::size_t i)
{
    outcome.file = i;
    return outcome;
}

// Gives the completed files their names.
track_outcome place_files(pending_file *pending, std::size_t count)
{
    std::size_t failed = 0;
    if (!place_pending(pending, count, failed))
        return failed_file(write_failure(), failed);
    return written();
}

} // namespace

track_outcome write_track(const track_job &job)
{
    const std::vector<track_plan> &files = job.files;
    held_track *const held = job.held;
    const std::size_t count = std::min(files.size(), MAX_TRACK_FILES);
    // The data file under an output's name would be replaced by it,
    // and with it the music of every track.
    for (std::size_t i = 0; i < count; ++i) {
        if (is_open_file(job.folder, files[i].file_name.c_str(), job.data))
            return {track_status::write_failed, 0, "it is the data file", i};
    }
    // Held files stay where their streams write them.
    pending_file own_files[MAX_TRACK_FILES];
    pending_file *pending = held != nullptr ? held->files : own_files;
    job.reserve_turn.wait();
    // A file whose size only encoding tells gets nothing reserved.
    std::size_t created = 0;
    while (created < count && create_pending(job.folder, files[created].file_name.c_str(), pending[created]) &&
           (files[created].file_size < 0 || reserve_pending(pending[created], files[created].file_size)))
        ++created;
    const int create_error = errno;
    // Space reserved for a track that cannot have all of it goes back
    // before the next track's turn.
    if (created < count) {
        for (std::size_t i = 0; i < MAX_TRACK_FILES; ++i)
            discard_pending(pending[i]);
    }
    job.reserve_turn.end();
    if (created < count)
        return {track_status::write_failed, create_error, {}, created};

    std::unique_ptr<meter_feed> meter = start_meter(job, count);
    std::unique_ptr<pending_sink> own_sinks[MAX_TRACK_FILES];
    std::unique_ptr<format_stream> own_streams[MAX_TRACK_FILES];
    std::unique_ptr<pending_sink> *sinks = held != nullptr ? held->sinks : own_sinks;
    std::unique_ptr<format_stream> *streams = held != nullptr ? held->streams : own_streams;
    for (std::size_t i = 0; i < count; ++i) {
        if (track_outcome outcome = write_file(files[i], job, sinks[i], streams[i], pending[i]);
            outcome.status != track_status::written)
            return failed_file(std::move(outcome), i);
        // Without tags to come, the file is complete.
        if (held == nullptr) {
            streams[i].reset();
            if (!complete_pending(pending[i]))
                return failed_file(write_failure(), i);
        }
    }
    if (meter->meter != nullptr && !meter->thread.joinable())
        meter->whole = feed_meter(*meter, job.buffer);
    if (held == nullptr) {
        (void)meter->stop(); // the meter has had all of the track
        return place_files(pending, count);
    }
    held->count = count;
    held->meter = std::move(meter); // its thread goes on with the audio
    return written();
}

track_outcome place_held_track(held_track &held, const replaygain_values &values)
{
    for (std::size_t i = 0; i < held.count; ++i) {
        if (!held.streams[i]->add_replaygain(values))
            return failed_file(stream_failure(*held.streams[i]), i);
        held.streams[i].reset();
        if (!complete_pending(held.files[i]))
            return failed_file(write_failure(), i);
    }
    return place_files(held.files, held.count);
}

track_outcome measure_plan(const track_plan &whole, const data_file &data, unsigned char *buffer,
                           loudness_meter &meter)
{
    meter_stream stream(meter);
    return feed_plan(whole, facts_of(whole), data, buffer, stream, nullptr);
}

meter_feed::~meter_feed()
{
    cancelled.store(true, std::memory_order_relaxed);
    (void)stop();
}

bool meter_feed::stop()
{
    if (thread.joinable())
        thread.join();
    return meter != nullptr && whole && meter->failure == nullptr;
}

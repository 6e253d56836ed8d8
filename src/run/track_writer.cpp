#include "run/track_writer.h"

#include "formats/format_stream.h"
#include "formats/formats.h"
#include "platform/platform.h"
#include "run/pending_sink.h"
#include "audio/pcm.h"
#include "threads/byte_ring.h"

#include "threads/memory_gate.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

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

// Copies one span in transfers of a second from its start, fading them
// when the span carries a fade, and counts the bytes done.
track_outcome copy_span(const data_file &data, format_stream &stream, unsigned char *buffer, const plan_span &span,
                        std::atomic<std::int64_t> &bytes_done)
{
    for (std::int64_t position = span.from; position < span.to; position += BYTES_PER_SECOND) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(span.to - position, BYTES_PER_SECOND));
        const data_read_result read = read_data(data, buffer, n, position);
        if (read.status == data_read_status::failed)
            return {track_status::read_failed, read.error, {}};
        if (read.status == data_read_status::ended)
            return {track_status::read_ended, 0, {}};
        if (span.faded) {
            fade_window window = span.window;
            window.first_frame += (position - span.from) / BYTES_PER_FRAME;
            apply_fade(buffer, static_cast<std::int64_t>(n), window);
        }
        if (!stream.write(buffer, n))
            return stream_failure(stream);
        bytes_done.fetch_add(static_cast<std::int64_t>(n), std::memory_order_relaxed);
    }
    return written();
}

// A file's audio read by frame through its plan's spans, faded as
// written, from any thread: for a stream that reads itself. The first
// read that fails is kept.
struct plan_reader {
    const track_plan &plan;
    const data_file &data;
    std::mutex mutex;
    data_read_result failed{data_read_status::ok, 0};

    plan_reader(const track_plan &p, const data_file &d) : plan(p), data(d) {}
    bool read(std::int64_t frame, std::size_t frames, unsigned char *pcm);
};

bool plan_reader::read(std::int64_t frame, std::size_t frames, unsigned char *pcm)
{
    std::int64_t skip = frame * BYTES_PER_FRAME;
    auto left = static_cast<std::int64_t>(frames) * BYTES_PER_FRAME;
    for (const plan_span &span : plan.spans) {
        if (left == 0)
            break;
        const std::int64_t length = span.to - span.from;
        if (skip >= length) {
            skip -= length;
            continue;
        }
        const std::int64_t n = std::min(length - skip, left);
        const data_read_result got = read_data(data, pcm, static_cast<std::size_t>(n), span.from + skip);
        if (got.status != data_read_status::ok) {
            const std::lock_guard<std::mutex> lock(mutex);
            if (failed.status == data_read_status::ok)
                failed = got;
            return false;
        }
        if (span.faded) {
            fade_window window = span.window;
            window.first_frame += skip / BYTES_PER_FRAME;
            apply_fade(pcm, n, window);
        }
        pcm += n;
        left -= n;
        skip = 0;
    }
    if (left != 0) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (failed.status == data_read_status::ok)
            failed = {data_read_status::ended, 0};
        return false;
    }
    return true;
}

bool read_plan_frames(void *reader, std::int64_t frame, std::size_t frames, unsigned char *pcm)
{
    return static_cast<plan_reader *>(reader)->read(frame, frames, pcm);
}

} // namespace

track_outcome feed_plan(const track_plan &plan, const stream_facts &facts, const data_file &data,
                        unsigned char *buffer, format_stream &stream, std::atomic<std::int64_t> &bytes_done)
{
    if (!stream.begin(facts))
        return stream_failure(stream);
    if (stream.reads_itself()) {
        // The stream reads its audio itself, on threads of its own.
        plan_reader reader(plan, data);
        audio_source source;
        source.read = read_plan_frames;
        source.context = &reader;
        source.frames = plan.data_length / BYTES_PER_FRAME;
        source.threads = facts.threads;
        source.bytes_done = &bytes_done;
        const bool wrote = stream.write_from(source);
        if (reader.failed.status == data_read_status::failed)
            return {track_status::read_failed, reader.failed.error, {}};
        if (reader.failed.status == data_read_status::ended)
            return {track_status::read_ended, 0, {}};
        if (!wrote || !stream.finish())
            return stream_failure(stream);
        return written();
    }
    for (const plan_span &span : plan.spans) {
        if (track_outcome copied = copy_span(data, stream, buffer, span, bytes_done);
            copied.status != track_status::written)
            return copied;
    }
    if (!stream.finish())
        return stream_failure(stream);
    return written();
}

namespace {

// The meter's side of a track: its audio handed to a thread of its own.
void meter_consume(void *meter, const unsigned char *pcm, std::size_t n)
{
    static_cast<loudness_meter *>(meter)->add(pcm, n);
}

// A stream that passes its audio on to the file's stream and to the
// track's meter.
struct metered_stream final : format_stream {
    format_stream &file;
    byte_ring &meter;
    metered_stream(format_stream &f, byte_ring &m) : file(f), meter(m) {}
    bool begin(const stream_facts &facts) override { return file.begin(facts); }
    bool write(const unsigned char *pcm, std::size_t n) override
    {
        if (!file.write(pcm, n))
            return false;
        meter.take(pcm, n);
        return true;
    }
    bool finish() override { return file.finish(); }
    std::string error() const override { return meter_failure != nullptr ? meter_failure : file.error(); }
    bool reads_itself() const override { return file.reads_itself(); }
    const char *meter_failure = nullptr;
    // The file's stream reads its audio in pieces out of order: the meter
    // has a sequential read of its own, on a thread of its own (else
    // after the file's).
    bool write_from(const audio_source &source) override
    {
        std::thread reader;
        bool read_ok = true;
        const auto feed_meter = [this, &source, &read_ok] {
            std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[BYTES_PER_SECOND]);
            if (buffer == nullptr) {
                read_ok = false;
                meter_failure = NO_MEMORY_TEXT;
                return;
            }
            for (std::int64_t at = 0; at < source.frames && read_ok;) {
                const auto n = static_cast<std::size_t>(std::min<std::int64_t>(source.frames - at, FRAMES_PER_SECOND));
                read_ok = source.read(source.context, at, n, buffer.get());
                if (read_ok)
                    meter.take(buffer.get(), n * BYTES_PER_FRAME);
                at += static_cast<std::int64_t>(n);
            }
        };
        const bool alongside = start_thread_with_room(reader, BYTES_PER_SECOND, feed_meter);
        const bool wrote = file.write_from(source);
        if (alongside)
            reader.join();
        else if (wrote)
            feed_meter();
        return wrote && read_ok;
    }
};

// Streams one plan's audio into its pending file, through its format,
// and to the meter's ring where there is one.
track_outcome write_file(const track_plan &plan, const data_file &data, std::unique_ptr<pending_sink> &sink,
                         std::unique_ptr<format_stream> &stream, pending_file &file, unsigned char *buffer,
                         std::atomic<std::int64_t> &bytes_done, int threads, part_board *board,
                         byte_ring *meter, bool replaygain_later)
{
    sink.reset(new pending_sink(file));
    stream = format_of(plan.format).open(*sink);
    if (stream == nullptr)
        return {track_status::write_failed, ENOMEM, {}};
    stream_facts facts = facts_of(plan);
    facts.threads = threads;
    facts.board = board;
    facts.replaygain_later = replaygain_later;
    if (meter == nullptr)
        return feed_plan(plan, facts, data, buffer, *stream, bytes_done);
    metered_stream metered(*stream, *meter);
    return feed_plan(plan, facts, data, buffer, metered, bytes_done);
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

track_outcome write_track(const std::vector<track_plan> &files, const data_file &data, const output_folder &folder,
                          unsigned char *buffer, turn &reserve_turn, std::atomic<std::int64_t> &bytes_done,
                          int threads, part_board *board, loudness_meter *meter, held_track *held)
{
    const std::size_t count = std::min(files.size(), MAX_TRACK_FILES);
    // The data file under an output's name would be replaced by it,
    // and with it the music of every track.
    for (std::size_t i = 0; i < count; ++i) {
        if (is_open_file(folder, files[i].file_name.c_str(), data))
            return {track_status::write_failed, 0, "it is the data file", i};
    }
    // Held files stay where their streams write them.
    pending_file own_files[MAX_TRACK_FILES];
    pending_file *pending = held != nullptr ? held->files : own_files;
    reserve_turn.wait();
    // A file whose size only encoding tells gets nothing reserved.
    std::size_t created = 0;
    while (created < count && create_pending(folder, files[created].file_name.c_str(), pending[created]) &&
           (files[created].file_size < 0 || reserve_pending(pending[created], files[created].file_size)))
        ++created;
    const int create_error = errno;
    // Space reserved for a track that cannot have all of it goes back
    // before the next track's turn.
    if (created < count) {
        for (std::size_t i = 0; i < MAX_TRACK_FILES; ++i)
            discard_pending(pending[i]);
    }
    reserve_turn.end();
    if (created < count)
        return {track_status::write_failed, create_error, {}, created};

    // A meter that cannot start leaves the track to be measured again
    // once it is written; its file does not wait for it.
    std::unique_ptr<byte_ring> ring;
    if (meter != nullptr && meter->start()) {
        ring.reset(new byte_ring(meter_consume, meter));
        (void)ring->start(); // without its thread, the meter is fed here
    }
    std::unique_ptr<pending_sink> own_sinks[MAX_TRACK_FILES];
    std::unique_ptr<format_stream> own_streams[MAX_TRACK_FILES];
    std::unique_ptr<pending_sink> *sinks = held != nullptr ? held->sinks : own_sinks;
    std::unique_ptr<format_stream> *streams = held != nullptr ? held->streams : own_streams;
    for (std::size_t i = 0; i < count; ++i) {
        if (track_outcome outcome = write_file(files[i], data, sinks[i], streams[i], pending[i], buffer, bytes_done, threads,
                                               board, ring.get(), held != nullptr);
            outcome.status != track_status::written)
            return failed_file(std::move(outcome), i);
        // Without tags to come, the file is complete.
        if (held == nullptr) {
            streams[i].reset();
            if (!complete_pending(pending[i]))
                return failed_file(write_failure(), i);
        }
    }
    if (held == nullptr)
        return place_files(pending, count);
    held->count = count;
    if (ring != nullptr) {
        ring->close(); // the meter's thread goes on with the last of the audio
        held->meter_ring = std::move(ring);
    }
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

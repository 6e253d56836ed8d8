#include "run/track_writer.h"

#include "formats/format_stream.h"
#include "formats/formats.h"
#include "platform/platform.h"
#include "run/pending_sink.h"
#include "audio/pcm.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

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

} // namespace

track_outcome feed_plan(const track_plan &plan, const stream_facts &facts, const data_file &data,
                        unsigned char *buffer, format_stream &stream, std::atomic<std::int64_t> &bytes_done)
{
    if (!stream.begin(facts))
        return stream_failure(stream);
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

// Streams one plan's audio into its pending file, through its format.
track_outcome write_file(const track_plan &plan, const data_file &data, pending_file &file, unsigned char *buffer,
                         std::atomic<std::int64_t> &bytes_done, const replaygain_values *replaygain, int threads)
{
    pending_sink sink(file);
    const std::unique_ptr<format_stream> stream = format_of(plan.format).open(sink);
    if (stream == nullptr)
        return {track_status::write_failed, ENOMEM, {}};
    stream_facts facts = facts_of(plan);
    facts.replaygain = replaygain;
    facts.threads = threads;
    return feed_plan(plan, facts, data, buffer, *stream, bytes_done);
}

} // namespace

track_outcome write_track(const std::vector<track_plan> &files, const data_file &data, const output_folder &folder,
                          unsigned char *buffer, turn &reserve_turn, std::atomic<std::int64_t> &bytes_done,
                          const replaygain_values *replaygain, int threads)
{
    const std::size_t count = std::min(files.size(), MAX_TRACK_FILES);
    const auto failed_file = [](track_outcome outcome, std::size_t i) {
        outcome.file = i;
        return outcome;
    };
    // The data file under an output's name would be replaced by it,
    // and with it the music of every track.
    for (std::size_t i = 0; i < count; ++i) {
        if (is_open_file(folder, files[i].file_name.c_str(), data))
            return {track_status::write_failed, 0, "it is the data file", i};
    }
    pending_file pending[MAX_TRACK_FILES];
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
        for (pending_file &file : pending)
            discard_pending(file);
    }
    reserve_turn.end();
    if (created < count)
        return {track_status::write_failed, create_error, {}, created};

    for (std::size_t i = 0; i < count; ++i) {
        if (track_outcome outcome = write_file(files[i], data, pending[i], buffer, bytes_done, replaygain, threads);
            outcome.status != track_status::written)
            return failed_file(std::move(outcome), i);
        if (!complete_pending(pending[i]))
            return failed_file(write_failure(), i);
    }
    std::size_t failed = 0;
    if (!place_pending(pending, count, failed))
        return failed_file(write_failure(), failed);
    return written();
}

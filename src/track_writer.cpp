/*
 * Writes one planned track to a pending file, as WAV or FLAC. write_track creates the file, then
 * runs begin_audio, copy_span for the spans in plan order, and end_audio; put_audio sends each
 * transfer to the file or the encoder. The steps share one audio_sink and report through
 * track_outcome, and the first one that is not written ends the track. finish_pending comes last,
 * so it is reached only when the steps before it succeeded.
 */
#include "track_writer.h"

#include "pcm.h"
#include "platform.h"
#include "wav_format.h"

#if BGM_HAVE_FLAC
#include "flac_stream.h"
#endif

#include <algorithm>
#include <cerrno>

namespace {

track_outcome write_failure()
{
    return {track_status::write_failed, errno, {}};
}

// Where the audio goes: straight into a WAV file, or through a FLAC
// encoder into the file.
struct audio_sink {
    // Keeps a reference to the file, which must outlive the sink.
    audio_sink(pending_file &f, output_format fmt) : file(f), format(fmt) {}
    pending_file &file;
    output_format format;
#if BGM_HAVE_FLAC
    flac_stream flac;
#endif
};

#if BGM_HAVE_FLAC
track_outcome flac_failure(const audio_sink &sink)
{
    return {track_status::write_failed, sink.flac.error, flac_error(sink.flac)};
}

flac_tags tags_of(const track_plan &plan)
{
    flac_tags tags;
    tags.title = track_title(*plan.track);
    // The number is the track's place in the table, so plan.track must point into track_table:
    // &track_table[2] gives 3.
    tags.track_number = static_cast<int>(plan.track - track_table) + 1;
    tags.track_total = TRACK_COUNT;
    tags.loop = plan.loop_points;
    tags.loop_start = plan.loop.first_frame;
    // Both ends belong to the loop, hence the + 1: frames 986112 to 3718783 make 2732672. Widening
    // first keeps the sum out of 32 bits.
    tags.loop_length = std::uint64_t{plan.loop.last_frame} - plan.loop.first_frame + 1;
    return tags;
}
#endif

// What comes before the audio: the WAV header, or the FLAC stream's start.
track_outcome begin_audio(audio_sink &sink, const track_plan &plan)
{
    switch (sink.format) {
    case output_format::wav: {
        // The header goes out before any audio, so the data length and the room for the sampler
        // chunk must be known from the plan. end_audio tests the same loop_points, which keeps the
        // chunk in step with what the header was told.
        const wav_header header = make_wav_header(static_cast<std::uint32_t>(plan.data_length),
                                                  plan.loop_points ? SMPL_CHUNK_SIZE : 0);
        if (!write_pending(sink.file, header.bytes, sizeof header.bytes))
            return write_failure();
        break;
    }
    case output_format::flac:
#if BGM_HAVE_FLAC
        if (!flac_begin(sink.flac, sink.file, static_cast<std::uint64_t>(plan.data_length / BYTES_PER_FRAME),
                        tags_of(plan)))
            return flac_failure(sink);
#endif
        break;
    }
    return {track_status::written, 0, {}};
}

track_outcome put_audio(audio_sink &sink, const unsigned char *bytes, std::size_t n)
{
    switch (sink.format) {
    case output_format::wav:
        if (!write_pending(sink.file, bytes, n))
            return write_failure();
        break;
    case output_format::flac:
#if BGM_HAVE_FLAC
        if (!flac_write(sink.flac, bytes, n))
            return flac_failure(sink);
#endif
        break;
    }
    return {track_status::written, 0, {}};
}

// What comes after: the sampler chunk, or the end of the FLAC stream.
track_outcome end_audio(audio_sink &sink, const track_plan &plan)
{
    switch (sink.format) {
    case output_format::wav:
        if (plan.loop_points) {
            const smpl_chunk chunk = make_smpl_chunk(plan.loop);
            if (!write_pending(sink.file, chunk.bytes, sizeof chunk.bytes))
                return write_failure();
        }
        break;
    case output_format::flac:
#if BGM_HAVE_FLAC
        if (!flac_finish(sink.flac))
            return flac_failure(sink);
#endif
        break;
    }
    return {track_status::written, 0, {}};
}

// Copies one span in transfers of a second from its start, fading them
// when the span carries a fade.
track_outcome copy_span(const data_file &data, audio_sink &sink, unsigned char *buffer, const plan_span &span)
{
    // A span of 400000 bytes goes in transfers of 176400, 176400 and 47200. The buffer must hold
    // BYTES_PER_SECOND bytes, the largest transfer.
    for (std::int64_t position = span.from; position < span.to; position += BYTES_PER_SECOND) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(span.to - position, BYTES_PER_SECOND));
        const data_read_result read = read_data(data, buffer, n, position);
        if (read.status == data_read_status::failed)
            return {track_status::read_failed, read.error, {}};
        // Data that ends early is told apart from a failed read and carries no error number.
        if (read.status == data_read_status::ended)
            return {track_status::read_ended, 0, {}};
        if (span.faded) {
            fade_window window = span.window;
            // The span's window counts from the span's start, so each transfer moves its own copy
            // on by the frames already done: the second one starts 44100 frames later. Without
            // this the envelope would start again every second.
            window.first_frame += (position - span.from) / BYTES_PER_FRAME;
            apply_fade(buffer, static_cast<std::int64_t>(n), window);
        }
        const track_outcome put = put_audio(sink, buffer, n);
        if (put.status != track_status::written)
            return put;
    }
    return {track_status::written, 0, {}};
}

} // namespace

track_outcome write_track(const track_plan &plan, const data_file &data, const output_folder &folder,
                          unsigned char *buffer, turn &reserve_turn)
{
    // The data file under the output's name would be replaced by it,
    // and with it the music of every track.
    if (is_open_file(folder, plan.file_name.c_str(), data))
        return {track_status::write_failed, 0, "it is the data file"};
    pending_file file;
    reserve_turn.wait();
    // A FLAC file's size is known only once it is encoded: nothing to reserve.
    const bool created = create_pending(folder, plan.file_name.c_str(), file) &&
                         (plan.file_size < 0 || reserve_pending(file, plan.file_size));
    // Reached whether or not the file was created: the turn covers creating and reserving only,
    // and is over before any audio is written.
    reserve_turn.end();
    if (!created)
        return write_failure();

    // Declared after file, so it is destroyed first and its reference stays valid on each return
    // below.
    audio_sink sink(file, plan.format);
    if (track_outcome begun = begin_audio(sink, plan); begun.status != track_status::written)
        return begun;
    for (const plan_span &span : plan.spans) {
        if (track_outcome copied = copy_span(data, sink, buffer, span); copied.status != track_status::written)
            return copied;
    }
    // For FLAC this ends the stream, for WAV it adds the sampler chunk; both belong after the last
    // span and before finish_pending.
    if (track_outcome ended = end_audio(sink, plan); ended.status != track_status::written)
        return ended;

    if (!finish_pending(file))
        return write_failure();
    return {track_status::written, 0, {}};
}

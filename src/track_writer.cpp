#include "track_writer.h"

#include "output_file.h"
#include "pcm.h"

#include <algorithm>
#include <cerrno>

namespace {

track_outcome write_failure()
{
    return {track_status::write_failed, errno};
}

// Copies one span in transfers of a second from its start, fading them
// when the span carries a fade.
track_outcome copy_span(const data_file &data, pending_file &file, unsigned char *buffer,
                        const plan_span &span)
{
    for (std::int64_t position = span.from; position < span.to; position += BYTES_PER_SECOND) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(span.to - position, BYTES_PER_SECOND));
        const data_read_result read = read_data(data, buffer, n, position);
        if (read.status == data_read_status::failed)
            return {track_status::read_failed, read.error};
        if (read.status == data_read_status::ended)
            return {track_status::read_ended, 0};
        if (span.faded) {
            fade_window window = span.window;
            window.first_frame += (position - span.from) / BYTES_PER_FRAME;
            apply_fade(buffer, static_cast<std::int64_t>(n), window);
        }
        if (!write_pending(file, buffer, n))
            return write_failure();
    }
    return {track_status::written, 0};
}

} // namespace

track_outcome write_track(const track_plan &plan, const data_file &data, int dir_fd,
                          unsigned char *buffer, turn &reserve_turn)
{
    const std::uint32_t chunks_after = plan.loop_points ? SMPL_CHUNK_SIZE : 0;
    const std::int64_t file_size = WAV_HEADER_SIZE + plan.data_length + chunks_after;
    pending_file file;
    reserve_turn.wait();
    const bool created = create_pending(dir_fd, plan.track->name, file) && reserve_pending(file, file_size);
    reserve_turn.end();
    if (!created)
        return write_failure();

    const wav_header header = make_wav_header(static_cast<std::uint32_t>(plan.data_length), chunks_after);
    if (!write_pending(file, header.bytes, sizeof header.bytes))
        return write_failure();

    for (const plan_span &span : plan.spans) {
        const track_outcome copied = copy_span(data, file, buffer, span);
        if (copied.status != track_status::written)
            return copied;
    }

    if (plan.loop_points) {
        const smpl_chunk chunk = make_smpl_chunk(plan.loop);
        if (!write_pending(file, chunk.bytes, sizeof chunk.bytes))
            return write_failure();
    }

    if (!finish_pending(file))
        return write_failure();
    return {track_status::written, 0};
}

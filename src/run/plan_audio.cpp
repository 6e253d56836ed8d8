/*
 * Turns a range of frames into reads across the plan's spans, fading as it goes. Reads share only
 * the failure record, kept under the mutex.
 */
#include "run/plan_audio.h"

#include "audio/fade.h"
#include "audio/pcm.h"

#include <algorithm>

bool plan_audio::read(std::int64_t frame, std::size_t frames, unsigned char *pcm)
{
    std::int64_t skip = frame * BYTES_PER_FRAME; // into the span at hand
    auto left = static_cast<std::int64_t>(frames) * BYTES_PER_FRAME;
    for (const plan_span &span : plan.spans) {
        if (left == 0)
            break;
        const std::int64_t length = span.to - span.from;
        // With spans of 1000 and 600 bytes and skip at 1200, the first is passed over and skip
        // becomes 200; the second then gives at most 400 bytes.
        if (skip >= length) {
            skip -= length;
            continue;
        }
        const std::int64_t n = std::min(length - skip, left);
        const data_read_result got = read_data(data, pcm, static_cast<std::size_t>(n), span.from + skip);
        if (got.status != data_read_status::ok) {
            keep(got);
            return false;
        }
        if (span.faded) {
            // The window counts from the span's first frame.
            fade_window window = span.window;
            // A read that starts inside the span must start as far into its fade.
            window.first_frame += skip / BYTES_PER_FRAME;
            apply_fade(pcm, n, window);
        }
        pcm += n;
        left -= n;
        skip = 0;
    }
    // The spans ran out first; pcm may already be partly filled.
    if (left != 0) {
        keep({data_read_status::ended, 0});
        return false;
    }
    return true;
}

void plan_audio::keep(const data_read_result &got)
{
    const std::lock_guard<std::mutex> lock(mutex);
    // Later failures, perhaps from other threads, do not replace the first.
    if (failed.status == data_read_status::ok)
        failed = got;
}

data_read_result plan_audio::failure()
{
    const std::lock_guard<std::mutex> lock(mutex);
    return failed;
}

audio_source plan_audio::source(unsigned char *buffer, int threads, std::atomic<std::int64_t> *bytes_done)
{
    audio_source s;
    // The source points back to this object and to buffer, so both must outlive its use.
    s.reader = this;
    s.frames = plan.data_length / BYTES_PER_FRAME;
    s.threads = threads;
    s.bytes_done = bytes_done;
    s.buffer = buffer;
    s.buffer_frames = FRAMES_PER_SECOND;
    return s;
}

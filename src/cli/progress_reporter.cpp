#include "cli/progress_reporter.h"

#include "cli/console.h"
#include "platform/platform.h"
#include "cli/progress_line.h"
#include "threads/thread_slots.h"

#include <chrono>
#include <exception>

namespace {

using clock_type = std::chrono::steady_clock;

} // namespace

progress_reporter::progress_reporter(const run_plan &plan, const run_progress &counts)
    : progress(counts), tracks_total(static_cast<int>(plan.tracks.size())), bytes_total(plan.audio_bytes)
{
    if (!plan.progress || tracks_total <= 0 || !standard_error_is_terminal())
        return;
    // Short of threads, the run goes on without its line.
    try {
        start_thread(thread, [this] { draw_until_stopped(); });
    } catch (const std::exception &) { // std::system_error; std::bad_alloc
    }
}

progress_reporter::~progress_reporter()
{
    if (!thread.joinable())
        return;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    thread.join();
    show_status({});
}

void progress_reporter::draw_until_stopped()
{
    const clock_type::time_point start = clock_type::now();
    progress_pacing pacing;
    std::unique_lock<std::mutex> lock(mutex);
    while (!wake.wait_for(lock, std::chrono::milliseconds(PROGRESS_INTERVAL), [this] { return stopping; })) {
        const std::int64_t now =
            std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count();
        if (!progress_due(pacing, now))
            continue;
        progress_counts counts;
        counts.tracks_done = progress.tracks_done.load();
        counts.tracks_total = tracks_total;
        counts.bytes_done = progress.bytes_done.load();
        counts.bytes_total = bytes_total;
        // The width is asked at each draw, so that the line follows a
        // resize; where not even its shortest form fits, no line.
        show_status(progress_text_within(counts, now, standard_error_columns()));
    }
}

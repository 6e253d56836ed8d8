/*
 * Turns a request into the run's complete schedule in one pass, with no file opened. Each selected
 * track's files are planned first, because the totals gathered from them decide everything later:
 * whether sizes are known settles the start order, and the start order with the worker count
 * settles which tracks share the encoder threads. Helpers come last, from what the workers leave
 * of the budget.
 */
#include "plan/run_plan.h"

#include "audio/pcm.h"
#include "formats/formats.h"
#include "plan/thread_share.h"
#include "plan/track_table.h"

#include <algorithm>

namespace {

// A file as messages name it: with its folder when one is given, joined
// as the system's own programs print a path: with a backslash where the
// system takes one as a separator (Windows), else a slash; a folder that
// ends in a separator keeps it.
std::string file_label(const char *out_dir, const std::string &name, const system_facts &system)
{
    if (out_dir == nullptr)
        return name;
    std::string label = out_dir;
    if (label.empty() || !system.is_path_separator(label.back()))
        label += system.is_path_separator('\\') ? '\\' : '/';
    return label + name;
}

} // namespace

run_plan make_run_plan(const run_request &request, const cover_picture *cover, const system_facts &system)
{
    run_plan plan;
    plan.data_path = request.data_path;
    plan.out_dir = request.out_dir;
    plan.format = request.format;
    plan.split = request.split;
    plan.length_seconds = request.length_seconds;
    plan.progress = request.progress;
    plan.replaygain = request.replaygain;
    for (int index = request.first_track; index < request.past_last_track; ++index) {
        planned_track track;
        track.index = index;
        track.files = make_track_files(request, track_table[index], cover);
        for (const track_plan &file : track.files) {
            track.labels.push_back(file_label(request.out_dir, file.file_name, system));
            track.frames += file.data_length / BYTES_PER_FRAME;
            plan.audio_bytes += file.data_length;
            // A file_size of -1 means only encoding can tell the size; one known size is enough to
            // keep track order below.
            plan.reserves_space = plan.reserves_space || file.file_size >= 0;
        }
        plan.tracks.push_back(std::move(track));
    }

    const int count = static_cast<int>(plan.tracks.size());
    for (int i = 0; i < count; ++i)
        plan.start_order.push_back(i);
    if (!plan.reserves_space) {
        // Stable, so tracks of equal length still start in track order.
        std::stable_sort(plan.start_order.begin(), plan.start_order.end(), [&](int a, int b) {
            return plan.tracks[static_cast<std::size_t>(a)].frames > plan.tracks[static_cast<std::size_t>(b)].frames;
        });
    }
    // The outer max keeps one job even if the system reports no processors.
    const int jobs = std::max(1, request.jobs > 0 ? request.jobs : system.processors);
    plan.thread_budget = jobs;
    // With 8 jobs and 3 tracks this gives 3 workers; with no tracks it stays 1, which is why the
    // next loop also checks count.
    plan.workers = std::max(1, std::min(jobs, count));
    std::int64_t starting_frames = 0;
    for (int p = 0; p < plan.workers && p < count; ++p)
        starting_frames += plan.tracks[static_cast<std::size_t>(plan.start_order[static_cast<std::size_t>(p)])].frames;
    for (int p = 0; p < count; ++p) {
        planned_track &track = plan.tracks[static_cast<std::size_t>(plan.start_order[static_cast<std::size_t>(p)])];
        // A lone worker runs one track at a time, so each is measured against itself and gets the
        // whole budget, up to budget_share's cap.
        if (plan.workers == 1)
            track.threads = budget_share(track.frames, track.frames, jobs);
        else if (p < plan.workers)
            track.threads = budget_share(track.frames, starting_frames, jobs);
    }
    const format_info &format = format_of(plan.format);
    bool in_parts = false;
    for (const planned_track &track : plan.tracks) {
        // Asked file by file, since a split track's intro and loop differ in length. 8 jobs and 3
        // workers then leave 5 helpers.
        for (const track_plan &file : track.files)
            in_parts = in_parts || (format.in_parts != nullptr && format.in_parts(file.data_length / BYTES_PER_FRAME));
    }
    plan.helpers = in_parts ? jobs - plan.workers : 0;
    return plan;
}

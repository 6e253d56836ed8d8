#include "cli/track_list.h"

#include "cli/console.h"
#include "formats/formats.h"
#include "audio/pcm.h"
#include "plan/track_plan.h"
#include "plan/track_table.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace {

// The columns: number, file name (as wide as the longest), the piece and
// its loop, the loop's frames, then the file's size (left out where only
// encoding tells it, for FLAC and Ogg) and duration.
constexpr const char *HEAD_FORMAT = "%2s  %-*s  %8s  %8s  %10s  %8s";
constexpr const char *ROW_FORMAT = "%2d  %-*s  %8s  %8s  %10lld  %8lld";
constexpr const char *TOTAL_FORMAT = "%2s  %-*s  %8s  %8s  %10s  %8s";
constexpr const char *SIZE_FORMAT = "  %10s";
constexpr const char *DURATION_FORMAT = "  %10s\n";

// Frames as minutes, seconds and milliseconds, to the nearest
// millisecond: "1:24.326".
std::string clock_time(std::int64_t frames)
{
    const std::int64_t ms = (frames * 1000 + FRAMES_PER_SECOND / 2) / FRAMES_PER_SECOND;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", static_cast<long long>(ms / 60000),
                  static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
    return text;
}

int name_width(const run_plan &plan)
{
    const file_part part = plan.split ? file_part::intro : file_part::whole; // " (loop)" is shorter
    std::size_t width = 0;
    for (const track_entry &track : track_table)
        width = std::max(width, output_file_name(track, plan.format, part).size());
    return static_cast<int>(width);
}

} // namespace

std::string track_list(const run_plan &plan)
{
    const int width = name_width(plan);
    const bool sizes = format_of(plan.format).file_size != nullptr;
    std::string text = printf_text(HEAD_FORMAT, "#", width, "file", "piece", "loop", "loop start", "loop end");
    if (sizes)
        text += printf_text(SIZE_FORMAT, "file bytes");
    text += printf_text(DURATION_FORMAT, "duration");
    std::int64_t total_bytes = 0;
    std::int64_t total_frames = 0;
    for (const planned_track &planned : plan.tracks) {
        const track_entry &track = track_table[planned.index];
        const std::int64_t piece_frames = (track.end - track.start) / BYTES_PER_FRAME;
        const std::int64_t loop_from = (track.loop_start - track.start) / BYTES_PER_FRAME;
        for (const track_plan &file : planned.files) {
            const std::int64_t frames = file.data_length / BYTES_PER_FRAME;
            text += printf_text(ROW_FORMAT, planned.index + 1, width, file.file_name.c_str(), clock_time(piece_frames).c_str(),
                           clock_time(piece_frames - loop_from).c_str(), static_cast<long long>(loop_from),
                           static_cast<long long>(piece_frames));
            if (sizes)
                text += printf_text(SIZE_FORMAT, std::to_string(file.file_size).c_str());
            text += printf_text(DURATION_FORMAT, clock_time(frames).c_str());
            total_bytes += file.file_size;
            total_frames += frames;
        }
    }
    text += printf_text(TOTAL_FORMAT, "", width, "total", "", "", "", "");
    if (sizes)
        text += printf_text(SIZE_FORMAT, std::to_string(total_bytes).c_str());
    text += printf_text(DURATION_FORMAT, clock_time(total_frames).c_str());
    return text;
}

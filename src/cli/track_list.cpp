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
// encoding tells it, for FLAC and Ogg) and duration; with --length, the
// passes it chose before the size. The size and the duration are as
// wide as their heads or, where the total is wider (six hours a track),
// as the total.
struct line_forms {
    const char *text;     // the fixed columns of the head and the total, all text
    const char *row;      // the fixed columns of a file's row
    const char *passes;   // then each column that may be left out
    const char *size;
    const char *duration; // and the last, which ends the line
};
constexpr line_forms FORMS = {
    "%2s  %-*s  %8s  %8s  %10s  %8s",
    "%2d  %-*s  %8s  %8s  %10lld  %8lld",
    "  %6s",
    "  %*s",
    "  %*s\n",
};
constexpr std::size_t BYTES_COLUMN = 10;    // "file bytes"
constexpr std::size_t DURATION_COLUMN = 10; // "  duration"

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
    const bool passes = plan.length_seconds > 0;
    std::int64_t total_bytes = 0;
    std::int64_t total_frames = 0;
    for (const planned_track &planned : plan.tracks) {
        for (const track_plan &file : planned.files) {
            total_bytes += file.file_size;
            total_frames += file.data_length / BYTES_PER_FRAME;
        }
    }
    const int size_width = static_cast<int>(std::max(BYTES_COLUMN, std::to_string(total_bytes).size()));
    const int duration_width = static_cast<int>(std::max(DURATION_COLUMN, clock_time(total_frames).size()));
    std::string text = printf_text(FORMS.text, "#", width, "file", "piece", "loop", "loop start", "loop end");
    if (passes)
        text += printf_text(FORMS.passes, "passes");
    if (sizes)
        text += printf_text(FORMS.size, size_width, "file bytes");
    text += printf_text(FORMS.duration, duration_width, "duration");
    for (const planned_track &planned : plan.tracks) {
        const track_entry &track = track_table[planned.index];
        const std::int64_t piece_frames = (track.end - track.start) / BYTES_PER_FRAME;
        const std::int64_t loop_from = (track.loop_start - track.start) / BYTES_PER_FRAME;
        for (const track_plan &file : planned.files) {
            const std::int64_t frames = file.data_length / BYTES_PER_FRAME;
            text += printf_text(FORMS.row, planned.index + 1, width, file.file_name.c_str(), clock_time(piece_frames).c_str(),
                           clock_time(piece_frames - loop_from).c_str(), static_cast<long long>(loop_from),
                           static_cast<long long>(piece_frames));
            if (passes)
                text += printf_text(FORMS.passes, std::to_string(file.passes).c_str());
            if (sizes)
                text += printf_text(FORMS.size, size_width, std::to_string(file.file_size).c_str());
            text += printf_text(FORMS.duration, duration_width, clock_time(frames).c_str());
        }
    }
    text += printf_text(FORMS.text, "", width, "total", "", "", "", "");
    if (passes)
        text += printf_text(FORMS.passes, "");
    if (sizes)
        text += printf_text(FORMS.size, size_width, std::to_string(total_bytes).c_str());
    text += printf_text(FORMS.duration, duration_width, clock_time(total_frames).c_str());
    return text;
}

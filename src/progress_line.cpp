#include "progress_line.h"

#include <cstdio>

namespace {

// Whole seconds as M:SS, or H:MM:SS from an hour on.
std::string clock_text(std::int64_t seconds)
{
    const long long s = seconds > 0 ? static_cast<long long>(seconds) : 0;
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

} // namespace

bool progress_due(progress_pacing &pacing, std::int64_t now)
{
    if (now < PROGRESS_FIRST_DRAW)
        return false;
    if (pacing.last_drawn >= 0 && now - pacing.last_drawn < PROGRESS_INTERVAL)
        return false;
    pacing.last_drawn = now;
    return true;
}

std::string progress_text(const progress_counts &counts, std::int64_t elapsed)
{
    // The share is cut, not rounded: 100% only once everything is done.
    const long long percent = counts.bytes_total > 0 ? counts.bytes_done * 100 / counts.bytes_total : 100;
    std::string text = std::to_string(counts.tracks_done) + "/" + std::to_string(counts.tracks_total) +
                       " tracks, " + std::to_string(percent) + "% of the audio, " + clock_text(elapsed / 1000) +
                       " elapsed";
    if (counts.bytes_done > 0 && counts.bytes_done <= counts.bytes_total) {
        const auto left = static_cast<std::int64_t>(static_cast<double>(elapsed) *
                                                    static_cast<double>(counts.bytes_total - counts.bytes_done) /
                                                    static_cast<double>(counts.bytes_done));
        // Whole seconds begun: "0:00 left" only once nothing is.
        text += ", " + clock_text((left + 999) / 1000) + " left";
    }
    return text;
}

std::string redraw_bytes(const std::string &line, std::size_t previous_width)
{
    std::string bytes = "\r" + line;
    // Blanks over what is left of a longer line, then back to its end.
    if (previous_width > line.size()) {
        const std::size_t extra = previous_width - line.size();
        bytes += std::string(extra, ' ') + std::string(extra, '\b');
    }
    return bytes;
}

std::string erase_bytes(std::size_t width)
{
    return "\r" + std::string(width, ' ') + "\r";
}

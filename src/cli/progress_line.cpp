/*
 * Turns the counts and clock time its caller passes in into the status line's text and the control
 * bytes that draw or clear it. One helper formats the parts once, and both text functions assemble
 * their wording from them. The redraw and erase functions share the width limit used to choose the
 * text, so blanks stay within the same columns. The only state is the pacing record, which the
 * caller keeps between calls.
 */
#include "cli/progress_line.h"

#include "cli/time_value.h"

#include <algorithm>

bool progress_due(progress_pacing &pacing, std::int64_t now)
{
    // A refusal leaves pacing untouched, so the interval runs from the last accepted draw: after
    // one at 500, 599 is refused and 600 accepted.
    if (now < PROGRESS_FIRST_DRAW)
        return false;
    if (pacing.last_drawn >= 0 && now - pacing.last_drawn < PROGRESS_INTERVAL)
        return false;
    pacing.last_drawn = now;
    return true;
}

namespace {

// The parts of the line, each as text.
struct progress_parts {
    std::string tracks;  // "3/8"
    std::string percent; // "41%"
    std::string elapsed; // "0:05"
    std::string left;    // "0:08", or empty until some audio is done
};

progress_parts parts_of(const progress_counts &counts, std::int64_t elapsed)
{
    progress_parts parts;
    // The share is cut, not rounded: 100% only once everything is done.
    const long long percent = counts.bytes_total > 0 ? counts.bytes_done * 100 / counts.bytes_total : 100;
    parts.tracks = std::to_string(counts.tracks_done) + "/" + std::to_string(counts.tracks_total);
    parts.percent = std::to_string(percent) + "%";
    parts.elapsed = time_text(elapsed / 1000);
    if (counts.bytes_done > 0 && counts.bytes_done <= counts.bytes_total) {
        // Doubles keep the product from overflowing 64 bits. With 5000 ms elapsed and 41 of 100
        // bytes done, 5000 * 59 / 41 gives 7195 ms, shown as 8 seconds.
        const auto left = static_cast<std::int64_t>(static_cast<double>(elapsed) *
                                                    static_cast<double>(counts.bytes_total - counts.bytes_done) /
                                                    static_cast<double>(counts.bytes_done));
        // Whole seconds begun: "0:00 left" only once nothing is.
        parts.left = time_text((left + 999) / 1000);
    }
    return parts;
}

std::string with_left(std::string text, const progress_parts &parts)
{
    if (!parts.left.empty())
        text += ", " + parts.left + " left";
    return text;
}

} // namespace

std::string progress_text(const progress_counts &counts, std::int64_t elapsed)
{
    const progress_parts parts = parts_of(counts, elapsed);
    return with_left(parts.tracks + " tracks, " + parts.percent + " of the audio, " + parts.elapsed + " elapsed", parts);
}

std::size_t status_room(std::size_t columns)
{
    // Zero is replaced before the subtraction, which would otherwise wrap the unsigned value; one
    // column leaves no room.
    return (columns == 0 ? ASSUMED_TERMINAL_COLUMNS : columns) - 1;
}

std::string progress_text_within(const progress_counts &counts, std::int64_t elapsed, std::size_t columns)
{
    const std::size_t room = status_room(columns);
    const progress_parts parts = parts_of(counts, elapsed);
    // Longest first, since the first fit wins.
    const std::string forms[] = {
        progress_text(counts, elapsed),
        with_left(parts.tracks + " tracks, " + parts.percent, parts),
        with_left(parts.percent, parts),
        parts.percent,
    };
    for (const std::string &form : forms) {
        if (form.size() <= room)
            return form;
    }
    return {};
}

std::string redraw_bytes(const std::string &line, std::size_t previous_width, std::size_t columns)
{
    std::string bytes = "\r" + line;
    // Blanks over what is left of a longer line, then back to its end;
    // never into the last column, where a terminal wraps.
    previous_width = std::min(previous_width, status_room(columns));
    // Going from 20 characters to 14 adds six blanks and six backspaces.
    if (previous_width > line.size()) {
        const std::size_t extra = previous_width - line.size();
        bytes += std::string(extra, ' ') + std::string(extra, '\b');
    }
    return bytes;
}

std::string erase_bytes(std::size_t width, std::size_t columns)
{
    return "\r" + std::string(std::min(width, status_room(columns)), ' ') + "\r";
}

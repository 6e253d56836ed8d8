#include "track_plan.h"

#include "formats.h"
#include "pcm.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr std::string_view TABLE_EXTENSION = ".wav"; // of the track table's names

std::int64_t passes_length(const track_entry &track, std::int32_t repeat)
{
    return std::int64_t{track.end - track.start} + std::int64_t{repeat - 1} * (track.end - track.loop_start);
}

// Bytes of the music from p on before it jumps: to the end of the track
// for the first pass, else to the end of the loop section.
std::int64_t run_left(const track_entry &track, std::int64_t p)
{
    return track.end - source_position(track, p);
}

// Adds bytes [from, to) of the music as spans of the data file, one for
// each stretch without a jump. With a fade, frame 0 of the fade is the
// music's byte fade_origin.
void add_music(track_plan &plan, std::int64_t from, std::int64_t to, const fade_window *fade,
               std::int64_t fade_origin)
{
    const track_entry &track = *plan.track;
    for (std::int64_t p = from; p < to;) {
        const std::int64_t source = source_position(track, p);
        const std::int64_t n = std::min(to - p, run_left(track, p));
        plan_span span = {source, source + n, fade != nullptr, {}};
        if (fade != nullptr) {
            span.window = *fade;
            span.window.first_frame = (p - fade_origin) / BYTES_PER_FRAME;
        }
        plan.spans.push_back(span);
        p += n;
    }
}

} // namespace

std::int64_t source_position(const track_entry &track, std::int64_t p)
{
    const std::int64_t track_bytes = track.end - track.start;
    if (p < track_bytes)
        return track.start + p;
    return track.loop_start + (p - track_bytes) % (track.end - track.loop_start);
}

std::string output_file_name(const track_entry &track, output_format format)
{
    std::string name = track.name;
    name.replace(name.size() - TABLE_EXTENSION.size(), TABLE_EXTENSION.size(), format_of(format).extension);
    return name;
}

track_plan make_track_plan(const run_settings &settings, const track_entry &track)
{
    track_plan plan = {&track, settings.format, output_file_name(track, settings.format), {}, 0, -1,
                       settings.loop_points, {}, settings.quality, settings.tags, settings.picture};
    const std::int64_t passes = passes_length(track, settings.repeat);
    const std::int64_t region = std::int64_t{settings.fade_seconds} * BYTES_PER_SECOND;
    const fade_window fade = {settings.fade_pattern, 0, region / BYTES_PER_FRAME};

    switch (settings.fade) {
    case fade_mode::none:
        add_music(plan, 0, passes, nullptr, 0);
        plan.data_length = passes;
        break;
    case fade_mode::end: {
        // The fade covers the last seconds of the passes; the music is
        // never shorter than a fade, but should it be, the fade starts
        // part way into its envelope.
        const std::int64_t fade_start = passes - region;
        add_music(plan, 0, std::max<std::int64_t>(fade_start, 0), nullptr, 0);
        add_music(plan, std::max<std::int64_t>(fade_start, 0), passes, &fade, fade_start);
        plan.data_length = passes;
        break;
    }
    case fade_mode::tail:
        add_music(plan, 0, passes, nullptr, 0);
        add_music(plan, passes, passes + region, &fade, passes);
        plan.data_length = passes + region;
        break;
    }

    // The loop for samplers: the last loop section of the passes, for one
    // pass the track's own.
    const std::int64_t loop_bytes = track.end - track.loop_start;
    plan.loop = {static_cast<std::uint32_t>((passes - loop_bytes) / BYTES_PER_FRAME),
                 static_cast<std::uint32_t>(passes / BYTES_PER_FRAME - 1)};
    if (const auto file_size = format_of(plan.format).file_size)
        plan.file_size = file_size(facts_of(plan));
    return plan;
}

stream_facts facts_of(const track_plan &plan)
{
    stream_facts facts;
    facts.data_length = plan.data_length;
    facts.title = track_title(*plan.track);
    facts.track_number = static_cast<int>(plan.track - track_table) + 1;
    facts.track_total = TRACK_COUNT;
    facts.loop_points = plan.loop_points;
    facts.loop_start = plan.loop.first_frame;
    facts.loop_length = std::uint64_t{plan.loop.last_frame} - plan.loop.first_frame + 1;
    facts.quality = plan.quality;
    facts.user_tags = plan.user_tags;
    facts.picture = plan.picture;
    return facts;
}

#include "plan/track_plan.h"

#include "formats/formats.h"
#include "audio/pcm.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr std::string_view TABLE_EXTENSION = ".wav"; // of the track table's names

// What a part adds to the name and the title, in the order of file_part.
constexpr const char *PART_SUFFIXES[] = {"", " (intro)", " (loop)"};

const char *suffix_of(file_part part)
{
    return PART_SUFFIXES[static_cast<int>(part)];
}

// The file size, where the format tells it from the audio's length.
std::int64_t planned_file_size(const track_plan &plan)
{
    const auto file_size = format_of(plan.format).file_size;
    return file_size != nullptr ? file_size(facts_of(plan)) : -1;
}

// The plan as the given part, its spans left to the caller.
track_plan as_part(const track_plan &whole, file_part part)
{
    track_plan plan = whole;
    plan.part = part;
    plan.file_name = output_file_name(*whole.track, whole.format, part);
    plan.title = std::string(track_title(*whole.track)) + suffix_of(part);
    plan.spans.clear();
    return plan;
}

// Appends bytes [from, to) of the music the spans hold, counted from the
// start of the first span, cutting the spans at the ends.
void add_spans_between(std::vector<plan_span> &out, const std::vector<plan_span> &spans, std::int64_t from,
                       std::int64_t to)
{
    std::int64_t at = 0; // of the music, where the span starts
    for (const plan_span &span : spans) {
        const std::int64_t length = span.to - span.from;
        const std::int64_t first = std::max(from, at);
        const std::int64_t last = std::min(to, at + length);
        if (first < last) {
            plan_span piece = span;
            piece.from = span.from + (first - at);
            piece.to = span.from + (last - at);
            if (span.faded)
                piece.window.first_frame += (first - at) / BYTES_PER_FRAME;
            out.push_back(piece);
        }
        at += length;
    }
}

// Bytes of the music in that many passes.
std::int64_t passes_length(const track_entry &track, std::int32_t passes)
{
    return std::int64_t{track.end - track.start} + std::int64_t{passes - 1} * (track.end - track.loop_start);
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

std::int32_t passes_for_length(const track_entry &track, std::int32_t length_seconds, fade_mode fade,
                               std::int32_t fade_seconds)
{
    const std::int64_t tail = fade == fade_mode::tail ? std::int64_t{fade_seconds} * BYTES_PER_SECOND : 0;
    const std::int64_t short_by = std::int64_t{length_seconds} * BYTES_PER_SECOND - passes_length(track, 1) - tail;
    if (short_by <= 0)
        return 1;
    // Each pass after the first adds one loop section.
    const std::int64_t loop_bytes = track.end - track.loop_start;
    return static_cast<std::int32_t>(1 + (short_by + loop_bytes - 1) / loop_bytes);
}

std::int32_t track_passes(const run_request &request, const track_entry &track)
{
    if (request.length_seconds <= 0)
        return request.passes;
    return passes_for_length(track, request.length_seconds, request.fade, request.fade_seconds);
}

std::string output_file_name(const track_entry &track, output_format format, file_part part)
{
    std::string name = track.name;
    name.replace(name.size() - TABLE_EXTENSION.size(), TABLE_EXTENSION.size(),
                 std::string(suffix_of(part)) + format_of(format).extension);
    return name;
}

track_plan make_track_plan(const run_request &request, const track_entry &track, const cover_picture *cover)
{
    track_plan plan = {&track, request.format, file_part::whole, track_passes(request, track),
                       output_file_name(track, request.format), std::string(track_title(track)), {}, 0, -1,
                       request.loop_points, {}, request.quality, request.tags, cover};
    const std::int64_t music = passes_length(track, plan.passes);
    const std::int64_t region = std::int64_t{request.fade_seconds} * BYTES_PER_SECOND;
    const fade_window fade = {request.fade_pattern, 0, region / BYTES_PER_FRAME};

    switch (request.fade) {
    case fade_mode::none:
        add_music(plan, 0, music, nullptr, 0);
        plan.data_length = music;
        break;
    case fade_mode::end: {
        // The fade covers the last seconds of the music; the music is
        // never shorter than a fade, but should it be, the fade starts
        // part way into its envelope.
        const std::int64_t fade_start = music - region;
        add_music(plan, 0, std::max<std::int64_t>(fade_start, 0), nullptr, 0);
        add_music(plan, std::max<std::int64_t>(fade_start, 0), music, &fade, fade_start);
        plan.data_length = music;
        break;
    }
    case fade_mode::tail:
        add_music(plan, 0, music, nullptr, 0);
        add_music(plan, music, music + region, &fade, music);
        plan.data_length = music + region;
        break;
    }

    // The loop for samplers: the last loop section of the music, for one
    // pass the track's own.
    const std::int64_t loop_bytes = track.end - track.loop_start;
    plan.loop = {static_cast<std::uint32_t>((music - loop_bytes) / BYTES_PER_FRAME),
                 static_cast<std::uint32_t>(music / BYTES_PER_FRAME - 1)};
    plan.file_size = planned_file_size(plan);
    return plan;
}

split_plan split_track_plan(const track_plan &whole)
{
    const std::int64_t cut = std::int64_t{whole.loop.first_frame} * BYTES_PER_FRAME;
    split_plan split = {as_part(whole, file_part::intro), as_part(whole, file_part::loop)};

    track_plan &intro = split.intro;
    add_spans_between(intro.spans, whole.spans, 0, cut);
    intro.data_length = cut;
    intro.loop_points = false; // played once
    intro.loop = {};
    intro.file_size = planned_file_size(intro);

    track_plan &loop = split.loop;
    add_spans_between(loop.spans, whole.spans, cut, whole.data_length);
    loop.data_length = whole.data_length - cut;
    loop.loop = {0, static_cast<std::uint32_t>(loop.data_length / BYTES_PER_FRAME - 1)};
    loop.file_size = planned_file_size(loop);
    return split;
}

std::vector<track_plan> make_track_files(const run_request &request, const track_entry &track,
                                         const cover_picture *cover)
{
    track_plan whole = make_track_plan(request, track, cover);
    std::vector<track_plan> files;
    if (!request.split) {
        files.push_back(std::move(whole));
        return files;
    }
    split_plan split = split_track_plan(whole);
    files.push_back(std::move(split.intro));
    files.push_back(std::move(split.loop));
    return files;
}

stream_facts facts_of(const track_plan &plan)
{
    stream_facts facts;
    facts.data_length = plan.data_length;
    facts.title = plan.title;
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

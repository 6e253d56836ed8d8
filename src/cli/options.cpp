#include "cli/options.h"

#include "audio/loudness.h"
#include "cli/option_table.h"
#include "cli/time_value.h"
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <limits>

#ifndef BGM_VERSION
#error "BGM_VERSION, the program's version, comes from the project version in CMakeLists.txt"
#endif

namespace {

// An argument that begins with "--" is an option word, or refused as an
// unknown one; any other is a positional form.
bool is_option_word(const char *arg)
{
    return arg[0] == '-' && arg[1] == '-';
}

// The limits the checks hold the typed values to; the refusal texts and
// the usage name them.
constexpr std::int32_t REPEAT_MIN = 1;
constexpr std::int32_t REPEAT_MAX = 10;
constexpr std::int32_t FADE_LIMIT = 30;
constexpr std::int32_t PATTERN_MAX = FADE_SHAPE_COUNT - 1;
constexpr std::int32_t JOBS_MAX = 64;

bool is_empty(const char *text)
{
    return text != nullptr && *text == '\0';
}

bool writes_wav(const typed_arguments &t)
{
    return !t.flac && !t.ogg;
}

// Whether path names a folder (following links); error says why not.
bool is_folder(const char *path, int &error)
{
    const path_type type = type_of_path(path, error);
    if (type == path_type::folder)
        return true;
    if (type != path_type::missing && type != path_type::failed)
        error = ENOTDIR;
    return false;
}

// Whether every selected track's comments can have each loop tag followed
// by a comment that ends its value (see file_comments): the ReplayGain
// tags, which always would, are left out, as a track of silence has none.
bool loop_tags_followed(const typed_arguments &t)
{
    const int first = t.track_given ? t.track - 1 : 0;
    const int end = t.track_given ? t.track : TRACK_COUNT;
    // The titles of the files: with --split, the intro's and the loop's.
    const std::vector<std::string> suffixes =
        t.request.split ? std::vector<std::string>{" (intro)", " (loop)"} : std::vector<std::string>{""};
    for (int i = std::max(first, 0); i < end; ++i) {
        for (const std::string &suffix : suffixes) {
            const std::string title = std::string(track_title(track_table[i])) + suffix;
            const own_tags own = {title, i + 1, TRACK_COUNT, t.request.loop_points, 0, 0, nullptr};
            if (!loop_values_end_cleanly(file_comments(own, t.request.tags)))
                return false;
        }
    }
    return true;
}

// One check of the typed arguments: the refusal when refuses holds. A
// check that names something in its refusal fills why.
struct request_check {
    request_status refusal;
    bool (*refuses)(const typed_arguments &t, request_refusal &why);
};

// The checks, in the order they are made: the first that refuses is the
// answer. The manual's MESSAGES, the fuzzer's check_rejection
// and the options tests follow this order.
constexpr request_check CHECKS[] = {
    {request_status::no_data_path,
     [](const typed_arguments &t, request_refusal &) { return is_empty(t.request.data_path); }},
    {request_status::no_out_dir,
     [](const typed_arguments &t, request_refusal &) { return is_empty(t.request.out_dir); }},
    {request_status::bad_repeat,
     [](const typed_arguments &t, request_refusal &) {
         return t.passes_unreadable || t.request.passes < REPEAT_MIN || t.request.passes > REPEAT_MAX;
     }},
    {request_status::bad_length, [](const typed_arguments &t, request_refusal &) { return t.length_bad; }},
    {request_status::two_lengths, [](const typed_arguments &t, request_refusal &) { return t.lengths_differ; }},
    {request_status::bad_fade,
     [](const typed_arguments &t, request_refusal &) { return t.fade < -FADE_LIMIT || t.fade > FADE_LIMIT; }},
    {request_status::bad_pattern,
     [](const typed_arguments &t, request_refusal &) { return t.pattern < 0 || t.pattern > PATTERN_MAX; }},
    {request_status::bad_track,
     [](const typed_arguments &t, request_refusal &) { return t.track < 0 || t.track > TRACK_COUNT; }},
    // A loop over faded audio would click at every repeat.
    {request_status::loop_with_fade,
     [](const typed_arguments &t, request_refusal &) { return t.request.loop_points && t.fade != 0; }},
    // The loop file is the final loop section as it plays before any fade.
    {request_status::split_with_fade,
     [](const typed_arguments &t, request_refusal &) { return t.request.split && t.fade != 0; }},
    // The length chooses each track's passes.
    {request_status::length_with_passes,
     [](const typed_arguments &t, request_refusal &) { return t.request.length_seconds != 0 && t.passes_given; }},
    // The loop file is one loop whatever the length.
    {request_status::split_with_length,
     [](const typed_arguments &t, request_refusal &) { return t.request.length_seconds != 0 && t.request.split; }},
    {request_status::bad_jobs,
     [](const typed_arguments &t, request_refusal &) { return t.request.jobs < 0 || t.request.jobs > JOBS_MAX; }},
    {request_status::bad_quality, [](const typed_arguments &t, request_refusal &) { return t.quality_bad; }},
    // One format a run.
    {request_status::two_formats, [](const typed_arguments &t, request_refusal &) { return t.ogg && t.flac; }},
    {request_status::no_flac,
     [](const typed_arguments &t, request_refusal &) {
         return t.flac && !format_of(output_format::flac).available;
     }},
    {request_status::no_ogg,
     [](const typed_arguments &t, request_refusal &) { return t.ogg && !format_of(output_format::ogg).available; }},
    {request_status::bad_tag, [](const typed_arguments &t, request_refusal &) { return t.tag_bad; }},
    {request_status::bad_tag_value, [](const typed_arguments &t, request_refusal &) { return t.tag_value_bad; }},
    // libFLAC refuses them; every format refuses them alike.
    {request_status::bad_tag_character,
     [](const typed_arguments &t, request_refusal &why) {
         why.tag_name = t.tag_character_bad;
         return !t.tag_character_bad.empty();
     }},
    {request_status::no_picture_path,
     [](const typed_arguments &t, request_refusal &) { return is_empty(t.request.picture_path); }},
    // A WAV has no place for a picture.
    {request_status::picture_in_wav,
     [](const typed_arguments &t, request_refusal &) { return t.request.picture_path != nullptr && writes_wav(t); }},
    {request_status::replaygain_in_wav,
     [](const typed_arguments &t, request_refusal &) { return t.request.replaygain && writes_wav(t); }},
    {request_status::no_replaygain,
     [](const typed_arguments &t, request_refusal &) { return t.request.replaygain && !loudness_available(); }},
    // The measured values are the file's; a given one would stand beside
    // them, and players read the first.
    {request_status::replaygain_tag,
     [](const typed_arguments &t, request_refusal &why) {
         for (const user_tag &tag : t.request.tags) {
             if (t.request.replaygain && is_replaygain_name(tag.name)) {
                 why.tag_name = tag.name;
                 return true;
             }
         }
         return false;
     }},
    {request_status::loop_tags_unfollowed,
     [](const typed_arguments &t, request_refusal &) { return !writes_wav(t) && !loop_tags_followed(t); }},
    // The document is the list's: nothing is written with it.
    {request_status::json_without_list,
     [](const typed_arguments &t, request_refusal &) { return t.json && !t.list; }},
    // Last, once everything else is known to be right: the one check that
    // looks at the file system.
    {request_status::bad_out_dir,
     [](const typed_arguments &t, request_refusal &why) {
         why.argument = t.request.out_dir;
         return t.request.out_dir != nullptr && !is_folder(t.request.out_dir, why.error);
     }},
};

request_status first_refusal(const typed_arguments &t, request_refusal &why)
{
    for (const request_check &check : CHECKS) {
        request_refusal named;
        if (check.refuses(t, named)) {
            why = named;
            return check.refusal;
        }
    }
    return request_status::ok;
}

// The request of checked arguments: the fade, its shape, the tracks and
// the format in the request's terms, the rest as typed.
run_request request_of(const typed_arguments &t)
{
    run_request r = t.request;
    if (t.fade != 0) {
        r.fade = t.fade > 0 ? fade_mode::end : fade_mode::tail;
        r.fade_seconds = t.fade > 0 ? t.fade : -t.fade;
    }
    r.fade_pattern = static_cast<fade_shape>(t.pattern);
    if (t.track_given) {
        // T0 passes the checks and selects no track: the range [0, 0).
        r.first_track = t.track > 0 ? t.track - 1 : 0;
        r.past_last_track = t.track;
    }
    r.format = t.flac ? output_format::flac : t.ogg ? output_format::ogg : output_format::wav;
    return r;
}

struct refusal_text {
    request_status status;
    const char *text; // null: made by request_message, from what the refusal names
};

// The text of each status, one line, in the order of request_status.
constexpr refusal_text REFUSAL_TEXTS[] = {
    {request_status::ok, ""},
    {request_status::list, ""},
    {request_status::list_json, ""},
    {request_status::help, nullptr},
    {request_status::version, "bgm-extract " BGM_VERSION "\n"},
    {request_status::unknown_option, nullptr},
    {request_status::no_data_path, "--data= needs a path\n"},
    {request_status::no_out_dir, "--out= needs a folder\n"},
    {request_status::bad_repeat, "repeat must be 1-10\n"},
    {request_status::bad_length, "--length= needs a time from 1 second to 6:00:00: seconds, M:SS or H:MM:SS\n"},
    {request_status::two_lengths, "--length= is given twice with different times: one length a run\n"},
    // Either sign is allowed; the text names the number typed.
    {request_status::bad_fade, "fade must be 0-30\n"},
    {request_status::bad_pattern, "fade pattern must be 0-3\n"},
    {request_status::bad_track, "track number must be 1-8\n"},
    {request_status::loop_with_fade, "--loop-points needs fade 0\n"},
    {request_status::split_with_fade, "--split needs fade 0\n"},
    {request_status::length_with_passes,
     "a pass count and --length cannot be combined: --length chooses each track's passes\n"},
    {request_status::split_with_length,
     "--split and --length cannot be combined: the loop file is one loop whatever the length\n"},
    {request_status::bad_jobs, "--jobs must be 1-64\n"},
    {request_status::bad_quality, "--ogg= needs a quality from -1 to 10\n"},
    {request_status::two_formats, "--ogg and --flac cannot be combined: one format a run\n"},
    {request_status::no_flac, nullptr},
    {request_status::no_ogg, nullptr},
    {request_status::bad_tag, "--tag= needs NAME=VALUE, the NAME of ASCII 0x20-0x7D without =\n"},
    {request_status::bad_tag_value, "--tag= needs its VALUE in UTF-8\n"},
    {request_status::bad_tag_character, nullptr},
    {request_status::no_picture_path, "--picture= needs a file\n"},
    {request_status::picture_in_wav, "--picture needs --flac or --ogg: a WAV carries no picture\n"},
    {request_status::replaygain_in_wav, "--replaygain needs --flac or --ogg: a WAV carries no ReplayGain tags\n"},
    {request_status::no_replaygain, "--replaygain needs libebur128, which this build of bgm-extract lacks\n"},
    {request_status::replaygain_tag, nullptr},
    {request_status::loop_tags_unfollowed,
     "--tag= values leave no comment to follow the loop tags: every other NAME=VALUE is 48-57 bytes long, or "
     "that and a multiple of 256\n"},
    {request_status::json_without_list, "--json needs --list: it describes the files, and writes none\n"},
    {request_status::bad_out_dir, nullptr},
};

constexpr bool in_status_order(const refusal_text *texts, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (static_cast<std::size_t>(texts[i].status) != i)
            return false;
    }
    return count == static_cast<std::size_t>(request_status::bad_out_dir) + 1;
}
static_assert(in_status_order(REFUSAL_TEXTS, std::size(REFUSAL_TEXTS)),
              "a row for each request_status, in its order");

// A format this build lacks, by the formats table: its word and library.
std::string missing_format_text(output_format format)
{
    const format_info &info = format_of(format);
    return std::string(info.word) + " needs " + info.library + ", which this build of bgm-extract lacks\n";
}

} // namespace

request_status read_request(int argc, const char *const *argv, run_request &request,
                            request_refusal *refusal)
{
    // Help, then the version, win over everything else, wherever they stand.
    for (const request_status answer : {request_status::help, request_status::version}) {
        for (int i = 1; i < argc; ++i) {
            if (is_answer_word(argv[i], answer))
                return answer;
        }
    }
    request_refusal ignored;
    request_refusal &why = refusal != nullptr ? *refusal : ignored;
    typed_arguments typed;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (!is_option_word(arg)) {
            read_positional(arg, typed);
        } else if (!read_option_word(arg, typed)) {
            why.argument = arg;
            return request_status::unknown_option;
        }
    }
    const request_status status = first_refusal(typed, why);
    if (status != request_status::ok)
        return status;
    request = request_of(typed);
    if (!typed.list)
        return request_status::ok;
    return typed.json ? request_status::list_json : request_status::list;
}

std::string request_message(request_status status, const request_refusal &refusal)
{
    const char *argument = refusal.argument != nullptr ? refusal.argument : "";
    const std::string tag_name(refusal.tag_name);
    switch (status) {
    case request_status::help:
        return usage_text();
    case request_status::unknown_option:
        return std::string("unknown option: ") + argument + " (see --help)\n";
    case request_status::no_flac:
        return missing_format_text(output_format::flac);
    case request_status::no_ogg:
        return missing_format_text(output_format::ogg);
    case request_status::bad_tag_character:
        return "--tag=" + tag_name + " needs its VALUE without U+FFFE or U+FFFF, which FLAC files cannot hold\n";
    case request_status::replaygain_tag:
        return "--tag=" + tag_name + " and --replaygain cannot be combined: --replaygain measures the ReplayGain tags\n";
    case request_status::bad_out_dir:
        return std::string("cannot write into ") + argument + ": " + error_text(refusal.error) + "\n";
    default:
        return REFUSAL_TEXTS[static_cast<std::size_t>(status)].text;
    }
}

std::int32_t signed_fade(const run_request &request)
{
    switch (request.fade) {
    case fade_mode::none:
        return 0;
    case fade_mode::end:
        return request.fade_seconds;
    case fade_mode::tail:
        return -request.fade_seconds;
    }
    return 0;
}

std::string summary_line(const run_request &request)
{
    const std::string passes = request.length_seconds > 0 ? "length=" + time_text(request.length_seconds)
                                                           : "repeat=" + std::to_string(request.passes);
    char line[128];
    std::snprintf(line, sizeof line, "track=%d-%d , %s , fade=%d , fade pattern=%d\n", request.first_track + 1,
                  request.past_last_track, passes.c_str(), signed_fade(request), static_cast<int>(request.fade_pattern));
    return line;
}

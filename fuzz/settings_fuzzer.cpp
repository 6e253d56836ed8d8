// Drives read_settings with arbitrary argument lists. The input is split
// at NUL bytes, one argument per piece (an empty input is no argument).
// Every list must end in one of three ways:
//   ok        every field within its allowed range, and the settings those
//             the arguments typed;
//   help      -h or --help was among the arguments, and the message is the
//             usage;
//   rejected  a message of exactly one line; for a range check, naming a
//             field that is out of range while the fields checked before
//             it are not.
// A rejected read leaves the settings unspecified, so the values typed are
// worked out here from the arguments, by the reader's rules: the first
// character picks the field, a later argument overrides an earlier one.
// A broken property aborts, which the fuzzer reports as a crash.
#include "options.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace {

struct known_message {
    settings_status status;
    const char *text;
};

// The range messages, in the order the checks are made.
constexpr known_message RANGE_MESSAGES[] = {
    {settings_status::bad_repeat, "repeat must be 1-10\n"},
    {settings_status::bad_fade, "fade must be 0-30\n"},
    {settings_status::bad_pattern, "fade pattern must be 0-3\n"},
    {settings_status::bad_track, "track number must be 1-8\n"},
};
constexpr const char *LOOP_WITH_FADE_MESSAGE = "--loop-points needs fade 0\n";

// The arguments as typed: the fade signed (F negates), the track number
// counted from 1.
struct typed_values {
    std::int32_t repeat = 2;
    std::int32_t fade = 0;
    std::int32_t pattern = 0;
    std::int32_t track = 0;
    bool track_given = false;
    bool loop_points = false;
};

[[noreturn]] void fail(const char *what, const std::string &detail)
{
    std::fprintf(stderr, "property broken: %s: %s\n", what, detail.c_str());
    std::abort();
}

std::int32_t negated(std::int32_t value)
{
    const std::int64_t v = -std::int64_t{value};
    return v > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                        : static_cast<std::int32_t>(v);
}

typed_values typed_from(const std::vector<std::string> &args)
{
    typed_values t;
    for (const std::string &a : args) {
        if (a == "--loop-points") {
            t.loop_points = true;
            continue;
        }
        const char first = a.empty() ? '\0' : a[0];
        if (first == 'F') {
            t.fade = negated(read_number(a.c_str() + 1));
        } else if (first == 'f') {
            t.fade = read_number(a.c_str() + 1);
        } else if (first == 'P' || first == 'p') {
            t.pattern = read_number(a.c_str() + 1);
        } else if (first == 'T' || first == 't') {
            t.track = read_number(a.c_str() + 1);
            t.track_given = true;
        } else {
            t.repeat = read_number(a.c_str());
        }
    }
    return t;
}

bool repeat_ok(std::int32_t repeat) { return repeat >= 1 && repeat <= 10; }
bool fade_ok(std::int32_t fade) { return fade >= -30 && fade <= 30; }
bool pattern_ok(std::int32_t pattern) { return pattern >= 0 && pattern <= 3; }
bool track_ok(std::int32_t track) { return track >= 0 && track <= TRACK_COUNT; }

// The fields of accepted settings: each within its range, the fade mode
// none exactly when there is no fade, and all tracks, one, or none (T0).
bool accepted_in_range(const run_settings &s)
{
    const bool seconds_ok = s.fade == fade_mode::none ? s.fade_seconds == 0
                                                      : s.fade_seconds >= 1 && s.fade_seconds <= 30;
    const auto pattern = static_cast<std::int32_t>(s.fade_pattern);
    const bool all = s.first_track == 0 && s.track_end == TRACK_COUNT;
    const bool one = s.first_track >= 0 && s.first_track < TRACK_COUNT && s.track_end == s.first_track + 1;
    const bool none = s.first_track == 0 && s.track_end == 0;
    return repeat_ok(s.repeat) && seconds_ok && pattern_ok(pattern) && (all || one || none);
}

// Whether the accepted settings are what the arguments typed.
bool matches_typed(const run_settings &s, const typed_values &t)
{
    const bool track_range = t.track_given
                                 ? s.track_end == t.track && s.first_track == (t.track > 0 ? t.track - 1 : 0)
                                 : s.first_track == 0 && s.track_end == TRACK_COUNT;
    return s.repeat == t.repeat && signed_fade(s) == t.fade &&
           static_cast<std::int32_t>(s.fade_pattern) == t.pattern && track_range &&
           s.loop_points == t.loop_points;
}

std::string describe(const std::vector<std::string> &args)
{
    std::string text;
    for (const std::string &a : args)
        text += "[" + a + "]";
    return text;
}

bool asks_for_help(const std::vector<std::string> &args)
{
    for (const std::string &a : args) {
        if (a == "-h" || a == "--help")
            return true;
    }
    return false;
}

// One line that says something.
bool is_one_line(const std::string &text)
{
    return text.size() > 1 && text.find('\n') == text.size() - 1;
}

void check_rejection(settings_status status, const typed_values &t, const std::string &args)
{
    const std::string text = settings_message(status);
    if (!is_one_line(text))
        fail("rejection message is not one line", args + " gave \"" + text + "\"");
    const bool field_bad[] = {!repeat_ok(t.repeat), !fade_ok(t.fade), !pattern_ok(t.pattern),
                              !track_ok(t.track)};
    bool earlier_ok = true;
    for (std::size_t i = 0; i < sizeof RANGE_MESSAGES / sizeof RANGE_MESSAGES[0]; ++i) {
        if (RANGE_MESSAGES[i].status == status) {
            if (text != RANGE_MESSAGES[i].text)
                fail("wrong message", args + " gave \"" + text + "\"");
            if (!field_bad[i] || !earlier_ok)
                fail("message names the wrong field", args + " gave \"" + text + "\"");
            return;
        }
        earlier_ok = earlier_ok && !field_bad[i];
    }
    // Not a range check: the loop points refused, only with a fade and
    // every field in range.
    if (status != settings_status::loop_with_fade)
        fail("rejected for no known reason", args + " gave \"" + text + "\"");
    if (text != LOOP_WITH_FADE_MESSAGE)
        fail("wrong message", args + " gave \"" + text + "\"");
    if (!earlier_ok || !t.loop_points || t.fade == 0)
        fail("loop points refused wrongly", args);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::vector<std::string> args;
    if (size > 0) {
        const char *text = reinterpret_cast<const char *>(data);
        const char *end = text + size;
        for (const char *p = text;; ++p) {
            if (p == end || *p == '\0') {
                args.emplace_back(text, static_cast<std::size_t>(p - text));
                if (p == end)
                    break;
                text = p + 1;
            }
        }
    }
    std::vector<const char *> argv = {"bgm-extract"};
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);

    run_settings s;
    const settings_status status = read_settings(static_cast<int>(args.size() + 1), argv.data(), s);
    const std::string shown = describe(args);
    const bool help = asks_for_help(args);
    const typed_values typed = typed_from(args);

    if (status == settings_status::ok) {
        if (help)
            fail("help ignored", shown);
        if (!accepted_in_range(s))
            fail("accepted settings out of range", shown);
        if (!matches_typed(s, typed))
            fail("accepted settings differ from those typed", shown);
        if (s.loop_points && s.fade != fade_mode::none)
            fail("loop points accepted with a fade", shown);
    } else if (status == settings_status::help) {
        if (!help)
            fail("help without -h or --help", shown);
        if (settings_message(status).rfind("usage: bgm-extract", 0) != 0)
            fail("help is not the usage", shown);
    } else {
        if (help)
            fail("help overridden by a check", shown);
        check_rejection(status, typed, shown);
    }
    return 0;
}

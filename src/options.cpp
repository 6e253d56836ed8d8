/*
 * Turns the command line into checked run settings, and settings or a refusal back into text.
 * Arguments are first gathered as plain signed numbers, then range-checked together, and only then
 * translated into the caller's settings, which stay untouched unless the status is ok. Number
 * reading saturates instead of failing, so an oversized number reaches the range checks as an
 * extreme value and is refused there.
 */
#include "options.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// Held in 64 bits, so that read_number can compare values beyond the 32-bit range before it
// narrows them.
constexpr std::int64_t NUMBER_MAX = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t NUMBER_MIN = std::numeric_limits<std::int32_t>::min();

constexpr const char *LOOP_POINTS_ARGUMENT = "--loop-points";

constexpr std::int32_t REPEAT_MIN = 1;
constexpr std::int32_t REPEAT_MAX = 10;
constexpr std::int32_t FADE_LIMIT = 30;
constexpr std::int32_t PATTERN_MAX = FADE_SHAPE_COUNT - 1;
// Taken from a default-constructed run_settings, so the default is kept in one place.
constexpr std::int32_t DEFAULT_REPEAT = run_settings{}.repeat;

// The command line as typed, before it is checked: the fade signed, the
// track number counted from 1 (0 when none is given).
struct typed_settings {
    std::int32_t repeat = DEFAULT_REPEAT;
    std::int32_t fade = 0;
    std::int32_t pattern = 0;
    std::int32_t track = 0;
    bool track_given = false;
    bool loop_points = false;
};

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The lowest value does reach this: F-99999999999 is read as INT32_MIN.
std::int32_t negate(std::int32_t value)
{
    // -INT32_MIN does not fit; it saturates like every other number.
    return value == std::numeric_limits<std::int32_t>::min()
               ? std::numeric_limits<std::int32_t>::max()
               : -value;
}

// The first failing test decides the status, so with several bad settings only one is reported.
settings_status check(const typed_settings &t)
{
    if (t.repeat < REPEAT_MIN || t.repeat > REPEAT_MAX)
        return settings_status::bad_repeat;
    if (t.fade < -FADE_LIMIT || t.fade > FADE_LIMIT)
        return settings_status::bad_fade;
    if (t.pattern < 0 || t.pattern > PATTERN_MAX)
        return settings_status::bad_pattern;
    if (t.track < 0 || t.track > TRACK_COUNT)
        return settings_status::bad_track;
    // A loop over faded audio would click at every repeat.
    if (t.loop_points && t.fade != 0)
        return settings_status::loop_with_fade;
    return settings_status::ok;
}

// The checked settings by their meaning.
run_settings by_meaning(const typed_settings &t)
{
    run_settings s;
    s.repeat = t.repeat;
    // The sign picks the mode and the size gives the seconds: F5 arrives as -5 and becomes a tail
    // of 5 seconds. Zero leaves the mode and seconds at their defaults.
    if (t.fade != 0) {
        s.fade = t.fade > 0 ? fade_mode::end : fade_mode::tail;
        s.fade_seconds = t.fade > 0 ? t.fade : -t.fade;
    }
    // The cast relies on check having held the number to 0 through PATTERN_MAX.
    s.fade_pattern = static_cast<fade_shape>(t.pattern);
    if (t.track_given) {
        // T0 passes the checks and selects no track: the range [0, 0).
        s.first_track = t.track > 0 ? t.track - 1 : 0;
        // Tracks become a half-open range counted from 0: t3 gives first_track 2 and track_end 3.
        s.track_end = t.track;
    }
    s.loop_points = t.loop_points;
    return s;
}

std::string range_message(const char *what, std::int32_t low, std::int32_t high)
{
    return std::string(what) + " must be " + std::to_string(low) + "-" + std::to_string(high) + "\n";
}

// The ranges and defaults here are written out by hand, unlike those in the refusal messages, so a
// change to the constants above must be repeated in this text.
const char USAGE[] =
    "usage: bgm-extract [passes] [fN | FN] [pN] [tN] [--loop-points]\n"
    "Writes the tracks of kvbgm_tr.dat in the current directory as WAV files.\n"
    "  passes  1-10, default 2: the whole track, then its loop section again\n"
    "  fN      fade out the last N seconds of the final pass (0-30, default 0)\n"
    "  FN      append a tail of N seconds from the loop start, faded out (0-30)\n"
    "  pN      fade shape, default 0: 0 exponential, 1 linear, 2 mixed, 3 cosine\n"
    "  tN      write track N (1-8) only; default all eight\n"
    "  --loop-points  mark the final pass as a loop for samplers (needs fade 0)\n"
    "Letters may be upper or lower case, except f/F. Exit status: 0 done,\n"
    "1 a setting out of range or refused, 2 data file missing or a track\n"
    "not written.\n";

} // namespace

// Reads leading space, one optional sign and digits, and stops at the first other character: "3x"
// gives 3. Text without digits gives 0.
std::int32_t read_number(const char *text)
{
    const char *p = text;
    while (is_space(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    std::int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Past the limits the value stays pinned; further digits cannot
        // bring it back into range.
        if (value <= NUMBER_MAX)
            value = value * 10 + (*p - '0');
    }
    if (negative)
        value = -value;
    if (value > NUMBER_MAX)
        return static_cast<std::int32_t>(NUMBER_MAX);
    if (value < NUMBER_MIN)
        return static_cast<std::int32_t>(NUMBER_MIN);
    return static_cast<std::int32_t>(value);
}

settings_status read_settings(int argc, const char *const *argv, run_settings &settings)
{
    // Help is looked for in a pass of its own, so it wins over bad settings wherever it stands.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
            return settings_status::help;
    }
    typed_settings typed;
    // A later argument replaces an earlier one of the same kind; f and F share one field, so "f3
    // F5" leaves -5.
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, LOOP_POINTS_ARGUMENT) == 0) {
            typed.loop_points = true;
            continue;
        }
        switch (arg[0]) {
        case 'F':
            // The capital letter is carried as a negative number until by_meaning splits it into
            // mode and seconds.
            typed.fade = negate(read_number(arg + 1));
            break;
        case 'f':
            typed.fade = read_number(arg + 1);
            break;
        case 'P':
        case 'p':
            typed.pattern = read_number(arg + 1);
            break;
        case 'T':
        case 't':
            typed.track = read_number(arg + 1);
            // Recorded apart from the number, because t0 and no track argument both leave track at
            // 0.
            typed.track_given = true;
            break;
        default:
            // Whatever has no known letter is taken as the pass count. An unknown word reads as 0,
            // which check refuses as a bad repeat.
            typed.repeat = read_number(arg);
            break;
        }
    }
    const settings_status status = check(typed);
    if (status == settings_status::ok)
        settings = by_meaning(typed);
    return status;
}

std::string settings_message(settings_status status)
{
    switch (status) {
    case settings_status::ok:
        return {};
    case settings_status::help:
        return USAGE;
    case settings_status::bad_repeat:
        return range_message("repeat", REPEAT_MIN, REPEAT_MAX);
    case settings_status::bad_fade:
        // Either sign is allowed; the message names the number typed.
        return range_message("fade", 0, FADE_LIMIT);
    case settings_status::bad_pattern:
        return range_message("fade pattern", 0, PATTERN_MAX);
    case settings_status::bad_track:
        return range_message("track number", 1, TRACK_COUNT);
    case settings_status::loop_with_fade:
        return std::string(LOOP_POINTS_ARGUMENT) + " needs fade 0\n";
    }
    // Reached only by a status outside the listed values.
    return {};
}

// The reverse of by_meaning's split: a tail of 5 seconds gives -5 again.
std::int32_t signed_fade(const run_settings &settings)
{
    switch (settings.fade) {
    case fade_mode::none:
        return 0;
    case fade_mode::end:
        return settings.fade_seconds;
    case fade_mode::tail:
        return -settings.fade_seconds;
    }
    return 0;
}

std::string summary_line(const run_settings &settings)
{
    char line[128];
    // Only the first track needs 1 added: the exclusive end counted from 0 equals the last track
    // counted from 1, so the range 2 to 3 prints as "track=3-3".
    std::snprintf(line, sizeof line, "track=%d-%d , repeat=%d , fade=%d , fade pattern=%d\n",
                  settings.first_track + 1, settings.track_end, settings.repeat, signed_fade(settings),
                  static_cast<int>(settings.fade_pattern));
    return line;
}

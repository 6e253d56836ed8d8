#include "options.h"

#include "track_table.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace {

constexpr std::int64_t NUMBER_MAX = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t NUMBER_MIN = std::numeric_limits<std::int32_t>::min();

constexpr run_settings DEFAULT_SETTINGS = {2, 0, 0, 0, TRACK_COUNT, false};

constexpr const char *LOOP_POINTS_ARGUMENT = "--loop-points";

constexpr std::int32_t REPEAT_MIN = 1;
constexpr std::int32_t REPEAT_MAX = 10;
constexpr std::int32_t FADE_LIMIT = 30;
constexpr std::int32_t PATTERN_MAX = 3;

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::int32_t negate(std::int32_t value)
{
    // -INT32_MIN does not fit; it saturates like every other number.
    return value == std::numeric_limits<std::int32_t>::min()
               ? std::numeric_limits<std::int32_t>::max()
               : -value;
}

settings_status check(const run_settings &s)
{
    if (s.repeat < REPEAT_MIN || s.repeat > REPEAT_MAX)
        return settings_status::bad_repeat;
    if (s.fade < -FADE_LIMIT || s.fade > FADE_LIMIT)
        return settings_status::bad_fade;
    if (s.fade_pattern < 0 || s.fade_pattern > PATTERN_MAX)
        return settings_status::bad_pattern;
    if (s.first_track < 0 || s.track_end > TRACK_COUNT)
        return settings_status::bad_track;
    // A loop over faded audio would click at every repeat.
    if (s.loop_points && s.fade != 0)
        return settings_status::loop_with_fade;
    return settings_status::ok;
}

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
    settings = DEFAULT_SETTINGS;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
            return settings_status::help;
    }
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, LOOP_POINTS_ARGUMENT) == 0) {
            settings.loop_points = true;
            continue;
        }
        switch (arg[0]) {
        case 'F':
            settings.fade = negate(read_number(arg + 1));
            break;
        case 'f':
            settings.fade = read_number(arg + 1);
            break;
        case 'P':
        case 'p':
            settings.fade_pattern = read_number(arg + 1);
            break;
        case 'T':
        case 't':
            settings.first_track = read_number(arg + 1);
            settings.track_end = settings.first_track;
            break;
        default:
            settings.repeat = read_number(arg);
            break;
        }
    }
    const settings_status status = check(settings);
    if (status == settings_status::ok && settings.first_track != 0)
        settings.first_track -= 1;
    return status;
}

void print_settings_message(settings_status status)
{
    switch (status) {
    case settings_status::ok:
        break;
    case settings_status::help:
        std::fputs(USAGE, stdout);
        break;
    case settings_status::bad_repeat:
        std::printf("repeat must be 1-10\n");
        break;
    case settings_status::bad_fade:
        std::printf("fade must be 0-30\n");
        break;
    case settings_status::bad_pattern:
        std::printf("fade pattern must be 0-3\n");
        break;
    case settings_status::bad_track:
        std::printf("track number must be 1-%d\n", TRACK_COUNT);
        break;
    case settings_status::loop_with_fade:
        std::printf("%s needs fade 0\n", LOOP_POINTS_ARGUMENT);
        break;
    }
}

#include "cli/options.h"

#include "audio/loudness.h"
#include "cli/time_value.h"
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>


#ifndef BGM_VERSION
#error "BGM_VERSION, the program's version, comes from the project version in CMakeLists.txt"
#endif

namespace {

constexpr std::int64_t NUMBER_MAX = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t NUMBER_MIN = std::numeric_limits<std::int32_t>::min();

// The words: exact, or a prefix and a value.
constexpr const char *LOOP_POINTS_ARGUMENT = "--loop-points";
constexpr const char *LIST_ARGUMENT = "--list";
constexpr const char *SPLIT_ARGUMENT = "--split";
constexpr const char *VERSION_ARGUMENT = "--version";
constexpr const char *DATA_PREFIX = "--data=";
constexpr const char *OUT_PREFIX = "--out=";
constexpr const char *JOBS_PREFIX = "--jobs=";
constexpr const char *FLAC_ARGUMENT = "--flac";
constexpr const char *OGG_ARGUMENT = "--ogg";
constexpr const char *OGG_PREFIX = "--ogg=";
constexpr const char *NO_PROGRESS_ARGUMENT = "--no-progress";
constexpr const char *TAG_PREFIX = "--tag=";
constexpr const char *PICTURE_PREFIX = "--picture=";
constexpr const char *REPLAYGAIN_ARGUMENT = "--replaygain";
constexpr const char *LENGTH_PREFIX = "--length=";
constexpr std::int32_t JOBS_MAX = 64;
constexpr double QUALITY_MIN = -1;
constexpr double QUALITY_MAX = 10;
const double DEFAULT_QUALITY = run_request{}.quality;

constexpr std::int32_t REPEAT_MIN = 1;
constexpr std::int32_t REPEAT_MAX = 10;
constexpr std::int32_t FADE_LIMIT = 30;
constexpr std::int32_t PATTERN_MAX = FADE_SHAPE_COUNT - 1;
const std::int32_t DEFAULT_REPEAT = run_request{}.repeat;

// The command line as typed, before it is checked: the fade signed, the
// track number counted from 1 (0 when none is given).
struct typed_settings {
    std::int32_t repeat = DEFAULT_REPEAT;
    bool repeat_given = false;      // an argument was read as passes
    std::int32_t length = 0;        // seconds after the last --length=; 0: none given
    bool length_bad = false;        // a --length= without a time in range
    bool lengths_differ = false;    // --length= given again with another time
    std::int32_t fade = 0;
    std::int32_t pattern = 0;
    std::int32_t track = 0;
    bool track_given = false;
    bool loop_points = false;
    bool split = false;
    std::int32_t jobs = 0; // -1: not a number of workers
    bool flac = false;
    bool ogg = false;
    double quality = DEFAULT_QUALITY;
    bool quality_bad = false;       // the last --ogg= had no quality in range
    bool no_progress = false;
    bool repeat_unreadable = false; // an argument read as passes had no digit
    bool list = false;
    const char *data_path = nullptr; // as given after --data=, or null
    const char *out_dir = nullptr;   // as given after --out=, or null
    std::vector<user_tag> tags;      // every --tag= that reads as NAME=VALUE
    bool tag_bad = false;            // a --tag= without NAME=VALUE or with a bad NAME
    bool tag_value_bad = false;      // a --tag= whose VALUE is not UTF-8
    std::string_view tag_character_bad; // the NAME of the first --tag= with U+FFFE or U+FFFF
    const char *picture_path = nullptr; // as given after --picture=, or null
    bool replaygain = false;
};

// Reads NAME=VALUE after --tag=: the NAME up to the first '='.
void read_tag(const char *text, typed_settings &t)
{
    const std::string_view tag = text;
    const std::size_t equals = tag.find('=');
    if (equals == std::string_view::npos || !is_tag_name(tag.substr(0, equals))) {
        t.tag_bad = true;
        return;
    }
    const user_tag read = {tag.substr(0, equals), tag.substr(equals + 1)};
    if (!is_utf8(read.value))
        t.tag_value_bad = true;
    else if (t.tag_character_bad.empty() && holds_fffe_or_ffff(read.value))
        t.tag_character_bad = read.name;
    t.tags.push_back(read);
}

// The time after --length=.
void read_length(const char *text, typed_settings &t)
{
    const std::int32_t seconds = read_time(text);
    if (seconds < 1 || seconds > LENGTH_MAX_SECONDS)
        t.length_bad = true;
    else if (t.length != 0 && seconds != t.length)
        t.lengths_differ = true;
    t.length = seconds;
}

// The number after --jobs=: digits only and not 0, else -1.
std::int32_t read_jobs(const char *text)
{
    if (*text == '\0' || read_number(text) == 0)
        return -1;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return -1;
    }
    return read_number(text);
}

// The quality after --ogg=: a decimal number (an optional sign, digits
// with at most one point among them) from -1 to 10; false for anything
// else.
bool read_quality(const char *text, double &quality)
{
    const char *p = text;
    if (*p == '+' || *p == '-')
        ++p;
    bool digit = false;
    bool point = false;
    for (; *p != '\0'; ++p) {
        if (*p >= '0' && *p <= '9')
            digit = true;
        else if (*p == '.' && !point)
            point = true;
        else
            return false;
    }
    if (!digit)
        return false;
    // The program never sets a locale: the point is the decimal point.
    quality = std::strtod(text, nullptr);
    return quality >= QUALITY_MIN && quality <= QUALITY_MAX;
}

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

bool has_digit(const char *text)
{
    return std::strpbrk(text, "0123456789") != nullptr;
}

bool is_word(const char *arg)
{
    return arg[0] == '-' && arg[1] == '-';
}

// What follows prefix in arg, or null when arg does not begin with it.
const char *value_after(const char *arg, const char *prefix)
{
    const std::size_t n = std::strlen(prefix);
    return std::strncmp(arg, prefix, n) == 0 ? arg + n : nullptr;
}

// Reads an argument that begins with --; false when it is none of the
// words (--help and --version are dealt with before).
bool read_word(const char *arg, typed_settings &t)
{
    if (std::strcmp(arg, LOOP_POINTS_ARGUMENT) == 0)
        t.loop_points = true;
    else if (std::strcmp(arg, LIST_ARGUMENT) == 0)
        t.list = true;
    else if (std::strcmp(arg, SPLIT_ARGUMENT) == 0)
        t.split = true;
    else if (const char *path = value_after(arg, DATA_PREFIX))
        t.data_path = path;
    else if (const char *dir = value_after(arg, OUT_PREFIX))
        t.out_dir = dir;
    else if (const char *jobs = value_after(arg, JOBS_PREFIX))
        t.jobs = read_jobs(jobs);
    else if (std::strcmp(arg, FLAC_ARGUMENT) == 0)
        t.flac = true;
    else if (std::strcmp(arg, OGG_ARGUMENT) == 0) {
        t.ogg = true;
        t.quality = DEFAULT_QUALITY;
        t.quality_bad = false;
    } else if (const char *quality = value_after(arg, OGG_PREFIX)) {
        t.ogg = true;
        t.quality_bad = !read_quality(quality, t.quality);
    } else if (std::strcmp(arg, NO_PROGRESS_ARGUMENT) == 0)
        t.no_progress = true;
    else if (const char *tag = value_after(arg, TAG_PREFIX))
        read_tag(tag, t);
    else if (const char *picture = value_after(arg, PICTURE_PREFIX))
        t.picture_path = picture;
    else if (std::strcmp(arg, REPLAYGAIN_ARGUMENT) == 0)
        t.replaygain = true;
    else if (const char *length = value_after(arg, LENGTH_PREFIX))
        read_length(length, t);
    else
        return false;
    return true;
}

void read_letter_or_passes(const char *arg, typed_settings &t)
{
    switch (arg[0]) {
    case 'F':
        t.fade = negate(read_number(arg + 1));
        break;
    case 'f':
        t.fade = read_number(arg + 1);
        break;
    case 'P':
    case 'p':
        t.pattern = read_number(arg + 1);
        break;
    case 'T':
    case 't':
        t.track = read_number(arg + 1);
        t.track_given = true;
        break;
    default:
        t.repeat = read_number(arg);
        t.repeat_given = true;
        // "x" or "-t" is no number of passes, whatever comes later.
        if (!has_digit(arg))
            t.repeat_unreadable = true;
        break;
    }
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
bool loop_tags_followed(const typed_settings &t)
{
    const int first = t.track_given ? t.track - 1 : 0;
    const int end = t.track_given ? t.track : TRACK_COUNT;
    // The titles of the files: with --split, the intro's and the loop's.
    const std::vector<std::string> suffixes = t.split ? std::vector<std::string>{" (intro)", " (loop)"}
                                                      : std::vector<std::string>{""};
    for (int i = std::max(first, 0); i < end; ++i) {
        for (const std::string &suffix : suffixes) {
            const std::string title = std::string(track_title(track_table[i])) + suffix;
            const own_tags own = {title, i + 1, TRACK_COUNT, t.loop_points, 0, 0, nullptr};
            if (!loop_values_end_cleanly(file_comments(own, t.tags)))
                return false;
        }
    }
    return true;
}

settings_status check(const typed_settings &t, settings_refusal &refusal)
{
    if (t.data_path != nullptr && *t.data_path == '\0')
        return settings_status::no_data_path;
    if (t.out_dir != nullptr && *t.out_dir == '\0')
        return settings_status::no_out_dir;
    if (t.repeat_unreadable || t.repeat < REPEAT_MIN || t.repeat > REPEAT_MAX)
        return settings_status::bad_repeat;
    if (t.length_bad)
        return settings_status::bad_length;
    if (t.lengths_differ)
        return settings_status::two_lengths;
    if (t.fade < -FADE_LIMIT || t.fade > FADE_LIMIT)
        return settings_status::bad_fade;
    if (t.pattern < 0 || t.pattern > PATTERN_MAX)
        return settings_status::bad_pattern;
    if (t.track < 0 || t.track > TRACK_COUNT)
        return settings_status::bad_track;
    // A loop over faded audio would click at every repeat.
    if (t.loop_points && t.fade != 0)
        return settings_status::loop_with_fade;
    // The loop file is the final loop section as it plays before any fade.
    if (t.split && t.fade != 0)
        return settings_status::split_with_fade;
    // The length chooses each track's passes.
    if (t.length != 0 && t.repeat_given)
        return settings_status::length_with_passes;
    // The loop file is one loop whatever the length.
    if (t.length != 0 && t.split)
        return settings_status::split_with_length;
    if (t.jobs < 0 || t.jobs > JOBS_MAX)
        return settings_status::bad_jobs;
    if (t.quality_bad)
        return settings_status::bad_quality;
    // One format a run.
    if (t.ogg && t.flac)
        return settings_status::two_formats;
    if (t.flac && !format_of(output_format::flac).available)
        return settings_status::no_flac;
    if (t.ogg && !format_of(output_format::ogg).available)
        return settings_status::no_ogg;
    if (t.tag_bad)
        return settings_status::bad_tag;
    if (t.tag_value_bad)
        return settings_status::bad_tag_value;
    // libFLAC refuses them; every format refuses them alike.
    if (!t.tag_character_bad.empty()) {
        refusal.tag_name = t.tag_character_bad;
        return settings_status::bad_tag_character;
    }
    if (t.picture_path != nullptr && *t.picture_path == '\0')
        return settings_status::no_picture_path;
    // A WAV has no place for a picture.
    if (t.picture_path != nullptr && !t.flac && !t.ogg)
        return settings_status::picture_in_wav;
    if (t.replaygain && !t.flac && !t.ogg)
        return settings_status::replaygain_in_wav;
    if (t.replaygain && !loudness_available())
        return settings_status::no_replaygain;
    // The measured values are the file's; a given one would stand beside
    // them, and players read the first.
    for (const user_tag &tag : t.tags) {
        if (t.replaygain && is_replaygain_name(tag.name)) {
            refusal.tag_name = tag.name;
            return settings_status::replaygain_tag;
        }
    }
    if ((t.flac || t.ogg) && !loop_tags_followed(t))
        return settings_status::loop_tags_unfollowed;
    // Last, once everything else is known to be right: the one check
    // that looks at the file system.
    if (t.out_dir != nullptr && !is_folder(t.out_dir, refusal.error)) {
        refusal.argument = t.out_dir;
        return settings_status::bad_out_dir;
    }
    return settings_status::ok;
}

// The checked settings by their meaning.
run_request by_meaning(const typed_settings &t)
{
    run_request s;
    s.repeat = t.repeat;
    s.length_seconds = t.length;
    if (t.fade != 0) {
        s.fade = t.fade > 0 ? fade_mode::end : fade_mode::tail;
        s.fade_seconds = t.fade > 0 ? t.fade : -t.fade;
    }
    s.fade_pattern = static_cast<fade_shape>(t.pattern);
    if (t.track_given) {
        // T0 passes the checks and selects no track: the range [0, 0).
        s.first_track = t.track > 0 ? t.track - 1 : 0;
        s.track_end = t.track;
    }
    s.loop_points = t.loop_points;
    s.split = t.split;
    s.jobs = t.jobs;
    s.format = t.flac ? output_format::flac : t.ogg ? output_format::ogg : output_format::wav;
    s.quality = t.quality;
    s.progress = !t.no_progress;
    if (t.data_path != nullptr)
        s.data_path = t.data_path;
    s.out_dir = t.out_dir;
    s.tags = t.tags;
    s.picture_path = t.picture_path;
    s.replaygain = t.replaygain;
    return s;
}

std::string range_message(const char *what, std::int32_t low, std::int32_t high)
{
    return std::string(what) + " must be " + std::to_string(low) + "-" + std::to_string(high) + "\n";
}

std::string missing_format_message(output_format format)
{
    const format_info &info = format_of(format);
    return std::string(info.word) + " needs " + info.library + ", which this build of bgm-extract lacks\n";
}

// One line or two for each word; a new one goes in its place in the list.
const char USAGE[] =
    "usage: bgm-extract [passes | --length=TIME] [fN | FN] [pN] [tN] [--loop-points]\n"
    "                   [--split] [--flac | --ogg[=Q]] [--data=PATH] [--out=DIR]\n"
    "                   [--jobs=N] [--tag=NAME=VALUE]... [--picture=FILE]\n"
    "                   [--replaygain] [--no-progress] [--list]\n"
    "       bgm-extract --help | --version\n"
    "Writes the tracks of the data file kvbgm_tr.dat as WAV, FLAC or Ogg Vorbis\n"
    "files.\n"
    "  passes         1-10, default 2: the whole track, then its loop again\n"
    "  --length=TIME  instead of passes: each track the fewest passes that make\n"
    "                 its file at least TIME long, an FN tail counted; TIME as\n"
    "                 seconds, M:SS or H:MM:SS, up to 6:00:00 (not with --split)\n"
    "  fN             fade out the last N seconds of the final pass (0-30)\n"
    "  FN             append N seconds from the loop start, faded out (0-30)\n"
    "  pN             fade shape: 0 exponential (default), 1 linear, 2 mixed,\n"
    "                 3 cosine\n"
    "  tN             write track N (1-8) only; default all eight\n"
    "  --loop-points  mark the final pass as a loop for samplers (needs fade 0)\n"
    "  --split        write each track as two files, NN-Title (intro).EXT and\n"
    "                 NN-Title (loop).EXT: play the intro once, then loop the\n"
    "                 loop file (needs fade 0; with --loop-points it loops)\n"
    "  --flac         write FLAC files (NN-Title.flac) with title, track and\n"
    "                 loop tags, instead of WAV\n"
    "  --ogg[=Q]      write Ogg Vorbis files (NN-Title.ogg) at quality Q, -1 to\n"
    "                 10 as oggenc -q takes it (default 3), with the same tags\n"
    "  --data=PATH    read the data file at PATH, not ./kvbgm_tr.dat\n"
    "  --out=DIR      write into the folder DIR (it must exist), not into .\n"
    "  --jobs=N       write N tracks side by side (1-64; default: one a core)\n"
    "  --tag=NAME=VALUE  add the comment NAME=VALUE (UTF-8) to every file, as\n"
    "                 often as needed; a TITLE, TRACKNUMBER, TRACKTOTAL or loop\n"
    "                 tag given replaces the program's own; a WAV gets a LIST\n"
    "                 INFO chunk of the names it has a field for\n"
    "  --picture=FILE  put the PNG or JPEG picture FILE into every FLAC or Ogg\n"
    "                 file as its front cover\n"
    "  --replaygain   measure each FLAC or Ogg file's loudness first and tag\n"
    "                 its ReplayGain 2.0 track and album gain and peak\n"
    "  --no-progress  no progress line on a terminal's standard error\n"
    "  --list         show the tracks, and the size and length of the files\n"
    "                 these settings would write; reads and writes nothing\n"
    "  --version      show the version\n"
    "  -h, --help     show this help\n"
    "Letters may be upper or lower case, except f/F. Examples:\n"
    "  bgm-extract                 every track in two passes, no fade\n"
    "  bgm-extract 3 f10 t2        track 2 in three passes, last 10 s faded\n"
    "  bgm-extract --list 4 F10    sizes and lengths for 4 passes, a 10 s tail\n"
    "  bgm-extract --length=10:00 F10     ten minutes or more a track, then a tail\n"
    "  bgm-extract --flac --length=1:00:00  an hour or more of each track, as FLAC\n"
    "  bgm-extract --flac --loop-points   tagged FLAC files that loop in engines\n"
    "  bgm-extract --ogg=5 --loop-points  Ogg Vorbis files with loop tags\n"
    "  bgm-extract --split --loop-points  an intro and a looping file a track\n"
    "  bgm-extract --flac --tag=ALBUM=Nightfall --picture=cover.png --replaygain\n"
    "  bgm-extract --data=/games/kv/kvbgm_tr.dat --out=music\n"
    "Exit status: 0 done, 1 a setting refused (nothing written), 2 data file\n"
    "missing or a track not written.\n";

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

settings_status read_settings(int argc, const char *const *argv, run_request &settings,
                              settings_refusal *refusal)
{
    // Help, then the version, win over everything else.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
            return settings_status::help;
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], VERSION_ARGUMENT) == 0)
            return settings_status::version;
    }
    settings_refusal ignored;
    settings_refusal &why = refusal != nullptr ? *refusal : ignored;
    typed_settings typed;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (!is_word(arg)) {
            read_letter_or_passes(arg, typed);
        } else if (!read_word(arg, typed)) {
            why.argument = arg;
            return settings_status::unknown_option;
        }
    }
    const settings_status status = check(typed, why);
    if (status != settings_status::ok)
        return status;
    settings = by_meaning(typed);
    return typed.list ? settings_status::list : settings_status::ok;
}

std::string settings_message(settings_status status, const settings_refusal &refusal)
{
    const char *argument = refusal.argument != nullptr ? refusal.argument : "";
    switch (status) {
    case settings_status::ok:
    case settings_status::list:
        return {};
    case settings_status::help:
        return USAGE;
    case settings_status::version:
        return "bgm-extract " BGM_VERSION "\n";
    case settings_status::unknown_option:
        return std::string("unknown option: ") + argument + " (see --help)\n";
    case settings_status::no_data_path:
        return std::string(DATA_PREFIX) + " needs a path\n";
    case settings_status::no_out_dir:
        return std::string(OUT_PREFIX) + " needs a folder\n";
    case settings_status::bad_repeat:
        return range_message("repeat", REPEAT_MIN, REPEAT_MAX);
    case settings_status::bad_length:
        return std::string(LENGTH_PREFIX) + " needs a time from 1 second to 6:00:00: seconds, M:SS or H:MM:SS\n";
    case settings_status::two_lengths:
        return std::string(LENGTH_PREFIX) + " is given twice with different times: one length a run\n";
    case settings_status::length_with_passes:
        return "a pass count and --length cannot be combined: --length chooses each track's passes\n";
    case settings_status::split_with_length:
        return std::string(SPLIT_ARGUMENT) +
               " and --length cannot be combined: the loop file is one loop whatever the length\n";
    case settings_status::bad_fade:
        // Either sign is allowed; the message names the number typed.
        return range_message("fade", 0, FADE_LIMIT);
    case settings_status::bad_pattern:
        return range_message("fade pattern", 0, PATTERN_MAX);
    case settings_status::bad_track:
        return range_message("track number", 1, TRACK_COUNT);
    case settings_status::loop_with_fade:
        return std::string(LOOP_POINTS_ARGUMENT) + " needs fade 0\n";
    case settings_status::split_with_fade:
        return std::string(SPLIT_ARGUMENT) + " needs fade 0\n";
    case settings_status::bad_quality:
        return std::string(OGG_PREFIX) + " needs a quality from -1 to 10\n";
    case settings_status::two_formats:
        return std::string(OGG_ARGUMENT) + " and " + FLAC_ARGUMENT + " cannot be combined: one format a run\n";
    case settings_status::no_flac:
        return missing_format_message(output_format::flac);
    case settings_status::no_ogg:
        return missing_format_message(output_format::ogg);
    case settings_status::bad_tag:
        return std::string(TAG_PREFIX) + " needs NAME=VALUE, the NAME of ASCII 0x20-0x7D without =\n";
    case settings_status::bad_tag_value:
        return std::string(TAG_PREFIX) + " needs its VALUE in UTF-8\n";
    case settings_status::bad_tag_character:
        return std::string(TAG_PREFIX) + std::string(refusal.tag_name) +
               " needs its VALUE without U+FFFE or U+FFFF, which FLAC files cannot hold\n";
    case settings_status::no_picture_path:
        return std::string(PICTURE_PREFIX) + " needs a file\n";
    case settings_status::picture_in_wav:
        return std::string("--picture needs ") + FLAC_ARGUMENT + " or " + OGG_ARGUMENT + ": a WAV carries no picture\n";
    case settings_status::replaygain_in_wav:
        return std::string(REPLAYGAIN_ARGUMENT) + " needs " + FLAC_ARGUMENT + " or " + OGG_ARGUMENT +
               ": a WAV carries no ReplayGain tags\n";
    case settings_status::no_replaygain:
        return std::string(REPLAYGAIN_ARGUMENT) + " needs libebur128, which this build of bgm-extract lacks\n";
    case settings_status::replaygain_tag:
        return std::string(TAG_PREFIX) + std::string(refusal.tag_name) + " and " + REPLAYGAIN_ARGUMENT +
               " cannot be combined: " + REPLAYGAIN_ARGUMENT + " measures the ReplayGain tags\n";
    case settings_status::loop_tags_unfollowed:
        return std::string(TAG_PREFIX) +
               " values leave no comment to follow the loop tags: every other NAME=VALUE is 48-57 bytes "
               "long, or that and a multiple of 256\n";
    case settings_status::bad_jobs:
        return range_message("--jobs", 1, JOBS_MAX);
    case settings_status::bad_out_dir:
        return std::string("cannot write into ") + argument + ": " + error_text(refusal.error) + "\n";
    }
    return {};
}

std::int32_t signed_fade(const run_request &settings)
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

std::string summary_line(const run_request &settings)
{
    const std::string passes = settings.length_seconds > 0 ? "length=" + time_text(settings.length_seconds)
                                                           : "repeat=" + std::to_string(settings.repeat);
    char line[128];
    std::snprintf(line, sizeof line, "track=%d-%d , %s , fade=%d , fade pattern=%d\n", settings.first_track + 1,
                  settings.track_end, passes.c_str(), signed_fade(settings), static_cast<int>(settings.fade_pattern));
    return line;
}

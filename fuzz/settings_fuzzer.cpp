// Drives read_request with arbitrary argument lists. The input is split
// at NUL bytes, one argument per piece (an empty input is no argument).
// Every list must end in one of these ways:
//   ok, list, list_json  every field within its allowed range, and the
//             request holds what the arguments typed; a list exactly when
//             --list was given, as JSON exactly when --json was too;
//   help      -h or --help was among the arguments, and the message is the
//             usage;
//   version   --version was, and help was not;
//   unknown   the first argument beginning with -- that is none of the
//             words, named in the message;
//   rejected  a message of exactly one line; for a range check, naming a
//             field that is out of range while the fields checked before
//             it are not (the passes; a --length= of no time from 1 s to
//             6:00:00, then one of another time than the one before;
//             the fade, pattern and track); --loop-points, then --split,
//             with a fade; --length= with passes, then with --split; for
//             --jobs=, no count of 1-64; for --ogg=, no quality from -1
//             to 10; --ogg with --flac; --flac or --ogg in a build
//             without its library; for --tag=, no NAME=VALUE with a NAME
//             of 0x20-0x7D without '=', then a VALUE that is not UTF-8,
//             then one with U+FFFE or U+FFFF (named); an empty --picture=,
//             then --picture= without --flac or --ogg; --replaygain
//             without --flac or --ogg, then in a build without
//             libebur128, then with a --tag= of a REPLAYGAIN_ name
//             (named); FLAC or Ogg loop tags that no comment can follow
//             (the given tags replace TITLE, TRACKNUMBER and TRACKTOTAL,
//             and every one not a loop tag is 48-57 bytes long, or that
//             and a multiple of 256; or a given loop tag is such); --json
//             without --list; for --out=, a path that is no folder.
// A rejected read leaves the request unspecified, so the values typed are
// worked out here from the arguments, by the reader's rules: the first
// character picks the field, a later argument overrides an earlier one,
// and an argument read as the passes that holds no digit spoils them;
// accepted, --length= is the length and no passes were given.
// A broken property aborts, which the fuzzer reports as a crash.
#include "audio/loudness.h"
#include "cli/options.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace {

struct known_message {
    request_status status;
    const char *text;
};

// The range messages, in the order the checks are made.
constexpr known_message RANGE_MESSAGES[] = {
    {request_status::bad_repeat, "repeat must be 1-10\n"},
    {request_status::bad_length, "--length= needs a time from 1 second to 6:00:00: seconds, M:SS or H:MM:SS\n"},
    {request_status::two_lengths, "--length= is given twice with different times: one length a run\n"},
    {request_status::bad_fade, "fade must be 0-30\n"},
    {request_status::bad_pattern, "fade pattern must be 0-3\n"},
    {request_status::bad_track, "track number must be 1-8\n"},
};
constexpr const char *LOOP_WITH_FADE_MESSAGE = "--loop-points needs fade 0\n";
constexpr const char *SPLIT_WITH_FADE_MESSAGE = "--split needs fade 0\n";
constexpr const char *NO_DATA_PATH_MESSAGE = "--data= needs a path\n";
constexpr const char *NO_OUT_DIR_MESSAGE = "--out= needs a folder\n";

const bool HAVE_FLAC = format_of(output_format::flac).available;
const bool HAVE_OGG = format_of(output_format::ogg).available;
const bool HAVE_REPLAYGAIN = loudness_available();

// The arguments as typed: the fade signed (F negates), the track number
// counted from 1.
struct typed_values {
    std::int32_t repeat = 2;
    bool repeat_given = false;              // an argument was read as the passes
    bool length_given = false;              // a --length= was
    std::int64_t length = 0;                // the last --length= value in seconds
    bool length_bad = false;                // a --length= value is no time from 1 s to 6 hours
    bool lengths_differ = false;            // a --length= gave another time than the one before
    std::int32_t fade = 0;
    std::int32_t pattern = 0;
    std::int32_t track = 0;
    bool track_given = false;
    bool loop_points = false;
    bool split = false;
    bool repeat_unreadable = false;
    bool list = false;
    bool json = false;
    std::int32_t jobs = 0;                  // the last --jobs= value; -1 when it is no count
    bool flac = false;
    bool ogg = false;                       // --ogg or --ogg= given
    double quality = 3;                     // the last --ogg= value, 3 for --ogg
    bool quality_bad = false;               // the last --ogg= value is no quality in range
    bool no_progress = false;
    const std::string *data_path = nullptr; // the last --data= value
    const std::string *out_dir = nullptr;   // the last --out= value
    const std::string *unknown = nullptr;   // the first argument refused as no word
    std::vector<std::pair<std::string, std::string>> tags; // each --tag= read as NAME=VALUE
    bool tag_bad = false;                   // a --tag= without NAME=VALUE or with a bad NAME
    bool tag_value_bad = false;             // a --tag= VALUE that is not UTF-8
    std::string fffe_name;                  // the NAME of the first UTF-8 VALUE with U+FFFE or U+FFFF
    bool fffe = false;                      // there is one
    const std::string *picture = nullptr;   // the last --picture= value
    bool replaygain = false;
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

bool starts_with(const std::string &text, const char *prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The count of --jobs=: digits only, not 0, else -1.
std::int32_t jobs_from(const std::string &text)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    const std::int32_t n = read_number(text.c_str());
    return n == 0 ? -1 : n;
}

// The quality of --ogg=: a sign at most at the start, digits, one point at
// most, and a value from -1 to 10.
bool quality_from(const std::string &text, double &quality)
{
    const std::size_t sign = text.find_last_of("+-");
    if (text.find_first_not_of("+-.0123456789") != std::string::npos || (sign != std::string::npos && sign != 0) ||
        text.find('.') != text.rfind('.') || text.find_first_of("0123456789") == std::string::npos)
        return false;
    quality = std::strtod(text.c_str(), nullptr);
    return quality >= -1.0 && quality <= 10.0;
}

// UTF-8 by the byte ranges of its well-formed sequences (RFC 3629).
bool utf8_ok(const std::string &text)
{
    struct form {
        unsigned char lead_low, lead_high, second_low, second_high;
        int length;
    };
    constexpr form FORMS[] = {
        {0xc2, 0xdf, 0x80, 0xbf, 2}, {0xe0, 0xe0, 0xa0, 0xbf, 3}, {0xe1, 0xec, 0x80, 0xbf, 3},
        {0xed, 0xed, 0x80, 0x9f, 3}, {0xee, 0xef, 0x80, 0xbf, 3}, {0xf0, 0xf0, 0x90, 0xbf, 4},
        {0xf1, 0xf3, 0x80, 0xbf, 4}, {0xf4, 0xf4, 0x80, 0x8f, 4},
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        const form *f = nullptr;
        for (const form &candidate : FORMS) {
            if (b >= candidate.lead_low && b <= candidate.lead_high)
                f = &candidate;
        }
        if (f == nullptr || text.size() - i < static_cast<std::size_t>(f->length))
            return false;
        const auto second = static_cast<unsigned char>(text[i + 1]);
        if (second < f->second_low || second > f->second_high)
            return false;
        for (int k = 2; k < f->length; ++k) {
            const auto c = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if (c < 0x80 || c > 0xbf)
                return false;
        }
        i += static_cast<std::size_t>(f->length);
    }
    return true;
}

// The seconds of --length=: one to three fields of digits split at ':',
// each after the first two digits of 00-59; -1 for anything else. Past
// 2^40 seconds the value stays there: out of range either way.
std::int64_t seconds_from(const std::string &text)
{
    std::vector<std::string> fields(1);
    for (const char c : text) {
        if (c == ':')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    if (fields.size() > 3)
        return -1;
    std::int64_t seconds = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string &f = fields[i];
        if (f.empty() || f.find_first_not_of("0123456789") != std::string::npos || (i > 0 && f.size() != 2))
            return -1;
        std::int64_t value = 0;
        for (const char c : f)
            value = std::min<std::int64_t>(value * 10 + (c - '0'), std::int64_t{1} << 40);
        if (i > 0 && value > 59)
            return -1;
        seconds = std::min<std::int64_t>(seconds * 60 + value, std::int64_t{1} << 40);
    }
    return seconds;
}

void length_from(const std::string &text, typed_values &t)
{
    const std::int64_t seconds = seconds_from(text);
    if (seconds < 1 || seconds > 6 * 3600)
        t.length_bad = true;
    else if (t.length_given && !t.length_bad && seconds != t.length)
        t.lengths_differ = true;
    t.length_given = true;
    t.length = seconds;
}

void tag_from(const std::string &text, typed_values &t)
{
    const std::size_t equals = text.find('=');
    const std::string name = text.substr(0, equals);
    bool name_ok = equals != std::string::npos && !name.empty();
    for (const char c : name)
        name_ok = name_ok && c >= ' ' && c <= '}';
    if (!name_ok) {
        t.tag_bad = true;
        return;
    }
    const std::string value = text.substr(equals + 1);
    if (!utf8_ok(value))
        t.tag_value_bad = true;
    else if (!t.fffe && (value.find("\xef\xbf\xbe") != std::string::npos ||
                         value.find("\xef\xbf\xbf") != std::string::npos)) {
        t.fffe = true;
        t.fffe_name = name;
    }
    t.tags.emplace_back(name, value);
}

typed_values typed_from(const std::vector<std::string> &args)
{
    typed_values t;
    for (const std::string &a : args) {
        if (starts_with(a, "--")) {
            if (a == "--loop-points")
                t.loop_points = true;
            else if (a == "--list")
                t.list = true;
            else if (a == "--json")
                t.json = true;
            else if (a == "--split")
                t.split = true;
            else if (starts_with(a, "--data="))
                t.data_path = &a;
            else if (starts_with(a, "--out="))
                t.out_dir = &a;
            else if (starts_with(a, "--jobs="))
                t.jobs = jobs_from(a.substr(7));
            else if (a == "--flac")
                t.flac = true;
            else if (a == "--ogg") {
                t.ogg = true;
                t.quality = 3;
                t.quality_bad = false;
            } else if (starts_with(a, "--ogg=")) {
                t.ogg = true;
                t.quality_bad = !quality_from(a.substr(6), t.quality);
            } else if (a == "--no-progress")
                t.no_progress = true;
            else if (starts_with(a, "--tag="))
                tag_from(a.substr(6), t);
            else if (starts_with(a, "--picture="))
                t.picture = &a;
            else if (a == "--replaygain")
                t.replaygain = true;
            else if (starts_with(a, "--length="))
                length_from(a.substr(9), t);
            else if (t.unknown == nullptr)
                t.unknown = &a;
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
            t.repeat_given = true;
            if (a.find_first_of("0123456789") == std::string::npos)
                t.repeat_unreadable = true;
        }
    }
    return t;
}

// The value of a --data= or --out= argument.
std::string value_of(const std::string *arg)
{
    return arg->substr(arg->find('=') + 1);
}

bool repeat_ok(const typed_values &t) { return !t.repeat_unreadable && t.repeat >= 1 && t.repeat <= 10; }
bool fade_ok(std::int32_t fade) { return fade >= -30 && fade <= 30; }
bool pattern_ok(std::int32_t pattern) { return pattern >= 0 && pattern <= 3; }
bool track_ok(std::int32_t track) { return track >= 0 && track <= TRACK_COUNT; }

// The fields of an accepted request: each within its range, the fade mode
// none exactly when there is no fade, and all tracks, one, or none (T0).
bool accepted_in_range(const run_request &s)
{
    const bool seconds_ok = s.fade == fade_mode::none ? s.fade_seconds == 0
                                                      : s.fade_seconds >= 1 && s.fade_seconds <= 30;
    const auto pattern = static_cast<std::int32_t>(s.fade_pattern);
    const bool all = s.first_track == 0 && s.past_last_track == TRACK_COUNT;
    const bool one = s.first_track >= 0 && s.first_track < TRACK_COUNT && s.past_last_track == s.first_track + 1;
    const bool none = s.first_track == 0 && s.past_last_track == 0;
    const bool length_ok = s.length_seconds >= 0 && s.length_seconds <= 6 * 3600;
    return s.passes >= 1 && s.passes <= 10 && length_ok && seconds_ok && pattern_ok(pattern) && (all || one || none);
}

bool tags_as_typed(const run_request &s, const typed_values &t)
{
    if (s.tags.size() != t.tags.size())
        return false;
    for (std::size_t i = 0; i < t.tags.size(); ++i) {
        if (s.tags[i].name != t.tags[i].first || s.tags[i].value != t.tags[i].second)
            return false;
    }
    return true;
}

// Whether the accepted request is what the arguments typed.
bool matches_typed(const run_request &s, const typed_values &t)
{
    const bool track_range = t.track_given
                                 ? s.past_last_track == t.track && s.first_track == (t.track > 0 ? t.track - 1 : 0)
                                 : s.first_track == 0 && s.past_last_track == TRACK_COUNT;
    const bool data_path = t.data_path != nullptr ? value_of(t.data_path) == s.data_path
                                                  : std::string(s.data_path) == "kvbgm_tr.dat";
    const bool out_dir = t.out_dir != nullptr ? s.out_dir != nullptr && value_of(t.out_dir) == s.out_dir
                                              : s.out_dir == nullptr;
    return s.passes == t.repeat && s.length_seconds == (t.length_given ? t.length : 0) && signed_fade(s) == t.fade &&
           static_cast<std::int32_t>(s.fade_pattern) == t.pattern && track_range &&
           s.loop_points == t.loop_points && s.split == t.split && s.jobs == t.jobs &&
           (s.format == output_format::flac) == t.flac && (s.format == output_format::ogg) == t.ogg &&
           s.quality == t.quality && s.progress == !t.no_progress && data_path && out_dir && tags_as_typed(s, t) &&
           (t.picture != nullptr ? s.picture_path != nullptr && value_of(t.picture) == s.picture_path
                                 : s.picture_path == nullptr) &&
           s.replaygain == t.replaygain;
}

std::string describe(const std::vector<std::string> &args)
{
    std::string text;
    for (const std::string &a : args)
        text += "[" + a + "]";
    return text;
}

bool has_argument(const std::vector<std::string> &args, const char *a, const char *b = nullptr)
{
    for (const std::string &arg : args) {
        if (arg == a || (b != nullptr && arg == b))
            return true;
    }
    return false;
}

// Whether path names a folder; error says why not.
bool is_folder(const std::string &path, int &error)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        error = errno;
        return false;
    }
    error = ENOTDIR;
    return S_ISDIR(st.st_mode);
}

// One line that says something.
bool is_one_line(const std::string &text)
{
    return text.size() > 1 && text.find('\n') == text.size() - 1;
}

std::string upper_case(std::string text)
{
    for (char &c : text)
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return text;
}

// Whether NAME=VALUE's length has a low byte that is no ASCII digit.
bool length_ends_a_value(const std::pair<std::string, std::string> &tag)
{
    const std::size_t low = (tag.first.size() + 1 + tag.second.size()) % 256;
    return low < 48 || low > 57;
}

// When FLAC or Ogg loop tags may, and must, be refused for want of a
// comment to follow them. The program's own TRACKNUMBER and TRACKTOTAL,
// and its titles, always could; with every given loop tag of a length
// that could follow another, the last one needs one comment, and the run
// is refused exactly when there is none: the program's three replaced
// and no given one (not a loop tag) of such a length. A given loop tag
// that could not follow another may need more: then it may be refused.
struct loop_followers {
    bool may_be_refused = false;
    bool must_be_refused = false;
};

loop_followers loop_followers_of(const typed_values &t)
{
    bool loops = t.loop_points, loop_unfit = false, title = false, number = false, total = false, other_fits = false;
    for (const auto &tag : t.tags) {
        const std::string name = upper_case(tag.first);
        if (name == "LOOPSTART" || name == "LOOPLENGTH") {
            loops = true;
            loop_unfit = loop_unfit || !length_ends_a_value(tag);
            continue;
        }
        title = title || name == "TITLE";
        number = number || name == "TRACKNUMBER";
        total = total || name == "TRACKTOTAL";
        other_fits = other_fits || length_ends_a_value(tag);
    }
    // T0 selects no track: no file to check.
    const bool files = !(t.track_given && t.track == 0);
    const bool none_follows = title && number && total && !other_fits;
    loop_followers f;
    f.may_be_refused = (t.flac || t.ogg) && loops && files && (none_follows || loop_unfit);
    f.must_be_refused = f.may_be_refused && none_follows && !loop_unfit;
    return f;
}

void check_rejection(request_status status, const request_refusal &refusal, const typed_values &t,
                     const std::string &args)
{
    const std::string text = request_message(status, refusal);
    // The syntax of the words comes before any range check.
    if (t.unknown != nullptr) {
        if (status != request_status::unknown_option)
            fail("unknown option not refused first", args + " gave \"" + text + "\"");
        if (text != "unknown option: " + *t.unknown + " (see --help)\n")
            fail("wrong message", args + " gave \"" + text + "\"");
        return;
    }
    const bool no_data_path = t.data_path != nullptr && value_of(t.data_path).empty();
    const bool no_out_dir = t.out_dir != nullptr && value_of(t.out_dir).empty();
    if (no_data_path || no_out_dir) {
        const request_status expected = no_data_path ? request_status::no_data_path : request_status::no_out_dir;
        if (status != expected || text != (no_data_path ? NO_DATA_PATH_MESSAGE : NO_OUT_DIR_MESSAGE))
            fail("empty path not refused", args + " gave \"" + text + "\"");
        return;
    }
    if (!is_one_line(text) && status != request_status::bad_out_dir)
        fail("rejection message is not one line", args + " gave \"" + text + "\"");
    const bool field_bad[] = {!repeat_ok(t),        t.length_bad,           t.lengths_differ,
                              !fade_ok(t.fade),     !pattern_ok(t.pattern), !track_ok(t.track)};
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
    const bool loop_points_refused = t.loop_points && t.fade != 0;
    if (status == request_status::loop_with_fade) {
        if (text != LOOP_WITH_FADE_MESSAGE)
            fail("wrong message", args + " gave \"" + text + "\"");
        if (!earlier_ok || !loop_points_refused)
            fail("loop points refused wrongly", args);
        return;
    }
    const bool split_refused = t.split && t.fade != 0;
    if (status == request_status::split_with_fade) {
        if (text != SPLIT_WITH_FADE_MESSAGE)
            fail("wrong message", args + " gave \"" + text + "\"");
        if (!earlier_ok || loop_points_refused || !split_refused)
            fail("--split refused wrongly", args);
        return;
    }
    const bool length_with_passes = t.length_given && t.repeat_given;
    if (status == request_status::length_with_passes) {
        if (text != "a pass count and --length cannot be combined: --length chooses each track's passes\n")
            fail("wrong message", args + " gave \"" + text + "\"");
        if (!earlier_ok || loop_points_refused || split_refused || !length_with_passes)
            fail("--length with passes refused wrongly", args);
        return;
    }
    const bool split_with_length = t.length_given && t.split;
    if (status == request_status::split_with_length) {
        if (text != "--split and --length cannot be combined: the loop file is one loop whatever the length\n")
            fail("wrong message", args + " gave \"" + text + "\"");
        if (!earlier_ok || loop_points_refused || split_refused || length_with_passes || !split_with_length)
            fail("--split with --length refused wrongly", args);
        return;
    }
    // Either refusal of a fade, or of a length.
    const bool loop_refused = loop_points_refused || split_refused || length_with_passes || split_with_length;
    const bool jobs_bad = t.jobs < 0 || t.jobs > 64;
    if (status == request_status::bad_jobs) {
        if (text != "--jobs must be 1-64\n")
            fail("wrong message", args + " gave \"" + text + "\"");
        if (!earlier_ok || loop_refused || !jobs_bad)
            fail("--jobs refused wrongly", args);
        return;
    }
    if (status == request_status::bad_quality) {
        if (text != "--ogg= needs a quality from -1 to 10\n")
            fail("wrong message", args + " gave \"" + text + "\"");
        if (!earlier_ok || loop_refused || jobs_bad || !t.quality_bad)
            fail("--ogg= refused wrongly", args);
        return;
    }
    const bool two_formats = t.ogg && t.flac;
    if (status == request_status::two_formats) {
        if (text != "--ogg and --flac cannot be combined: one format a run\n")
            fail("wrong message", args + " gave \"" + text + "\"");
        if (!earlier_ok || loop_refused || jobs_bad || t.quality_bad || !two_formats)
            fail("two formats refused wrongly", args);
        return;
    }
    const bool refused_before = !earlier_ok || loop_refused || jobs_bad || t.quality_bad || two_formats;
    const bool flac_refused = t.flac && !HAVE_FLAC;
    if (status == request_status::no_flac) {
        if (text != "--flac needs libFLAC, which this build of bgm-extract lacks\n")
            fail("wrong message", args + " gave \"" + text + "\"");
        if (refused_before || !flac_refused)
            fail("--flac refused wrongly", args);
        return;
    }
    const bool ogg_refused = t.ogg && !HAVE_OGG;
    if (status == request_status::no_ogg) {
        if (text != "--ogg needs libvorbis, which this build of bgm-extract lacks\n")
            fail("wrong message", args + " gave \"" + text + "\"");
        if (refused_before || flac_refused || !ogg_refused)
            fail("--ogg refused wrongly", args);
        return;
    }
    const bool format_refused = refused_before || flac_refused || ogg_refused;
    if (status == request_status::bad_tag) {
        if (text != "--tag= needs NAME=VALUE, the NAME of ASCII 0x20-0x7D without =\n")
            fail("wrong message", args + " gave \"" + text + "\"");
        if (format_refused || !t.tag_bad)
            fail("--tag= refused wrongly", args);
        return;
    }
    if (status == request_status::bad_tag_value) {
        if (text != "--tag= needs its VALUE in UTF-8\n")
            fail("wrong message", args + " gave \"" + text + "\"");
        if (format_refused || t.tag_bad || !t.tag_value_bad)
            fail("--tag= value refused wrongly", args);
        return;
    }
    if (status == request_status::bad_tag_character) {
        if (text != "--tag=" + t.fffe_name + " needs its VALUE without U+FFFE or U+FFFF, which FLAC files cannot hold\n")
            fail("wrong message", args + " gave \"" + text + "\"");
        if (format_refused || t.tag_bad || t.tag_value_bad || !t.fffe)
            fail("--tag= value character refused wrongly", args);
        return;
    }
    const bool tags_refused = format_refused || t.tag_bad || t.tag_value_bad || t.fffe;
    const bool no_picture_path = t.picture != nullptr && value_of(t.picture).empty();
    if (status == request_status::no_picture_path) {
        if (text != "--picture= needs a file\n")
            fail("wrong message", args + " gave \"" + text + "\"");
        if (tags_refused || !no_picture_path)
            fail("empty --picture= refused wrongly", args);
        return;
    }
    const bool picture_in_wav = t.picture != nullptr && !t.flac && !t.ogg;
    if (status == request_status::picture_in_wav) {
        if (text != "--picture needs --flac or --ogg: a WAV carries no picture\n")
            fail("wrong message", args + " gave \"" + text + "\"");
        if (tags_refused || no_picture_path || !picture_in_wav)
            fail("--picture refused wrongly", args);
        return;
    }
    const bool picture_refused = tags_refused || no_picture_path || picture_in_wav;
    const bool replaygain_in_wav = t.replaygain && !t.flac && !t.ogg;
    if (status == request_status::replaygain_in_wav) {
        if (text != "--replaygain needs --flac or --ogg: a WAV carries no ReplayGain tags\n")
            fail("wrong message", args + " gave \"" + text + "\"");
        if (picture_refused || !replaygain_in_wav)
            fail("--replaygain refused wrongly", args);
        return;
    }
    const bool replaygain_missing = t.replaygain && !HAVE_REPLAYGAIN;
    if (status == request_status::no_replaygain) {
        if (text != "--replaygain needs libebur128, which this build of bgm-extract lacks\n")
            fail("wrong message", args + " gave \"" + text + "\"");
        if (picture_refused || replaygain_in_wav || !replaygain_missing)
            fail("--replaygain refused wrongly", args);
        return;
    }
    const std::string *replaygain_tag = nullptr;
    for (const auto &tag : t.tags) {
        if (replaygain_tag == nullptr && t.replaygain && upper_case(tag.first).rfind("REPLAYGAIN_", 0) == 0)
            replaygain_tag = &tag.first;
    }
    if (status == request_status::replaygain_tag) {
        if (replaygain_tag == nullptr ||
            text != "--tag=" + *replaygain_tag +
                        " and --replaygain cannot be combined: --replaygain measures the ReplayGain tags\n")
            fail("wrong message", args + " gave \"" + text + "\"");
        if (picture_refused || replaygain_in_wav || replaygain_missing)
            fail("a given ReplayGain tag refused wrongly", args);
        return;
    }
    const bool replaygain_refused = picture_refused || replaygain_in_wav || replaygain_missing || replaygain_tag != nullptr;
    const loop_followers loops = loop_followers_of(t);
    if (status == request_status::loop_tags_unfollowed) {
        if (text != "--tag= values leave no comment to follow the loop tags: every other NAME=VALUE is 48-57 "
                    "bytes long, or that and a multiple of 256\n")
            fail("wrong message", args + " gave \"" + text + "\"");
        if (replaygain_refused || !loops.may_be_refused)
            fail("loop tags refused wrongly", args);
        return;
    }
    if (status == request_status::json_without_list) {
        if (text != "--json needs --list: it describes the files, and writes none\n")
            fail("wrong message", args + " gave \"" + text + "\"");
        if (replaygain_refused || loops.must_be_refused || !t.json || t.list)
            fail("--json refused wrongly", args);
        return;
    }
    // Last, the folder of --out=.
    if (status != request_status::bad_out_dir)
        fail("rejected for no known reason", args + " gave \"" + text + "\"");
    int error = 0;
    if (replaygain_refused || loops.must_be_refused || (t.json && !t.list) || t.out_dir == nullptr ||
        is_folder(value_of(t.out_dir), error))
        fail("folder refused wrongly", args);
    const std::string dir = value_of(t.out_dir);
    if (text != "cannot write into " + dir + ": " + std::strerror(error) + "\n")
        fail("wrong message", args + " gave \"" + text + "\"");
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

    run_request s;
    request_refusal refusal;
    const request_status status = read_request(static_cast<int>(args.size() + 1), argv.data(), s, &refusal);
    const std::string shown = describe(args);
    const bool help = has_argument(args, "-h", "--help");
    const bool version = has_argument(args, "--version");
    const typed_values typed = typed_from(args);

    if (status == request_status::ok || status == request_status::list || status == request_status::list_json) {
        if (help || version)
            fail("help or version ignored", shown);
        if (typed.unknown != nullptr)
            fail("an unknown option accepted", shown);
        if ((status != request_status::ok) != typed.list)
            fail("list without --list, or --list ignored", shown);
        if ((status == request_status::list_json) != typed.json)
            fail("JSON without --json, or --json ignored", shown);
        if (typed.fffe)
            fail("U+FFFE or U+FFFF accepted in a --tag= value", shown);
        if (loop_followers_of(typed).must_be_refused)
            fail("loop tags accepted that no comment can follow", shown);
        for (const auto &tag : typed.tags) {
            if (typed.replaygain && upper_case(tag.first).rfind("REPLAYGAIN_", 0) == 0)
                fail("a ReplayGain tag accepted with --replaygain", shown);
        }
        if (!accepted_in_range(s))
            fail("accepted request out of range", shown);
        if (!matches_typed(s, typed))
            fail("accepted request differs from what was typed", shown);
        if (s.loop_points && s.fade != fade_mode::none)
            fail("loop points accepted with a fade", shown);
        if (s.split && s.fade != fade_mode::none)
            fail("--split accepted with a fade", shown);
        if (s.length_seconds != 0 && (typed.repeat_given || s.split))
            fail("--length accepted with passes or --split", shown);
        int error = 0;
        if (s.out_dir != nullptr && !is_folder(s.out_dir, error))
            fail("a folder that is none accepted", shown);
    } else if (status == request_status::help) {
        if (!help)
            fail("help without -h or --help", shown);
        if (request_message(status).rfind("usage: bgm-extract", 0) != 0)
            fail("help is not the usage", shown);
    } else if (status == request_status::version) {
        if (help || !version)
            fail("version without --version, or over help", shown);
        const std::string text = request_message(status);
        if (text.rfind("bgm-extract ", 0) != 0 || !is_one_line(text))
            fail("version is not the name and version", shown);
    } else {
        if (help || version)
            fail("help or version overridden by a check", shown);
        check_rejection(status, refusal, typed, shown);
    }
    return 0;
}

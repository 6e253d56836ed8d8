#include "cli/option_table.h"

#include "cli/time_value.h"
#include "formats/tag_list.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

namespace {

// How the synopsis, the usage's first lines, shows a form or a word.
enum class synopsis_form {
    alone,    // [--split]
    repeated, // [--tag=NAME=VALUE]...
    or_next,  // [--flac | --ogg[=Q]]: this one or the one in the row after
};

// What follows an option word.
enum class option_takes {
    nothing,        // the word alone: --flac
    value,          // "=" and a value, which may be empty: --jobs=N
    optional_value, // either: --ogg or --ogg=Q
};

// An argument that begins with "--".
struct option_word {
    const char *word;       // without the "=" before its value: "--jobs"
    option_takes takes;
    const char *value_name; // the value as the usage names it ("N"); "" for none
    const char *help;       // its lines in the usage, '\n' between them
    // Sets what the word says; value is what follows the "=", or null when
    // the word came alone.
    void (*set)(typed_arguments &typed, const char *value);
    synopsis_form form = synopsis_form::alone;
};

// An argument that does not begin with "--": a letter and a number, or
// the number of passes.
struct positional_form {
    const char *letters;    // the first characters that pick it; "" for the passes, which take the rest
    const char *name;       // as the usage shows it: "fN"
    const char *help;
    // Sets what the form says from the whole argument.
    void (*set)(typed_arguments &typed, const char *arg);
    synopsis_form form = synopsis_form::alone;
};

// A word answered before anything else is read: the usage or the version.
struct answer_word {
    const char *word;
    const char *short_word; // or null
    request_status answer;
    const char *help;
};

constexpr double QUALITY_MIN = -1;
constexpr double QUALITY_MAX = 10;

bool has_digit(const char *text)
{
    return std::strpbrk(text, "0123456789") != nullptr;
}

std::int32_t negate(std::int32_t value)
{
    // -INT32_MIN does not fit; it saturates like every other number.
    return value == std::numeric_limits<std::int32_t>::min() ? std::numeric_limits<std::int32_t>::max() : -value;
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
// else, which leaves quality as it was when it is no number.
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

// --ogg alone takes the default quality; --ogg=Q reads Q.
void read_ogg(typed_arguments &t, const char *quality)
{
    t.ogg = true;
    if (quality == nullptr) {
        t.request.quality = run_request{}.quality;
        t.quality_bad = false;
    } else {
        t.quality_bad = !read_quality(quality, t.request.quality);
    }
}

// Reads NAME=VALUE after --tag=: the NAME up to the first '='.
void read_tag(typed_arguments &t, const char *text)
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
    t.request.tags.push_back(read);
}

// The time after --length=; a second one must be the same time.
void read_length(typed_arguments &t, const char *text)
{
    const std::int32_t seconds = read_time(text);
    if (seconds < 1 || seconds > LENGTH_MAX_SECONDS)
        t.length_bad = true;
    else if (t.request.length_seconds != 0 && seconds != t.request.length_seconds)
        t.lengths_differ = true;
    t.request.length_seconds = seconds;
}

// The option words, in the order of the usage. A later word overrides an
// earlier one; the checks come after all are read (options.cpp).
constexpr option_word OPTION_WORDS[] = {
    {"--length", option_takes::value, "TIME",
     "instead of passes: each track the fewest passes that make\n"
     "its file at least TIME long, an FN tail counted; TIME as\n"
     "seconds, M:SS or H:MM:SS, up to 6:00:00 (not with --split)",
     read_length},
    {"--loop-points", option_takes::nothing, "", "mark the final pass as a loop for samplers (needs fade 0)",
     [](typed_arguments &t, const char *) { t.request.loop_points = true; }},
    {"--split", option_takes::nothing, "",
     "write each track as two files, NN-Title (intro).EXT and\n"
     "NN-Title (loop).EXT: play the intro once, then loop the\n"
     "loop file (needs fade 0; with --loop-points it loops)",
     [](typed_arguments &t, const char *) { t.request.split = true; }},
    {"--flac", option_takes::nothing, "",
     "write FLAC files (NN-Title.flac) with title, track and\n"
     "loop tags, instead of WAV",
     [](typed_arguments &t, const char *) { t.flac = true; }, synopsis_form::or_next},
    {"--ogg", option_takes::optional_value, "Q",
     "write Ogg Vorbis files (NN-Title.ogg) at quality Q, -1 to\n"
     "10 as oggenc -q takes it (default 3), with the same tags",
     read_ogg},
    {"--data", option_takes::value, "PATH", "read the data file at PATH, not ./kvbgm_tr.dat",
     [](typed_arguments &t, const char *path) { t.request.data_path = path; }},
    {"--out", option_takes::value, "DIR", "write into the folder DIR (it must exist), not into .",
     [](typed_arguments &t, const char *dir) { t.request.out_dir = dir; }},
    {"--jobs", option_takes::value, "N", "write N tracks side by side (1-64; default: one a core)",
     [](typed_arguments &t, const char *count) { t.request.jobs = read_jobs(count); }},
    {"--tag", option_takes::value, "NAME=VALUE",
     "add the comment NAME=VALUE (UTF-8) to every file, as\n"
     "often as needed; a TITLE, TRACKNUMBER, TRACKTOTAL or loop\n"
     "tag given replaces the program's own; a WAV gets a LIST\n"
     "INFO chunk of the names it has a field for",
     read_tag, synopsis_form::repeated},
    {"--picture", option_takes::value, "FILE",
     "put the PNG or JPEG picture FILE into every FLAC or Ogg\n"
     "file as its front cover",
     [](typed_arguments &t, const char *file) { t.request.picture_path = file; }},
    {"--replaygain", option_takes::nothing, "",
     "tag each FLAC or Ogg file with its ReplayGain 2.0 track\n"
     "and album gain and peak, measured as it is written",
     [](typed_arguments &t, const char *) { t.request.replaygain = true; }},
    {"--no-progress", option_takes::nothing, "", "no progress line on a terminal's standard error",
     [](typed_arguments &t, const char *) { t.request.progress = false; }},
    {"--list", option_takes::nothing, "",
     "show the tracks, and the size and length of the files\n"
     "these settings would write; reads and writes nothing",
     [](typed_arguments &t, const char *) { t.list = true; }},
    {"--json", option_takes::nothing, "",
     "with --list: the files as one JSON document, their\n"
     "frames, loops in frames and seconds, and sizes",
     [](typed_arguments &t, const char *) { t.json = true; }},
};

// The short forms, in the order of the usage; the passes, with no letter,
// take every argument that none of the letters begins.
constexpr positional_form POSITIONAL_FORMS[] = {
    {"", "passes", "1-10, default 2: the whole track, then its loop again",
     [](typed_arguments &t, const char *arg) {
         t.request.passes = read_number(arg);
         t.passes_given = true;
         // "x" or "-t" is no number of passes, whatever comes later.
         if (!has_digit(arg))
             t.passes_unreadable = true;
     }},
    {"f", "fN", "fade out the last N seconds of the final pass (0-30)",
     [](typed_arguments &t, const char *arg) { t.fade = read_number(arg + 1); }, synopsis_form::or_next},
    {"F", "FN", "append N seconds from the loop start, faded out (0-30)",
     [](typed_arguments &t, const char *arg) { t.fade = negate(read_number(arg + 1)); }},
    {"Pp", "pN",
     "fade shape: 0 exponential (default), 1 linear, 2 mixed,\n"
     "3 cosine",
     [](typed_arguments &t, const char *arg) { t.pattern = read_number(arg + 1); }},
    {"Tt", "tN", "write track N (1-8) only; default all eight",
     [](typed_arguments &t, const char *arg) {
         t.track = read_number(arg + 1);
         t.track_given = true;
     }},
};

// In the order of the usage; help wins over the version (read_request).
constexpr answer_word ANSWER_WORDS[] = {
    {"--version", nullptr, request_status::version, "show the version"},
    {"--help", "-h", request_status::help, "show this help"},
};

// Each word begins with "--" and holds no "="; a value has a name in the
// usage, a word alone has none.
constexpr bool well_formed(const option_word &w)
{
    bool equals = false;
    for (const char *p = w.word; *p != '\0'; ++p)
        equals = equals || *p == '=';
    const bool named = *w.value_name != '\0';
    return w.word[0] == '-' && w.word[1] == '-' && !equals && named == (w.takes != option_takes::nothing);
}

constexpr bool all_well_formed(const option_word *words, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (!well_formed(words[i]))
            return false;
    }
    return true;
}
static_assert(all_well_formed(OPTION_WORDS, std::size(OPTION_WORDS)), "an option word as the reader and the usage take it");

// The usage's text around the forms and words.
constexpr const char USAGE_COMMAND[] = "usage: bgm-extract";
constexpr const char USAGE_ANSWERS[] = "       bgm-extract --help | --version\n";
constexpr const char USAGE_ABOUT[] = "Writes the tracks of the data file kvbgm_tr.dat as WAV, FLAC or Ogg Vorbis\n"
                                     "files.\n";
constexpr const char USAGE_EXAMPLES[] =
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
constexpr std::size_t SYNOPSIS_WIDTH = 79;  // the synopsis wraps before a column past this
constexpr std::size_t SYNOPSIS_INDENT = 19; // its further lines begin under the first form
constexpr std::size_t HELP_COLUMN = 17;     // where each help text begins
constexpr std::size_t HELP_GAP = 2;         // at least, after a name that reaches it

std::string usage_name(const option_word &w)
{
    switch (w.takes) {
    case option_takes::nothing:
        return w.word;
    case option_takes::value:
        return std::string(w.word) + "=" + w.value_name;
    case option_takes::optional_value:
        return std::string(w.word) + "[=" + w.value_name + "]";
    }
    return w.word;
}

std::string usage_name(const positional_form &f)
{
    return f.name;
}

std::string usage_name(const answer_word &w)
{
    return w.short_word != nullptr ? std::string(w.short_word) + ", " + w.word : w.word;
}

// "  name  help", each further line of help under the first.
std::string help_lines(const std::string &name, const char *help)
{
    std::string text = "  " + name;
    text.append(std::max(HELP_GAP, HELP_COLUMN > text.size() ? HELP_COLUMN - text.size() : 0), ' ');
    for (const char *p = help; *p != '\0'; ++p) {
        text += *p;
        if (*p == '\n')
            text.append(HELP_COLUMN, ' ');
    }
    return text + "\n";
}

// The synopsis' items, "[fN | FN]" one of them, from the names and forms
// of a table's rows.
template <typename Row>
void add_synopsis_items(std::vector<std::string> &items, const Row *rows, std::size_t count)
{
    bool joined = false; // the row before was or_next
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = usage_name(rows[i]);
        if (joined)
            items.back().insert(items.back().size() - 1, " | " + name);
        else
            items.push_back("[" + name + "]");
        if (rows[i].form == synopsis_form::repeated)
            items.back() += "...";
        joined = rows[i].form == synopsis_form::or_next;
    }
}

std::string synopsis()
{
    std::vector<std::string> items;
    add_synopsis_items(items, POSITIONAL_FORMS, std::size(POSITIONAL_FORMS));
    add_synopsis_items(items, OPTION_WORDS, std::size(OPTION_WORDS));
    std::string text = USAGE_COMMAND;
    std::size_t line_start = 0;
    for (const std::string &item : items) {
        if (text.size() - line_start + 1 + item.size() > SYNOPSIS_WIDTH) {
            text += "\n";
            line_start = text.size();
            text.append(SYNOPSIS_INDENT - 1, ' ');
        }
        text += " " + item;
    }
    return text + "\n";
}

} // namespace

bool read_option_word(const char *arg, typed_arguments &typed)
{
    for (const option_word &w : OPTION_WORDS) {
        const std::size_t n = std::strlen(w.word);
        if (std::strncmp(arg, w.word, n) != 0)
            continue;
        const char *rest = arg + n;
        if (*rest == '\0' && w.takes != option_takes::value) {
            w.set(typed, nullptr);
            return true;
        }
        if (*rest == '=' && w.takes != option_takes::nothing) {
            w.set(typed, rest + 1);
            return true;
        }
    }
    return false;
}

void read_positional(const char *arg, typed_arguments &typed)
{
    const positional_form *passes = nullptr;
    for (const positional_form &f : POSITIONAL_FORMS) {
        if (*f.letters == '\0')
            passes = &f;
        else if (arg[0] != '\0' && std::strchr(f.letters, arg[0]) != nullptr) {
            f.set(typed, arg);
            return;
        }
    }
    passes->set(typed, arg);
}

bool is_answer_word(const char *arg, request_status answer)
{
    for (const answer_word &w : ANSWER_WORDS) {
        if (w.answer == answer &&
            (std::strcmp(arg, w.word) == 0 || (w.short_word != nullptr && std::strcmp(arg, w.short_word) == 0)))
            return true;
    }
    return false;
}

std::string usage_text()
{
    std::string text = synopsis() + USAGE_ANSWERS + USAGE_ABOUT;
    for (const positional_form &f : POSITIONAL_FORMS)
        text += help_lines(f.name, f.help);
    for (const option_word &w : OPTION_WORDS)
        text += help_lines(usage_name(w), w.help);
    for (const answer_word &w : ANSWER_WORDS)
        text += help_lines(usage_name(w), w.help);
    return text + USAGE_EXAMPLES;
}

namespace {

constexpr std::int64_t NUMBER_MAX = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t NUMBER_MIN = std::numeric_limits<std::int32_t>::min();

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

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

// Drives read_settings with arbitrary argument lists. The input is split
// at NUL bytes, one argument per piece (an empty input is no argument).
// Every list must end in one of three ways:
//   ok        every field within its allowed range;
//   help      -h or --help was among the arguments, and the usage printed;
//   rejected  exactly one line printed; for a range check, its message,
//             naming a field that is out of range while the fields checked
//             before it are not.
// A broken property aborts, which the fuzzer reports as a crash.
#include "options.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr int TRACKS = 8;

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

[[noreturn]] void fail(const char *what, const std::string &detail)
{
    std::fprintf(stderr, "property broken: %s: %s\n", what, detail.c_str());
    std::abort();
}

bool repeat_ok(const run_settings &s) { return s.repeat >= 1 && s.repeat <= 10; }
bool fade_ok(const run_settings &s) { return s.fade >= -30 && s.fade <= 30; }
bool pattern_ok(const run_settings &s) { return s.fade_pattern >= 0 && s.fade_pattern <= 3; }

// Before the track number is turned into indices: the default range, or
// the number given (0 to 8) in both fields.
bool raw_track_ok(const run_settings &s)
{
    const bool by_default = s.first_track == 0 && s.track_end == TRACKS;
    const bool given = s.first_track >= 0 && s.first_track <= TRACKS && s.track_end == s.first_track;
    return by_default || given;
}

// The indices of an accepted run: all eight, one track, or none (T0).
bool track_range_ok(const run_settings &s)
{
    const bool all = s.first_track == 0 && s.track_end == TRACKS;
    const bool one = s.first_track >= 0 && s.first_track < TRACKS && s.track_end == s.first_track + 1;
    const bool none = s.first_track == 0 && s.track_end == 0;
    return all || one || none;
}

// Standard output goes to a scratch file so the messages can be read back.
bool capture_ready = false;

void prepare_capture()
{
    if (capture_ready)
        return;
    std::FILE *scratch = std::tmpfile();
    if (scratch == nullptr || dup2(fileno(scratch), STDOUT_FILENO) < 0)
        fail("setup", "cannot send standard output to a scratch file");
    capture_ready = true;
}

std::string printed_message(settings_status status)
{
    prepare_capture();
    if (std::fflush(stdout) != 0 || ftruncate(STDOUT_FILENO, 0) != 0 ||
        lseek(STDOUT_FILENO, 0, SEEK_SET) != 0)
        fail("capture", "cannot reset the scratch file");
    print_settings_message(status);
    if (std::fflush(stdout) != 0)
        fail("capture", "cannot flush standard output");
    const off_t size = lseek(STDOUT_FILENO, 0, SEEK_CUR);
    if (size < 0)
        fail("capture", "cannot measure the scratch file");
    std::string text(static_cast<std::size_t>(size), '\0');
    if (size > 0 && pread(STDOUT_FILENO, &text[0], text.size(), 0) != static_cast<ssize_t>(size))
        fail("capture", "cannot read the scratch file back");
    return text;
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

void check_rejection(settings_status status, const run_settings &s, const std::string &args)
{
    const std::string text = printed_message(status);
    if (!is_one_line(text))
        fail("rejection message is not one line", args + " printed \"" + text + "\"");
    // Each field named by a known message is out of range, and the fields
    // checked before it are in range.
    const bool field_bad[] = {!repeat_ok(s), !fade_ok(s), !pattern_ok(s), !raw_track_ok(s)};
    bool earlier_ok = true;
    for (std::size_t i = 0; i < sizeof RANGE_MESSAGES / sizeof RANGE_MESSAGES[0]; ++i) {
        if (RANGE_MESSAGES[i].status == status) {
            if (text != RANGE_MESSAGES[i].text)
                fail("wrong message", args + " printed \"" + text + "\"");
            if (!field_bad[i] || !earlier_ok)
                fail("message names the wrong field", args + " printed \"" + text + "\"");
            return;
        }
        earlier_ok = earlier_ok && !field_bad[i];
    }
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

    run_settings s = {};
    const settings_status status = read_settings(static_cast<int>(args.size() + 1), argv.data(), s);
    const std::string shown = describe(args);
    const bool help = asks_for_help(args);

    if (status == settings_status::ok) {
        if (help)
            fail("help ignored", shown);
        if (!repeat_ok(s) || !fade_ok(s) || !pattern_ok(s) || !track_range_ok(s))
            fail("accepted settings out of range", shown);
    } else if (status == settings_status::help) {
        if (!help)
            fail("help without -h or --help", shown);
        if (printed_message(status).rfind("usage: bgm-extract", 0) != 0)
            fail("help does not print the usage", shown);
    } else {
        if (help)
            fail("help overridden by a range check", shown);
        check_rejection(status, s, shown);
    }
    return 0;
}

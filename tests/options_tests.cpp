// The command line: reading numbers, reading and checking the arguments,
// and the texts shown for them.
#include "options.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

// These short names keep the table rows narrow. A mode stands second in run_settings, after the
// repeat and before the fade's seconds, which hold no sign.
constexpr fade_mode NO_FADE = fade_mode::none;
constexpr fade_mode END = fade_mode::end;
constexpr fade_mode TAIL = fade_mode::tail;

// Puts each argument in quotes after a space, so that an empty argument or one with a leading
// space shows up in a failure message. No arguments give an empty string, which is why the
// messages stream it straight after "args".
std::string shown_args(const std::vector<const char *> &args)
{
    std::string shown;
    for (const char *a : args)
        shown += std::string(" \"") + a + "\"";
    return shown;
}

// Builds the list that main would get: a program name, the arguments and a closing null. The count
// covers the name but not the null, so {"T8"} is passed with a count of 2.
settings_status read_args(const std::vector<const char *> &args, run_settings &settings)
{
    std::vector<const char *> argv = {"bgm-extract"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(nullptr);
    return read_settings(static_cast<int>(args.size() + 1), argv.data(), settings);
}

// Leading white space and one sign are accepted, reading stops at the first other character, and
// text without digits is 0. Numbers outside 32 bits must give the nearest limit: 4294967298 cut to
// 32 bits would be 2, which is a valid repeat.
TEST(ReadNumber, ReadsLikeAtoiAndSaturates)
{
    struct row {
        const char *text;
        std::int32_t value;
    };
    const row rows[] = {
        {"", 0},
        {"x3", 0},
        {"-", 0},
        {"42", 42},
        {"  \t\n42", 42},
        {"+7", 7},
        {"-3", -3},
        {"3x", 3},
        {"007", 7},
        {"+-3", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-2147483649", INT_MIN},
        {"4294967298", INT_MAX},
        {"99999999999999999999999999", INT_MAX},
        {"-99999999999999999999999999", INT_MIN},
    };
    for (const row &r : rows)
        EXPECT_EQ(read_number(r.text), r.value) << "text \"" << r.text << "\"";
}

// An argument that is neither a known option nor a letter form is expected to be taken as the
// repeat number. So "r3", "-f5" and "--loop" read as 0 and are refused as bad_repeat, not as
// unknown arguments.
TEST(ReadSettings, ArgumentGrammarAndChecks)
{
    using s = settings_status;
    using shape = fade_shape;
    struct row {
        std::vector<const char *> args;
        settings_status status;
        // Fields that a row leaves out take the type's defaults and are compared too, so {10} also
        // demands that the other settings were left alone.
        run_settings expected; // checked only when status is ok
    };
    // Tn selects the tracks from n-1 up to but not including n, counted from 0: T8 is 7 and 8, T0
    // is the empty range 0 and 0, and no T gives 0 and 8. T4294967297 would be track 1 if the
    // number were cut to 32 bits, so its row guards the saturation.
    const row rows[] = {
        {{}, s::ok, {2, NO_FADE, 0, shape::exponential, 0, 8}},
        {{"T8"}, s::ok, {2, NO_FADE, 0, shape::exponential, 7, 8}},
        {{"t3"}, s::ok, {2, NO_FADE, 0, shape::exponential, 2, 3}},
        {{"T1"}, s::ok, {2, NO_FADE, 0, shape::exponential, 0, 1}},
        {{"T0"}, s::ok, {2, NO_FADE, 0, shape::exponential, 0, 0}},
        {{"T9"}, s::bad_track, {}},
        {{"T-1"}, s::bad_track, {}},
        {{"T4294967297"}, s::bad_track, {}},
        {{"0"}, s::bad_repeat, {}},
        {{"11"}, s::bad_repeat, {}},
        {{"-3"}, s::bad_repeat, {}},
        {{"4294967298"}, s::bad_repeat, {}},
        {{"10"}, s::ok, {10}},
        {{"1"}, s::ok, {1}},
        {{"r3"}, s::bad_repeat, {}},
        {{"-f5"}, s::bad_repeat, {}},
        {{"/t2"}, s::bad_repeat, {}},
        {{""}, s::bad_repeat, {}},
        {{"3x"}, s::ok, {3}},
        // A letter without a number is 0: no fade.
        {{"F"}, s::ok, {2, NO_FADE, 0}},
        {{"f"}, s::ok, {2, NO_FADE, 0}},
        {{"f0"}, s::ok, {2, NO_FADE, 0}},
        {{"F0"}, s::ok, {2, NO_FADE, 0}},
        // F negates the number: a tail for positive, an end for negative.
        {{"f10"}, s::ok, {2, END, 10}},
        {{"F10"}, s::ok, {2, TAIL, 10}},
        {{"f-5"}, s::ok, {2, TAIL, 5}},
        {{"F-5"}, s::ok, {2, END, 5}},
        {{"F1"}, s::ok, {2, TAIL, 1}},
        {{"F30"}, s::ok, {2, TAIL, 30}},
        {{"f30"}, s::ok, {2, END, 30}},
        {{"f-30"}, s::ok, {2, TAIL, 30}},
        {{"F31"}, s::bad_fade, {}},
        {{"f31"}, s::bad_fade, {}},
        {{"f-31"}, s::bad_fade, {}},
        {{"F-31"}, s::bad_fade, {}},
        {{"F-2147483648"}, s::bad_fade, {}}, // -INT_MIN saturates to INT_MAX
        {{"F2147483648"}, s::bad_fade, {}},
        {{"f-2147483648"}, s::bad_fade, {}},
        {{"P0"}, s::ok, {2, NO_FADE, 0, shape::exponential}},
        {{"P1"}, s::ok, {2, NO_FADE, 0, shape::linear}},
        {{"p2"}, s::ok, {2, NO_FADE, 0, shape::mixed}},
        {{"p3"}, s::ok, {2, NO_FADE, 0, shape::cosine}},
        {{"P4"}, s::bad_pattern, {}},
        {{"P-1"}, s::bad_pattern, {}},
        {{"P4294967296"}, s::bad_pattern, {}},
        // The checks run in a fixed order; the first that fails is named.
        {{"0", "P9"}, s::bad_repeat, {}},
        {{"f99", "P9", "T9"}, s::bad_fade, {}},
        {{"P9", "T9"}, s::bad_pattern, {}},
        {{"T9", "11"}, s::bad_repeat, {}},
        // A later argument overrides an earlier one of its kind.
        {{"T2", "T5"}, s::ok, {2, NO_FADE, 0, shape::exponential, 4, 5}},
        {{"T5", "T0"}, s::ok, {2, NO_FADE, 0, shape::exponential, 0, 0}},
        {{"f10", "F3"}, s::ok, {2, TAIL, 3}},
        {{"11", "3"}, s::ok, {3}},
        {{"P9", "P1"}, s::ok, {2, NO_FADE, 0, shape::linear}},
        {{"3", "f10", "p3", "T2"}, s::ok, {3, END, 10, shape::cosine, 1, 2}},
        {{"T5", "F12"}, s::ok, {2, TAIL, 12, shape::exponential, 4, 5}},
        {{"-h"}, s::help, {}},
        {{"5", "--help"}, s::help, {}},
        {{"0", "P9", "-h"}, s::help, {}}, // help wins over any check
        {{"--h"}, s::bad_repeat, {}},
        {{"-help"}, s::bad_repeat, {}},
        {{"--loop-points"}, s::ok, {2, NO_FADE, 0, shape::exponential, 0, 8, true}},
        {{"1", "--loop-points", "T3", "--loop-points"}, s::ok, {1, NO_FADE, 0, shape::exponential, 2, 3, true}},
        {{"--loop-points", "P3"}, s::ok, {2, NO_FADE, 0, shape::cosine, 0, 8, true}},
        {{"f5", "f0", "--loop-points"}, s::ok, {2, NO_FADE, 0, shape::exponential, 0, 8, true}},
        {{"f5", "--loop-points"}, s::loop_with_fade, {}},
        {{"--loop-points", "F-1"}, s::loop_with_fade, {}},
        {{"--loop-points", "f31"}, s::bad_fade, {}},
        {{"P9", "--loop-points", "f3"}, s::bad_pattern, {}},
        {{"T9", "--loop-points", "f3"}, s::bad_track, {}},
        {{"--loop-points", "-h"}, s::help, {}},
        {{"--loop"}, s::bad_repeat, {}},
        {{"--loop-points=1"}, s::bad_repeat, {}},
        {{"--loop-point"}, s::bad_repeat, {}},
        {{" --loop-points"}, s::bad_repeat, {}},
        {{"--LOOP-POINTS"}, s::bad_repeat, {}},
    };
    for (const row &r : rows) {
        const std::string shown = shown_args(r.args);
        // A new object for each row, so that no setting carries over from the row before.
        run_settings got;
        const settings_status status = read_args(r.args, got);
        EXPECT_EQ(static_cast<int>(status), static_cast<int>(r.status)) << "args" << shown;
        // A refused row has no settings to compare, and an unexpected status has been reported by
        // the line above. Comparing the fields as well would only add noise.
        if (status != settings_status::ok || r.status != settings_status::ok)
            continue;
        EXPECT_EQ(got.repeat, r.expected.repeat) << "args" << shown;
        EXPECT_EQ(got.fade, r.expected.fade) << "args" << shown;
        EXPECT_EQ(got.fade_seconds, r.expected.fade_seconds) << "args" << shown;
        EXPECT_EQ(got.fade_pattern, r.expected.fade_pattern) << "args" << shown;
        EXPECT_EQ(got.first_track, r.expected.first_track) << "args" << shown;
        EXPECT_EQ(got.track_end, r.expected.track_end) << "args" << shown;
        EXPECT_EQ(got.loop_points, r.expected.loop_points) << "args" << shown;
    }
}

// The refusals are compared as whole texts, so a change of wording must be made here too. The
// usage text is held just to its first words and its final newline.
TEST(SettingsMessage, OneLineForEachRejectionAndTheUsageForHelp)
{
    using s = settings_status;
    struct row {
        settings_status status;
        const char *text;
    };
    // The ranges named here are the bounds that the argument rows probe: 10 passes and 11 fails
    // for the repeat, F30 passes and F31 fails for the fade.
    const row rows[] = {
        {s::bad_repeat, "repeat must be 1-10\n"},
        {s::bad_fade, "fade must be 0-30\n"},
        {s::bad_pattern, "fade pattern must be 0-3\n"},
        {s::bad_track, "track number must be 1-8\n"},
        {s::loop_with_fade, "--loop-points needs fade 0\n"},
    };
    for (const row &r : rows)
        EXPECT_EQ(settings_message(r.status), r.text) << "status " << static_cast<int>(r.status);

    const std::string usage = settings_message(s::help);
    // With position 0, rfind can match nowhere but at the very start, so this tests for a prefix.
    EXPECT_EQ(usage.rfind("usage: bgm-extract", 0), 0u) << usage;
    EXPECT_EQ(usage.back(), '\n');
}

// The settings come from read_args, so the rows cover parsing and display together. Tracks are
// shown counted from 1: T5 is held as 4 and 5 and shown as 5-5. The fade gets its sign back from
// the mode, minus for a tail: F12 shows -12, while F-30 is an end fade and shows 30.
TEST(SummaryLine, ShowsTheRangeRepeatSignedFadeAndPattern)
{
    struct row {
        std::vector<const char *> args;
        const char *line;
    };
    const row rows[] = {
        {{}, "track=1-8 , repeat=2 , fade=0 , fade pattern=0\n"},
        {{"T5", "F12"}, "track=5-5 , repeat=2 , fade=-12 , fade pattern=0\n"},
        {{"4", "f20", "P1"}, "track=1-8 , repeat=4 , fade=20 , fade pattern=1\n"},
        {{"F-30", "p3", "10"}, "track=1-8 , repeat=10 , fade=30 , fade pattern=3\n"},
        {{"T8", "1", "f-1"}, "track=8-8 , repeat=1 , fade=-1 , fade pattern=0\n"},
        // T0 selects no track: the range shown is empty.
        {{"T0"}, "track=1-0 , repeat=2 , fade=0 , fade pattern=0\n"},
    };
    for (const row &r : rows) {
        run_settings settings;
        // Ends the test if a row is refused, since a summary of settings that failed the checks
        // would say nothing.
        ASSERT_EQ(read_args(r.args, settings), settings_status::ok) << "args" << shown_args(r.args);
        EXPECT_EQ(summary_line(settings), r.line) << "args" << shown_args(r.args);
    }
}

} // namespace

// The command line: reading numbers, reading and checking the arguments,
// and the texts shown for them.
#include "cli/options.h"

#include "request_rows.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr fade_mode NO_FADE = fade_mode::none;
// Fades the last seconds of the final pass in place, so the file grows no longer. A positive f or
// a negative F selects it.
constexpr fade_mode END = fade_mode::end;
// Appends seconds from the loop start after the final pass and fades those. A positive F or a
// negative f selects it, and the settings line shows it with a minus sign.
constexpr fade_mode TAIL = fade_mode::tail;

// The helpers from here to as_split start from a default run_request and change only what their
// option should change. As the rows compare the other settings too, a row such as --jobs=3 also
// proves that the option left the passes, the fade and the tracks at their defaults.
run_request with_jobs(int jobs)
{
    run_request s;
    s.jobs = jobs;
    return s;
}

// Serves as the expected request in builds without libFLAC too, where the row's status becomes
// no_flac and the request no longer matters.
run_request as_flac()
{
    run_request s;
    s.format = output_format::flac;
    return s;
}

// The quality is compared for exact equality. That holds because the values used, such as 4.5 and
// 0.25, have an exact binary form; a new row with 0.1 would depend on how the text is rounded when
// read.
run_request as_ogg(double quality)
{
    run_request s;
    s.format = output_format::ogg;
    s.quality = quality;
    return s;
}

run_request without_progress()
{
    run_request s;
    s.progress = false;
    return s;
}

// The defaults describe a bare --split: no loop points and the usual two passes. as_split(true, 1)
// stands for --split with --loop-points and a pass count of 1.
run_request as_split(bool loop_points = false, std::int32_t repeat = 2)
{
    run_request s;
    s.split = true;
    s.loop_points = loop_points;
    s.passes = repeat;
    return s;
}


// A fresh folder holding a file, for --out=: the folder itself, a name in
// it that does not exist, and the file.
struct out_fixture {
    // The tests keep c_str() pointers into these strings, so none of them may change after the
    // constructor and the fixture has to outlive the rows built from it.
    std::string dir;
    // Never created, so using it as the folder fails because nothing is there, while `file` fails
    // because what is there is not a folder.
    std::string missing;
    std::string file;
    std::string dir_arg, missing_arg, file_arg; // as --out= arguments

    // The folder comes first, as every other path is built from its final name. The --out=
    // arguments come last, once the paths they repeat are settled.
    out_fixture()
    {
        // A name of its own: a random number that no other folder there has.
        std::random_device random;
        std::error_code error;
        // create_directory returns false without an error when the folder already exists, and the
        // loop then draws another number. A true result or a real error ends it, so a temporary
        // folder that cannot be written into does not make it spin for ever.
        do {
            dir = std::filesystem::temp_directory_path().string() + "/options-test-" + std::to_string(random());
        } while (!std::filesystem::create_directory(dir, error) && !error);
        // ASSERT_ macros return from the function and cannot be used in a constructor, so the
        // failure is recorded and construction goes on.
        if (error)
            ADD_FAILURE() << "cannot make a folder in " << std::filesystem::temp_directory_path() << ": "
                          << error.message();
        missing = dir + "/missing";
        file = dir + "/file.wav";
        // The unnamed stream is destroyed at the end of this statement, which writes and closes
        // the file before a test looks at it. Its content does not matter, only that it is a
        // regular file.
        std::ofstream(file) << "not a folder";
        dir_arg = "--out=" + dir;
        missing_arg = "--out=" + missing;
        file_arg = "--out=" + file;
    }
    // The folder goes with all it holds when the test's scope ends, also after an ASSERT_ that
    // returns early.
    ~out_fixture()
    {
        // With an error_code, remove_all reports a failed removal here and does not throw it; an
        // exception leaving a destructor would end the whole test program.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // A copy would delete the folder when it went out of scope, while the first fixture still used
    // it, so copying is ruled out.
    out_fixture(const out_fixture &) = delete;
    out_fixture &operator=(const out_fixture &) = delete;
};

// The rule the rows pin down: skip leading white space, take at most one sign, read digits up to
// the first other character, and give 0 when there are none. That is why 3x is 3, while x3 and +-3
// are 0.
TEST(ReadNumber, ReadsLikeAtoiAndSaturates)
{
    struct row {
        const char *text;
        std::int32_t value;
    };
    // Values outside 32 bits stop at the nearest limit and do not wrap. 4294967298 is 2^32 + 2:
    // wrapped, it would be 2, a valid pass count, but saturated it is INT_MAX and fails the range
    // checks made later. The pairs around 2147483647 and -2147483648 hold the last value that fits
    // and the first that does not.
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
    // The label puts the text in quotes, so that the empty row and the one that starts with blanks
    // can be told apart in a failure.
    for_each_row(
        rows, [](const row &r) { return std::string("text \"") + r.text + "\""; },
        [](const row &r) { EXPECT_EQ(read_number(r.text), r.value); });
}

// Each row is one command line, read from a fresh start. The table covers two things at once: how
// a single argument is understood, and which refusal is reported when several would apply. A new
// option needs rows of both kinds, the second to fix its place among the checks.
TEST(ReadRequest, ArgumentGrammarAndChecks)
{
    using s = request_status;
    using shape = fade_shape;
    // Without libvorbis, a command line that is otherwise right is still refused, with no_ogg.
    // Rows that fail an earlier check, such as a bad quality or two formats, expect the same
    // status in both builds and so do not use these constants.
    const request_status ogg_ok = BGM_HAVE_OGG ? s::ok : s::no_ogg;
    const request_status ogg_list = BGM_HAVE_OGG ? s::list : s::no_ogg;
    // Declared before the rows because their arguments and expected folders point into its
    // strings.
    const out_fixture out;
    const char *const out_dir = out.dir_arg.c_str();
    const char *const out_missing = out.missing_arg.c_str();
    const char *const out_file = out.file_arg.c_str();
    struct row {
        std::vector<const char *> args;
        request_status status;
        // The values follow the order of run_request's fields: passes, fade, fade seconds,
        // pattern, first track, past-last track, loop points, data path, folder. Fields left out
        // keep their defaults, so {10} asks for ten passes and the defaults elsewhere. Tracks
        // count from 0 and the end is exclusive: T8 gives 7, 8, the default is 0, 8, and T0 gives
        // 0, 0, which holds no track.
        run_request expected; // checked only when status is ok
    };
    // The order the rows fix is help, version, unknown options, empty --data= or --out=, passes,
    // fade, pattern, track, fade against --loop-points, then against --split, jobs, quality, two
    // formats, a format the build lacks, and the folder last. So T9 with --jobs=0 names the track.
    // T4294967297 is 2^32 + 1 and P4294967296 is 2^32: wrapped to 32 bits they would be the valid
    // T1 and P0, so these rows also guard the saturation in read_number.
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
        {{"--h"}, s::unknown_option, {}},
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
        // Any other argument that begins with -- is refused before any
        // check of the numbers; only the words themselves are taken.
        {{"--loop"}, s::unknown_option, {}},
        {{"--loop-points=1"}, s::unknown_option, {}},
        {{"--loop-point"}, s::unknown_option, {}},
        {{"--LOOP-POINTS"}, s::unknown_option, {}},
        {{"--fade", "5"}, s::unknown_option, {}},
        {{"--loop", "3", "t1"}, s::unknown_option, {}},
        {{"--track=3"}, s::unknown_option, {}},
        {{"0", "P9", "--fade=5"}, s::unknown_option, {}},
        {{"--"}, s::unknown_option, {}},
        {{"--fade", "-h"}, s::help, {}},
        // Not beginning with --: read as the passes, as before.
        {{" --loop-points"}, s::bad_repeat, {}},
        {{"-fade"}, s::bad_repeat, {}},
        // Passes with no digit at all refuse the run, whatever follows.
        {{"x", "2", "T1"}, s::bad_repeat, {}},
        {{"-t", "3"}, s::bad_repeat, {}},
        {{"", "3"}, s::bad_repeat, {}},
        {{"3", "-"}, s::bad_repeat, {}},
        {{"x", "P9"}, s::bad_repeat, {}},
        // A digit anywhere makes a number, read up to its first non-digit.
        {{"r3", "5"}, s::ok, {5}},
        {{"-f5", "3"}, s::ok, {3}},
        {{"T2", "3x"}, s::ok, {3, NO_FADE, 0, shape::exponential, 1, 2}},
        {{"t"}, s::ok, {2, NO_FADE, 0, shape::exponential, 0, 0}},
        // --version wins over everything but help.
        {{"--version"}, s::version, {}},
        {{"T9", "--fade", "--version"}, s::version, {}},
        {{"--version", "-h"}, s::help, {}},
        {{"--version=1"}, s::unknown_option, {}},
        {{"--Version"}, s::unknown_option, {}},
        // --list reads and checks the settings like a run.
        {{"--list"}, s::list, {}},
        {{"--list", "4", "F10"}, s::list, {4, TAIL, 10}},
        {{"T3", "--list", "--loop-points", "1"}, s::list, {1, NO_FADE, 0, shape::exponential, 2, 3, true}},
        {{"--list", "11"}, s::bad_repeat, {}},
        {{"--list", "x"}, s::bad_repeat, {}},
        {{"--list", "--loop-points", "f1"}, s::loop_with_fade, {}},
        {{"--list=all"}, s::unknown_option, {}},
        // --json: the list as a JSON document; alone it is refused after
        // every other check but the folder's.
        {{"--list", "--json"}, s::list_json, {2, NO_FADE, 0, shape::exponential, 0, 8, false}},
        {{"--json", "T3", "--list", "--loop-points", "1"}, s::list_json, {1, NO_FADE, 0, shape::exponential, 2, 3, true}},
        {{"--json"}, s::json_without_list, {}},
        {{"--json", "--loop-points", "1"}, s::json_without_list, {}},
        {{"--json", "T9"}, s::bad_track, {}},
        {{"--json", out_missing}, s::json_without_list, {}},
        {{"--json=1", "--list"}, s::unknown_option, {}},
        {{"--JSON", "--list"}, s::unknown_option, {}},
        // --data=PATH is taken as given; an empty one is refused before
        // the numbers are checked.
        {{"--data=game/kvbgm_tr.dat"}, s::ok, {2, NO_FADE, 0, shape::exponential, 0, 8, false, "game/kvbgm_tr.dat"}},
        {{"--data=a", "--data=b"}, s::ok, {2, NO_FADE, 0, shape::exponential, 0, 8, false, "b"}},
        {{"--data=", "--data=b"}, s::ok, {2, NO_FADE, 0, shape::exponential, 0, 8, false, "b"}},
        {{"--data=-h=x"}, s::ok, {2, NO_FADE, 0, shape::exponential, 0, 8, false, "-h=x"}},
        {{"--data="}, s::no_data_path, {}},
        {{"T9", "--data="}, s::no_data_path, {}},
        {{"--data"}, s::unknown_option, {}},
        {{"--data=", "--fade"}, s::unknown_option, {}},
        // --out=DIR must name a folder; that check comes last.
        {{out_dir}, s::ok, {2, NO_FADE, 0, shape::exponential, 0, 8, false, DATA_FILE_NAME, out.dir.c_str()}},
        {{"--out=/", out_dir, "1"}, s::ok, {1, NO_FADE, 0, shape::exponential, 0, 8, false, DATA_FILE_NAME, out.dir.c_str()}},
        {{"--out="}, s::no_out_dir, {}},
        {{"--out=", "0"}, s::no_out_dir, {}},
        {{out_missing}, s::bad_out_dir, {}},
        {{out_file}, s::bad_out_dir, {}},
        {{out_dir, out_file}, s::bad_out_dir, {}},
        {{out_missing, "T9"}, s::bad_track, {}},
        {{out_file, "--loop-points", "F1"}, s::loop_with_fade, {}},
        {{out_missing, "--list"}, s::bad_out_dir, {}},
        {{"--out"}, s::unknown_option, {}},
        // --jobs=N: digits only, 1 to 64; checked after the ranges.
        {{"--jobs=3"}, s::ok, with_jobs(3)},
        {{"--jobs=1", "--jobs=64"}, s::ok, with_jobs(64)},
        {{"--jobs=0"}, s::bad_jobs, {}},
        {{"--jobs=65"}, s::bad_jobs, {}},
        {{"--jobs=+3"}, s::bad_jobs, {}},
        {{"--jobs=3x"}, s::bad_jobs, {}},
        {{"--jobs="}, s::bad_jobs, {}},
        {{"--jobs=99999999999"}, s::bad_jobs, {}},
        {{"--jobs=0", "T9"}, s::bad_track, {}},
        {{"--jobs=0", out_missing}, s::bad_jobs, {}},
        {{"--jobs"}, s::unknown_option, {}},
        // --flac: only the exact word, and only where libFLAC was built in.
        {{"--flac"}, BGM_HAVE_FLAC ? s::ok : s::no_flac, as_flac()},
        {{"--flac", "--list"}, BGM_HAVE_FLAC ? s::list : s::no_flac, as_flac()},
        {{"--flac", "--loop-points", "f1"}, s::loop_with_fade, {}},
        {{"--FLAC"}, s::unknown_option, {}},
        {{"--flac=1"}, s::unknown_option, {}},
        // --ogg and --ogg=Q: a quality from -1 to 10 as oggenc -q takes it,
        // checked after --jobs=; one format a run; refused where libvorbis
        // was not built in, after the two formats and before the folder.
        {{"--ogg"}, ogg_ok, as_ogg(3)},
        {{"--ogg=5"}, ogg_ok, as_ogg(5)},
        {{"--ogg=4.5"}, ogg_ok, as_ogg(4.5)},
        {{"--ogg=-1"}, ogg_ok, as_ogg(-1)},
        {{"--ogg=10"}, ogg_ok, as_ogg(10)},
        {{"--ogg=+.25"}, ogg_ok, as_ogg(0.25)},
        {{"--ogg=7.", "--ogg"}, ogg_ok, as_ogg(3)},
        {{"--ogg=x", "--ogg=2"}, ogg_ok, as_ogg(2)},
        {{"--ogg", "--list"}, ogg_list, as_ogg(3)},
        {{"--ogg="}, s::bad_quality, {}},
        {{"--ogg=10.01"}, s::bad_quality, {}},
        {{"--ogg=-1.5"}, s::bad_quality, {}},
        {{"--ogg=3x"}, s::bad_quality, {}},
        {{"--ogg=."}, s::bad_quality, {}},
        {{"--ogg=1.2.3"}, s::bad_quality, {}},
        {{"--ogg= 3"}, s::bad_quality, {}},
        {{"--ogg=1e1"}, s::bad_quality, {}},
        {{"--ogg=3", "--ogg=-"}, s::bad_quality, {}},
        {{"--ogg=11", "--jobs=0"}, s::bad_jobs, {}},
        {{"--ogg=11", "--flac"}, s::bad_quality, {}},
        {{"--ogg", "--flac"}, s::two_formats, {}},
        {{"--flac", "--ogg=9", out_missing}, s::two_formats, {}},
        {{"--ogg", out_missing}, BGM_HAVE_OGG ? s::bad_out_dir : s::no_ogg, {}},
        {{"--OGG"}, s::unknown_option, {}},
        {{"--ogg5"}, s::unknown_option, {}},
        // --no-progress: only the exact word.
        {{"--no-progress"}, s::ok, without_progress()},
        {{"--no-progress=1"}, s::unknown_option, {}},
        // --split: the exact word, and no fade, checked after the fade of
        // --loop-points and before --jobs=.
        {{"--split"}, s::ok, as_split()},
        {{"--split", "--loop-points", "1", "--split"}, s::ok, as_split(true, 1)},
        {{"f5", "f0", "--split"}, s::ok, as_split()},
        {{"--split", "--list"}, s::list, as_split()},
        {{"--split", "f5"}, s::split_with_fade, {}},
        {{"F-1", "--split", "--list"}, s::split_with_fade, {}},
        {{"--split", "--loop-points", "f1"}, s::loop_with_fade, {}},
        {{"--split", "F31"}, s::bad_fade, {}},
        {{"--split", "f2", "--jobs=0"}, s::split_with_fade, {}},
        {{"--Split"}, s::unknown_option, {}},
        {{"--split=1"}, s::unknown_option, {}},
    };
    // EXPECT_ and not ASSERT_ is used throughout, so one failing row shows all the settings that
    // differ. A field added to run_request goes unchecked until it gets a line here.
    read_each_row(rows, [](const row &r, const run_request &got) {
        EXPECT_EQ(got.passes, r.expected.passes);
        EXPECT_EQ(got.fade, r.expected.fade);
        EXPECT_EQ(got.fade_seconds, r.expected.fade_seconds);
        EXPECT_EQ(got.fade_pattern, r.expected.fade_pattern);
        // The two track numbers are compared apart, as 0, 0 for T0 and 0, 8 for the default share
        // the same start and differ only in the end.
        EXPECT_EQ(got.first_track, r.expected.first_track);
        EXPECT_EQ(got.past_last_track, r.expected.past_last_track);
        EXPECT_EQ(got.loop_points, r.expected.loop_points);
        // The paths are C strings, so their characters have to be compared; EXPECT_EQ would
        // compare the addresses, which differ for equal texts held in different places.
        EXPECT_STREQ(got.data_path, r.expected.data_path);
        EXPECT_STREQ(got.out_dir, r.expected.out_dir);
        EXPECT_EQ(got.jobs, r.expected.jobs);
        EXPECT_EQ(got.format, r.expected.format);
        // Rows without --ogg compare the quality as well, default against default. The row
        // --ogg=7. followed by --ogg expects 3, so the bare word sets the default again and does
        // not keep the earlier 7.
        EXPECT_EQ(got.quality, r.expected.quality);
        EXPECT_EQ(got.progress, r.expected.progress);
        EXPECT_EQ(got.split, r.expected.split);
    });
}

// --tag=NAME=VALUE: every one kept in order, the NAME up to the first =;
// a bad NAME refused before a VALUE that is not UTF-8, both after the
// formats and before the folder.
TEST(ReadRequest, TagsKeptInOrderAndChecked)
{
    using s = request_status;
    const out_fixture out;
    const char *const out_missing = out.missing_arg.c_str();
    // The row with --tag=B and --ogg has two faults in a build without libvorbis, and the lacking
    // format is named first. Only a build that has it gets as far as the tag.
    const request_status ogg_refused = BGM_HAVE_OGG ? s::bad_tag : s::no_ogg;
    struct row {
        std::vector<const char *> args;
        request_status status;
        // A list of pairs and not a map, since order and repeats count: artist=A and ARTIST=B both
        // stay, each with its letters as typed.
        std::vector<std::pair<std::string, std::string>> tags; // when ok
    };
    // A NAME takes the bytes 0x20 to 0x7D except =, so a blank and {} pass while ~ (0x7E), a tab
    // and é are refused. Among the values, C0 80 is an overlong form of U+0000, ED A0 80 is the
    // surrogate U+D800, and the caf row stops inside a two-byte character. Each check runs over
    // all the tags before the next begins: a bad value in the first tag gives way to a bad name in
    // the second, and U+FFFF in the first to broken UTF-8 in the second.
    const row rows[] = {
        {{}, s::ok, {}},
        {{"--tag=ALBUM=Sky", "T3", "--tag=artist=A", "--tag=ARTIST=B"}, s::ok,
         {{"ALBUM", "Sky"}, {"artist", "A"}, {"ARTIST", "B"}}},
        {{"--tag=COMMENT=a=b", "--tag=DATE="}, s::ok, {{"COMMENT", "a=b"}, {"DATE", ""}}},
        {{"--tag= {}=caf\xc3\xa9 \xe6\x97\xa5"}, s::ok, {{" {}", "caf\xc3\xa9 \xe6\x97\xa5"}}},
        {{"--tag=ALBUM=x", "--list"}, s::list, {{"ALBUM", "x"}}},
        {{"--tag="}, s::bad_tag, {}},
        {{"--tag=ALBUM"}, s::bad_tag, {}},
        {{"--tag==x"}, s::bad_tag, {}},
        {{"--tag=A~B=x"}, s::bad_tag, {}},
        {{"--tag=A\tB=x"}, s::bad_tag, {}},
        {{"--tag=\xc3\xa9=x"}, s::bad_tag, {}},
        {{"--tag=A=\xff"}, s::bad_tag_value, {}},
        {{"--tag=A=\xc0\x80"}, s::bad_tag_value, {}},
        {{"--tag=A=\xed\xa0\x80"}, s::bad_tag_value, {}},
        {{"--tag=A=caf\xc3"}, s::bad_tag_value, {}},
        {{"--tag=A=\xff", "--tag=B"}, s::bad_tag, {}},
        // U+FFFE and U+FFFF, which libFLAC refuses; U+1FFFE and U+FFFD it takes.
        {{"--tag=A=x\xef\xbf\xbe"}, s::bad_tag_character, {}},
        {{"--tag=A=\xef\xbf\xbf", "--wav"}, s::unknown_option, {}},
        {{"--tag=A=\xef\xbf\xbf", "--tag=B=\xff"}, s::bad_tag_value, {}},
        {{"--tag=A=\xef\xbf\xbf", out_missing}, s::bad_tag_character, {}},
        {{"--tag=A=\xf0\x9f\xbf\xbe\xef\xbf\xbd"}, s::ok, {{"A", "\xf0\x9f\xbf\xbe\xef\xbf\xbd"}}},
        {{"--tag=B", "--jobs=0"}, s::bad_jobs, {}},
        {{"--tag=B", "--ogg", "--flac"}, s::two_formats, {}},
        {{"--tag=B", "--ogg"}, ogg_refused, {}},
        {{"--tag=A=\xff", out_missing}, s::bad_tag_value, {}},
        {{"--tag=A=x", out_missing}, s::bad_out_dir, {}},
        {{"--tag"}, s::unknown_option, {}},
        {{"--TAG=A=x"}, s::unknown_option, {}},
    };
    read_each_row(rows, [](const row &r, const run_request &got) {
        // The tags are copied into pairs of the row's own type, so that one comparison covers
        // their number, order, names and values.
        std::vector<std::pair<std::string, std::string>> tags;
        for (const user_tag &t : got.tags)
            tags.emplace_back(t.name, t.value);
        EXPECT_EQ(tags, r.tags);
    });
}

// --picture=FILE: only the path is read here (main reads the file); an
// empty one, and one for a WAV, refused after the tags, before the folder.
TEST(ReadRequest, PicturePathKeptAndChecked)
{
    using s = request_status;
    const out_fixture out;
    const char *const out_missing = out.missing_arg.c_str();
    // The rows that should succeed need a format that can hold a picture, so their result depends
    // on whether libFLAC was built in.
    const request_status flac_ok = BGM_HAVE_FLAC ? s::ok : s::no_flac;
    struct row {
        std::vector<const char *> args;
        request_status status;
        // Null stands for a request without a picture, and also fills the rows that are refused.
        const char *path; // when ok
    };
    // missing/b.jpg is accepted although no such file is made here, since reading the arguments
    // does not open it. The refusals have an order of their own: a bad tag first, then an empty
    // path, then the WAV. So --picture= alone, which would also be a picture for a WAV, is
    // reported as lacking its path.
    const row rows[] = {
        {{"--flac", "--picture=cover.png"}, flac_ok, "cover.png"},
        {{"--flac", "--picture=a.png", "--picture=missing/b.jpg"}, flac_ok, "missing/b.jpg"},
        {{"--flac"}, flac_ok, nullptr},
        {{"--flac", "--picture="}, BGM_HAVE_FLAC ? s::no_picture_path : s::no_flac, nullptr},
        {{"--picture=cover.png"}, s::picture_in_wav, nullptr},
        {{"--picture=cover.png", "--list"}, s::picture_in_wav, nullptr},
        {{"--picture="}, s::no_picture_path, nullptr},
        {{"--picture=", "--tag=A"}, s::bad_tag, nullptr},
        {{"--picture=cover.png", out_missing}, s::picture_in_wav, nullptr},
        {{"--picture"}, s::unknown_option, nullptr},
    };
    read_each_row(rows, [](const row &r, const run_request &got) {
        // A null in the row asks that no path was stored at all, which differs from an empty one;
        // otherwise the texts are compared and not the pointers.
        if (r.path == nullptr)
            EXPECT_EQ(got.picture_path, nullptr);
        else
            EXPECT_STREQ(got.picture_path, r.path);
    });
}

// --replaygain: refused for a WAV, then in a build without libebur128,
// after the picture and before the folder.
TEST(ReadRequest, ReplayGainChecked)
{
    using s = request_status;
    const out_fixture out;
    const char *const out_missing = out.missing_arg.c_str();
    // The format is checked before the measuring library, so a build that lacks both answers
    // no_flac. Only a build with both accepts the run.
    const request_status flac_ok = !BGM_HAVE_FLAC ? s::no_flac : BGM_HAVE_REPLAYGAIN ? s::ok : s::no_replaygain;
    // Without --replaygain, a run does not need libebur128, so here libFLAC alone decides.
    const request_status flac_off = BGM_HAVE_FLAC ? s::ok : s::no_flac;
    struct row {
        std::vector<const char *> args;
        request_status status;
        bool replaygain; // when ok
    };
    // With --replaygain, a given tag is refused in either letter case when its name begins with
    // REPLAYGAIN_; REPLAYGAINTRACK, without the underscore, is taken. The same tag without
    // --replaygain is taken too, as nothing is measured that it could contradict. In a build that
    // cannot run --replaygain, the lacking library is named before the tag, hence the choice on
    // flac_ok.
    const row rows[] = {
        {{"--flac", "--replaygain"}, flac_ok, true},
        {{"--flac"}, flac_off, false},
        {{"--replaygain"}, s::replaygain_in_wav, false},
        {{"--replaygain", "--picture=c.png"}, s::picture_in_wav, false},
        {{"--replaygain", "--list"}, s::replaygain_in_wav, false},
        {{"--replaygain", out_missing}, s::replaygain_in_wav, false},
        {{"--replaygain=1", "--flac"}, s::unknown_option, false},
        // A given ReplayGain tag would stand beside the measured one.
        {{"--flac", "--replaygain", "--tag=replaygain_track_gain=+1.00 dB"}, flac_ok == s::ok ? s::replaygain_tag : flac_ok,
         false},
        {{"--flac", "--replaygain", "--tag=REPLAYGAIN_REFERENCE_LOUDNESS=89", out_missing},
         flac_ok == s::ok ? s::replaygain_tag : flac_ok, false},
        {{"--flac", "--tag=REPLAYGAIN_TRACK_GAIN=+1.00 dB"}, flac_off, false},
        {{"--flac", "--replaygain", "--tag=REPLAYGAINTRACK=1"}, flac_ok, true},
    };
    read_each_row(rows, [](const row &r, const run_request &got) { EXPECT_EQ(got.replaygain, r.replaygain); });
}

// Loop tags followed by nothing but comments of 48-57 bytes (a digit
// where one engine ends the value) are refused for FLAC and Ogg; the
// program's own TRACKNUMBER and TRACKTOTAL, and every title it gives,
// always serve.
TEST(ReadRequest, LoopTagsThatNothingCanFollowRefused)
{
    using s = request_status;
    const request_status flac_ok = BGM_HAVE_FLAC ? s::ok : s::no_flac;
    // FLAC and Ogg comments store each length as four bytes, lowest first, ahead of the text. The
    // byte right after a loop tag's value is thus the low byte of the next comment's length, and
    // 48 to 57 are the codes of the digits 0 to 9. TITLE= is 6 bytes, so 42 more make 48, which
    // reads as a further 0 at the end of the loop value.
    const std::string title = "--tag=TITLE=" + std::string(42, 't');      // 48 bytes
    // TRACKNUMBER= is 12 bytes and 40 more make 52, the code of the digit 4.
    const std::string number = "--tag=TRACKNUMBER=" + std::string(40, 'n'); // 52
    const std::string total = "--tag=TRACKTOTAL=" + std::string(41, 'n');   // 52
    // ALBUM= is 6 bytes and 310 more make 316, which is 256 + 60. Its low byte 60 is the sign <,
    // so this comment can follow the loop tags and the run is accepted.
    const std::string album = "--tag=ALBUM=" + std::string(310, 'a');       // 316: low byte 60, no digit
    // The arguments point into the strings above, which have to stay alive and unchanged while the
    // rows are used.
    struct row {
        std::vector<const char *> args;
        request_status status;
    };
    // A refusal takes all three given tags together with loop tags, from --loop-points or from a
    // given LOOPSTART. Leave one of the three out and the program's own short comment takes its
    // place, which can follow. A WAV stores no such comments, a run without loop tags has nothing
    // to protect, and T0 selects no track, so these pass with the same three tags.
    const row rows[] = {
        {{"--flac", "--loop-points", title.c_str(), number.c_str(), total.c_str()},
         BGM_HAVE_FLAC ? s::loop_tags_unfollowed : s::no_flac},
        {{"--flac", "--loop-points", "--split", "t3", title.c_str(), number.c_str(), total.c_str()},
         BGM_HAVE_FLAC ? s::loop_tags_unfollowed : s::no_flac},
        {{"--flac", "--tag=LOOPSTART=5", title.c_str(), number.c_str(), total.c_str()},
         BGM_HAVE_FLAC ? s::loop_tags_unfollowed : s::no_flac},
        {{"--flac", title.c_str(), number.c_str(), total.c_str()}, flac_ok},
        {{"--loop-points", title.c_str(), number.c_str(), total.c_str()}, s::ok},
        {{"--flac", "--loop-points", title.c_str(), number.c_str(), total.c_str(), album.c_str()}, flac_ok},
        {{"--flac", "--loop-points", number.c_str(), total.c_str()}, flac_ok},
        {{"--flac", "--loop-points", "--split", number.c_str(), total.c_str()}, flac_ok},
        {{"--flac", "--loop-points", title.c_str(), total.c_str()}, flac_ok},
        {{"--flac", "--loop-points", "T0", title.c_str(), number.c_str(), total.c_str()}, flac_ok},
    };
    // The rows hold nothing but a status, so there is no setting left to compare.
    read_each_row(rows, [](const row &, const run_request &) {});
}

TEST(RequestMessage, TagRefusalsNameTheTag)
{
    // One refusal object serves both messages, with its name replaced in between; request_message
    // puts in the name exactly as stored, letter case included.
    request_refusal refusal;
    refusal.tag_name = "Lyrics";
    EXPECT_EQ(request_message(request_status::bad_tag_character, refusal),
              "--tag=Lyrics needs its VALUE without U+FFFE or U+FFFF, which FLAC files cannot hold\n");
    refusal.tag_name = "replaygain_track_gain";
    EXPECT_EQ(request_message(request_status::replaygain_tag, refusal),
              "--tag=replaygain_track_gain and --replaygain cannot be combined: --replaygain measures the "
              "ReplayGain tags\n");
    // This refusal concerns all the tags together and names none, so it is asked for without a
    // refusal object.
    EXPECT_EQ(request_message(request_status::loop_tags_unfollowed),
              "--tag= values leave no comment to follow the loop tags: every other NAME=VALUE is 48-57 bytes "
              "long, or that and a multiple of 256\n");
}

// The refusals that name something name the argument as typed, or the
// folder with the reason it cannot be written into.
TEST(ReadRequest, RefusalNamesTheArgumentOrFolder)
{
    // The expected messages contain the folder's random name, so they are put together from the
    // fixture at run time.
    const out_fixture out;
    // A folder below a regular file: the path fails at file.wav, so the reason is Not a directory
    // and not a missing file.
    const std::string under_file = out.file_arg + "/sub";
    struct row {
        std::vector<const char *> args;
        request_status status;
        // A string that owns its text, as some messages are joined from the fixture's paths and a
        // pointer to such a temporary would not outlast the row.
        std::string message;
    };
    // With two unknown options, the first on the command line is named: --track=3 and not
    // --fade=5. The reasons after the folder are the system's own error texts, so these rows rely
    // on its wording.
    const row rows[] = {
        {{"--fade", "5"}, request_status::unknown_option, "unknown option: --fade (see --help)\n"},
        {{"1", "--track=3", "--fade=5"}, request_status::unknown_option, "unknown option: --track=3 (see --help)\n"},
        {{"--"}, request_status::unknown_option, "unknown option: -- (see --help)\n"},
        {{out.missing_arg.c_str()}, request_status::bad_out_dir,
         "cannot write into " + out.missing + ": No such file or directory\n"},
        {{out.file_arg.c_str(), "1"}, request_status::bad_out_dir,
         "cannot write into " + out.file + ": Not a directory\n"},
        {{under_file.c_str()}, request_status::bad_out_dir,
         "cannot write into " + out.file + "/sub: Not a directory\n"},
    };
    for_each_row(rows, args_of<row>, [](const row &r) {
        run_request request;
        request_refusal refusal;
        // The refusal is passed by address for read_args to fill in; tests that need only the
        // status leave it out.
        EXPECT_EQ(read_args(r.args, request, &refusal), r.status);
        // The message is asked for with the row's status, not the one returned. A wrong status is
        // therefore reported by the line above, and the text is still compared.
        EXPECT_EQ(request_message(r.status, refusal), r.message);
    });
}

TEST(RequestMessage, OneLineForEachRejectionAndTheUsageForHelp)
{
    using s = request_status;
    struct row {
        request_status status;
        const char *text;
    };
    // These messages are fixed and need no refusal details. The version row joins BGM_VERSION to
    // its neighbours at compile time, so that macro has to be a string literal.
    const row rows[] = {
        {s::bad_repeat, "repeat must be 1-10\n"},
        {s::bad_fade, "fade must be 0-30\n"},
        {s::bad_pattern, "fade pattern must be 0-3\n"},
        {s::bad_track, "track number must be 1-8\n"},
        {s::loop_with_fade, "--loop-points needs fade 0\n"},
        {s::split_with_fade, "--split needs fade 0\n"},
        {s::no_data_path, "--data= needs a path\n"},
        {s::no_out_dir, "--out= needs a folder\n"},
        {s::version, "bgm-extract " BGM_VERSION "\n"},
        {s::bad_jobs, "--jobs must be 1-64\n"},
        {s::no_flac, "--flac needs libFLAC, which this build of bgm-extract lacks\n"},
        {s::bad_quality, "--ogg= needs a quality from -1 to 10\n"},
        {s::two_formats, "--ogg and --flac cannot be combined: one format a run\n"},
        {s::no_ogg, "--ogg needs libvorbis, which this build of bgm-extract lacks\n"},
        {s::bad_tag, "--tag= needs NAME=VALUE, the NAME of ASCII 0x20-0x7D without =\n"},
        {s::bad_tag_value, "--tag= needs its VALUE in UTF-8\n"},
        {s::no_picture_path, "--picture= needs a file\n"},
        {s::picture_in_wav, "--picture needs --flac or --ogg: a WAV carries no picture\n"},
        {s::replaygain_in_wav, "--replaygain needs --flac or --ogg: a WAV carries no ReplayGain tags\n"},
        {s::no_replaygain, "--replaygain needs libebur128, which this build of bgm-extract lacks\n"},
        {s::json_without_list, "--json needs --list: it describes the files, and writes none\n"},
    };
    // The label can only show the status as a number, since the enumeration has no printed names
    // here.
    for_each_row(
        rows, [](const row &r) { return "status " + std::to_string(static_cast<int>(r.status)); },
        [](const row &r) { EXPECT_EQ(request_message(r.status), r.text); });

    // Help is no single line, so it is checked by its parts: how it starts and ends, that each
    // word opens a line of its own, and one example. The words are searched with a line end and
    // two blanks before them and a blank after, so --list in the middle of a sentence does not
    // count, nor does --loop-points stand in for a shorter word.
    const std::string usage = request_message(s::help);
    // rfind with position 0 can match only at the very start, so this asks whether the text begins
    // with the words.
    EXPECT_EQ(usage.rfind("usage: bgm-extract", 0), 0u) << usage;
    EXPECT_EQ(usage.back(), '\n');
    // Every word is in it, at the start of its line, with examples.
    for (const char *word : {"--loop-points", "--split", "--flac", "--ogg[=Q]", "--data=PATH", "--out=DIR", "--jobs=N",
                             "--no-progress", "--tag=NAME=VALUE", "--picture=FILE", "--replaygain", "--list", "--json", "--version",
                             "-h, --help"})
        EXPECT_NE(usage.find(std::string("\n  ") + word + " "), std::string::npos) << word;
    EXPECT_NE(usage.find("\n  bgm-extract --list 4 F10 "), std::string::npos);
}

// The usage is made from the tables of forms and words: the same text,
// to the byte, as when it was written out by hand, and no line of it wider
// than a terminal's 79 columns, so that a new word's row keeps it so.
TEST(RequestMessage, UsageMadeFromTheTablesAsWritten)
{
    const std::string usage = request_message(request_status::help);
    // Any change to an option's row or to an example has to be copied here by hand. This
    // comparison catches a changed break or blank that the looser search in the test above would
    // let through.
    EXPECT_EQ(usage,
        "usage: bgm-extract [passes] [fN | FN] [pN] [tN] [--length=TIME] [--loop-points]\n"
        "                   [--split] [--flac | --ogg[=Q]] [--data=PATH] [--out=DIR]\n"
        "                   [--jobs=N] [--tag=NAME=VALUE]... [--picture=FILE]\n"
        "                   [--replaygain] [--no-progress] [--list] [--json]\n"
        "       bgm-extract --help | --version\n"
        "Writes the tracks of the data file kvbgm_tr.dat as WAV, FLAC or Ogg Vorbis\n"
        "files.\n"
        "  passes         1-10, default 2: the whole track, then its loop again\n"
        "  fN             fade out the last N seconds of the final pass (0-30)\n"
        "  FN             append N seconds from the loop start, faded out (0-30)\n"
        "  pN             fade shape: 0 exponential (default), 1 linear, 2 mixed,\n"
        "                 3 cosine\n"
        "  tN             write track N (1-8) only; default all eight\n"
        "  --length=TIME  instead of passes: each track the fewest passes that make\n"
        "                 its file at least TIME long, an FN tail counted; TIME as\n"
        "                 seconds, M:SS or H:MM:SS, up to 6:00:00 (not with --split)\n"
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
        "  --replaygain   tag each FLAC or Ogg file with its ReplayGain 2.0 track\n"
        "                 and album gain and peak, measured as it is written\n"
        "  --no-progress  no progress line on a terminal's standard error\n"
        "  --list         show the tracks, and the size and length of the files\n"
        "                 these settings would write; reads and writes nothing\n"
        "  --json         with --list: the files as one JSON document, their\n"
        "                 frames, loops in frames and seconds, and sizes\n"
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
        "missing or a track not written.\n");
    // Start of the line being measured; it moves past each line end, so the next search begins on
    // the following line.
    std::size_t start = 0;
    for (std::size_t end = usage.find('\n'); end != std::string::npos; end = usage.find('\n', start)) {
        // end is the place of the line end, which is not counted: 79 characters pass and 80 fail.
        // Bytes equal columns here because the text is plain ASCII. Text after the last line end
        // would not be measured, but the comparison above requires the usage to finish with one.
        EXPECT_LE(end - start, 79u) << usage.substr(start, end - start);
        start = end + 1;
    }
}

// The line is made from the request as read, not from the words typed, so different command lines
// with the same meaning give the same line.
TEST(SummaryLine, ShowsTheRangeRepeatSignedFadeAndPattern)
{
    struct row {
        std::vector<const char *> args;
        const char *line;
    };
    // The range is shown counted from 1: T5 is stored as 4, 5 and shown as 5-5, and T0, stored as
    // 0, 0, becomes 1-0. The sign of the fade tells a tail from an end and does not follow the
    // letter typed: F12 and f-1 are tails and show as -12 and -1, while F-30 is an end and shows
    // as 30.
    const row rows[] = {
        {{}, "track=1-8 , repeat=2 , fade=0 , fade pattern=0\n"},
        {{"T5", "F12"}, "track=5-5 , repeat=2 , fade=-12 , fade pattern=0\n"},
        {{"4", "f20", "P1"}, "track=1-8 , repeat=4 , fade=20 , fade pattern=1\n"},
        {{"F-30", "p3", "10"}, "track=1-8 , repeat=10 , fade=30 , fade pattern=3\n"},
        {{"T8", "1", "f-1"}, "track=8-8 , repeat=1 , fade=-1 , fade pattern=0\n"},
        // T0 selects no track: the range shown is empty.
        {{"T0"}, "track=1-0 , repeat=2 , fade=0 , fade pattern=0\n"},
    };
    for_each_row(rows, args_of<row>, [](const row &r) {
        run_request request;
        // Stops this row if the arguments are refused, as the line would then describe settings
        // that were never accepted.
        ASSERT_EQ(read_args(r.args, request), request_status::ok);
        EXPECT_EQ(summary_line(request), r.line);
    });
}

} // namespace

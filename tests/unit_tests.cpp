/*
 * Checks number and argument parsing, the track table, the WAV header, the fade and the removal of
 * a temporary file on a signal, mostly by running rows of input and expected result through one
 * loop. The fade tests build on each other: fade_gain is first held to known values, then serves
 * as the exact reference for apply_fade, with pcm turning samples into the bytes that function
 * works on. The table test normalises the shared track_table before reading it. The signal test
 * does its work in a forked child, so the test process keeps its own handlers.
 */
#include "fade_out.h"
#include "interrupt.h"
#include "options.h"
#include "track_table.h"
#include "track_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cmath>
#include <iterator>
#include <cstring>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(ReadNumber, ReadsLikeAtoiAndSaturates)
{
    struct row {
        const char *text;
        std::int32_t value;
    };
    // Out-of-range text has to stop at the limit, not wrap: 4294967298 is 2^32 + 2, which cut to
    // 32 bits would pass as 2. Only one sign is taken, so "+-3" has no digits where they are
    // expected and gives 0.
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

struct settings_case {
    // The arguments without the program name, which the test puts in front.
    std::vector<const char *> args;
    settings_status status;
    // In order: repeat, fade, fade pattern, first track counted from 0, the track end one past the
    // last, and loop points. "T2" therefore gives 1 and 2, and no track argument gives 0 and 8.
    run_settings expected; // checked only when status is ok
};

TEST(ReadSettings, ArgumentGrammarAndChecks)
{
    using s = settings_status;
    // Text that is neither a known option nor a T, F or P argument in either case is read as a
    // repeat count, so "r3" and "--loop" count as 0 and give bad_repeat. Only for the fade does
    // case matter: "f" keeps the sign and "F" turns it, so "F5" is -5 and "F-5" is 5. A later
    // argument of the same kind replaces the earlier one, which is why "f5", "f0" may stand with
    // --loop-points. The huge numbers would wrap into range if cut to 32 bits: 4294967297 would
    // become track 1.
    const settings_case cases[] = {
        {{}, s::ok, {2, 0, 0, 0, 8}},
        {{"T8"}, s::ok, {2, 0, 0, 7, 8}},
        {{"t3"}, s::ok, {2, 0, 0, 2, 3}},
        {{"T0"}, s::ok, {2, 0, 0, 0, 0}},
        {{"T9"}, s::bad_track, {}},
        {{"T-1"}, s::bad_track, {}},
        {{"T4294967297"}, s::bad_track, {}},
        {{"0"}, s::bad_repeat, {}},
        {{"11"}, s::bad_repeat, {}},
        {{"-3"}, s::bad_repeat, {}},
        {{"4294967298"}, s::bad_repeat, {}},
        {{"10"}, s::ok, {10, 0, 0, 0, 8}},
        {{"1"}, s::ok, {1, 0, 0, 0, 8}},
        {{"r3"}, s::bad_repeat, {}},
        {{"-f5"}, s::bad_repeat, {}},
        {{"/t2"}, s::bad_repeat, {}},
        {{""}, s::bad_repeat, {}},
        {{"3x"}, s::ok, {3, 0, 0, 0, 8}},
        {{"F"}, s::ok, {2, 0, 0, 0, 8}},
        {{"f"}, s::ok, {2, 0, 0, 0, 8}},
        {{"f-5"}, s::ok, {2, -5, 0, 0, 8}},
        {{"F5"}, s::ok, {2, -5, 0, 0, 8}},
        {{"F-5"}, s::ok, {2, 5, 0, 0, 8}},
        {{"F30"}, s::ok, {2, -30, 0, 0, 8}},
        {{"f30"}, s::ok, {2, 30, 0, 0, 8}},
        {{"F31"}, s::bad_fade, {}},
        {{"f31"}, s::bad_fade, {}},
        {{"F-2147483648"}, s::bad_fade, {}},
        {{"F2147483648"}, s::bad_fade, {}},
        {{"P0"}, s::ok, {2, 0, 0, 0, 8}},
        {{"p3"}, s::ok, {2, 0, 3, 0, 8}},
        {{"P4"}, s::bad_pattern, {}},
        {{"P-1"}, s::bad_pattern, {}},
        {{"P4294967296"}, s::bad_pattern, {}},
        {{"0", "P9"}, s::bad_repeat, {}},
        {{"f99", "P9", "T9"}, s::bad_fade, {}},
        {{"P9", "T9"}, s::bad_pattern, {}},
        {{"T2", "T5"}, s::ok, {2, 0, 0, 4, 5}},
        {{"f10", "F3"}, s::ok, {2, -3, 0, 0, 8}},
        {{"3", "f10", "p3", "T2"}, s::ok, {3, 10, 3, 1, 2}},
        {{"-h"}, s::help, {}},
        {{"5", "--help"}, s::help, {}},
        {{"--h"}, s::bad_repeat, {}},
        {{"-help"}, s::bad_repeat, {}},
        {{"--loop-points"}, s::ok, {2, 0, 0, 0, 8, true}},
        {{"1", "--loop-points", "T3", "--loop-points"}, s::ok, {1, 0, 0, 2, 3, true}},
        {{"--loop-points", "P3"}, s::ok, {2, 0, 3, 0, 8, true}},
        {{"f5", "f0", "--loop-points"}, s::ok, {2, 0, 0, 0, 8, true}},
        {{"f5", "--loop-points"}, s::loop_with_fade, {}},
        {{"--loop-points", "F-1"}, s::loop_with_fade, {}},
        {{"--loop-points", "f31"}, s::bad_fade, {}},
        {{"P9", "--loop-points", "f3"}, s::bad_pattern, {}},
        {{"--loop-points", "-h"}, s::help, {}},
        {{"--loop"}, s::bad_repeat, {}},
        {{"--loop-points=1"}, s::bad_repeat, {}},
        {{"--loop-point"}, s::bad_repeat, {}},
        {{" --loop-points"}, s::bad_repeat, {}},
    };
    for (const settings_case &c : cases) {
        // The vector has no null pointer after the last argument, so read_settings has to stop by
        // the count it is given.
        std::vector<const char *> argv = {"bgm-extract"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // Each argument is quoted so that an empty one, or one with a leading space, can be seen
        // in a failure message.
        std::string shown;
        for (const char *a : c.args)
            shown += std::string(" \"") + a + "\"";
        run_settings got = {};
        const settings_status status = read_settings(static_cast<int>(argv.size()), argv.data(), got);
        // Cast to int so that a failure prints the two statuses as numbers.
        EXPECT_EQ(static_cast<int>(status), static_cast<int>(c.status)) << "args" << shown;
        // The fields are compared only when both sides are ok, as rows with another status leave
        // expected empty.
        if (status == settings_status::ok && c.status == settings_status::ok) {
            EXPECT_EQ(got.repeat, c.expected.repeat) << "args" << shown;
            EXPECT_EQ(got.fade, c.expected.fade) << "args" << shown;
            EXPECT_EQ(got.fade_pattern, c.expected.fade_pattern) << "args" << shown;
            EXPECT_EQ(got.first_track, c.expected.first_track) << "args" << shown;
            EXPECT_EQ(got.track_end, c.expected.track_end) << "args" << shown;
            EXPECT_EQ(got.loop_points, c.expected.loop_points) << "args" << shown;
        }
    }
}

TEST(TrackTable, NormalisedPositionsAndNames)
{
    normalize_track_table();
    normalize_track_table(); // a second run must not shift anything
    // Byte positions without the names, which are checked through track_names below. Each end is
    // the next start, and the first track's 14875152 - 16 = 14875136 bytes are the data length
    // used in the header test.
    const track_entry expected[TRACK_COUNT] = {
        {16, 3944464, 14875152},
        {14875152, 17593872, 38879760},
        {38879760, 39122960, 46748176},
        {46748176, 47399952, 68161040},
        {68161040, 68671504, 86815760},
        {86815760, 89961488, 118974992},
        {118974992, 120721936, 144764688},
        {144764688, 146643928, 151505872},
    };
    for (int i = 0; i < TRACK_COUNT; ++i) {
        EXPECT_EQ(track_table[i].start, expected[i].start) << "track " << i + 1;
        EXPECT_EQ(track_table[i].loop_start, expected[i].loop_start) << "track " << i + 1;
        EXPECT_EQ(track_table[i].end, expected[i].end) << "track " << i + 1;
        EXPECT_EQ(track_table[i].start % BYTES_PER_FRAME, 0);
        EXPECT_EQ(track_table[i].loop_start % BYTES_PER_FRAME, 0);
        // Zero-terminated and zero-filled to the end of the slot.
        const std::size_t len = std::strlen(track_names[i]);
        EXPECT_LT(len, static_cast<std::size_t>(NAME_SLOT_SIZE));
        for (std::size_t k = len; k < NAME_SLOT_SIZE; ++k)
            EXPECT_EQ(track_names[i][k], '\0');
    }
    EXPECT_STREQ(track_names[0], "01-Lantern Steps.wav");
    EXPECT_STREQ(track_names[5], "06-Distant Orchard.wav");
    EXPECT_STREQ(track_names[7], "08-Glass Meadow.wav");
}

TEST(WavHeader, BytesForTrackOneSinglePass)
{
    // 14,875,136 = 0x00E2FA00; + 36 = 0x00E2FA24.
    const unsigned char expected[WAV_HEADER_SIZE] = {
        'R', 'I', 'F', 'F', 0x24, 0xFA, 0xE2, 0x00, 'W', 'A', 'V', 'E',
        'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0,
        0x44, 0xAC, 0, 0,                // 44100
        0x10, 0xB1, 0x02, 0,             // 176400
        4, 0, 16, 0,
        'd', 'a', 't', 'a', 0x00, 0xFA, 0xE2, 0x00,
    };
    wav_header header;
    make_wav_header(header, 14875136);
    for (int i = 0; i < WAV_HEADER_SIZE; ++i)
        EXPECT_EQ(header.bytes[i], expected[i]) << "offset " << i;

    // Adding 36 carries here, E0 + 24 = 104 in hex, so the second byte of the RIFF size goes from
    // DB to DC. The same header object is filled again, so both size fields must be overwritten.
    make_wav_header(header, 298572768); // the largest declared length: 0x11CBDBE0
    const unsigned char riff[4] = {0x04, 0xDC, 0xCB, 0x11};
    const unsigned char data[4] = {0xE0, 0xDB, 0xCB, 0x11};
    EXPECT_EQ(std::memcmp(header.bytes + 4, riff, 4), 0);
    EXPECT_EQ(std::memcmp(header.bytes + 40, data, 4), 0);
}

TEST(FadeGain, ShapesAtStartMiddleAndEnd)
{
    const std::int64_t n = 1323000; // 30 seconds
    // Exact equality, since a fade must begin at full level without changing its first frame.
    for (std::int32_t pattern = 0; pattern <= 3; ++pattern)
        EXPECT_EQ(fade_gain(pattern, 0, n), 1.0) << "pattern " << pattern;

    // The linear gain is 1 - u / n, so the last frame, u = n - 1, still has 1 / n and not 0.
    EXPECT_EQ(fade_gain(FADE_LINEAR, 661500, n), 0.5);
    EXPECT_NEAR(fade_gain(FADE_LINEAR, n - 1, n), 1.0 / 1323000.0, 1e-15);

    // This shape falls to 0.001 over n frames, so halfway it is the square root of 0.001. The last
    // frame is one step short of n and so stays just above 0.001.
    EXPECT_NEAR(fade_gain(FADE_EXPONENTIAL, 661500, n), 0.031622776601683794, 1e-15);
    EXPECT_GT(fade_gain(FADE_EXPONENTIAL, n - 1, n), 0.001);
    EXPECT_NEAR(fade_gain(FADE_EXPONENTIAL, n - 1, n), 0.001, 1e-8);

    // The mixed shape is the mean of the exponential and the linear gain at the same frame.
    EXPECT_NEAR(fade_gain(FADE_MIXED, 661500, n), (0.031622776601683794 + 0.5) * 0.5, 1e-15);
    EXPECT_NEAR(fade_gain(FADE_MIXED, n - 1, n), (0.001 + 1.0 / 1323000.0) / 2, 1e-8);

    // The cosine uses 3.1415926535, so its middle misses 0.5 by a hair.
    EXPECT_NEAR(fade_gain(FADE_COSINE, 661500, n), 0.5, 1e-10);
    // Pins the shortened constant, since the tolerance above would also accept a fuller pi.
    EXPECT_NE(fade_gain(FADE_COSINE, 661500, n), 0.5);
    EXPECT_GE(fade_gain(FADE_COSINE, n - 1, n), 0.0);
    // A raised cosine one frame before its end is about (pi / n)^2 / 4, here 1.4e-12.
    EXPECT_LT(fade_gain(FADE_COSINE, n - 1, n), 1e-11);

    for (std::int32_t pattern = 0; pattern <= 3; ++pattern) {
        double previous = 1.0;
        // Starts at 1 because frame 0 is exactly 1.0. Steps of 997 frames give 1,327 points for
        // each shape, and the gain must fall strictly from one to the next.
        for (std::int64_t u = 1; u < n; u += 997) {
            const double g = fade_gain(pattern, u, n);
            EXPECT_LT(g, previous) << "pattern " << pattern << " u " << u;
            previous = g;
        }
    }
}

// Lays samples out as 16-bit PCM, low byte first. Going through uint16_t keeps the bit pattern of
// negative values for the mask and shift: -3 is 0xFFFD and becomes FD FF.
std::vector<unsigned char> pcm(const std::vector<std::int16_t> &samples)
{
    std::vector<unsigned char> bytes;
    for (std::int16_t s : samples) {
        const auto v = static_cast<std::uint16_t>(s);
        bytes.push_back(static_cast<unsigned char>(v & 0xff));
        bytes.push_back(static_cast<unsigned char>(v >> 8));
    }
    return bytes;
}

TEST(ApplyFade, CutsTowardZeroOnBothChannels)
{
    struct row {
        fade_window window;
        std::vector<std::int16_t> in, out;
    };
    // Samples alternate left and right, so two make a frame. Products lose their fraction toward
    // zero: 3 and -3 at 0.5 give 1 and -1, where rounding down would give -2, and 32767 at 0.25 is
    // 8191.75 and gives 8191.
    const row rows[] = {
        // Linear, frames at u = 2, 3 of 4: gains 0.5 and 0.25.
        {{FADE_LINEAR, 2, 4}, {3, -3, -32768, 32767}, {1, -1, -8192, 8191}},
        {{FADE_LINEAR, 1, 2}, {-32768, 32767, 1, -1}, {-16384, 16383, 0, 0}},
        // The first frame of every shape passes unchanged.
        {{FADE_EXPONENTIAL, 0, 44100}, {-32768, 32767}, {-32768, 32767}},
        {{FADE_COSINE, 0, 44100}, {-32768, 32767}, {-32768, 32767}},
    };
    for (const row &r : rows) {
        std::vector<unsigned char> buffer = pcm(r.in);
        // The length is in bytes, not samples or frames, and the buffer is changed in place.
        apply_fade(buffer.data(), static_cast<std::int64_t>(buffer.size()), r.window);
        EXPECT_EQ(buffer, pcm(r.out)) << "pattern " << r.window.pattern << " u " << r.window.first_frame;
    }
}

// The handlers at work in a child process: what a signal leaves of the
// marked file, and how the child ends.
TEST(Interrupt, RemovesOnlyTheMarkedFileThenEndsByTheSignal)
{
    struct row {
        int sig;
        bool ignored_at_start; // ignored before the handlers were installed
        bool raised_while_held; // raised between hold and marking the file
        bool forgotten;         // marked, then renamed into place and forgotten
        // What the parent must find: the file gone, and the child ended by the signal itself and
        // not by its normal exit.
        bool removed, killed;
    };
    // In the last row the signal was ignored from the start, and installing the handlers must
    // leave it so: the child runs to its normal exit and the file stays.
    const row rows[] = {
        {SIGINT, false, false, false, true, true},
        {SIGTERM, false, false, false, true, true},
        {SIGHUP, false, false, false, true, true},
        {SIGTERM, false, true, false, true, true},
        {SIGINT, false, false, true, false, true},
        {SIGHUP, true, false, false, false, false},
    };
    for (const row &r : rows) {
        // A writable array, because mkdtemp replaces the X's in place.
        char dir[] = "/tmp/bgm-interrupt-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        const std::string path = std::string(dir) + "/.part.tmp";
        std::FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fclose(f), 0);

        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A child inherits the signal mask, and a signal blocked in the test process would
            // otherwise stay pending and never end the child.
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, r.sig);
            sigprocmask(SIG_UNBLOCK, &set, nullptr);
            // Set before the handlers go in, so that they meet the state the row asks for,
            // whatever the test process inherited.
            signal(r.sig, r.ignored_at_start ? SIG_IGN : SIG_DFL);
            install_interrupt_handlers();
            hold_interrupts();
            // The file is not marked yet. If the hold let the signal through, the child would end
            // here and leave the file behind, and the row would fail.
            if (r.raised_while_held)
                raise(r.sig);
            remember_temp_file(path.c_str());
            // Nothing is renamed here: the file stays at its path so that the parent can see it
            // was spared.
            if (r.forgotten)
                forget_temp_file();
            release_interrupts();
            raise(r.sig);
            // Reached only if the signal did not end the child. _exit skips exit handlers and the
            // flushing of stdio buffers copied from the test process.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        const std::string shown = "signal " + std::to_string(r.sig);
        if (r.killed)
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == r.sig) << shown << ", wait status " << status;
        else
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown << ", wait status " << status;
        struct stat st;
        // A failing stat is taken to mean that the file is gone.
        EXPECT_EQ(stat(path.c_str(), &st) != 0, r.removed) << shown;
        // Clears what the row left, as rmdir needs an empty directory. Where the child already
        // removed the file, this fails harmlessly.
        unlink(path.c_str());
        rmdir(dir);
    }
}

// The sample in 1-32767 whose product with g lies nearest a whole number:
// the largest continued-fraction denominator of g that fits.
int nearest_whole_sample(double g)
{
    double x = g;
    std::int64_t q_before = 0, q = 1;
    for (int i = 0; i < 40; ++i) {
        const double a = std::floor(x);
        const std::int64_t q_next = static_cast<std::int64_t>(a) * q + q_before;
        if (i > 0 && q_next > 32767)
            break;
        // The first term is the whole part of g and leaves the denominator at 1. Taking it in
        // would make q 0 for a gain below 1.
        if (i > 0) {
            q_before = q;
            q = q_next;
        }
        // With no fraction left the expansion is complete, and going on would divide by zero.
        if (x == a)
            break;
        x = 1.0 / (x - a);
    }
    return static_cast<int>(q);
}

// Two fixtures over a whole 30-second fade, each shape: every sample value
// about forty times over, and in every frame the samples whose products
// come nearest whole numbers, where an estimate of the gain cuts wrong.
TEST(ApplyFade, FastPathMatchesTheExactGainBitForBit)
{
    const std::int64_t n = 1323000;
    // Transfers as write_fade_tail makes them, with odd ones between, so
    // blocks start everywhere.
    const std::int64_t pieces[] = {44100, 44100, 1, 1023, 1025, 30000, 7, 44100, 2048};
    for (std::int32_t pattern = 0; pattern <= 3; ++pattern) {
        // Worked out once for each shape, then used both to choose the samples of the second
        // fixture and to compute the expected results.
        std::vector<double> gains(static_cast<std::size_t>(n));
        for (std::int64_t u = 0; u < n; ++u)
            gains[static_cast<std::size_t>(u)] = fade_gain(pattern, u, n);
        for (int fixture = 0; fixture < 2; ++fixture) {
            std::vector<std::int16_t> in(static_cast<std::size_t>(2 * n));
            for (std::int64_t u = 0; u < n; ++u) {
                for (int c = 0; c < 2; ++c) {
                    int s;
                    if (fixture == 0) {
                        // 40503 is odd, so 65,536 consecutive samples take every value.
                        s = static_cast<int>((2 * u + c) * 40503 % 65536) - 32768;
                    } else {
                        // With q = 3 the pair is 3 and -32766, as 32768 / 3 is 10922. With q = 1
                        // the right sample is -32768, which still fits 16 bits.
                        const int q = nearest_whole_sample(gains[static_cast<std::size_t>(u)]);
                        // Left the nearest sample, right its largest multiple, negative.
                        s = c == 0 ? q : -(32768 / q) * q;
                    }
                    in[static_cast<std::size_t>(2 * u + c)] = static_cast<std::int16_t>(s);
                }
            }
            std::vector<unsigned char> buffer = pcm(in);
            std::int64_t u = 0;
            // Goes round the list of transfer sizes until the fade is done, and the minimum trims
            // the last one to end at n.
            for (std::size_t piece = 0; u < n; ++piece) {
                const std::int64_t frames = std::min(n - u, pieces[piece % std::size(pieces)]);
                // The window carries the position in the whole fade, so the gains must not depend
                // on how the audio is divided into transfers.
                apply_fade(buffer.data() + u * 4, frames * 4, {pattern, u, n});
                u += frames;
            }
            int reported = 0;
            // Stops after five mismatches, so that a wrong gain does not print a message for every
            // sample.
            for (std::int64_t f = 0; f < n && reported < 5; ++f) {
                for (int c = 0; c < 2; ++c) {
                    const std::size_t i = static_cast<std::size_t>(2 * f + c);
                    // The definition the fast path must meet: the product in double, its fraction
                    // dropped by the cast.
                    const auto expected = static_cast<std::int16_t>(in[i] * gains[static_cast<std::size_t>(f)]);
                    const auto got = static_cast<std::int16_t>(
                        static_cast<std::uint16_t>(buffer[2 * i] | buffer[2 * i + 1] << 8));
                    if (got != expected && reported++ < 5)
                        ADD_FAILURE() << "pattern " << pattern << " fixture " << fixture << " frame " << f
                                      << " channel " << c << ": " << in[i] << " scaled to " << got
                                      << ", exactly " << expected;
                }
            }
        }
    }
}

} // namespace

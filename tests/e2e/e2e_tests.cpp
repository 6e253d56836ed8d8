// Runs the built program in fresh directories against generated data
// files and checks its output, exit status and files byte for byte.
#include "loop_cue_bytes.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr std::int64_t SECOND = 176400;

double gain(int pattern, std::int64_t u, std::int64_t n)
{
    const double x = static_cast<double>(u) / static_cast<double>(n);
    switch (pattern) {
    case 0: return std::pow(0.001, x);
    case 1: return 1.0 - x;
    case 2: return (std::pow(0.001, x) + (1.0 - x)) * 0.5;
    default: return (std::cos(static_cast<double>(u) * 3.1415926535 / static_cast<double>(n)) + 1.0) * 0.5;
    }
}

void put32(std::vector<unsigned char> &v, std::size_t at, std::uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(x >> (8 * i));
}

// The whole expected file: header, the passes, and the fade-out, computed
// straight from the generated data.
std::vector<unsigned char> expected_wav(int track, int repeat, int fade = 0, int pattern = 0)
{
    const track_place &t = TRACKS[track - 1];
    const std::int64_t region = (fade < 0 ? -fade : fade) * SECOND;
    std::int64_t length = (t.end - t.start) + (repeat - 1) * (t.end - t.loop_start);
    if (fade < 0)
        length += region;
    std::vector<unsigned char> v = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E',
                                    'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0,
                                    0x44, 0xAC, 0, 0, 0x10, 0xB1, 0x02, 0, 4, 0, 16, 0,
                                    'd', 'a', 't', 'a', 0, 0, 0, 0};
    put32(v, 4, static_cast<std::uint32_t>(length + 36));
    put32(v, 40, static_cast<std::uint32_t>(length));
    v.reserve(v.size() + static_cast<std::size_t>(length));
    // The music as it plays on: the track, then its loop over and over.
    for (std::int64_t p = t.start; static_cast<std::int64_t>(v.size()) - 44 < length;) {
        v.push_back(data_byte(p));
        if (++p == t.end)
            p = t.loop_start;
    }
    if (fade != 0) {
        const std::int64_t frames = region / 4;
        const std::size_t first = v.size() - static_cast<std::size_t>(region);
        for (std::int64_t u = 0; u < frames; ++u) {
            const double g = gain(pattern, u, frames);
            for (int c = 0; c < 2; ++c) {
                unsigned char *s = &v[first + static_cast<std::size_t>(u * 4 + c * 2)];
                const auto in = static_cast<std::int16_t>(static_cast<std::uint16_t>(s[0] | s[1] << 8));
                const auto out = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::trunc(in * g)));
                s[0] = static_cast<unsigned char>(out & 0xff);
                s[1] = static_cast<unsigned char>(out >> 8);
            }
        }
    }
    return v;
}

// The file --loop-points writes: the plain file, its RIFF size 134 bytes
// larger, then a smpl chunk looping frames [first, last] of the data chunk
// from cue point 1, then the cue point at first and its label.
std::vector<unsigned char> expected_looped_wav(int track, int repeat, std::uint32_t first, std::uint32_t last)
{
    std::vector<unsigned char> v = expected_wav(track, repeat);
    put32(v, 4, static_cast<std::uint32_t>(v.size() - 8 + 68 + 66));
    const unsigned char chunk[68] = {
        's', 'm', 'p', 'l', 60, 0, 0, 0,
        0, 0, 0, 0,          // manufacturer
        0, 0, 0, 0,          // product
        0x93, 0x58, 0, 0,    // sample period 22,675 ns
        60, 0, 0, 0,         // unity note
        0, 0, 0, 0,          // pitch fraction
        0, 0, 0, 0,          // SMPTE format
        0, 0, 0, 0,          // SMPTE offset
        1, 0, 0, 0,          // one loop
        0, 0, 0, 0,          // sampler data
        1, 0, 0, 0,          // cue point id
        0, 0, 0, 0,          // forward
        0, 0, 0, 0,          // start, filled in below
        0, 0, 0, 0,          // end, filled in below
        0, 0, 0, 0,          // fraction
        0, 0, 0, 0,          // play count: forever
    };
    const std::size_t at = v.size();
    v.insert(v.end(), chunk, chunk + 68);
    put32(v, at + 52, first);
    put32(v, at + 56, last);
    const std::vector<unsigned char> cue = loop_cue_bytes(first);
    v.insert(v.end(), cue.begin(), cue.end());
    return v;
}

// Compares without dumping megabytes: the size, then the first difference.
void expect_file(const std::string &path, const std::vector<unsigned char> &expected)
{
    const std::vector<unsigned char> got = read_file(path);
    ASSERT_EQ(got.size(), expected.size()) << path;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] != expected[i]) {
            ADD_FAILURE() << path << ": first difference at byte " << i << ": expected "
                          << int{expected[i]} << ", got " << int{got[i]};
            return;
        }
    }
}

std::string summary(const char *tracks, int repeat, int fade, int pattern)
{
    return std::string("track=") + tracks + " , repeat=" + std::to_string(repeat) +
           " , fade=" + std::to_string(fade) + " , fade pattern=" + std::to_string(pattern) + "\n";
}

std::string create_line(int track)
{
    return std::string("Create ") + TRACKS[track - 1].name + " ...\n";
}

TEST(Run, DefaultWritesEveryTrackInTwoPasses)
{
    temp_dir dir;
    dir.link_full_data();
    const run_result r = run_program(dir.path, {});
    std::string out = summary("1-8", 2, 0, 0);
    for (int t = 1; t <= 8; ++t)
        out += create_line(t);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.exit_status, 0);
    for (int t = 1; t <= 8; ++t)
        expect_file(dir.file(TRACKS[t - 1].name), expected_wav(t, 2));
    EXPECT_EQ(list_dir(dir.path).size(), 9u); // the data file and eight WAVs, nothing else
    EXPECT_EQ(read_file(dir.file(TRACKS[0].name)).size(), 25805868u);
}

// One track at a time, every way a file can be made; the sizes given are
// worked out by hand.
TEST(Run, SingleTracks)
{
    struct row {
        std::vector<std::string> args;
        int track, repeat, fade, pattern;
        bool loop_points;
        std::uint32_t loop_first, loop_last; // with loop points
        std::size_t file_size;               // 0: not worked out by hand
    };
    const row rows[] = {
        // Passes.
        {{"1", "T1"}, 1, 1, 0, 0, false, 0, 0, 14875180},
        {{"t8", "10"}, 8, 10, 0, 0, false, 0, 0, 44 + 6741184 + 9 * 4861944},
        {{"T2", "T5", "3x"}, 5, 3, 0, 0, false, 0, 0, 44 + 18654720 + 2 * 18144256},
        // Fades: the last ten seconds, 24,004,608 + 21,285,888 + 19,521,888
        // + 1,764,000 bytes, or ten more seconds appended.
        {{"3", "f10", "p3", "T2"}, 2, 3, 10, 3, false, 0, 0, 44 + 66576384},
        {{"3", "F10", "P0", "T2"}, 2, 3, -10, 0, false, 0, 0, 44 + 66576384 + 1764000},
        {{"1", "f1", "P1", "T3"}, 3, 1, 1, 1, false, 0, 0, 44 + 7868416},
        {{"T1", "F-5", "p2"}, 1, 2, 5, 2, false, 0, 0, 25805868},
        // Longer than track 8's loop: the faded end reaches back into the
        // first pass, and the tail goes round the loop.
        {{"T8", "2", "f30", "P1"}, 8, 2, 30, 1, false, 0, 0, 44 + 11603128},
        {{"T8", "1", "F30", "P2"}, 8, 1, -30, 2, false, 0, 0, 44 + 6741184 + 5292000},
        {{"T8", "3", "F29", "P3"}, 8, 3, -29, 3, false, 0, 0, 44 + 16465072 + 5115600},
        // Loop points. One pass: the track's own loop section,
        // (39122960 - 38879760) / 4 to (46748176 - 38879760) / 4 - 1.
        {{"--loop-points", "1", "T3"}, 3, 1, 0, 0, true, 60800, 1967103, 7868594},
        // Three passes of 6,741,184 + 2 x 4,861,944 bytes: the third starts
        // 4,861,944 bytes before the end.
        {{"T8", "3", "--loop-points"}, 8, 3, 0, 0, true, 2900782, 4116267, 16465250},
        // Two passes; a fade shape without a fade is no fade.
        {{"--loop-points", "T1", "P2"}, 1, 2, 0, 2, true, 3718784, 6451455, 25806002},
    };
    for (const row &c : rows) {
        SCOPED_TRACE("args" + joined_args(c.args));
        temp_dir dir;
        dir.link_full_data();
        const run_result r = run_program(dir.path, c.args);
        const std::string range = std::to_string(c.track) + "-" + std::to_string(c.track);
        EXPECT_EQ(r.out, summary(range.c_str(), c.repeat, c.fade, c.pattern) + create_line(c.track));
        EXPECT_EQ(r.exit_status, 0);
        const std::vector<unsigned char> expected =
            c.loop_points ? expected_looped_wav(c.track, c.repeat, c.loop_first, c.loop_last)
                          : expected_wav(c.track, c.repeat, c.fade, c.pattern);
        if (c.file_size != 0) {
            EXPECT_EQ(expected.size(), c.file_size);
        }
        expect_file(dir.file(TRACKS[c.track - 1].name), expected);
        EXPECT_EQ(list_dir(dir.path).size(), 2u);
    }
}

// The fewest passes of a track whose music, and tail, last at least
// `seconds`: worked out here from the track's place in the data file.
int passes_for(int track, int seconds, int tail = 0)
{
    const track_place &t = TRACKS[track - 1];
    int passes = 1;
    while ((t.end - t.start) + (passes - 1) * (t.end - t.loop_start) + tail * SECOND < seconds * SECOND)
        ++passes;
    return passes;
}

// --length: each track its own passes, the file exact as with that many
// passes given, the settings line naming the length.
TEST(Run, LengthGivesEachTrackTheFewestPassesThatLastIt)
{
    struct row {
        std::vector<std::string> args;
        const char *length; // as the settings line shows it
        int seconds, track, fade, pattern;
        int passes; // worked out by hand
    };
    const row rows[] = {
        // Track 8: 38.215 s, then 27.562 s a pass; 75.777 s with a 10 s
        // tail in two passes, 65.777 s without.
        {{"--length=1:15", "T8", "F10"}, "1:15", 75, 8, -10, 0, 2},
        {{"--length=76", "T8", "F10", "P2"}, "1:16", 76, 8, -10, 2, 3},
        {{"--length=1:05", "T8", "f10", "P1"}, "1:05", 65, 8, 10, 1, 2},
        {{"--length=0:01:06", "T8", "f10", "P3"}, "1:06", 66, 8, 10, 3, 3},
        // Track 3's piece alone, 44.606 s, is long enough.
        {{"--length=40", "T3"}, "0:40", 40, 3, 0, 0, 1},
    };
    for (const row &c : rows) {
        SCOPED_TRACE("args" + joined_args(c.args));
        ASSERT_EQ(passes_for(c.track, c.seconds, c.fade < 0 ? -c.fade : 0), c.passes);
        temp_dir dir;
        dir.link_full_data();
        const run_result r = run_program(dir.path, c.args);
        const std::string range = std::to_string(c.track) + "-" + std::to_string(c.track);
        EXPECT_EQ(r.out, "track=" + range + " , length=" + c.length + " , fade=" + std::to_string(c.fade) +
                             " , fade pattern=" + std::to_string(c.pattern) + "\n" + create_line(c.track));
        EXPECT_EQ(r.exit_status, 0);
        expect_file(dir.file(TRACKS[c.track - 1].name), expected_wav(c.track, c.passes, c.fade, c.pattern));
        EXPECT_EQ(list_dir(dir.path).size(), 2u);
    }
}

// Past the ten passes a count allows: 25 passes of track 8, the fewest
// for 11:30 (6,741,184 + 24 x 4,861,944 bytes, 699.704 s), with the
// final pass as the loop.
TEST(Run, LengthPastTenPassesWithLoopPoints)
{
    const track_place &t = TRACKS[7];
    const int passes = passes_for(8, 690);
    ASSERT_EQ(passes, 25);
    const std::int64_t music = (t.end - t.start) + (passes - 1) * (t.end - t.loop_start);
    ASSERT_EQ(music, 123427840);
    temp_dir dir;
    dir.link_full_data();
    const run_result r = run_program(dir.path, {"--loop-points", "--length=11:30", "T8"});
    EXPECT_EQ(r.out, "track=8-8 , length=11:30 , fade=0 , fade pattern=0\n" + create_line(8));
    EXPECT_EQ(r.exit_status, 0);
    const std::vector<unsigned char> expected =
        expected_looped_wav(8, passes, static_cast<std::uint32_t>((music - (t.end - t.loop_start)) / 4),
                            static_cast<std::uint32_t>(music / 4 - 1));
    EXPECT_EQ(expected.size(), 44u + 123427840u + 68u + 66u);
    expect_file(dir.file(t.name), expected);
}

// --list --length: every track's passes in their column, and its size.
TEST(Run, LengthListsEachTracksPasses)
{
    temp_dir dir;
    const run_result r = run_program(dir.path, {"--list", "--length=10:00"});
    EXPECT_EQ(r.exit_status, 0);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < r.out.size();) {
        const std::size_t end = r.out.find('\n', at);
        lines.push_back(r.out.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 10u) << r.out;
    EXPECT_NE(lines[0].find("  loop end  passes  file bytes    duration"), std::string::npos) << lines[0];
    std::int64_t total = 0;
    for (int track = 1; track <= 8; ++track) {
        const track_place &t = TRACKS[track - 1];
        const int passes = passes_for(track, 600);
        const std::int64_t size = 44 + (t.end - t.start) + (passes - 1) * (t.end - t.loop_start);
        total += size;
        char columns[64];
        std::snprintf(columns, sizeof columns, "  %6d  %10lld  ", passes, static_cast<long long>(size));
        EXPECT_NE(lines[static_cast<std::size_t>(track)].find(columns), std::string::npos)
            << lines[static_cast<std::size_t>(track)];
        EXPECT_EQ(lines[static_cast<std::size_t>(track)].find(t.name), 4u);
    }
    EXPECT_NE(lines[9].find(" " + std::to_string(total) + " "), std::string::npos) << lines[9];
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{});
}

TEST(Run, LengthRefusalsWriteNothing)
{
    struct row {
        std::vector<std::string> args;
        const char *message;
    };
    const char *const bad_time = "--length= needs a time from 1 second to 6:00:00: seconds, M:SS or H:MM:SS\n";
    const row rows[] = {
        {{"2", "--length=10:00"},
         "a pass count and --length cannot be combined: --length chooses each track's passes\n"},
        {{"--length=10:00", "--split"},
         "--split and --length cannot be combined: the loop file is one loop whatever the length\n"},
        {{"--length=0"}, bad_time},
        {{"--length=6:00:01"}, bad_time},
        {{"--length=10:0"}, bad_time},
        {{"--length="}, bad_time},
        {{"--length=10:00", "--length=11:00"}, "--length= is given twice with different times: one length a run\n"},
    };
    for (const row &c : rows) {
        SCOPED_TRACE("args" + joined_args(c.args));
        temp_dir dir;
        dir.link_full_data();
        const run_result r = run_program(dir.path, c.args);
        EXPECT_EQ(r.out, c.message);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"kvbgm_tr.dat"});
    }
}

TEST(Run, RejectedSettingsWriteNothing)
{
    struct row {
        std::vector<std::string> args;
        const char *message;
    };
    const row rows[] = {
        {{"0"}, "repeat must be 1-10\n"},
        {{"11"}, "repeat must be 1-10\n"},
        {{"-f5"}, "repeat must be 1-10\n"},
        {{""}, "repeat must be 1-10\n"},
        {{"4294967298"}, "repeat must be 1-10\n"},
        {{"0", "P9"}, "repeat must be 1-10\n"},
        {{"F31"}, "fade must be 0-30\n"},
        {{"f31"}, "fade must be 0-30\n"},
        {{"F-2147483648"}, "fade must be 0-30\n"},
        {{"P4"}, "fade pattern must be 0-3\n"},
        {{"P4294967296"}, "fade pattern must be 0-3\n"},
        {{"T9"}, "track number must be 1-8\n"},
        {{"T-1"}, "track number must be 1-8\n"},
        {{"T4294967297"}, "track number must be 1-8\n"},
        {{"f5", "--loop-points"}, "--loop-points needs fade 0\n"},
        {{"--loop-points", "F1"}, "--loop-points needs fade 0\n"},
        {{"--split", "f5"}, "--split needs fade 0\n"},
        {{"F1", "--split", "--ogg"}, "--split needs fade 0\n"},
        {{"--split", "--loop-points", "f2"}, "--loop-points needs fade 0\n"},
        // The range checks come first.
        {{"--loop-points", "T9", "f5"}, "track number must be 1-8\n"},
        {{"F31", "--loop-points"}, "fade must be 0-30\n"},
        // Only the exact word sets loop points; other words are refused
        // by name, before any range check.
        {{"--loop"}, "unknown option: --loop (see --help)\n"},
        {{"--loop-points=1"}, "unknown option: --loop-points=1 (see --help)\n"},
        {{"T9", "--Loop-Points"}, "unknown option: --Loop-Points (see --help)\n"},
        // Workers side by side: a whole number from 1 to 64.
        {{"--jobs=0"}, "--jobs must be 1-64\n"},
        {{"--jobs=65"}, "--jobs must be 1-64\n"},
        {{"--jobs=2x"}, "--jobs must be 1-64\n"},
        {{"--jobs="}, "--jobs must be 1-64\n"},
        {{"--jobs=99999999999"}, "--jobs must be 1-64\n"},
    };
    for (const row &c : rows) {
        temp_dir dir;
        dir.link_full_data();
        const run_result r = run_program(dir.path, c.args);
        EXPECT_EQ(r.out, c.message) << "args " << (c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"kvbgm_tr.dat"});
    }
}

TEST(Run, HelpPrintsUsage)
{
    temp_dir dir;
    for (const char *arg : {"-h", "--help"}) {
        const run_result r = run_program(dir.path, {"T9", arg});
        EXPECT_EQ(r.out.rfind("usage: bgm-extract", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("kvbgm_tr.dat"), std::string::npos);
        EXPECT_NE(r.out.find("--loop-points"), std::string::npos);
        EXPECT_EQ(r.exit_status, 0);
    }
    EXPECT_TRUE(list_dir(dir.path).empty());
}

TEST(Run, MissingOrUnusableDataFile)
{
    {
        temp_dir dir;
        const run_result r = run_program(dir.path, {});
        EXPECT_EQ(r.out, summary("1-8", 2, 0, 0) + "kvbgm_tr.dat not found.");
        EXPECT_EQ(r.exit_status, 2);
        EXPECT_TRUE(list_dir(dir.path).empty());
    }
    {
        temp_dir dir;
        const run_result r = run_program(dir.path, {"T0"});
        EXPECT_EQ(r.out, summary("1-0", 2, 0, 0) + "kvbgm_tr.dat not found.");
        EXPECT_EQ(r.exit_status, 2);
    }
    {
        temp_dir dir;
        ASSERT_EQ(mkdir(dir.file("kvbgm_tr.dat").c_str(), 0755), 0);
        const run_result r = run_program(dir.path, {"T1"});
        EXPECT_EQ(r.out, summary("1-1", 2, 0, 0) + "kvbgm_tr.dat: Is a directory\n");
        EXPECT_EQ(r.exit_status, 2);
        EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"kvbgm_tr.dat"});
    }
    {
        // A socket cannot even be opened; it is named for what it is.
        temp_dir dir;
        const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(sock, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const std::string path = dir.file("kvbgm_tr.dat");
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
        const run_result r = run_program(dir.path, {"T1"});
        close(sock);
        EXPECT_EQ(r.out, summary("1-1", 2, 0, 0) + "kvbgm_tr.dat is not a regular file\n");
        EXPECT_EQ(r.exit_status, 2);
        EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"kvbgm_tr.dat"});
    }
}

TEST(Run, FifoDataFileIsRefusedAtOnce)
{
    // Without a writer, opening a FIFO to read would wait forever.
    temp_dir dir;
    ASSERT_EQ(mkfifo(dir.file("kvbgm_tr.dat").c_str(), 0644), 0);
    const started_program program = start_program(dir.path, {"T1"});
    ASSERT_GE(program.pid, 0);
    int status = 0;
    bool ended = false;
    for (int waited = 0; waited < 10000 && !ended; ++waited) {
        ended = waitpid(program.pid, &status, WNOHANG) == program.pid;
        if (!ended)
            usleep(1000);
    }
    if (!ended) {
        kill(program.pid, SIGKILL);
        waitpid(program.pid, &status, 0);
    }
    EXPECT_TRUE(ended) << "still waiting after 10 s";
    const std::string out = read_output_until(program, std::string(1, '\0')); // to the end
    close(program.out_fd);
    EXPECT_EQ(out, summary("1-1", 2, 0, 0) + "kvbgm_tr.dat is not a regular file\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "wait status " << status;
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"kvbgm_tr.dat"});
}

TEST(Run, UnreadableDataFileSaysWhy)
{
    temp_dir dir;
    write_data_file(dir.file("kvbgm_tr.dat"), TRACKS[0].end);
    ASSERT_EQ(chmod(dir.file("kvbgm_tr.dat").c_str(), 0), 0);
    launch_options as_user;
    if (geteuid() == 0) {
        // Root reads anything: the program runs as nobody instead.
        as_user.uid = 65534;
        ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
    }
    const run_result r = run_program(dir.path, {"T1"}, as_user);
    if (r.exit_status == 126 || r.exit_status == 127)
        GTEST_SKIP() << "cannot run the program as another user here";
    EXPECT_EQ(r.out, summary("1-1", 2, 0, 0) + "cannot open kvbgm_tr.dat: Permission denied\n");
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"kvbgm_tr.dat"});
}

TEST(Run, TrackZeroWritesNothing)
{
    temp_dir dir;
    dir.link_full_data();
    const run_result r = run_program(dir.path, {"T0"});
    EXPECT_EQ(r.out, summary("1-0", 2, 0, 0));
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"kvbgm_tr.dat"});
}

TEST(Run, ShortDataFileSkipsTheTracksItLacks)
{
    temp_dir dir;
    const std::int64_t size = TRACKS[2].start + 1000; // ends inside track 3
    write_data_file(dir.file("kvbgm_tr.dat"), size);
    write_text(dir.file(TRACKS[2].name), "keep me");
    const run_result r = run_program(dir.path, {"1"});
    std::string out = summary("1-8", 1, 0, 0) + create_line(1) + create_line(2);
    for (int t = 3; t <= 8; ++t)
        out += create_line(t) + "kvbgm_tr.dat is too short for track " + std::to_string(t) +
               ": 38880760 bytes, the track ends at byte " + std::to_string(TRACKS[t - 1].end) + "\n";
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.exit_status, 2);
    expect_file(dir.file(TRACKS[0].name), expected_wav(1, 1));
    expect_file(dir.file(TRACKS[1].name), expected_wav(2, 1));
    EXPECT_EQ(read_text(dir.file(TRACKS[2].name)), "keep me");
    EXPECT_EQ(list_dir(dir.path),
              (std::vector<std::string>{TRACKS[0].name, TRACKS[1].name, TRACKS[2].name, "kvbgm_tr.dat"}));
}

TEST(Run, DirectoryInTheWayOfOneTrack)
{
    temp_dir dir;
    dir.link_full_data();
    ASSERT_EQ(mkdir(dir.file(TRACKS[1].name).c_str(), 0755), 0);
    const run_result r = run_program(dir.path, {"1"});
    std::string out = summary("1-8", 1, 0, 0);
    for (int t = 1; t <= 8; ++t) {
        out += create_line(t);
        if (t == 2)
            out += std::string("cannot write ") + TRACKS[1].name + ": Is a directory\n";
    }
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.exit_status, 2);
    struct stat st;
    ASSERT_EQ(stat(dir.file(TRACKS[1].name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    for (int t : {1, 3, 8})
        expect_file(dir.file(TRACKS[t - 1].name), expected_wav(t, 1));
    EXPECT_EQ(list_dir(dir.path).size(), 9u);
}

// Both ways to a final name: an unnamed temporary file where the file
// system has them, and a hidden named one where not.
const launch_options TEMP_FILE_WAYS[] = {{}, {{NAMED_TEMP_FILES}, -1, {}}};

TEST(Run, ReplacesFilesKeepingTheirModeAndSymlinksWithoutFollowing)
{
    for (const launch_options &way : TEMP_FILE_WAYS) {
        SCOPED_TRACE(way.env.empty() ? "unnamed temporary files" : "named temporary files");
        temp_dir dir;
        dir.link_full_data();
        write_text(dir.file(TRACKS[0].name), "old");
        ASSERT_EQ(chmod(dir.file(TRACKS[0].name).c_str(), 0600), 0);
        write_text(dir.file("victim.txt"), "untouched");
        ASSERT_EQ(symlink("victim.txt", dir.file(TRACKS[2].name).c_str()), 0);

        const mode_t old_mask = umask(027);
        const run_result one = run_program(dir.path, {"1", "T1"}, way);
        const run_result three = run_program(dir.path, {"1", "T3"}, way);
        const run_result two = run_program(dir.path, {"1", "T2"}, way);
        umask(old_mask);

        EXPECT_EQ(one.exit_status, 0);
        EXPECT_EQ(three.exit_status, 0);
        EXPECT_EQ(two.exit_status, 0);
        for (int t : {1, 2, 3})
            expect_file(dir.file(TRACKS[t - 1].name), expected_wav(t, 1));
        EXPECT_EQ(read_text(dir.file("victim.txt")), "untouched");
        // The private file stays private; the new one and the one in place
        // of the link get 0666 less the umask.
        const unsigned modes[] = {0600, 0640, 0640};
        for (int t : {1, 2, 3}) {
            struct stat st;
            ASSERT_EQ(lstat(dir.file(TRACKS[t - 1].name).c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode)) << TRACKS[t - 1].name;
            EXPECT_EQ(st.st_mode & 07777, modes[t - 1]) << TRACKS[t - 1].name;
        }
        EXPECT_EQ(list_dir(dir.path).size(), 5u);
    }
}

TEST(Run, LeftoverTemporaryNamesAreSkipped)
{
    // 150 names an earlier run of the same process id could have left.
    temp_dir dir;
    dir.link_full_data();
    const std::string script = "cd " + shell_quote(dir.path) +
                               " && for i in $(seq 0 149); do : >\".01-Lantern Steps.wav.$$-$i.tmp\"; done; " +
                               NAMED_TEMP_FILES + " exec " + shell_quote(BGM_EXTRACT_PATH) + " 1 T1";
    const run_result r = run_shell("bash -c " + shell_quote(script));
    EXPECT_EQ(r.out, summary("1-1", 1, 0, 0) + create_line(1));
    EXPECT_EQ(r.exit_status, 0);
    expect_file(dir.file(TRACKS[0].name), expected_wav(1, 1));
    EXPECT_EQ(list_dir(dir.path).size(), 152u);
}

TEST(Run, FullDiskLeavesNoFile)
{
    temp_dir dir;
    MOUNT_TMPFS_OR_SKIP(disk, dir.file("disk"), "size=2m");
    ASSERT_EQ(symlink(full_data_file().c_str(), disk.file("kvbgm_tr.dat").c_str()), 0);
    write_text(disk.file(TRACKS[0].name), "old");
    for (const launch_options &way : TEMP_FILE_WAYS) {
        const run_result r = run_program(disk.path, {"1", "T1", "f3"}, way);
        EXPECT_EQ(r.out, summary("1-1", 1, 3, 0) + create_line(1) + "cannot write " + TRACKS[0].name +
                             ": No space left on device\n");
        EXPECT_EQ(r.exit_status, 2);
        EXPECT_EQ(read_text(disk.file(TRACKS[0].name)), "old");
        EXPECT_EQ(list_dir(disk.path), (std::vector<std::string>{TRACKS[0].name, "kvbgm_tr.dat"}));
    }
}

TEST(Run, ReadOnlyFolderChangesNothing)
{
    temp_dir dir;
    MOUNT_TMPFS_OR_SKIP(disk, dir.file("disk"), "size=1m");
    ASSERT_EQ(symlink(full_data_file().c_str(), disk.file("kvbgm_tr.dat").c_str()), 0);
    write_text(disk.file(TRACKS[1].name), "old");
    ASSERT_EQ(mount("tmpfs", disk.path.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"), 0)
        << std::strerror(errno);
    const run_result r = run_program(disk.path, {"1", "f2"});
    std::string out = summary("1-8", 1, 2, 0);
    for (int t = 1; t <= 8; ++t)
        out += create_line(t) + "cannot write " + TRACKS[t - 1].name + ": Read-only file system\n";
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(read_text(disk.file(TRACKS[1].name)), "old");
    EXPECT_EQ(list_dir(disk.path), (std::vector<std::string>{TRACKS[1].name, "kvbgm_tr.dat"}));
}

TEST(Run, DiskFillingMidTrackStillWritesTheTracksThatFit)
{
    if (!BGM_PROGRAM_RESERVES_SPACE)
        GTEST_SKIP() << "built without fallocate: which tracks fit depends on when each writes";
    // 8 MiB holds track 3 in one pass (7,868,460 bytes) but no other
    // track, and nothing more once track 3 is in. Each failed track must
    // give its space back, or track 3 would not fit after tracks 1 and 2.
    temp_dir dir;
    MOUNT_TMPFS_OR_SKIP(disk, dir.file("disk"), "size=8m");
    ASSERT_EQ(symlink(full_data_file().c_str(), disk.file("kvbgm_tr.dat").c_str()), 0);
    write_text(disk.file(TRACKS[0].name), "old");
    const run_result r = run_program(disk.path, {"1"});
    std::string out = summary("1-8", 1, 0, 0);
    for (int t = 1; t <= 8; ++t) {
        out += create_line(t);
        if (t != 3)
            out += std::string("cannot write ") + TRACKS[t - 1].name + ": No space left on device\n";
    }
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(read_text(disk.file(TRACKS[0].name)), "old");
    expect_file(disk.file(TRACKS[2].name), expected_wav(3, 1));
    EXPECT_EQ(list_dir(disk.path),
              (std::vector<std::string>{TRACKS[0].name, TRACKS[2].name, "kvbgm_tr.dat"}));
}

TEST(Run, FileSizeLimitFailsOnlyTheTracksOverIt)
{
    // ulimit -f 7812: 7,999,488 bytes, room for tracks 3 (7,868,460) and
    // 8 (6,741,228) in one pass, but no other.
    temp_dir dir;
    dir.link_full_data();
    const std::string script = "cd " + shell_quote(dir.path) + " && ulimit -f 7812 && exec " +
                               shell_quote(BGM_EXTRACT_PATH) + " 1";
    const run_result r = run_shell("bash -c " + shell_quote(script));
    std::string out = summary("1-8", 1, 0, 0);
    for (int t = 1; t <= 8; ++t) {
        out += create_line(t);
        if (t != 3 && t != 8)
            out += std::string("cannot write ") + TRACKS[t - 1].name + ": File too large\n";
    }
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.exit_status, 2);
    expect_file(dir.file(TRACKS[2].name), expected_wav(3, 1));
    expect_file(dir.file(TRACKS[7].name), expected_wav(8, 1));
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{TRACKS[2].name, TRACKS[7].name, "kvbgm_tr.dat"}));
}

TEST(Run, StandardOutputGoneStillWritesEveryTrack)
{
    // A reader that quits after the first byte or line, a full device, no
    // standard output at all: the messages are lost, the files are not.
    // A reader gone before the first line too. Each row is the command
    // line around the program, which stands at the @.
    const std::string ways[] = {"@ | head -c 1 >/dev/null", "@ | head -n 1 >/dev/null", "@ >/dev/full", "@ >&-",
                                "{ sleep 0.2; @; } | true"};
    for (const std::string &way : ways) {
        SCOPED_TRACE(way);
        temp_dir dir;
        dir.link_full_data();
        std::string line = way;
        line.replace(line.find('@'), 1, shell_quote(BGM_EXTRACT_PATH) + " 1");
        const std::string script = "set -o pipefail; cd " + shell_quote(dir.path) + " && " + line;
        const run_result r = run_shell("bash -c " + shell_quote(script));
        EXPECT_EQ(r.exit_status, 0);
        for (int t = 1; t <= 8; ++t)
            expect_file(dir.file(TRACKS[t - 1].name), expected_wav(t, 1));
        EXPECT_EQ(list_dir(dir.path).size(), 9u);
    }
}

TEST(Run, SignalsEndTheRunLeavingNothingBehind)
{
    struct row {
        int sig;
        bool named; // the track in progress has a hidden name to remove
    };
    const row rows[] = {
        {SIGINT, true},  {SIGTERM, true}, {SIGHUP, true}, {SIGQUIT, true}, {SIGUSR1, true},
        {SIGALRM, true}, {SIGXCPU, true}, {SIGKILL, false}, {SIGQUIT, false}, {SIGUSR2, false},
        {SIGVTALRM, false}, {SIGPROF, false}, {SIGINT, false},
    };
    for (const row &c : rows) {
        // Built without unnamed temporary files, every file has a name,
        // and SIGKILL, which no handler sees, leaves it.
        if (!c.named && !BGM_PROGRAM_UNNAMED_TEMP_FILES)
            continue;
        SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.named ? ", named" : ", unnamed"));
        // The signal is sent once the test sees track 1 being written; on
        // a loaded machine the test may look only after track 1 is done
        // (its line then followed by track 2's), which tells nothing of
        // this row: it is run again, a few times at most.
        for (int attempt = 1;; ++attempt) {
            temp_dir dir;
            dir.link_full_data();
            write_text(dir.file(TRACKS[0].name), "old");
            launch_options options;
            if (c.named)
                options.env = {NAMED_TEMP_FILES};
            const started_program program = start_program(dir.path, {"10", "--jobs=1"}, options);
            ASSERT_GE(program.pid, 0);
            std::string out = read_output_until(program, create_line(1));
            EXPECT_TRUE(wait_for_output_file(program.pid, dir.path));
            kill(program.pid, c.sig);
            int status = 0;
            out += finish_program(program, status);
            if (out.find(create_line(2)) != std::string::npos && attempt < 5)
                continue;
            EXPECT_EQ(out, summary("1-8", 10, 0, 0) + create_line(1)) << "attempt " << attempt;
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << "wait status " << status;
            EXPECT_EQ(read_text(dir.file(TRACKS[0].name)), "old");
            EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{TRACKS[0].name, "kvbgm_tr.dat"}));
            break;
        }
    }
}

TEST(Run, SignalsBlockedAtStartStayBlocked)
{
    // SIGINT, blocked when the program starts and sent while it writes,
    // stays pending to the end: the run completes. Ten passes, so that
    // the file is still being written when a loaded machine lets the
    // test look (one pass can be done before it does).
    temp_dir dir;
    dir.link_full_data();
    launch_options options;
    options.blocked = {SIGINT};
    const started_program program = start_program(dir.path, {"10", "T1"}, options);
    ASSERT_GE(program.pid, 0);
    EXPECT_TRUE(wait_for_output_file(program.pid, dir.path));
    kill(program.pid, SIGINT);
    int status = 0;
    const std::string out = finish_program(program, status);
    EXPECT_EQ(out, summary("1-1", 10, 0, 0) + create_line(1));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    expect_file(dir.file(TRACKS[0].name), expected_wav(1, 10));
}

// Side by side or one after another, the same files and the same lines.
TEST(Run, EveryJobCountWritesTheSameFilesAndLines)
{
    struct row {
        std::vector<std::string> args;
        int repeat, fade, pattern;
        bool loop_points;
    };
    const row rows[] = {
        {{}, 2, 0, 0, false},
        {{"10"}, 10, 0, 0, false},
        {{"3", "F30", "P2"}, 3, -30, 2, false},
        {{"f30", "P3"}, 2, 30, 3, false},
        {{"--loop-points"}, 2, 0, 0, true},
    };
    // One after another first, against the expectations; then side by
    // side, against those files, one folder at a time to keep the disk
    // space small (ten passes are 1.38 GB).
    const std::vector<std::string> side_by_side[] = {{"--jobs=3"}, {}};
    for (const row &c : rows) {
        SCOPED_TRACE("args" + joined_args(c.args));
        std::string out = summary("1-8", c.repeat, c.fade, c.pattern);
        for (int t = 1; t <= 8; ++t)
            out += create_line(t);
        const auto run_into = [&](const temp_dir &dir, const std::vector<std::string> &jobs) {
            dir.link_full_data();
            std::vector<std::string> args = c.args;
            args.insert(args.end(), jobs.begin(), jobs.end());
            const run_result r = run_program(dir.path, args);
            EXPECT_EQ(r.out, out) << "jobs" << joined_args(jobs);
            EXPECT_EQ(r.exit_status, 0) << "jobs" << joined_args(jobs);
            EXPECT_EQ(list_dir(dir.path).size(), 9u) << "jobs" << joined_args(jobs);
        };
        temp_dir in_turn;
        run_into(in_turn, {"--jobs=1"});
        for (int t = 1; t <= 8; ++t) {
            const track_place &p = TRACKS[t - 1];
            const std::int64_t passes = (p.end - p.start) + (c.repeat - 1) * (p.end - p.loop_start);
            const std::int64_t loop_bytes = p.end - p.loop_start;
            expect_file(in_turn.file(p.name),
                        c.loop_points ? expected_looped_wav(t, c.repeat,
                                                            static_cast<std::uint32_t>((passes - loop_bytes) / 4),
                                                            static_cast<std::uint32_t>(passes / 4 - 1))
                                      : expected_wav(t, c.repeat, c.fade, c.pattern));
        }
        for (const std::vector<std::string> &jobs : side_by_side) {
            temp_dir dir;
            run_into(dir, jobs);
            for (const track_place &p : TRACKS)
                EXPECT_TRUE(same_bytes(dir.file(p.name), in_turn.file(p.name))) << p.name << ", jobs" << joined_args(jobs);
        }
    }
}

TEST(Run, FullDiskEndsAlikeForEveryJobCount)
{
    if (!BGM_PROGRAM_RESERVES_SPACE)
        GTEST_SKIP() << "built without fallocate: which tracks fit depends on when each writes";
    // 24 MiB: track 1 (14,875,180 bytes in one pass) fits, then track 2
    // (24,004,652) does not, track 3 (7,868,460) does, and then nothing
    // more. Space is reserved in track order, so running side by side
    // changes nothing.
    for (const char *jobs : {"--jobs=1", "--jobs=2", "--jobs=8"}) {
        SCOPED_TRACE(jobs);
        temp_dir dir;
        MOUNT_TMPFS_OR_SKIP(disk, dir.file("disk"), "size=24m");
        ASSERT_EQ(symlink(full_data_file().c_str(), disk.file("kvbgm_tr.dat").c_str()), 0);
        const run_result r = run_program(disk.path, {"1", jobs});
        std::string out = summary("1-8", 1, 0, 0);
        for (int t = 1; t <= 8; ++t) {
            out += create_line(t);
            if (t != 1 && t != 3)
                out += std::string("cannot write ") + TRACKS[t - 1].name + ": No space left on device\n";
        }
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.exit_status, 2);
        expect_file(disk.file(TRACKS[0].name), expected_wav(1, 1));
        expect_file(disk.file(TRACKS[2].name), expected_wav(3, 1));
        EXPECT_EQ(list_dir(disk.path),
                  (std::vector<std::string>{TRACKS[0].name, TRACKS[2].name, "kvbgm_tr.dat"}));
    }
}

TEST(Run, InterruptWithTracksSideBySideLeavesNothingBehind)
{
    for (const launch_options &way : TEMP_FILE_WAYS) {
        SCOPED_TRACE(way.env.empty() ? "unnamed temporary files" : "named temporary files");
        temp_dir dir;
        dir.link_full_data();
        for (int t = 1; t <= 8; ++t)
            write_text(dir.file(TRACKS[t - 1].name), "old");
        const started_program program = start_program(dir.path, {"10", "--jobs=4"}, way);
        ASSERT_GE(program.pid, 0);
        EXPECT_TRUE(wait_for_output_file(program.pid, dir.path));
        kill(program.pid, SIGTERM);
        int status = 0;
        finish_program(program, status);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "wait status " << status;
        // Each file is the old one, or, for a track finished before the
        // signal, the whole new one.
        for (int t = 1; t <= 8; ++t) {
            const track_place &p = TRACKS[t - 1];
            const std::string got = read_text(dir.file(p.name));
            if (got != "old") {
                EXPECT_EQ(got.size(), 44 + (p.end - p.start) + 9 * (p.end - p.loop_start)) << p.name;
            }
        }
        EXPECT_EQ(list_dir(dir.path).size(), 9u);
    }
}

TEST(Run, DataFileCutShortMidTrackDropsThatTrack)
{
    // The program is stopped while it writes track 1, the data file is cut
    // inside that track's introduction, and the program goes on.
    temp_dir dir;
    constexpr std::int64_t CUT = 1000000;
    write_data_file(dir.file("kvbgm_tr.dat"), TRACKS[0].end);
    write_text(dir.file(TRACKS[0].name), "old");
    // One track after another, so that every later track is checked
    // after the cut.
    const started_program program = start_program(dir.path, {"10", "--jobs=1"});
    ASSERT_GE(program.pid, 0);
    std::string out = read_output_until(program, create_line(1));
    EXPECT_TRUE(wait_for_output_file(program.pid, dir.path));
    kill(program.pid, SIGSTOP);
    int stopped = 0;
    ASSERT_EQ(waitpid(program.pid, &stopped, WUNTRACED), program.pid);
    EXPECT_TRUE(WIFSTOPPED(stopped));
    ASSERT_EQ(truncate(dir.file("kvbgm_tr.dat").c_str(), CUT), 0);
    kill(program.pid, SIGCONT);
    int status = 0;
    out += finish_program(program, status);

    std::string expected = summary("1-8", 10, 0, 0) + create_line(1) +
                           "cannot read track 1 from kvbgm_tr.dat: file ends early\n";
    for (int t = 2; t <= 8; ++t)
        expected += create_line(t) + "kvbgm_tr.dat is too short for track " + std::to_string(t) +
                    ": 1000000 bytes, the track ends at byte " + std::to_string(TRACKS[t - 1].end) + "\n";
    EXPECT_EQ(out, expected);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "wait status " << status;
    EXPECT_EQ(read_text(dir.file(TRACKS[0].name)), "old");
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{TRACKS[0].name, "kvbgm_tr.dat"}));
}

// Conditions a container or a careful user can set up: the program keeps
// its promises under each.

// Process 1 of a PID namespace (a container without an init): the kernel
// drops a signal that such a process sends itself with its default
// action, so the handler ends the run itself.
TEST(Hostile, AsProcessOneSignalsStillEndTheRun)
{
    if (run_shell("unshare -pf --mount-proc true >/dev/null 2>&1").exit_status != 0)
        GTEST_SKIP() << "cannot make a PID namespace here";
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        temp_dir dir;
        dir.link_full_data();
        temp_dir logs;
        // Job control, so that the background job keeps SIGINT.
        const std::string script =
            "set -m; cd " + shell_quote(dir.path) + " || exit 99; " + NAMED_TEMP_FILES + " unshare -pf --mount-proc " +
            shell_quote(BGM_EXTRACT_PATH) + " 10 --jobs=1 >" + shell_quote(logs.file("out")) +
            " & U=$!; for i in $(seq 600); do ls -A | grep -q '[.]tmp$' && break; sleep 0.05; done; "
            "kill -" + std::to_string(sig) + " $(cat /proc/$U/task/$U/children); wait $U; echo $?";
        const run_result r = run_shell("bash -c " + shell_quote(script));
        EXPECT_EQ(r.out, std::to_string(128 + sig) + "\n");
        // The settings and the Create lines of the tracks begun, nothing
        // more; each track finished is whole, nothing else is left.
        const std::string out = read_text(logs.file("out"));
        std::string expected = summary("1-8", 10, 0, 0);
        int begun = 0;
        while (begun < 8 && out.size() > expected.size())
            expected += create_line(++begun);
        EXPECT_EQ(out, expected);
        EXPECT_GE(begun, 1);
        const std::vector<std::string> names = list_dir(dir.path);
        EXPECT_EQ(names.size(), static_cast<std::size_t>(begun)) << joined_args(names);
        for (int t = 1; t < begun; ++t) {
            const track_place &p = TRACKS[t - 1];
            struct stat st = {};
            EXPECT_EQ(stat(dir.file(p.name).c_str(), &st), 0) << p.name;
            EXPECT_EQ(st.st_size, 44 + (p.end - p.start) + 9 * (p.end - p.loop_start)) << p.name;
        }
    }
}

// A small limit on processes or threads refuses some or all of the
// workers: the others, or the calling thread, do the work, with the
// lines and files of --jobs=1, and nothing is left behind.
TEST(Hostile, WorkersThatCannotStartLeaveTheTracksToTheOthers)
{
    std::string out = summary("1-8", 1, 0, 0);
    for (int t = 1; t <= 8; ++t)
        out += create_line(t);
    for (const char *allowed : {"0", "1", "3"}) {
        SCOPED_TRACE(std::string(allowed) + " threads allowed");
        temp_dir dir;
        dir.link_full_data();
        temp_dir logs;
        launch_options options;
        options.env = {NAMED_TEMP_FILES, std::string("LD_PRELOAD=") + FAIL_THREADS_PATH,
                       std::string("BGM_TEST_THREADS=") + allowed, "BGM_TEST_THREAD_LOG=" + logs.file("calls"),
                       asan_options_for_preload()};
        const run_result r = run_program(dir.path, {"1", "--jobs=8"}, options);
        if (read_text(logs.file("calls")).empty())
            GTEST_SKIP() << "the preloaded library does not reach the program's thread start in this build";
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.exit_status, 0);
        for (int t = 1; t <= 8; ++t)
            expect_file(dir.file(TRACKS[t - 1].name), expected_wav(t, 1));
        EXPECT_EQ(list_dir(dir.path).size(), 9u);
    }
}

// A tight limit on the address space: threads, buffers and encoders that
// cannot be had fail their tracks with a line each, never the program
// (libvorbis, which does not check its allocations, crashed in its set-up
// with encoders side by side), and nothing is left behind. A run that
// hangs is killed after five minutes.
TEST(Hostile, MemoryThatCannotBeHadFailsTracksNotTheRun)
{
    if (BGM_PROGRAM_SANITIZED)
        GTEST_SKIP() << "a sanitized program needs more address space than the limits tried";
    struct row {
        const char *format;
        const char *extension;
        const char *jobs;
        std::vector<int> kib;
    };
    const row rows[] = {
        {"", ".wav", "", {20000, 30000, 40000}},
        {"--flac", ".flac", "", {20000, 30000, 40000}},
        {"--flac", ".flac", "--jobs=4", {30000, 60000}},
        {"--ogg", ".ogg", "", {30000, 60000}},
        {"--ogg", ".ogg", "--jobs=4", {40000}},
    };
    for (const row &c : rows) {
        for (const int kib : c.kib) {
            SCOPED_TRACE(std::string("ulimit -v ") + std::to_string(kib) + " " + c.format + " " + c.jobs);
            const std::string format = c.format;
            temp_dir dir;
            dir.link_full_data();
            const std::string script = "cd " + shell_quote(dir.path) + " && ulimit -v " + std::to_string(kib) +
                                       " && " + NAMED_TEMP_FILES + " timeout -s KILL 300 " +
                                       shell_quote(BGM_EXTRACT_PATH) + " 1 " + format + " " + c.jobs +
                                       "; echo \" status $?\"";
            const run_result r = run_shell("bash -c " + shell_quote(script));
            if (r.out.find("which this build of bgm-extract lacks") != std::string::npos)
                break;
            const std::string extension = c.extension;
            // Every line is the settings, a Create line or a failure for
            // want of memory; the status says whether any track failed.
            std::string expected = summary("1-8", 1, 0, 0);
            std::vector<std::string> written;
            for (int t = 1; t <= 8; ++t) {
                std::string name = TRACKS[t - 1].name;
                name.replace(name.size() - 4, 4, extension);
                expected += "Create " + name + " ...\n";
                const std::string failure = "cannot write " + name + ": Cannot allocate memory\n";
                if (r.out.size() >= expected.size() && r.out.compare(expected.size(), failure.size(), failure) == 0)
                    expected += failure;
                else
                    written.push_back(name);
            }
            expected += written.size() == 8 ? " status 0\n" : " status 2\n";
            EXPECT_EQ(r.out, expected);
            std::vector<std::string> names = written;
            names.push_back("kvbgm_tr.dat");
            std::sort(names.begin(), names.end());
            EXPECT_EQ(list_dir(dir.path), names);
            for (int t = 1; t <= 8 && extension == ".wav"; ++t) {
                if (std::find(written.begin(), written.end(), TRACKS[t - 1].name) != written.end())
                    expect_file(dir.file(TRACKS[t - 1].name), expected_wav(t, 1));
            }
            for (const std::string &name : written) {
                if (extension == ".flac" && have_command("flac")) {
                    EXPECT_EQ(run_shell("flac -t -s " + shell_quote(dir.file(name))).exit_status, 0) << name;
                }
                if (extension == ".ogg" && have_command("ogginfo")) {
                    EXPECT_EQ(run_shell("ogginfo -q " + shell_quote(dir.file(name)) + " >/dev/null").exit_status, 0)
                        << name;
                }
            }
        }
    }
}

// Without /dev/null (a chroot, a container without /dev) and with
// standard input and output closed, the messages cannot land in a file.
TEST(Hostile, NoDevNullKeepsTheMessagesOutOfTheFiles)
{
    if (run_shell("unshare -m true >/dev/null 2>&1").exit_status != 0)
        GTEST_SKIP() << "cannot make a mount namespace here";
    for (const launch_options &way : TEMP_FILE_WAYS) {
        SCOPED_TRACE(way.env.empty() ? "unnamed temporary files" : "named temporary files");
        temp_dir dir;
        dir.link_full_data();
        const std::string env = way.env.empty() ? "" : "env " + way.env[0] + " ";
        const std::string script = "cd " + shell_quote(dir.path) + " && " + env +
                                   "unshare -m sh -c 'mount -t tmpfs none /dev && exec \"$0\" --jobs=2 1 <&- >&-' " +
                                   shell_quote(BGM_EXTRACT_PATH) + "; echo $?";
        const run_result r = run_shell(script);
        EXPECT_EQ(r.out, "0\n");
        for (int t = 1; t <= 8; ++t)
            expect_file(dir.file(TRACKS[t - 1].name), expected_wav(t, 1));
        EXPECT_EQ(list_dir(dir.path).size(), 9u);
    }
}

// The data file under an output's name, by that name or as a second link
// to it, is never replaced: that track is refused, the others written.
TEST(Hostile, TheDataFileIsNeverReplacedByAnOutput)
{
    const std::string refused = std::string("cannot write ") + TRACKS[0].name + ": it is the data file\n";
    {
        temp_dir dir;
        ASSERT_EQ(link(full_data_file().c_str(), dir.file(TRACKS[0].name).c_str()), 0);
        const run_result r = run_program(dir.path, {"1", "t1", std::string("--data=") + TRACKS[0].name});
        EXPECT_EQ(r.out, summary("1-1", 1, 0, 0) + create_line(1) + refused);
        EXPECT_EQ(r.exit_status, 2);
        EXPECT_TRUE(same_bytes(dir.file(TRACKS[0].name), full_data_file()));
        EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{TRACKS[0].name});
    }
    for (const char *jobs : {"--jobs=1", "--jobs=4"}) {
        SCOPED_TRACE(jobs);
        temp_dir dir;
        dir.link_full_data();
        ASSERT_EQ(link(full_data_file().c_str(), dir.file(TRACKS[0].name).c_str()), 0);
        const run_result r = run_program(dir.path, {"1", jobs});
        std::string out = summary("1-8", 1, 0, 0) + create_line(1) + refused;
        for (int t = 2; t <= 8; ++t)
            out += create_line(t);
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.exit_status, 2);
        EXPECT_TRUE(same_bytes(dir.file(TRACKS[0].name), full_data_file()));
        for (int t = 2; t <= 8; ++t)
            expect_file(dir.file(TRACKS[t - 1].name), expected_wav(t, 1));
        EXPECT_EQ(list_dir(dir.path).size(), 9u);
    }
}

} // namespace

// Runs the built make-demo-data in fresh directories and checks the data
// file it writes: the layout of the track table, music in every track,
// loops that close without a click, and that it keeps a user's own file.
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

run_result make_demo_data(const std::string &dir, const std::vector<std::string> &args)
{
    return run_in(dir, MAKE_DEMO_DATA_PATH, args);
}

// Builds the expected output afresh from TRACKS, so the offsets follow the table, while the byte
// total and the eight piece names are literals that must be kept in step by hand.
std::string written_report()
{
    const char *pieces[8] = {"C major, 96 bpm",       "A minor, 84 bpm",  "G major, 132 bpm",
                             "D minor, 108 bpm",      "F major, 76 bpm",  "E minor, 120 bpm",
                             "B flat major, 100 bpm", "F sharp minor, 144 bpm"};
    std::string out = "Wrote kvbgm_tr.dat: 151505872 bytes, eight demo tracks\n";
    for (int t = 0; t < 8; ++t)
        out += "track " + std::to_string(t + 1) + ": bytes " + std::to_string(TRACKS[t].start) + " to " +
               std::to_string(TRACKS[t].end) + ", loop from " + std::to_string(TRACKS[t].loop_start) + "; " +
               pieces[t] + "\n";
    return out;
}

// frame_position is a byte offset into the file, not a frame number; channel 0 is at that offset
// and channel 1 two bytes on. The low byte comes first, and the cast restores the sign: bytes 0x00
// 0x80 make 0x8000, read as -32768. Nothing checks the range, so the caller must keep the whole
// frame inside data.
int sample_at(const std::vector<unsigned char> &data, std::int64_t frame_position, int channel)
{
    const auto i = static_cast<std::size_t>(frame_position + 2 * channel);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(data[i] | data[i + 1] << 8));
}

// 64-bit FNV-1a, whose multiplication wraps modulo 2^64. Comparing digests keeps a failure message
// to two numbers instead of a dump of some 150 MB.
std::uint64_t fnv1a(const std::vector<unsigned char> &bytes)
{
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char b : bytes)
        h = (h ^ b) * 1099511628211ull;
    return h;
}

TEST(DemoData, EightLoopingTracksLaidOutByTheTable)
{
    temp_dir dir;
    const run_result r = make_demo_data(dir.path, {});
    EXPECT_EQ(r.out, written_report());
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"kvbgm_tr.dat"});
    const std::vector<unsigned char> data = read_file(dir.file("kvbgm_tr.dat"));
    // Fatal on mismatch, because everything below indexes data by table offsets and would read
    // past the end of a shorter file.
    ASSERT_EQ(static_cast<std::int64_t>(data.size()), FULL_DATA_SIZE);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(data[static_cast<std::size_t>(i)], 0) << "byte " << i;

    for (int t = 0; t < 8; ++t) {
        const track_place &p = TRACKS[t];
        // Music, not silence: loud peaks and a steady level in the loop.
        int peak = 0;
        double energy = 0.0;
        // Counts samples, two per frame, which makes it the divisor for the mean square below.
        std::int64_t count = 0;
        // A frame is 4 bytes, two 16-bit channels. p.end is exclusive, so the last frame starts at
        // p.end - 4.
        for (std::int64_t at = p.loop_start; at < p.end; at += 4) {
            for (int c = 0; c < 2; ++c) {
                const int s = sample_at(data, at, c);
                peak = std::max(peak, std::abs(s));
                energy += static_cast<double>(s) * s;
                ++count;
            }
        }
        EXPECT_GT(peak, 8000) << p.name;
        // Root mean square over both channels; a lone loud click would pass the peak check but not
        // this one.
        EXPECT_GT(std::sqrt(energy / static_cast<double>(count)), 1000.0) << p.name;
        // Played round, the last frame of the loop leads into its first
        // with no jump: any click would be thousands of steps.
        for (int c = 0; c < 2; ++c)
            EXPECT_LE(std::abs(sample_at(data, p.end - 4, c) - sample_at(data, p.loop_start, c)), 16)
                << p.name << " channel " << c;
        // The introduction is not the loop's opening again.
        const std::int64_t span = std::min<std::int64_t>(p.loop_start - p.start, std::int64_t{176400});
        // Sums the left channel's differences over at most 176400 bytes, which is 44100 frames or
        // one second, and less if the introduction is shorter. With no introduction at all, the
        // division below is 0/0, and the resulting NaN fails the check.
        double difference = 0.0;
        for (std::int64_t k = 0; k < span; k += 4)
            difference += std::abs(sample_at(data, p.start + k, 0) - sample_at(data, p.loop_start + k, 0));
        EXPECT_GT(difference / static_cast<double>(span / 4), 1000.0) << p.name;
    }

    // The same music every time: --force writes the same bytes again.
    const std::uint64_t first = fnv1a(data);
    // The first run's file is still in place, so without --force this run would be refused.
    const run_result again = make_demo_data(dir.path, {"--force"});
    EXPECT_EQ(again.out, written_report());
    EXPECT_EQ(again.exit_status, 0);
    EXPECT_EQ(fnv1a(read_file(dir.file("kvbgm_tr.dat"))), first);
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"kvbgm_tr.dat"});
}

TEST(DemoData, KeepsWhatIsThereAndRejectsOtherArguments)
{
    const std::string usage = "usage: make-demo-data [--force]\n"
                              "Writes a generated kvbgm_tr.dat with eight demo tracks into the current\n"
                              "directory. An existing kvbgm_tr.dat is kept unless --force is given.\n";
    struct row {
        std::vector<std::string> args;
        bool own_file; // a kvbgm_tr.dat of the user's is there
        std::string out;
        int exit_status;
    };
    // Arguments are judged before the existing file: "-f" beside a user's file gives the usage
    // text, not "already exists". Help exits with 0 and writes nothing even when --force follows
    // it.
    const row rows[] = {
        {{}, true, "kvbgm_tr.dat already exists; use --force to replace it\n", 1},
        {{"-f"}, true, usage, 1},
        {{"force"}, false, usage, 1},
        {{"--force", "x"}, true, usage, 1},
        {{"--help"}, true, usage, 0},
        {{"-h", "--force"}, false, usage, 0},
    };
    for (const row &c : rows) {
        temp_dir dir;
        if (c.own_file)
            write_text(dir.file("kvbgm_tr.dat"), "mine");
        const run_result r = make_demo_data(dir.path, c.args);
        const std::string shown = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.out, c.out) << "args " << shown;
        EXPECT_EQ(r.exit_status, c.exit_status) << "args " << shown;
        if (c.own_file) {
            EXPECT_EQ(read_text(dir.file("kvbgm_tr.dat")), "mine") << "args " << shown;
            EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"kvbgm_tr.dat"});
        } else {
            // With no file there beforehand, an empty directory shows that the run created
            // nothing.
            EXPECT_TRUE(list_dir(dir.path).empty()) << "args " << shown;
        }
    }
    // A symbolic link counts as a file there and is not followed.
    temp_dir dir;
    write_text(dir.file("target"), "theirs");
    // The relative target resolves against the link's own directory, so it names the file written
    // just above.
    ASSERT_EQ(symlink("target", dir.file("kvbgm_tr.dat").c_str()), 0);
    const run_result r = make_demo_data(dir.path, {});
    EXPECT_EQ(r.out, "kvbgm_tr.dat already exists; use --force to replace it\n");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(read_text(dir.file("target")), "theirs");
}

TEST(DemoData, FullDiskLeavesTheOldFile)
{
    temp_dir dir;
    // The 2 MiB file system cannot hold the 151,505,872-byte data file, so the write must fail.
    // Declared after dir, the mount object is destroyed before it.
    tmpfs_mount mounted(dir.file("disk"), "size=2m");
    if (!mounted.mounted)
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    const std::string &disk = mounted.path;
    write_text(disk + "/kvbgm_tr.dat", "old");
    // --force gets past the refusal to replace "old"; otherwise the run would end with status 1
    // before reaching the full disk.
    const run_result r = make_demo_data(disk, {"--force"});
    EXPECT_EQ(r.out, "cannot write kvbgm_tr.dat: No space left on device\n");
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(read_text(disk + "/kvbgm_tr.dat"), "old");
    // Also catches a partly written temporary file left beside the old one.
    EXPECT_EQ(list_dir(disk), std::vector<std::string>{"kvbgm_tr.dat"});
}

} // namespace

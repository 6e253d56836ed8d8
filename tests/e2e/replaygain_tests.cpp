// --replaygain read back by metaflac and vorbiscomment: on a data file of
// sine tones, a different known level in each track, the track and album
// gains and peaks worked out here, the gains within 0.01 dB of loudgain's
// on the same files, and the audio the same as without the option.
// Skipped where the build has no ReplayGain or the tools are missing.
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool replaygain_supported()
{
    static const bool supported = [] {
        temp_dir dir;
        return run_program(dir.path, {"--flac", "--replaygain", "--list"}).exit_status == 0;
    }();
    return supported;
}

constexpr double PI = 3.14159265358979323846;
constexpr double TONE_HZ = 997; // no whole number of cycles in a block
constexpr int FRAMES_PER_BLOCK = 17640; // a 400 ms gating block
constexpr int BLOCK_STEP = 4410;        // blocks overlap by 300 ms

// Track t's tone: both channels at -5 - t dBFS, so that every track lies
// well within 10 LU of the album and no track is gated out of it.
double level_db(int t)
{
    return -5.0 - t;
}

std::int16_t tone_sample(int t, std::int64_t frame)
{
    const double amplitude = 32767 * std::pow(10, level_db(t) / 20);
    return static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * PI * TONE_HZ * static_cast<double>(frame) / 44100)));
}

// The data file: 16 zero bytes, then each track a tone from its first
// frame (frames counted from the track's start).
void write_tone_file(const std::string &path)
{
    std::ofstream out(path, std::ios::binary);
    std::vector<char> zero(16, 0);
    out.write(zero.data(), 16);
    std::vector<char> block;
    for (int t = 1; t <= 8; ++t) {
        const std::int64_t frames = (TRACKS[t - 1].end - TRACKS[t - 1].start) / 4;
        block.resize(static_cast<std::size_t>(frames) * 4);
        for (std::int64_t f = 0; f < frames; ++f) {
            const auto s = static_cast<std::uint16_t>(tone_sample(t, f));
            for (int c = 0; c < 2; ++c) {
                block[static_cast<std::size_t>(f * 4 + c * 2)] = static_cast<char>(s & 0xff);
                block[static_cast<std::size_t>(f * 4 + c * 2 + 1)] = static_cast<char>(s >> 8);
            }
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    ASSERT_TRUE(out.good());
}

struct expected_gain {
    double track_gain, track_peak;
};

// The loudness of a sine of amplitude A in both channels is 20 log10(A)
// (the K-weighting passes 997 Hz at the gain the -0.691 offset undoes;
// each channel's mean square A^2 / 2, summed). Its sample peak is its
// largest sample over 32768.
expected_gain work_out(int t)
{
    const double amplitude = 32767 * std::pow(10, level_db(t) / 20) / 32768;
    const double lufs = 20 * std::log10(amplitude);
    const std::int64_t frames = (TRACKS[t - 1].end - TRACKS[t - 1].start) / 4;
    int peak = 0;
    for (std::int64_t f = 0; f < frames; ++f)
        peak = std::max(peak, std::abs(static_cast<int>(tone_sample(t, f))));
    return {-18 - lufs, peak / 32768.0};
}

expected_gain expected_for(int t)
{
    static const std::vector<expected_gain> worked = [] {
        std::vector<expected_gain> all;
        for (int track = 1; track <= 8; ++track)
            all.push_back(work_out(track));
        return all;
    }();
    return worked[static_cast<std::size_t>(t - 1)];
}

// The tone data file, written once for the tests that share it.
const std::string &tone_file()
{
    static const temp_dir dir;
    static const std::string path = [] {
        const std::string file = dir.file("tones.dat");
        write_tone_file(file);
        return file;
    }();
    return path;
}

void link_tones(const temp_dir &dir)
{
    ASSERT_EQ(run_shell("ln " + shell_quote(tone_file()) + " " + shell_quote(dir.file("kvbgm_tr.dat"))).exit_status, 0);
}

// The album's loudness: the mean of every gating block's energy, each
// track's blocks at its tone's.
double expected_album_gain()
{
    double energy = 0;
    double blocks = 0;
    for (int t = 1; t <= 8; ++t) {
        const std::int64_t frames = (TRACKS[t - 1].end - TRACKS[t - 1].start) / 4;
        const double n = static_cast<double>((frames - FRAMES_PER_BLOCK) / BLOCK_STEP + 1);
        energy += n * std::pow(10, (-18 - expected_for(t).track_gain) / 10);
        blocks += n;
    }
    return -18 - 10 * std::log10(energy / blocks);
}

// NAME=VALUE lines into a map.
std::map<std::string, std::string> tags_of(const std::string &text)
{
    std::map<std::string, std::string> tags;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::size_t at = line.find('=');
        if (at != std::string::npos)
            tags[line.substr(0, at)] = line.substr(at + 1);
    }
    return tags;
}

std::string peak_text(double peak)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", peak);
    return text;
}

// A gain tag's number.
double gain_of(const std::string &tag)
{
    return std::strtod(tag.c_str(), nullptr);
}

TEST(ReplayGain, TonesOfKnownLevelsAgreeWithTheWorkingAndWithLoudgain)
{
    if (!replaygain_supported())
        GTEST_SKIP() << "this build has no ReplayGain (libebur128 missing) or no FLAC";
    if (!have_command("metaflac") || !have_command("flac"))
        GTEST_SKIP() << "flac or metaflac is not installed (Debian: apt-get install flac)";
    temp_dir tagged, plain;
    link_tones(tagged);
    link_tones(plain);
    const run_result with = run_program(tagged.path, {"1", "--flac", "--replaygain", "--tag=ALBUM=Tones", "--loop-points"});
    const run_result without = run_program(plain.path, {"1", "--flac", "--tag=ALBUM=Tones", "--loop-points"});
    ASSERT_EQ(with.exit_status, 0) << with.out;
    ASSERT_EQ(without.exit_status, 0);
    EXPECT_EQ(with.out, without.out);

    const double album_gain = expected_album_gain();
    std::string files;
    std::vector<double> gains;
    for (int t = 1; t <= 8; ++t) {
        SCOPED_TRACE("track " + std::to_string(t));
        const std::string file = shell_quote(tagged.file(file_name_in(t, ".flac")));
        files += " " + file;
        const std::string listed = shell_output("metaflac --export-tags-to=- " + file);
        std::map<std::string, std::string> tags = tags_of(listed);
        const expected_gain e = expected_for(t);
        EXPECT_NEAR(gain_of(tags["REPLAYGAIN_TRACK_GAIN"]), e.track_gain, 0.01);
        EXPECT_EQ(tags["REPLAYGAIN_TRACK_PEAK"], peak_text(e.track_peak));
        EXPECT_NEAR(gain_of(tags["REPLAYGAIN_ALBUM_GAIN"]), album_gain, 0.01);
        EXPECT_EQ(tags["REPLAYGAIN_ALBUM_PEAK"], peak_text(expected_for(1).track_peak)); // track 1 is the loudest
        EXPECT_EQ(tags["REPLAYGAIN_TRACK_GAIN"].substr(tags["REPLAYGAIN_TRACK_GAIN"].size() - 3), " dB");
        // Those four after the given tags; the loop tags first.
        EXPECT_NE(listed.find("ALBUM=Tones\nREPLAYGAIN_TRACK_GAIN=" + tags["REPLAYGAIN_TRACK_GAIN"] +
                              "\nREPLAYGAIN_TRACK_PEAK=" + tags["REPLAYGAIN_TRACK_PEAK"] +
                              "\nREPLAYGAIN_ALBUM_GAIN=" + tags["REPLAYGAIN_ALBUM_GAIN"] +
                              "\nREPLAYGAIN_ALBUM_PEAK=" + tags["REPLAYGAIN_ALBUM_PEAK"] + "\n"),
                  std::string::npos)
            << listed;
        EXPECT_EQ(listed.rfind("LOOPSTART=", 0), 0u) << listed;
        gains.push_back(gain_of(tags["REPLAYGAIN_TRACK_GAIN"]));
        // The audio is the same as without the option: the same MD5 of
        // the samples, which flac checks the decoded audio against.
        const std::string other = shell_quote(plain.file(file_name_in(t, ".flac")));
        EXPECT_EQ(shell_output("metaflac --show-md5sum " + file), shell_output("metaflac --show-md5sum " + other));
        if (t == 3) {
            EXPECT_EQ(run_shell("flac -t -s " + file + " 2>&1").exit_status, 0);
        }
    }
    gains.push_back(gain_of(tags_of(shell_output("metaflac --export-tags-to=- " +
                                                 shell_quote(tagged.file(file_name_in(1, ".flac")))))
                                ["REPLAYGAIN_ALBUM_GAIN"]));

    if (!have_command("loudgain"))
        GTEST_SKIP() << "loudgain is not installed (Debian: apt-get install loudgain)";
    // loudgain's list: a line a file, then the album; its third column the
    // gain. It reports true peaks, so only the gains are compared.
    const std::string listed = shell_output("loudgain -a -o -q" + files + " 2>/dev/null");
    std::istringstream in(listed);
    std::string line;
    std::getline(in, line); // the heading
    for (std::size_t i = 0; i < gains.size() && std::getline(in, line); ++i) {
        std::istringstream fields(line);
        std::string name, mp3_gain, db_gain;
        std::getline(fields, name, '\t');
        std::getline(fields, mp3_gain, '\t');
        std::getline(fields, db_gain, '\t');
        EXPECT_NEAR(std::strtod(db_gain.c_str(), nullptr), gains[i], 0.01) << line;
    }
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 10) << listed;
}

TEST(ReplayGain, OggTagsAgreeWithTheWorkingAndWithLoudgain)
{
    if (!replaygain_supported())
        GTEST_SKIP() << "this build has no ReplayGain (libebur128 missing)";
    if (!have_command("vorbiscomment"))
        GTEST_SKIP() << "vorbiscomment is not installed (Debian: apt-get install vorbis-tools)";
    temp_dir dir;
    link_tones(dir);
    const run_result r = run_program(dir.path, {"--ogg", "1", "t8", "--replaygain"});
    ASSERT_EQ(r.exit_status, 0) << r.out;
    const std::string file = shell_quote(dir.file(file_name_in(8, ".ogg")));
    std::map<std::string, std::string> tags = tags_of(shell_output("vorbiscomment -l " + file));
    const expected_gain e = expected_for(8);
    EXPECT_NEAR(gain_of(tags["REPLAYGAIN_TRACK_GAIN"]), e.track_gain, 0.01);
    EXPECT_EQ(tags["REPLAYGAIN_TRACK_PEAK"], peak_text(e.track_peak));
    // One track selected: it is the album.
    EXPECT_EQ(tags["REPLAYGAIN_ALBUM_GAIN"], tags["REPLAYGAIN_TRACK_GAIN"]);
    EXPECT_EQ(tags["REPLAYGAIN_ALBUM_PEAK"], tags["REPLAYGAIN_TRACK_PEAK"]);
    if (!have_command("loudgain"))
        GTEST_SKIP() << "loudgain is not installed (Debian: apt-get install loudgain)";
    // loudgain measures the decoded Vorbis, not the source: for a pure
    // tone the two agree within a few hundredths of a dB (0.04 here).
    const std::string listed = shell_output("loudgain -o -q " + file + " 2>/dev/null | sed -n 2p | cut -f3");
    EXPECT_NEAR(std::strtod(listed.c_str(), nullptr), gain_of(tags["REPLAYGAIN_TRACK_GAIN"]), 0.1) << listed;
}

// An intro and a loop are one piece played on: both carry the track's
// values, worked out from its tone (a steady tone, so this shows the tags
// are there and right, not which span was measured).
TEST(ReplayGain, SplitFilesCarryTheWholeTracksValues)
{
    if (!replaygain_supported())
        GTEST_SKIP() << "this build has no ReplayGain (libebur128 missing)";
    if (!have_command("metaflac"))
        GTEST_SKIP() << "metaflac is not installed (Debian: apt-get install flac)";
    temp_dir dir;
    link_tones(dir);
    const run_result r = run_program(dir.path, {"--flac", "1", "t8", "--split", "--replaygain"});
    ASSERT_EQ(r.exit_status, 0) << r.out;
    const expected_gain e = expected_for(8);
    for (const char *part : {" (intro)", " (loop)"}) {
        SCOPED_TRACE(part);
        const std::string file = dir.file(std::string("08-Glass Meadow") + part + ".flac");
        std::map<std::string, std::string> tags =
            tags_of(shell_output("metaflac --export-tags-to=- " + shell_quote(file)));
        EXPECT_NEAR(gain_of(tags["REPLAYGAIN_TRACK_GAIN"]), e.track_gain, 0.01);
        EXPECT_EQ(tags["REPLAYGAIN_TRACK_PEAK"], peak_text(e.track_peak));
        EXPECT_EQ(tags["REPLAYGAIN_ALBUM_GAIN"], tags["REPLAYGAIN_TRACK_GAIN"]);
        EXPECT_EQ(tags["REPLAYGAIN_ALBUM_PEAK"], tags["REPLAYGAIN_TRACK_PEAK"]);
    }
}

// ASAN_OPTIONS that let a preloaded library come before the sanitizer's
// runtime, keeping what the caller set.
std::string asan_options_for_preload()
{
    const char *given = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (given != nullptr ? std::string(given) + ":" : "") +
           "verify_asan_link_order=0";
}

// Track 6 (34 parts) measured with as many threads as can
// be had: the same files, tags and lines for every --jobs and when threads
// are refused (no helpers, a helper refused, the feed's own thread
// refused: the parts measured after the files).
TEST(ReplayGain, PartsGiveTheSameFilesWhateverThreadsTheyHave)
{
    if (!replaygain_supported())
        GTEST_SKIP() << "this build has no ReplayGain (libebur128 missing) or no FLAC";
    const std::vector<std::string> args = {"1", "--flac", "--replaygain", "t6"};
    temp_dir plain;
    link_tones(plain);
    std::vector<std::string> one = args;
    one.push_back("--jobs=1");
    const run_result unfailed = run_program(plain.path, one);
    ASSERT_EQ(unfailed.exit_status, 0) << unfailed.out;
    struct row {
        const char *jobs;
        const char *threads; // fail_threads' setting, or null
    };
    const row rows[] = {
        {"--jobs=2", nullptr},
        {"--jobs=8", nullptr},
        {"--jobs=1", "BGM_TEST_THREADS=0"},
        {"--jobs=1", "BGM_TEST_THREADS=2"},
        {"--jobs=2", "BGM_TEST_FAIL_THREAD=2"},
        {"--jobs=1", "BGM_TEST_LIVE_THREADS=2"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.jobs) + " " + (r.threads != nullptr ? r.threads : ""));
        temp_dir dir, logs;
        link_tones(dir);
        launch_options options;
        if (r.threads != nullptr)
            options.env = {std::string("LD_PRELOAD=") + FAIL_THREADS_PATH, r.threads,
                           "BGM_TEST_THREAD_LOG=" + logs.file("calls"), asan_options_for_preload()};
        std::vector<std::string> these = args;
        these.push_back(r.jobs);
        const run_result got = run_program(dir.path, these, options);
        EXPECT_EQ(got.exit_status, 0) << got.out;
        EXPECT_EQ(got.out, unfailed.out);
        EXPECT_TRUE(same_bytes(dir.file(file_name_in(6, ".flac")), plain.file(file_name_in(6, ".flac"))));
    }
}

// libebur128 measures a track in one pass only: where the program's own
// meter of the track's parts cannot be had, and to settle a value that
// the parts could round otherwise. Every track here has parts, so a
// libebur128 that never starts (or starts once and then not) changes
// nothing: every file is as without the fault.
TEST(ReplayGain, PartsNeedNoStateOfLibebur128)
{
    if (!replaygain_supported())
        GTEST_SKIP() << "this build has no ReplayGain (libebur128 missing) or no FLAC";
    temp_dir plain;
    link_tones(plain);
    const run_result unfailed = run_program(plain.path, {"1", "--flac", "--replaygain", "--jobs=1"});
    ASSERT_EQ(unfailed.exit_status, 0) << unfailed.out;
    for (const char *jobs : {"--jobs=1", "--jobs=4"}) {
        SCOPED_TRACE(jobs);
        temp_dir dir, logs;
        link_tones(dir);
        launch_options options;
        options.env = {std::string("LD_PRELOAD=") + FAIL_METERS_PATH, "BGM_TEST_FAILED_METERS=1-",
                       "BGM_TEST_METER_LOG=" + logs.file("calls"), asan_options_for_preload()};
        const run_result got = run_program(dir.path, {"1", "--flac", "--replaygain", jobs}, options);
        EXPECT_EQ(got.out, unfailed.out);
        EXPECT_EQ(got.exit_status, 0);
        for (int t = 1; t <= 8; ++t) {
            EXPECT_TRUE(same_bytes(dir.file(file_name_in(t, ".flac")), plain.file(file_name_in(t, ".flac"))))
                << "track " << t;
        }
        // Not one state asked of libebur128.
        EXPECT_EQ(read_text(logs.file("calls")), "");
    }
}

// A tight limit on the address space: every file written has all four
// ReplayGain tags; a track short of memory fails with its line.
TEST(ReplayGain, MemoryThatCannotBeHadNeverLeavesAFileWithoutItsTags)
{
    if (!replaygain_supported())
        GTEST_SKIP() << "this build has no ReplayGain (libebur128 missing) or no FLAC";
    if (BGM_PROGRAM_SANITIZED)
        GTEST_SKIP() << "a sanitized program needs more address space than the limits tried";
    if (!have_command("metaflac"))
        GTEST_SKIP() << "metaflac is not installed (Debian: apt-get install flac)";
    for (const int kib : {30000, 35000, 40000, 60000}) {
        SCOPED_TRACE("ulimit -v " + std::to_string(kib));
        temp_dir dir;
        link_tones(dir);
        const std::string script = "cd " + shell_quote(dir.path) + " && ulimit -v " + std::to_string(kib) + " && exec " +
                                   shell_quote(BGM_EXTRACT_PATH) + " --flac --replaygain 2 --no-progress";
        const run_result r = run_shell("bash -c " + shell_quote(script));
        int written = 0;
        for (int t = 1; t <= 8; ++t) {
            const std::string name = file_name_in(t, ".flac");
            const bool failed = r.out.find("cannot write " + name + ": ") != std::string::npos;
            const bool there = std::ifstream(dir.file(name)).good();
            EXPECT_NE(failed, there) << name << "\n" << r.out;
            if (!there)
                continue;
            ++written;
            const std::string tags = shell_output("metaflac --export-tags-to=- " + shell_quote(dir.file(name)));
            for (const char *tag : {"REPLAYGAIN_TRACK_GAIN=", "REPLAYGAIN_TRACK_PEAK=", "REPLAYGAIN_ALBUM_GAIN=",
                                    "REPLAYGAIN_ALBUM_PEAK="})
                EXPECT_NE(tags.find(std::string("\n") + tag), std::string::npos) << name << " " << tag;
        }
        EXPECT_EQ(r.exit_status, written == 8 ? 0 : 2) << r.out;
    }
}

TEST(ReplayGain, RefusedWithWav)
{
    temp_dir dir;
    dir.link_full_data();
    const run_result r = run_program(dir.path, {"--replaygain", "t8"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "--replaygain needs --flac or --ogg: a WAV carries no ReplayGain tags\n");
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"kvbgm_tr.dat"});
}

} // namespace

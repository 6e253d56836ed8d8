// FLAC files written by the built program, read back by the reference
// tools, flac and metaflac: every file passes flac's own test, decodes to
// exactly the audio of the WAV the same settings write, and carries the
// tags, the loop and the seek table worked out here. Skipped where the
// tools or FLAC support are missing.
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace {

// Runs the program once and keeps the answer in a static, so every further test asks for free.
// Success is judged by the exit status of --flac with --list, which needs no data file.
bool flac_supported()
{
    static const bool supported = [] {
        temp_dir dir;
        return run_program(dir.path, {"--flac", "--list"}).exit_status == 0;
    }();
    return supported;
}

// GTEST_SKIP returns from the function it stands in, so this has to be used in the body of a test;
// in a helper it would leave only the helper. It expands to two if statements, the last without
// its semicolon, which the caller supplies.
#define SKIP_WITHOUT_FLAC()                                                                        \
    if (!flac_supported())                                                                         \
        GTEST_SKIP() << "this build writes no FLAC (libFLAC missing)";                             \
    if (!have_command("flac") || !have_command("metaflac"))                                        \
    GTEST_SKIP() << "flac or metaflac is not installed (Debian: apt-get install flac)"

std::string flac_name(int track)
{
    return file_name_in(track, ".flac");
}

// Each row is run three times: as WAV, as FLAC with the default number of jobs, and as FLAC with
// one job. The WAV run is the reference for the audio and for the printed lines, and the two FLAC
// runs must agree with each other byte for byte.
TEST(Flac, DecodesToTheWavAudioWithTagsLoopAndSeekTable)
{
    SKIP_WITHOUT_FLAC();
    struct row {
        std::vector<std::string> args;
        int first, last, repeat;
        bool loop_points;
    };
    // first and last bound the tracks the arguments select: all eight, or track 8 alone for T8.
    // The row with loop points makes a single pass, since the loop tags below are worked out from
    // the track's own loop section.
    const row rows[] = {
        {{}, 1, 8, 2, false},
        {{"1", "--loop-points"}, 1, 8, 1, true},
        {{"3", "F30", "P3"}, 1, 8, 3, false},
        {{"f10", "P2", "T8"}, 8, 8, 2, false},
    };
    for (const row &c : rows) {
        SCOPED_TRACE("args" + joined_args(c.args));
        temp_dir wav, flac, flac_in_turn;
        for (const temp_dir *d : {&wav, &flac, &flac_in_turn})
            d->link_full_data();
        std::vector<std::string> flac_args = c.args;
        flac_args.push_back("--flac");
        const run_result w = run_program(wav.path, c.args);
        const run_result f = run_program(flac.path, flac_args);
        // Added only after the default run above, as both runs share this vector.
        flac_args.push_back("--jobs=1");
        const run_result f1 = run_program(flac_in_turn.path, flac_args);
        ASSERT_EQ(w.exit_status, 0);
        EXPECT_EQ(f.exit_status, 0);
        EXPECT_EQ(f1.exit_status, 0);
        // The expected output is the WAV run's with just the file names changed, so every other
        // line must be the same for FLAC. A track whose line is missing from the WAV output makes
        // replace throw, which fails the test.
        std::string out = w.out;
        for (int t = c.first; t <= c.last; ++t) {
            const std::string wav_line = std::string("Create ") + TRACKS[t - 1].name + " ...\n";
            out.replace(out.find(wav_line), wav_line.size(), "Create " + flac_name(t) + " ...\n");
        }
        EXPECT_EQ(f.out, out);
        EXPECT_EQ(f1.out, out);

        for (int t = c.first; t <= c.last; ++t) {
            SCOPED_TRACE(flac_name(t));
            const track_place &p = TRACKS[t - 1];
            const std::string file = flac.file(flac_name(t));
            const std::string quoted = shell_quote(file);
            // Side by side or in turn, the same bytes.
            EXPECT_EQ(read_file(file), read_file(flac_in_turn.file(flac_name(t))));
            // flac -t decodes the whole file and checks it against the MD5 sum stored in it.
            EXPECT_EQ(run_shell("flac -t -s " + quoted + " 2>&1").exit_status, 0);

            // The decoded audio is the WAV's data chunk, byte for byte.
            const std::vector<unsigned char> wav_bytes = read_file(wav.file(p.name));
            ASSERT_GE(wav_bytes.size(), 44u);
            // The data chunk's size is little-endian at bytes 40 to 43. The top byte is widened
            // before the shift, since 128 or more shifted left by 24 does not fit an int.
            const std::size_t data_size = wav_bytes[40] | wav_bytes[41] << 8 | wav_bytes[42] << 16 |
                                          static_cast<std::size_t>(wav_bytes[43]) << 24;
            ASSERT_GE(wav_bytes.size(), 44 + data_size);
            // Cut by the chunk's size and not at the end of the file, because with loop points
            // more chunks follow the audio.
            const std::vector<unsigned char> audio(wav_bytes.begin() + 44,
                                                   wav_bytes.begin() + 44 + static_cast<std::ptrdiff_t>(data_size));
            const std::string raw = flac.file("decoded.raw");
            // Raw output has no header, and little-endian signed samples are what a 16-bit WAV
            // holds, so the two can be compared directly.
            EXPECT_EQ(run_shell("flac -d -s -f --force-raw-format --endian=little --sign=signed -o " +
                                shell_quote(raw) + " " + quoted)
                          .exit_status,
                      0);
            // Compared inside EXPECT_TRUE, as EXPECT_EQ would print the contents of both vectors
            // on a failure.
            EXPECT_TRUE(read_file(raw) == audio) << "decoded audio differs from the WAV's";

            const std::size_t frames = audio.size() / 4;
            EXPECT_EQ(shell_output("metaflac --show-total-samples --show-sample-rate --show-channels "
                                   "--show-bps " + quoted),
                      std::to_string(frames) + "\n44100\n2\n16\n");
            // md5sum prints a file name after the 32 digits; cut drops it and leaves the newline,
            // as metaflac prints the sum.
            const std::string md5 = shell_output("md5sum <" + shell_quote(raw) + " | cut -c1-32");
            EXPECT_EQ(shell_output("metaflac --show-md5sum " + quoted), md5);

            std::string tags;
            if (c.loop_points) {
                // The final loop section, first: for one pass the track's own.
                const std::int64_t loop_frames = (p.end - p.loop_start) / 4;
                // The loop runs to the end of the file, so its start is the total less its length:
                // of 1000 frames with a loop of 800, it is 200.
                tags += "LOOPSTART=" + std::to_string(frames - static_cast<std::size_t>(loop_frames)) +
                        "\nLOOPLENGTH=" + std::to_string(loop_frames) + "\n";
            }
            tags += "TITLE=" + track_title_of(t) + "\nTRACKNUMBER=" + std::to_string(t) + "\nTRACKTOTAL=8\n";
            EXPECT_EQ(shell_output("metaflac --export-tags-to=- " + quoted), tags);

            // A seek point every ten seconds (441,000 frames), from frame 0.
            const std::string table = shell_output("metaflac --list --block-type=SEEKTABLE " + quoted);
            // Rounds up, so a last stretch shorter than ten seconds gets its point too: 441,000
            // frames give 1 point, 441,001 give 2.
            const std::size_t points = (frames + 440999) / 441000;
            EXPECT_NE(table.find("seek points: " + std::to_string(points) + "\n"), std::string::npos) << table;
            EXPECT_NE(table.find("point 0: sample_number=0,"), std::string::npos) << table;
        }
    }
}

// The encoder's threads, shared among the tracks as they run, change
// no byte: every --jobs writes the files --jobs=1 writes on one thread.
TEST(Flac, SameFilesForEveryJobs)
{
    SKIP_WITHOUT_FLAC();
    const std::vector<std::string> rows[] = {
        {},
        {"10", "t8"},
        {"1", "--loop-points"},
        {"f10", "p3"},
    };
    // The --jobs=1 run of each row sets the output, the file names and the bytes that the other
    // runs are held to.
    for (const std::vector<std::string> &args : rows) {
        SCOPED_TRACE("args" + joined_args(args));
        temp_dir one;
        one.link_full_data();
        std::vector<std::string> one_args = args;
        one_args.push_back("--flac");
        one_args.push_back("--jobs=1");
        const run_result first = run_program(one.path, one_args);
        ASSERT_EQ(first.exit_status, 0);
        const std::vector<std::string> names = list_dir(one.path);
        // The empty string stands for no --jobs word at all, so the program's own default is tried
        // as well.
        for (const char *jobs : {"--jobs=2", "--jobs=3", ""}) {
            SCOPED_TRACE(jobs);
            temp_dir other;
            other.link_full_data();
            std::vector<std::string> other_args = args;
            other_args.push_back("--flac");
            if (*jobs != '\0')
                other_args.push_back(jobs);
            const run_result r = run_program(other.path, other_args);
            EXPECT_EQ(r.exit_status, 0);
            EXPECT_EQ(r.out, first.out);
            // The names must agree before the files are compared one by one; this also catches a
            // file too many, which the loop below would not see.
            ASSERT_EQ(list_dir(other.path), names);
            for (const std::string &name : names) {
                // The data file is the input linked into both directories, not something the
                // program wrote.
                if (name != "kvbgm_tr.dat") {
                    EXPECT_TRUE(same_bytes(one.file(name), other.file(name))) << name;
                }
            }
        }
    }
}

TEST(Flac, FullDiskAndInterruptLeaveNothing)
{
    // Has to come first: in a build without FLAC the runs below would fail for that reason alone.
    SKIP_WITHOUT_FLAC();
    check_full_disk_and_interrupt("--flac", ".flac", 1, "2m");
}

} // namespace

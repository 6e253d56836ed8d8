// FLAC files written by the built program, read back by the reference
// tools, flac and metaflac: every file passes flac's own test, decodes to
// exactly the audio of the WAV the same settings write, and carries the
// tags, the loop and the seek table worked out here. Skipped where the
// tools or FLAC support are missing.
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

namespace {

bool flac_supported()
{
    static const bool supported = [] {
        temp_dir dir;
        return run_program(dir.path, {"--flac", "--list"}).exit_status == 0;
    }();
    return supported;
}

#define SKIP_WITHOUT_FLAC()                                                                        \
    if (!flac_supported())                                                                         \
        GTEST_SKIP() << "this build writes no FLAC (libFLAC missing)";                             \
    if (!have_command("flac") || !have_command("metaflac"))                                        \
    GTEST_SKIP() << "flac or metaflac is not installed (Debian: apt-get install flac)"

std::string flac_name(int track)
{
    return file_name_in(track, ".flac");
}

TEST(Flac, DecodesToTheWavAudioWithTagsLoopAndSeekTable)
{
    SKIP_WITHOUT_FLAC();
    struct row {
        std::vector<std::string> args;
        int first, last, repeat;
        bool loop_points;
    };
    const row rows[] = {
        {{}, 1, 8, 2, false},
        {{"1", "--loop-points"}, 1, 8, 1, true},
        {{"3", "F30", "P3"}, 1, 8, 3, false},
        {{"f10", "P2", "T8"}, 8, 8, 2, false},
        // Four passes, the fewest that last two minutes: 38.215 + 3 x 27.562 s.
        {{"--length=2:00", "--loop-points", "T8"}, 8, 8, 4, true},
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
        flac_args.push_back("--jobs=1");
        const run_result f1 = run_program(flac_in_turn.path, flac_args);
        ASSERT_EQ(w.exit_status, 0);
        EXPECT_EQ(f.exit_status, 0);
        EXPECT_EQ(f1.exit_status, 0);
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
            EXPECT_EQ(run_shell("flac -t -s " + quoted + " 2>&1").exit_status, 0);

            // The decoded audio is the WAV's data chunk, byte for byte.
            const std::vector<unsigned char> wav_bytes = read_file(wav.file(p.name));
            ASSERT_GE(wav_bytes.size(), 44u);
            const std::size_t data_size = wav_bytes[40] | wav_bytes[41] << 8 | wav_bytes[42] << 16 |
                                          static_cast<std::size_t>(wav_bytes[43]) << 24;
            ASSERT_GE(wav_bytes.size(), 44 + data_size);
            const std::vector<unsigned char> audio(wav_bytes.begin() + 44,
                                                   wav_bytes.begin() + 44 + static_cast<std::ptrdiff_t>(data_size));
            const std::string raw = flac.file("decoded.raw");
            EXPECT_EQ(run_shell("flac -d -s -f --force-raw-format --endian=little --sign=signed -o " +
                                shell_quote(raw) + " " + quoted)
                          .exit_status,
                      0);
            EXPECT_TRUE(read_file(raw) == audio) << "decoded audio differs from the WAV's";

            const std::size_t frames = audio.size() / 4;
            EXPECT_EQ(shell_output("metaflac --show-total-samples --show-sample-rate --show-channels "
                                   "--show-bps " + quoted),
                      std::to_string(frames) + "\n44100\n2\n16\n");
            const std::string md5 = shell_output("md5sum <" + shell_quote(raw) + " | cut -c1-32");
            EXPECT_EQ(shell_output("metaflac --show-md5sum " + quoted), md5);

            std::string tags;
            if (c.loop_points) {
                // The final loop section, first: for one pass the track's own.
                const std::int64_t loop_frames = (p.end - p.loop_start) / 4;
                const std::string start = std::to_string(frames - static_cast<std::size_t>(loop_frames));
                tags += "LOOPSTART=" + start + "\nLOOPLENGTH=" + std::to_string(loop_frames) + "\nLOOP_START=" + start +
                        "\nLOOP_END=" + std::to_string(frames) + "\n";
            }
            tags += "TITLE=" + track_title_of(t) + "\nTRACKNUMBER=" + std::to_string(t) + "\nTRACKTOTAL=8\n";
            EXPECT_EQ(shell_output("metaflac --export-tags-to=- " + quoted), tags);

            // A seek point every ten seconds (441,000 frames), from frame 0.
            const std::string table = shell_output("metaflac --list --block-type=SEEKTABLE " + quoted);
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
            ASSERT_EQ(list_dir(other.path), names);
            for (const std::string &name : names) {
                if (name != "kvbgm_tr.dat") {
                    EXPECT_TRUE(same_bytes(one.file(name), other.file(name))) << name;
                }
            }
        }
    }
}

// The program started with `options`, killed should it still run after
// two minutes: a hang, which `hung` then says.
struct watched_run {
    run_result result;
    bool hung = false;
};

watched_run run_watched(const std::string &dir, const std::vector<std::string> &args, const launch_options &options)
{
    watched_run run;
    const started_program program = start_program(dir, args, options);
    if (program.pid < 0)
        return run;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!ended.wait_for(lock, std::chrono::minutes(2), [&] { return done; })) {
            run.hung = true;
            kill(program.pid, SIGKILL);
        }
    });
    int status = 0;
    run.result.out = finish_program(program, status);
    run.result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (WIFSIGNALED(status))
        run.result.out += "[killed by signal " + std::to_string(WTERMSIG(status)) + "]";
    {
        const std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    ended.notify_all();
    watchdog.join();
    return run;
}

// The files of the reference run, --jobs=1, beside those of a run under a
// limit: the same lines, the same files, byte for byte, nothing else.
void expect_same_run(const temp_dir &reference, const run_result &first, const temp_dir &dir, const watched_run &run)
{
    EXPECT_FALSE(run.hung) << "killed after two minutes";
    EXPECT_EQ(run.result.exit_status, 0);
    EXPECT_EQ(run.result.out, first.out);
    const std::vector<std::string> names = list_dir(reference.path);
    ASSERT_EQ(list_dir(dir.path), names);
    for (const std::string &name : names) {
        if (name != "kvbgm_tr.dat") {
            EXPECT_TRUE(same_bytes(reference.file(name), dir.file(name))) << name;
        }
    }
}

// libFLAC 1.5 starts an encoder's threads as the first blocks come and
// does not check that they started: under a limit on processes (ulimit
// -u, a container's pids.max) tracks side by side that each saw room
// waited for ever or crashed. Under the limit every track is written,
// on the threads it could have, the same bytes as on one. Tried a few
// times each, as the tracks start side by side in any order: the preload
// counts the running threads as the limit does; as root, the system's
// own limit on another user's processes.
TEST(Flac, UnderALimitOnProcessesEveryTrackIsWrittenWhole)
{
    SKIP_WITHOUT_FLAC();
    temp_dir reference;
    reference.link_full_data();
    const run_result first = run_program(reference.path, {"1", "--flac", "--jobs=1"});
    ASSERT_EQ(first.exit_status, 0);
    bool preloaded = true;
    for (const char *live : {"9", "11", "13"}) {
        for (int round = 0; round < 3 && preloaded; ++round) {
            SCOPED_TRACE(std::string(live) + " threads running at most, round " + std::to_string(round));
            temp_dir dir;
            dir.link_full_data();
            temp_dir logs;
            launch_options options;
            options.env = {std::string("LD_PRELOAD=") + FAIL_THREADS_PATH, std::string("BGM_TEST_LIVE_THREADS=") + live,
                           "BGM_TEST_THREAD_LOG=" + logs.file("calls"), asan_options_for_preload()};
            const watched_run run = run_watched(dir.path, {"1", "--flac", "--jobs=15"}, options);
            preloaded = !read_text(logs.file("calls")).empty();
            if (preloaded)
                expect_same_run(reference, first, dir, run);
        }
    }
    if (geteuid() != 0)
        GTEST_SKIP() << "the system's limit on processes needs root to run the program as another user"
                     << (preloaded ? "" : "; the preloaded library does not reach the program's thread start");
    for (const long limit : {3L, 13L}) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE("ulimit -u " + std::to_string(limit) + ", round " + std::to_string(round));
            temp_dir dir;
            dir.link_full_data();
            ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
            launch_options options;
            // A user with no other process: one of its own for each run of
            // the tests, so that two builds' tests side by side stay apart.
            options.uid = 40000 + static_cast<int>(getpid() % 20000);
            options.max_processes = limit;
            const watched_run run = run_watched(dir.path, {"1", "--flac", "--jobs=15"}, options);
            if (run.result.exit_status == 126)
                GTEST_SKIP() << "cannot run the program as another user under a limit here (the build's folder "
                                "closed to other users, or no such user switch allowed)";
            expect_same_run(reference, first, dir, run);
        }
    }
    if (!preloaded)
        GTEST_SKIP() << "the system's limit was tried; the preloaded library does not reach the program's "
                        "thread start in this build";
}

// A thread libFLAC starts in the place of one the program let go can still
// be refused, when another process of the same user took the place a
// moment before: the program sees it, and the track starts over on one
// thread, the same bytes. Here the n-th start fails: the MD5's thread is
// start 1 (refused, the feeding thread works the MD5 out), the held
// threads are starts 2 to 4, libFLAC's 5 to 7. An older libFLAC starts no
// thread: the MD5's is the one start.
TEST(Flac, AThreadTakenByAnotherProcessStartsTheTrackOverOnOne)
{
    SKIP_WITHOUT_FLAC();
    temp_dir reference;
    reference.link_full_data();
    const run_result first = run_program(reference.path, {"1", "T2", "--flac", "--jobs=1"});
    ASSERT_EQ(first.exit_status, 0);
    constexpr bool FLAC_THREADS = BGM_PROGRAM_FLAC_THREADS != 0;
    for (int failing = 1; failing <= (FLAC_THREADS ? 7 : 1); ++failing) {
        SCOPED_TRACE("start " + std::to_string(failing) + " fails");
        temp_dir dir;
        dir.link_full_data();
        temp_dir logs;
        launch_options options;
        options.env = {std::string("LD_PRELOAD=") + FAIL_THREADS_PATH,
                       "BGM_TEST_FAIL_THREAD=" + std::to_string(failing), "BGM_TEST_THREAD_LOG=" + logs.file("calls"),
                       asan_options_for_preload()};
        const watched_run run = run_watched(dir.path, {"1", "T2", "--flac", "--jobs=4"}, options);
        const std::string calls = read_text(logs.file("calls"));
        if (calls.empty())
            GTEST_SKIP() << "the preloaded library does not reach the program's thread start in this build";
        expect_same_run(reference, first, dir, run);
        // Held threads refused leave fewer for libFLAC; a refused start of
        // libFLAC's is the last: the track goes on on one thread.
        constexpr std::size_t STARTS_TRIED[] = {7, 2, 4, 6, 5, 6, 7};
        EXPECT_EQ(calls.size(), FLAC_THREADS ? STARTS_TRIED[failing - 1] : 1) << "starts tried";
    }
}

TEST(Flac, FullDiskAndInterruptLeaveNothing)
{
    SKIP_WITHOUT_FLAC();
    check_full_disk_and_interrupt("--flac", ".flac", 1, "2m");
}

} // namespace

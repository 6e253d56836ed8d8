// The progress line: drawn on standard error when that is a terminal (a
// pseudo-terminal here) and erased at the end, while standard output's
// lines stay as they are; nothing at all with standard error a pipe or a
// file, or with --no-progress. The runs encode track 1 in two passes as
// Ogg Vorbis, which lasts over the half second before the first draw.
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// On one thread: a long Ogg track is encoded in segments side by side
// otherwise, too fast for the draws the tests look at.
const std::vector<std::string> SLOW_RUN = {"--ogg", "2", "T1", "--jobs=1"};
const std::string SLOW_RUN_OUT = "track=1-1 , repeat=2 , fade=0 , fade pattern=0\nCreate 01-Lantern Steps.ogg ...\n";

bool ogg_supported()
{
    temp_dir dir;
    return run_program(dir.path, {"--ogg", "--list"}).exit_status == 0;
}

struct run_with_stderr {
    run_result result;
    std::string err; // what standard error received
};

// Whether d is a progress line of a one-track run: "T/1 tracks, N% of the
// audio, M:SS elapsed" and maybe ", M:SS left", read and written back to
// compare. (The track may be done, or its audio all written, just before
// the line is erased.)
bool is_progress_line(const std::string &d)
{
    int done = -1, percent = -1, minutes = -1, seconds = -1, left_minutes = -1, left_seconds = -1;
    const int n = std::sscanf(d.c_str(), "%d/1 tracks, %d%% of the audio, %d:%d elapsed, %d:%d left", &done, &percent,
                              &minutes, &seconds, &left_minutes, &left_seconds);
    if (n != 4 && n != 6)
        return false;
    char again[128];
    if (n == 4)
        std::snprintf(again, sizeof again, "%d/1 tracks, %d%% of the audio, %d:%02d elapsed", done, percent, minutes,
                      seconds);
    else
        std::snprintf(again, sizeof again, "%d/1 tracks, %d%% of the audio, %d:%02d elapsed, %d:%02d left", done,
                      percent, minutes, seconds, left_minutes, left_seconds);
    return d == again && (done == 0 || done == 1) && percent >= 0 && percent <= 100 && seconds < 60 &&
           (n == 4 || left_seconds < 60);
}

// Whether d is one of the shorter forms of a one-track run's line for a
// narrow terminal: "T/1 tracks, N%, M:SS left", "T/1 tracks, N%",
// "N%, M:SS left" or "N%".
bool is_short_progress_line(const std::string &d)
{
    int done = -1, percent = -1, minutes = -1, seconds = -1;
    char again[128] = "";
    if (std::sscanf(d.c_str(), "%d/1 tracks, %d%%, %d:%d left", &done, &percent, &minutes, &seconds) == 4)
        std::snprintf(again, sizeof again, "%d/1 tracks, %d%%, %d:%02d left", done, percent, minutes, seconds);
    else if (std::sscanf(d.c_str(), "%d/1 tracks, %d%%", &done, &percent) == 2)
        std::snprintf(again, sizeof again, "%d/1 tracks, %d%%", done, percent);
    else if (std::sscanf(d.c_str(), "%d%%, %d:%d left", &percent, &minutes, &seconds) == 3)
        std::snprintf(again, sizeof again, "%d%%, %d:%02d left", percent, minutes, seconds);
    else if (std::sscanf(d.c_str(), "%d%%", &percent) == 1)
        std::snprintf(again, sizeof again, "%d%%", percent);
    return d == again && percent >= 0 && percent <= 100 && seconds < 60;
}

// The draws in what standard error received, each without the carriage
// return it begins with; the last is the erasure.
std::vector<std::string> draws_in(const std::string &err)
{
    std::vector<std::string> draws;
    for (std::size_t at = 0; at + 1 < err.size();) {
        const std::size_t next = err.find('\r', at + 1);
        draws.push_back(err.substr(at + 1, next - at - 1));
        at = next;
    }
    return draws;
}

// Runs the program in dir with standard error on a new pseudo-terminal,
// collecting what the terminal receives. The terminal is `columns` wide
// (0: it does not tell); with resize_to, it is made that wide once the
// first draw has come, and resized_at is how much had come by then.
run_with_stderr run_on_terminal_of(const std::string &dir, const std::vector<std::string> &args,
                                   unsigned short columns, unsigned short resize_to = 0,
                                   std::size_t *resized_at = nullptr)
{
    int master = -1, slave = -1;
    winsize size = {};
    size.ws_row = columns != 0 ? 24 : 0;
    size.ws_col = columns;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
        ADD_FAILURE() << "openpty: " << std::strerror(errno);
        return {};
    }
    termios raw = {};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw); // the bytes as written, no line ends added
    tcsetattr(slave, TCSANOW, &raw);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);

    std::string err;
    std::atomic<bool> ended{false};
    // Read as it comes, so the program never waits on a full terminal.
    std::thread reader([&] {
        char buf[4096];
        for (;;) {
            pollfd p = {master, POLLIN, 0};
            const int ready = poll(&p, 1, 50);
            if (ready > 0) {
                const ssize_t n = read(master, buf, sizeof buf);
                if (n <= 0)
                    break;
                err.append(buf, static_cast<std::size_t>(n));
                // The first draw is whole once the second begins.
                if (resize_to != 0 && resized_at != nullptr && *resized_at == 0 &&
                    err.find('\r', 1) != std::string::npos) {
                    winsize narrower = {24, resize_to, 0, 0};
                    ioctl(master, TIOCSWINSZ, &narrower);
                    *resized_at = err.size();
                }
            } else if (ended.load()) {
                break;
            }
        }
    });
    launch_options options;
    options.stderr_fd = slave;
    const started_program program = start_program(dir, args, options);
    int status = 0;
    run_with_stderr r = {{-1, program.pid >= 0 ? finish_program(program, status) : std::string()}, {}};
    if (WIFEXITED(status))
        r.result.exit_status = WEXITSTATUS(status);
    ended.store(true);
    reader.join();
    close(slave);
    close(master);
    r.err = err;
    return r;
}

run_with_stderr run_on_terminal(const std::string &dir, const std::vector<std::string> &args)
{
    return run_on_terminal_of(dir, args, 0);
}

// Runs the program in dir with standard error on a file, read back.
run_with_stderr run_with_stderr_file(const std::string &dir, const std::vector<std::string> &args)
{
    const std::string path = dir + "/../stderr-" + std::to_string(getpid());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    launch_options options;
    options.stderr_fd = fd;
    run_with_stderr r = {run_program(dir, args, options), {}};
    close(fd);
    r.err = read_text(path);
    unlink(path.c_str());
    return r;
}

TEST(Progress, DrawnOnATerminalAndErasedAtTheEnd)
{
    if (!ogg_supported())
        GTEST_SKIP() << "this build writes no Ogg Vorbis (libvorbis missing), which the slow run needs";
    temp_dir dir;
    dir.link_full_data();
    const run_with_stderr r = run_on_terminal(dir.path, SLOW_RUN);
    EXPECT_EQ(r.result.exit_status, 0);
    EXPECT_EQ(r.result.out, SLOW_RUN_OUT);

    // Each draw begins with a carriage return; the last one is the erasure:
    // blanks over the line drawn before, then back to its start.
    ASSERT_GE(r.err.size(), 2u) << "no progress line";
    EXPECT_EQ(r.err.front(), '\r');
    ASSERT_EQ(r.err.back(), '\r');
    std::vector<std::string> draws = draws_in(r.err);
    ASSERT_GE(draws.size(), 2u) << r.err;
    const std::string erasure = draws.back();
    draws.pop_back();
    for (const std::string &d : draws)
        EXPECT_TRUE(is_progress_line(d)) << "drawn: \"" << d << "\"";
    EXPECT_EQ(erasure, std::string(draws.back().size(), ' '));
}

// On a terminal of few columns the line never reaches the last column,
// where it would wrap and leave a row behind at each redraw: a shorter
// form, or none at all. Asked at each draw, the width follows a resize.
TEST(Progress, FitsANarrowTerminalAndFollowsAResize)
{
    if (!ogg_supported())
        GTEST_SKIP() << "this build writes no Ogg Vorbis (libvorbis missing), which the slow run needs";
    const unsigned short widths[] = {40, 20};
    for (const unsigned short columns : widths) {
        SCOPED_TRACE(std::to_string(columns) + " columns");
        temp_dir dir;
        dir.link_full_data();
        const run_with_stderr r = run_on_terminal_of(dir.path, SLOW_RUN, columns);
        EXPECT_EQ(r.result.exit_status, 0);
        EXPECT_EQ(r.result.out, SLOW_RUN_OUT);
        std::vector<std::string> draws = draws_in(r.err);
        ASSERT_GE(draws.size(), 2u) << r.err;
        draws.pop_back(); // the erasure
        for (const std::string &d : draws) {
            EXPECT_LT(d.size(), columns) << "drawn: \"" << d << "\"";
            EXPECT_TRUE(is_short_progress_line(d)) << "drawn: \"" << d << "\"";
        }
    }
    {
        SCOPED_TRACE("2 columns: not even \"0%\" fits");
        temp_dir dir;
        dir.link_full_data();
        const run_with_stderr r = run_on_terminal_of(dir.path, SLOW_RUN, 2);
        EXPECT_EQ(r.result.exit_status, 0);
        EXPECT_EQ(r.result.out, SLOW_RUN_OUT);
        EXPECT_EQ(r.err, "");
    }
    SCOPED_TRACE("80 columns, then 30");
    temp_dir dir;
    dir.link_full_data();
    std::size_t resized_at = 0;
    const run_with_stderr r = run_on_terminal_of(dir.path, SLOW_RUN, 80, 30, &resized_at);
    EXPECT_EQ(r.result.exit_status, 0);
    ASSERT_GT(resized_at, 0u) << "no draw came to resize after";
    EXPECT_TRUE(is_progress_line(draws_in(r.err).front()));
    // One draw may have been under way as the terminal narrowed; every one
    // after it fits, and so does the erasure.
    std::vector<std::string> after = draws_in(r.err.substr(resized_at));
    ASSERT_GE(after.size(), 3u) << r.err.substr(resized_at);
    after.erase(after.begin());
    EXPECT_EQ(after.back().find_first_not_of(' '), std::string::npos) << "the erasure: " << after.back();
    for (const std::string &d : after)
        EXPECT_LT(d.size(), 30u) << "drawn: \"" << d << "\"";
    after.pop_back();
    for (const std::string &d : after)
        EXPECT_TRUE(is_short_progress_line(d)) << "drawn: \"" << d << "\"";
}

TEST(Progress, NothingWithStandardErrorAPipeOrAFileOrWithNoProgress)
{
    if (!ogg_supported())
        GTEST_SKIP() << "this build writes no Ogg Vorbis (libvorbis missing), which the slow run needs";
    std::vector<std::string> quiet = SLOW_RUN;
    quiet.push_back("--no-progress");
    struct row {
        const char *what;
        run_with_stderr (*run)(const std::string &, const std::vector<std::string> &);
        std::vector<std::string> args;
    };
    const row rows[] = {
        {"standard error a file", run_with_stderr_file, SLOW_RUN},
        {"--no-progress on a terminal", run_on_terminal, quiet},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        dir.link_full_data();
        const run_with_stderr r = c.run(dir.path, c.args);
        EXPECT_EQ(r.result.exit_status, 0);
        EXPECT_EQ(r.result.out, SLOW_RUN_OUT);
        EXPECT_EQ(r.err, "");
    }
    // Standard error a pipe, as a shell gives it: the same.
    temp_dir dir;
    dir.link_full_data();
    const std::string command = "cd " + shell_quote(dir.path) + " && " + shell_quote(BGM_EXTRACT_PATH) +
                                joined_args(SLOW_RUN) + " 2>&1 >/dev/null | cat";
    const run_result piped = run_shell(command);
    EXPECT_EQ(piped.exit_status, 0);
    EXPECT_EQ(piped.out, "");
}

} // namespace

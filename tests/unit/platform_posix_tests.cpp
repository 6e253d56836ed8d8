// The POSIX platform layer's own: both ways to a final name (unnamed,
// O_TMPFILE, and under a hidden name), the permissions and links of what
// is replaced, FIFOs and pipes, and what a signal leaves of the files.
// Signals end a process, so those cases run in child processes. What
// every system promises is platform_contract_tests.cpp's.
#include "platform/platform.h"
#include "platform_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char *NAMED_VARIABLE = "BGM_EXTRACT_NAMED_TEMP_FILES";

void use_unnamed()
{
    unsetenv(NAMED_VARIABLE);
}

void use_named()
{
    setenv(NAMED_VARIABLE, "1", 1);
}

} // namespace

// Both ways to a final name; a build without O_TMPFILE takes the named
// one either way.
std::vector<file_way> file_ways()
{
    return {{"Unnamed", use_unnamed, !BGM_UNNAMED_TEMP_FILES, false}, {"Named", use_named, true, false}};
}

void make_removable(const std::filesystem::path &) {}

namespace {

// Runs body under each way to a final name, then puts the system's own
// back.
template <typename Body>
void each_way(Body body)
{
    for (const file_way &way : file_ways()) {
        SCOPED_TRACE(way.name);
        way.use();
        body();
    }
    use_unnamed();
}

TEST(OutputFile, KeepsTheModeOfAReplacedFileNeverFollowsALink)
{
    each_way([] {
        temp_folder dir;
        put_text(dir.file("private.wav"), "old");
        ASSERT_EQ(chmod(dir.file("private.wav").c_str(), 0600), 0);
        put_text(dir.file("target"), "theirs");
        ASSERT_EQ(symlink("target", dir.file("link.wav").c_str()), 0);

        const mode_t old_mask = umask(022);
        for (const char *name : {"private.wav", "link.wav", "fresh.wav"}) {
            pending_file file;
            ASSERT_TRUE(create_pending(dir.folder, name, file)) << name;
            ASSERT_TRUE(write_file(file, "new", 3));
            ASSERT_TRUE(finish_pending(file)) << name;
        }
        umask(old_mask);

        const std::pair<const char *, unsigned> modes[] = {
            {"private.wav", 0600}, {"link.wav", 0644}, {"fresh.wav", 0644}};
        for (const auto &[name, mode] : modes) {
            struct stat st;
            ASSERT_EQ(lstat(dir.file(name).c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
            EXPECT_EQ(st.st_mode & 07777, mode) << name;
            EXPECT_EQ(contents(dir.file(name)), "new") << name;
        }
        EXPECT_EQ(contents(dir.file("target")), "theirs");
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"fresh.wav", "link.wav", "private.wav", "target"}));
    });
}

// Files completed together, then interrupted before they are put in
// place: every name as it was, no hidden name left.
TEST(OutputFile, AnInterruptBeforeFilesArePlacedTogetherLeavesTheNames)
{
    each_way([] {
        temp_folder dir;
        put_text(dir.file("intro.wav"), "old");
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // As a shell's background job the test may have SIGINT ignored,
            // which the handlers keep; this child wants it handled.
            signal(SIGINT, SIG_DFL);
            install_interrupt_handlers();
            pending_file files[2];
            if (!create_pending(dir.folder, "intro.wav", files[0]) || !create_pending(dir.folder, "loop.wav", files[1]) ||
                !write_file(files[0], "new", 3) || !write_file(files[1], "new", 3) ||
                !complete_pending(files[0]) || !complete_pending(files[1]))
                _exit(3);
            raise(SIGINT);
            _exit(4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "wait status " << status;
        EXPECT_EQ(dir.names(), std::vector<std::string>{"intro.wav"});
        EXPECT_EQ(contents(dir.file("intro.wav")), "old");
    });
}

// Which name in a folder is a file already open: another link of it too,
// never a symbolic link to it.
TEST(OutputFile, KnowsAHardLinkOfTheOpenFileNotASymbolicOne)
{
    temp_folder dir;
    put_text(dir.file("data"), "music");
    ASSERT_EQ(link(dir.file("data").c_str(), dir.file("hard").c_str()), 0);
    ASSERT_EQ(symlink("data", dir.file("soft").c_str()), 0);
    data_file data;
    ASSERT_EQ(open_data_file(dir.file("data").c_str(), data).status, data_open_status::ok);
    const struct {
        const char *name;
        bool same;
    } rows[] = {{"data", true}, {"hard", true}, {"soft", false}};
    for (const auto &r : rows)
        EXPECT_EQ(is_open_file(dir.folder, r.name, data), r.same) << r.name;
}

// Only '/' separates folders; a symbolic link to nothing stands there all
// the same, though it names nothing.
TEST(Paths, OneSeparatorAndLinksToNothing)
{
    EXPECT_FALSE(is_path_separator('\\'));
    temp_folder dir;
    ASSERT_EQ(symlink("nowhere", dir.file("dangling").c_str()), 0);
    EXPECT_TRUE(path_exists(dir.file("dangling").c_str()));
    int error = 0;
    EXPECT_EQ(type_of_path(dir.file("dangling").c_str(), error), path_type::missing);
}

// A small file read whole: a FIFO without a writer at once, as empty; a
// pipe with a writer to its end; a folder with its error.
TEST(SmallFile, ReadWholeWithoutWaitingOnAFifo)
{
    temp_folder dir;
    std::vector<unsigned char> bytes;
    int error = 0;
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0) << std::strerror(errno);
    bytes.assign(3, 0);
    ASSERT_TRUE(read_small_file(dir.file("fifo").c_str(), 100, bytes, error)) << std::strerror(error);
    EXPECT_TRUE(bytes.empty());

    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], "png", 3), 3);
    close(ends[1]);
    const std::string through = "/proc/self/fd/" + std::to_string(ends[0]);
    if (access(through.c_str(), F_OK) == 0) {
        ASSERT_TRUE(read_small_file(through.c_str(), 100, bytes, error)) << std::strerror(error);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "png");
    } else {
        std::printf("[  SKIPPED ] the pipe: no /proc/self/fd here\n");
    }
    close(ends[0]);

    EXPECT_FALSE(read_small_file(dir.path.c_str(), 100, bytes, error));
    EXPECT_EQ(error, EISDIR);
}

// A child that starts a file, then gets a signal: what it leaves, and how
// it ends.
TEST(OutputFile, SignalsRemoveTheTemporaryFileThenEndTheProcess)
{
    struct row {
        int sig;
        bool named;
        bool ignored_at_start; // ignored before the handlers were installed
        bool killed;
    };
    const row rows[] = {
        {SIGINT, true, false, true},    {SIGTERM, true, false, true},  {SIGHUP, true, false, true},
        {SIGQUIT, true, false, true},   {SIGUSR1, true, false, true},  {SIGUSR2, true, false, true},
        {SIGALRM, true, false, true},   {SIGXCPU, true, false, true},  {SIGVTALRM, true, false, true},
        {SIGPROF, true, false, true},   {SIGTERM, false, false, true}, {SIGHUP, true, true, false},
        // Ignored by the program itself: a closed reader, a size limit.
        {SIGPIPE, true, false, false},  {SIGXFSZ, true, false, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(strsignal(r.sig)) + (r.named ? ", named" : ", unnamed"));
        temp_folder dir;
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const struct rlimit no_core = {0, 0}; // SIGQUIT and SIGXCPU would dump one
            setrlimit(RLIMIT_CORE, &no_core);
            signal(r.sig, r.ignored_at_start ? SIG_IGN : SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            if (r.named)
                setenv(NAMED_VARIABLE, "1", 1);
            else
                unsetenv(NAMED_VARIABLE);
            install_interrupt_handlers();
            pending_file file;
            if (!create_pending(dir.folder, "song.wav", file) || !write_file(file, "part", 4))
                _exit(3);
            raise(r.sig);
            _exit(finish_pending(file) ? 0 : 4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (r.killed) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == r.sig) << "wait status " << status;
            EXPECT_TRUE(dir.names().empty());
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
            EXPECT_EQ(dir.names(), std::vector<std::string>{"song.wav"});
        }
    }
}

TEST(OutputFile, PutsTheSignalMaskBackAsItWas)
{
    // Blocked at start, SIGINT stays blocked through every step; SIGTERM,
    // not blocked, is not blocked afterwards either.
    temp_folder dir;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        sigset_t start;
        sigemptyset(&start);
        sigaddset(&start, SIGINT);
        sigprocmask(SIG_SETMASK, &start, nullptr);
        setenv(NAMED_VARIABLE, "1", 1);
        install_interrupt_handlers();
        pending_file kept;
        pending_file dropped;
        if (!create_pending(dir.folder, "a.wav", kept) || !create_pending(dir.folder, "b.wav", dropped))
            _exit(3);
        discard_pending(dropped);
        if (!finish_pending(kept))
            _exit(4);
        sigset_t now;
        sigprocmask(SIG_SETMASK, nullptr, &now);
        _exit(sigismember(&now, SIGINT) == 1 && sigismember(&now, SIGTERM) == 0 ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

} // namespace

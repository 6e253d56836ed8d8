// The POSIX platform layer: output files put in place whole or not at
// all, and what a signal leaves of them. Signals end a process, so those
// cases run in child processes.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char *NAMED_VARIABLE = "BGM_EXTRACT_NAMED_TEMP_FILES";

struct scratch_dir {
    std::string path;
    output_folder folder;
    scratch_dir()
    {
        char pattern[] = "/tmp/bgm-output-XXXXXX";
        path = mkdtemp(pattern);
        EXPECT_TRUE(open_output_folder(path.c_str(), folder));
    }
    ~scratch_dir()
    {
        for (const std::string &name : names())
            unlink((path + "/" + name).c_str());
        rmdir(path.c_str());
    }
    std::string file(const std::string &name) const { return path + "/" + name; }
    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        if (DIR *d = opendir(path.c_str())) {
            while (const dirent *e = readdir(d)) {
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    found.push_back(e->d_name);
            }
            closedir(d);
        }
        std::sort(found.begin(), found.end());
        return found;
    }
};

std::string contents(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put_text(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Both ways to a final name.
struct way {
    const char *what;
    bool named;
};
constexpr way WAYS[] = {{"unnamed temporary file", false}, {"named temporary file", true}};

void use_way(const way &w)
{
    if (w.named)
        setenv(NAMED_VARIABLE, "1", 1);
    else
        unsetenv(NAMED_VARIABLE);
}

// A scratch file reads back what was written into it, shows under no
// name while open, and leaves nothing when closed, either way it is made.
TEST(ScratchFile, ReadsBackAndLeavesNoName)
{
    for (const way &w : WAYS) {
        SCOPED_TRACE(w.what);
        use_way(w);
        scratch_dir dir;
        put_text(dir.file("song.ogg"), "old");
        {
            scratch_file scratch;
            ASSERT_TRUE(create_scratch(dir.folder, scratch)) << std::strerror(errno);
            std::vector<unsigned char> written(100000);
            for (std::size_t i = 0; i < written.size(); ++i)
                written[i] = static_cast<unsigned char>(i * 7 + i / 251);
            ASSERT_TRUE(write_scratch(scratch, written.data(), written.size()));
            std::uint64_t at = 0;
            ASSERT_TRUE(tell_scratch(scratch, at));
            EXPECT_EQ(at, written.size());
            EXPECT_EQ(dir.names(), std::vector<std::string>{"song.ogg"});
            ASSERT_TRUE(seek_scratch(scratch, 0));
            std::vector<unsigned char> read_back(written.size() + 10);
            std::size_t got = 0;
            ASSERT_TRUE(read_scratch(scratch, read_back.data(), read_back.size(), got)) << std::strerror(errno);
            ASSERT_EQ(got, written.size());
            read_back.resize(got);
            EXPECT_TRUE(read_back == written);
            ASSERT_TRUE(read_scratch(scratch, read_back.data(), 10, got));
            EXPECT_EQ(got, 0u);
        }
        EXPECT_EQ(dir.names(), std::vector<std::string>{"song.ogg"});
        EXPECT_EQ(contents(dir.file("song.ogg")), "old");
    }
    unsetenv(NAMED_VARIABLE);
}

TEST(OutputFile, AppearsOnlyWhenFinished)
{
    for (const way &w : WAYS) {
        SCOPED_TRACE(w.what);
        use_way(w);
        scratch_dir dir;
        put_text(dir.file("song.wav"), "old");
        {
            pending_file file;
            ASSERT_TRUE(create_pending(dir.folder, "song.wav", file)) << std::strerror(errno);
            ASSERT_TRUE(write_pending(file, "new", 3));
            EXPECT_EQ(contents(dir.file("song.wav")), "old");
            EXPECT_EQ(dir.names().size(), w.named || !BGM_UNNAMED_TEMP_FILES ? 2u : 1u);
            ASSERT_TRUE(finish_pending(file)) << std::strerror(errno);
        }
        EXPECT_EQ(contents(dir.file("song.wav")), "new");
        EXPECT_EQ(dir.names(), std::vector<std::string>{"song.wav"});

        // Dropped, or just forgotten: the old file stays, nothing else.
        {
            pending_file dropped;
            ASSERT_TRUE(create_pending(dir.folder, "song.wav", dropped));
            ASSERT_TRUE(write_pending(dropped, "lost", 4));
            discard_pending(dropped);
            pending_file forgotten;
            ASSERT_TRUE(create_pending(dir.folder, "song.wav", forgotten));
            ASSERT_TRUE(write_pending(forgotten, "lost", 4));
        }
        EXPECT_EQ(contents(dir.file("song.wav")), "new");
        EXPECT_EQ(dir.names(), std::vector<std::string>{"song.wav"});
    }
    unsetenv(NAMED_VARIABLE);
}

TEST(OutputFile, KeepsTheModeOfAReplacedFileNeverFollowsALink)
{
    for (const way &w : WAYS) {
        SCOPED_TRACE(w.what);
        use_way(w);
        scratch_dir dir;
        put_text(dir.file("private.wav"), "old");
        ASSERT_EQ(chmod(dir.file("private.wav").c_str(), 0600), 0);
        put_text(dir.file("target"), "theirs");
        ASSERT_EQ(symlink("target", dir.file("link.wav").c_str()), 0);
        ASSERT_EQ(mkdir(dir.file("folder.wav").c_str(), 0755), 0);

        const mode_t old_mask = umask(022);
        for (const char *name : {"private.wav", "link.wav", "fresh.wav"}) {
            pending_file file;
            ASSERT_TRUE(create_pending(dir.folder, name, file)) << name;
            ASSERT_TRUE(write_pending(file, "new", 3));
            ASSERT_TRUE(finish_pending(file)) << name;
        }
        pending_file blocked;
        EXPECT_FALSE(create_pending(dir.folder, "folder.wav", blocked));
        EXPECT_EQ(errno, EISDIR);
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
        EXPECT_EQ(dir.names(),
                  (std::vector<std::string>{"folder.wav", "fresh.wav", "link.wav", "private.wav", "target"}));
        rmdir(dir.file("folder.wav").c_str());
    }
    unsetenv(NAMED_VARIABLE);
}

// Files that belong together: completed under hidden names first, then
// put in place in one step; an interrupt before that step leaves every
// name as it was, and a rename that fails gives the names before it back.
TEST(OutputFile, FilesCompletedTogetherTakeTheirNamesTogether)
{
    for (const way &w : WAYS) {
        SCOPED_TRACE(w.what);
        use_way(w);
        scratch_dir dir;
        put_text(dir.file("intro.wav"), "old");
        const auto complete_both = [&dir](pending_file (&files)[2], const char *first, const char *second) {
            return create_pending(dir.folder, first, files[0]) && create_pending(dir.folder, second, files[1]) &&
                   write_pending(files[0], "new", 3) && write_pending(files[1], "new", 3) &&
                   complete_pending(files[0]) && complete_pending(files[1]);
        };
        // Interrupted between completing and placing.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // As a shell's background job the test may have SIGINT ignored,
            // which the handlers keep; this child wants it handled.
            signal(SIGINT, SIG_DFL);
            install_interrupt_handlers();
            pending_file files[2];
            if (!complete_both(files, "intro.wav", "loop.wav"))
                _exit(3);
            raise(SIGINT);
            _exit(4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "wait status " << status;
        EXPECT_EQ(dir.names(), std::vector<std::string>{"intro.wav"});
        EXPECT_EQ(contents(dir.file("intro.wav")), "old");
        {
            pending_file files[2];
            ASSERT_TRUE(complete_both(files, "intro.wav", "loop.wav")) << std::strerror(errno);
            EXPECT_EQ(dir.names().size(), 3u); // the old file and two hidden names
            EXPECT_EQ(contents(dir.file("intro.wav")), "old");
            std::size_t failed = 9;
            ASSERT_TRUE(place_pending(files, 2, failed)) << std::strerror(errno);
        }
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"intro.wav", "loop.wav"}));
        EXPECT_EQ(contents(dir.file("intro.wav")), "new");
        EXPECT_EQ(contents(dir.file("loop.wav")), "new");
        {
            // A folder put under the second name after it was created:
            // the first gives its name back, empty or as it was.
            pending_file files[2];
            ASSERT_TRUE(complete_both(files, "one.wav", "two.wav")) << std::strerror(errno);
            ASSERT_EQ(mkdir(dir.file("two.wav").c_str(), 0755), 0);
            std::size_t failed = 9;
            EXPECT_FALSE(place_pending(files, 2, failed));
            EXPECT_EQ(errno, EISDIR);
            EXPECT_EQ(failed, 1u);
        }
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"intro.wav", "loop.wav", "two.wav"}));
        // The same with a file under the first name: it is put back.
        put_text(dir.file("intro.wav"), "kept");
        rmdir(dir.file("two.wav").c_str());
        {
            pending_file files[2];
            ASSERT_TRUE(complete_both(files, "intro.wav", "two.wav")) << std::strerror(errno);
            ASSERT_EQ(mkdir(dir.file("two.wav").c_str(), 0755), 0);
            std::size_t failed = 9;
            EXPECT_FALSE(place_pending(files, 2, failed));
            EXPECT_EQ(errno, EISDIR);
            EXPECT_EQ(failed, 1u);
        }
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"intro.wav", "loop.wav", "two.wav"}));
        EXPECT_EQ(contents(dir.file("intro.wav")), "kept");
        rmdir(dir.file("two.wav").c_str());
    }
    unsetenv(NAMED_VARIABLE);
}

// Which name in a folder is a file already open: itself or another link
// of it, never a symbolic link to it, another file, or no file.
TEST(OutputFile, KnowsWhichNameIsAnOpenFile)
{
    scratch_dir dir;
    put_text(dir.file("data"), "music");
    put_text(dir.file("other"), "music");
    ASSERT_EQ(link(dir.file("data").c_str(), dir.file("hard").c_str()), 0);
    ASSERT_EQ(symlink("data", dir.file("soft").c_str()), 0);
    data_file data;
    ASSERT_EQ(open_data_file(dir.file("data").c_str(), data).status, data_open_status::ok);
    const struct {
        const char *name;
        bool same;
    } rows[] = {{"data", true}, {"hard", true}, {"soft", false}, {"other", false}, {"missing", false}};
    for (const auto &r : rows)
        EXPECT_EQ(is_open_file(dir.folder, r.name, data), r.same) << r.name;
}

// A small file read whole: all of it, or more than the limit of a longer
// one; a FIFO without a writer at once, as empty; a pipe with a writer to
// its end; a folder or a missing file with its error.
TEST(SmallFile, ReadWholeWithoutWaitingOnAFifo)
{
    scratch_dir dir;
    const std::string text(70000, 'x'); // more than one read
    put_text(dir.file("cover"), text);
    std::vector<unsigned char> bytes;
    int error = 0;
    ASSERT_TRUE(read_small_file(dir.file("cover").c_str(), text.size(), bytes, error)) << std::strerror(error);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);
    ASSERT_TRUE(read_small_file(dir.file("cover").c_str(), 10, bytes, error)) << std::strerror(error);
    EXPECT_GT(bytes.size(), 10u);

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
    EXPECT_FALSE(read_small_file(dir.file("missing").c_str(), 100, bytes, error));
    EXPECT_EQ(error, ENOENT);
    unlink(dir.file("fifo").c_str());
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
        scratch_dir dir;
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
            if (!create_pending(dir.folder, "song.wav", file) || !write_pending(file, "part", 4))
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
    scratch_dir dir;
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

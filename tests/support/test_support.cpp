/*
 * Runs the program under test as a child process and gives tests the data files, folders and file
 * checks around it. Each launch goes through start_in, which hands back a pid and the read end of
 * a pipe; the waiting and reading helpers work on that pair until finish_program drains the pipe
 * and reaps the child. run_in does both steps in one call, while tests that signal or watch a
 * running program take them apart. The full data file is made on first use, shared by hard or
 * symbolic link, and removed when the test process exits.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <grp.h>
#include <fstream>
#include <chrono>
#include <iterator>
#include <thread>

#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

unsigned char data_byte(std::int64_t p)
{
    // Both bytes of a sample share one hash, since positions 6 and 7 both give index 3; the even
    // position takes its low byte and the odd one the next byte up. The arithmetic is unsigned, so
    // the products wrap modulo 2^32 and the data is the same on every run.
    std::uint32_t h = static_cast<std::uint32_t>(p / 2) * 2654435761u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    return static_cast<unsigned char>(p % 2 == 0 ? h & 0xff : (h >> 8) & 0xff);
}

void write_data_file(const std::string &path, std::int64_t size)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::vector<unsigned char> block(1 << 20);
    for (std::int64_t at = 0; at < size;) {
        // The last block is cut to what is left: FULL_DATA_SIZE makes 144 whole blocks of
        // 1,048,576 bytes and one of 510,928.
        const std::int64_t n = std::min<std::int64_t>(size - at, static_cast<std::int64_t>(block.size()));
        for (std::int64_t i = 0; i < n; ++i)
            block[static_cast<std::size_t>(i)] = data_byte(at + i);
        ASSERT_EQ(std::fwrite(block.data(), 1, static_cast<std::size_t>(n), f), static_cast<std::size_t>(n));
        at += n;
    }
    ASSERT_EQ(std::fclose(f), 0);
}

namespace {

std::string make_temp_dir()
{
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/bgm-extract-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated copy of
    // the pattern.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp " << pattern;
        return {};
    }
    return buf.data();
}

struct shared_data {
    std::string dir;
    std::string path;
    ~shared_data()
    {
        if (!dir.empty()) {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    }
};

} // namespace

const std::string &full_data_file()
{
    static shared_data shared;
    // Only the first call finds the path empty and writes the file; the static object then lives
    // until the process exits, when its destructor removes the folder.
    if (shared.path.empty()) {
        shared.dir = make_temp_dir();
        shared.path = shared.dir + "/kvbgm_tr.dat";
        write_data_file(shared.path, FULL_DATA_SIZE);
    }
    return shared.path;
}

temp_dir::temp_dir() : path(make_temp_dir()) {}

temp_dir::~temp_dir()
{
    std::error_code ec;
    // The path is empty where make_temp_dir failed, and then there is nothing to remove.
    if (!path.empty())
        fs::remove_all(path, ec);
}

tmpfs_mount::tmpfs_mount(const std::string &at, const char *options) : path(at)
{
    // Where either call fails, its errno is left for the message of MOUNT_TMPFS_OR_SKIP. The
    // destructor unmounts only what was mounted here.
    mounted = mkdir(path.c_str(), 0755) == 0 && mount("tmpfs", path.c_str(), "tmpfs", 0, options) == 0;
}

tmpfs_mount::~tmpfs_mount()
{
    if (mounted)
        umount(path.c_str());
}

void temp_dir::link_full_data() const
{
    // A link saves copying some 150 MB, but its bytes are the shared file's own: a test that wrote
    // into it would change the data for the tests after it. Both folders come from make_temp_dir
    // and so lie under the same base, as a hard link needs one file system.
    fs::create_hard_link(full_data_file(), file("kvbgm_tr.dat"));
}

namespace {

// Starts program in dir with its standard output on a pipe.
started_program start_in(const std::string &dir, const std::string &program,
                         const std::vector<std::string> &args, const launch_options &options)
{
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe";
        return {-1, -1};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        if (options.stderr_fd >= 0)
            dup2(options.stderr_fd, STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        // Ignored signals stay ignored across exec, so each is put back to its default; SIGKILL
        // and SIGSTOP cannot be changed. The signal mask survives exec too, and is replaced whole
        // below.
        for (int sig = 1; sig < NSIG; ++sig) {
            if (sig != SIGKILL && sig != SIGSTOP)
                signal(sig, SIG_DFL);
        }
        sigset_t set;
        sigemptyset(&set);
        for (int sig : options.blocked)
            sigaddset(&set, sig);
        sigprocmask(SIG_SETMASK, &set, nullptr);
        const struct rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        // putenv keeps the pointer it is given, which holds good here because the child's copy of
        // options stays in place until exec.
        for (const std::string &e : options.env)
            putenv(const_cast<char *>(e.c_str()));
        const struct rlimit processes = {static_cast<rlim_t>(options.max_processes),
                                         static_cast<rlim_t>(options.max_processes)};
        // The limit comes before the change of user, while a process started as root may still
        // raise a hard limit. The child leaves by _exit on every failure, since exit would run the
        // static destructors and delete the parent's shared data file.
        if (options.max_processes >= 0 && setrlimit(RLIMIT_NPROC, &processes) != 0)
            _exit(126);
        // The groups and the group id go first, because after setuid the process no longer has the
        // right to change them. The same number serves as user and group id.
        if (options.uid >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(options.uid)) != 0 || setuid(static_cast<uid_t>(options.uid)) != 0))
            _exit(126);
        // A build in a folder closed to other users (mktemp -d, a home
        // of mode 0700) cannot be run as that user: not the program's
        // failure.
        if (options.uid >= 0 && access(program.c_str(), X_OK) != 0)
            _exit(126);
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        std::vector<char *> argv;
        // execv takes pointers to mutable characters, so the path and arguments are copied. It
        // runs after the chdir, so a relative program path would be looked up from dir.
        std::string path = program;
        argv.push_back(path.data());
        std::vector<std::string> copies(args);
        for (std::string &a : copies)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    // The parent must drop its write end, or reads from the pipe would never reach end of file
    // after the child exits.
    close(fds[1]);
    if (pid < 0) {
        ADD_FAILURE() << "fork";
        close(fds[0]);
        return {-1, -1};
    }
    return {static_cast<int>(pid), fds[0]};
}

// The program under test: the one built here, or, named by
// BGM_EXTRACT_UNDER_TEST, another build of it (the Windows build through
// tests/windows/run-exe).
std::string program_under_test()
{
    const char *other = std::getenv("BGM_EXTRACT_UNDER_TEST");
    return other != nullptr && *other != '\0' ? other : BGM_EXTRACT_PATH;
}

} // namespace

started_program start_program(const std::string &dir, const std::vector<std::string> &args,
                              const launch_options &options)
{
    return start_in(dir, program_under_test(), args, options);
}

std::string program_joined(const std::string &folder, const std::string &name)
{
    // Worked out once per process, on the first call. The 1,000-byte data file ends long before
    // track 1 does, so the trial run stops early, but its output still names the file; the
    // character after the eight of "Create d" is the separator. A slash stands in where that text
    // is not found.
    static const char separator = [] {
        if (program_under_test() == BGM_EXTRACT_PATH)
            return '/';
        temp_dir dir;
        write_data_file(dir.file("kvbgm_tr.dat"), 1000);
        fs::create_directory(dir.file("d"));
        const std::string out = run_program(dir.path, {"--out=d", "1", "T1"}).out;
        const std::size_t at = out.find("Create d");
        EXPECT_NE(at, std::string::npos) << out;
        return at != std::string::npos && at + 8 < out.size() ? out[at + 8] : '/';
    }();
    return folder + separator + name;
}

std::vector<std::string> open_paths(int pid)
{
    std::vector<std::string> paths;
    std::error_code ec;
    // With an error code, a process that is already gone gives an empty list instead of an
    // exception. A descriptor closed between the listing and the reading of its link is passed
    // over.
    for (const auto &e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code link_ec;
        const std::string target = fs::read_symlink(e.path(), link_ec).string();
        if (!link_ec)
            paths.push_back(target);
    }
    return paths;
}

bool wait_while_running(int pid, double seconds, const std::function<bool()> &reached)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (reached())
            return true;
        siginfo_t info = {};
        // WNOWAIT leaves an ended child to be reaped by finish_program, which still needs its
        // status. With WNOHANG the call also succeeds while the child runs, leaving si_pid 0, so
        // info is cleared on each turn.
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

bool wait_for_output_file(int pid, const std::string &dir, double seconds)
{
    // The links in /proc show resolved paths, so dir is resolved as well. The closing slash keeps
    // a folder "a" from matching files in "ab".
    const std::string prefix = fs::canonical(dir).string() + "/";
    return wait_while_running(pid, seconds, [&] {
        for (const std::string &target : open_paths(pid)) {
            if (target.rfind(prefix, 0) == 0 && target.find("kvbgm_tr.dat") == std::string::npos)
                return true;
        }
        return false;
    });
}

std::string read_output_until(const started_program &program, const std::string &text)
{
    std::string out;
    char c;
    // One byte is read at a time so that nothing after text is taken from the pipe; the rest stays
    // there for finish_program.
    while (out.find(text) == std::string::npos && read(program.out_fd, &c, 1) == 1)
        out += c;
    return out;
}

std::string finish_program(const started_program &program, int &status)
{
    std::string out;
    char buf[4096];
    // The pipe is emptied before the wait: a program blocked on a full pipe would never exit, and
    // waitpid would hang.
    for (ssize_t n; (n = read(program.out_fd, buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    close(program.out_fd);
    status = 0;
    waitpid(program.pid, &status, 0);
    return out;
}

run_result run_in(const std::string &dir, const std::string &program, const std::vector<std::string> &args,
                  const launch_options &options)
{
    const started_program started = start_in(dir, program, args, options);
    if (started.pid < 0)
        return {-1, {}};
    int status = 0;
    run_result result = {-1, finish_program(started, status)};
    // A program ended by a signal keeps the -1.
    if (WIFEXITED(status))
        result.exit_status = WEXITSTATUS(status);
    return result;
}

run_result run_program(const std::string &dir, const std::vector<std::string> &args,
                       const launch_options &options)
{
    return run_in(dir, program_under_test(), args, options);
}

std::string joined_args(const std::vector<std::string> &args)
{
    std::string text;
    for (const std::string &a : args)
        text += " " + a;
    return text;
}

run_result run_shell(const std::string &command)
{
    run_result result = {-1, {}};
    std::FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "popen " << command;
        return result;
    }
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
        result.out.append(buf, n);
    const int status = pclose(pipe);
    if (status != -1 && WIFEXITED(status))
        result.exit_status = WEXITSTATUS(status);
    return result;
}

std::string shell_output(const std::string &command)
{
    const run_result r = run_shell(command);
    EXPECT_EQ(r.exit_status, 0) << command;
    return r.out;
}

std::string file_name_in(int track, const std::string &extension)
{
    const std::string name = TRACKS[track - 1].name;
    // Tracks count from 1 and the table from 0. Dropping the four characters of ".wav" turns
    // "01-Lantern Steps.wav" into "01-Lantern Steps", ready for the new extension.
    return name.substr(0, name.size() - 4) + extension;
}

std::string track_title_of(int track)
{
    const std::string name = TRACKS[track - 1].name;
    // The seven characters taken off are "01-" and ".wav": of the 20 in "01-Lantern Steps.wav",
    // the 13 of "Lantern Steps" stay.
    return name.substr(3, name.size() - 7);
}

std::string shell_quote(const std::string &text)
{
    std::string quoted = "'";
    // Nothing can be escaped within single quotes, so a quote in the text closes the word, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

bool have_command(const std::string &name)
{
    return run_shell("command -v " + shell_quote(name) + " >/dev/null 2>&1").exit_status == 0;
}

std::vector<unsigned char> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool same_bytes(const std::string &a, const std::string &b)
{
    std::ifstream in_a(a, std::ios::binary);
    std::ifstream in_b(b, std::ios::binary);
    if (!in_a || !in_b)
        return false;
    std::vector<char> block_a(1 << 20);
    std::vector<char> block_b(block_a.size());
    for (;;) {
        in_a.read(block_a.data(), static_cast<std::streamsize>(block_a.size()));
        in_b.read(block_b.data(), static_cast<std::streamsize>(block_b.size()));
        if (in_a.gcount() != in_b.gcount() ||
            !std::equal(block_a.begin(), block_a.begin() + in_a.gcount(), block_b.begin()))
            return false;
        // Two empty reads mean that both files ended together, or that reading failed; only the
        // end-of-file marks tell these apart. Files of exactly one block get here on their second
        // turn.
        if (in_a.gcount() == 0)
            return in_a.eof() && in_b.eof();
    }
}

void write_text(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const std::string &path)
{
    const std::vector<unsigned char> bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> list_dir(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // A directory is listed in no set order; sorting lets tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

void check_full_disk_and_interrupt(const std::string &word, const std::string &extension, int track,
                                   const char *disk_size)
{
    const auto name_of = [&extension](int t) { return file_name_in(t, extension); };
    for (const std::vector<std::string> &env : {std::vector<std::string>{}, std::vector<std::string>{NAMED_TEMP_FILES}}) {
        SCOPED_TRACE(env.empty() ? "unnamed temporary files" : "named temporary files");
        temp_dir dir;
        dir.link_full_data();
        write_text(dir.file(name_of(1)), "old");
        launch_options options;
        options.env = env;
        const started_program program = start_program(dir.path, {word, "10", "--jobs=1"}, options);
        ASSERT_GE(program.pid, 0);
        // The interrupt must find a track half written, so it waits until an output file is open.
        // Ten passes on one worker keep the program busy long enough.
        EXPECT_TRUE(wait_for_output_file(program.pid, dir.path));
        kill(program.pid, SIGINT);
        int status = 0;
        finish_program(program, status);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "wait status " << status;
        EXPECT_EQ(read_text(dir.file(name_of(1))), "old");
        // The whole listing is compared, so a leftover temporary file fails the test. Digits sort
        // before letters, which puts the track first.
        EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{name_of(1), "kvbgm_tr.dat"}));
    }
    temp_dir dir;
    // The macro returns from this function where mounting is refused, by which time the interrupt
    // half has run. disk is declared after dir and so is unmounted before dir is removed.
    MOUNT_TMPFS_OR_SKIP(disk, dir.file("disk"), (std::string("size=") + disk_size).c_str());
    // A symbolic link, because a hard link cannot reach another file system and a copy would use
    // up the small disk.
    ASSERT_EQ(symlink(full_data_file().c_str(), disk.file("kvbgm_tr.dat").c_str()), 0);
    const std::string name = name_of(track);
    write_text(disk.file(name), "old");
    const std::string t = "T" + std::to_string(track);
    const run_result r = run_program(disk.path, {word, "1", t});
    EXPECT_EQ(r.out, "track=" + std::to_string(track) + "-" + std::to_string(track) +
                         " , repeat=1 , fade=0 , fade pattern=0\nCreate " + name + " ...\ncannot write " + name +
                         ": No space left on device\n");
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(read_text(disk.file(name)), "old");
    EXPECT_EQ(list_dir(disk.path), (std::vector<std::string>{name, "kvbgm_tr.dat"}));
}

std::string asan_options_for_preload()
{
    const char *given = std::getenv("ASAN_OPTIONS");
    // The caller's options come first, joined by a colon: "a=1" gives
    // "ASAN_OPTIONS=a=1:verify_asan_link_order=0". The last one turns off the runtime's check that
    // it was loaded before other libraries, which a preloaded library would fail.
    return std::string("ASAN_OPTIONS=") + (given != nullptr ? std::string(given) + ":" : "") +
           "verify_asan_link_order=0";
}

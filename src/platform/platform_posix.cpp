// The platform layer for Linux, macOS and the BSDs. Linux's extras, where
// the build finds them: unnamed temporary files (O_TMPFILE, given a name
// through /proc or AT_EMPTY_PATH when complete), reserved space
// (fallocate) and names swapped in one step (renameat2's RENAME_EXCHANGE,
// to put a --split pair in place both or neither). Elsewhere every file
// takes the named route, nothing is reserved, and an old file is kept
// under a second name (a hard link) while its pair is put in place.
#include "platform/platform.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/syscall.h>
#endif

namespace {

int fd_of(const pending_file &file)
{
    return static_cast<int>(file.handle);
}

int dir_of(const pending_file &file)
{
    return static_cast<int>(file.folder->handle);
}

int fd_of(const data_file &file)
{
    return static_cast<int>(file.handle);
}

constexpr int HANDLED_SIGNALS[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGUSR1,
                                   SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF};
constexpr int IGNORED_SIGNALS[] = {SIGPIPE, SIGXFSZ};

// Set in the environment, it makes every output file take the named
// route, as on a file system without unnamed temporary files; for tests.
constexpr const char *NAMED_TEMP_FILES_VARIABLE = "BGM_EXTRACT_NAMED_TEMP_FILES";

constexpr mode_t NEW_FILE_MODE = 0666; // less the umask, as a plain create gives
constexpr mode_t PERMISSION_BITS = 0777;

// The table the handler reads: one entry for each temporary file that
// may have a name on disk. An entry is busy while its owner creates,
// renames or removes that name, with the signals held off its own
// thread; a handler on another thread waits that step out.
enum slot_state : int { SLOT_FREE, SLOT_BUSY, SLOT_NAMED };

struct temp_slot {
    std::atomic<int> state{SLOT_FREE};
    int dir_fd = -1;
    char name[TEMP_NAME_CAPACITY] = {};
};

constexpr int SLOT_COUNT = 64;
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the table without locks");
static_assert(std::atomic<bool>::is_always_lock_free, "the handler sets the flag without locks");

temp_slot slots[SLOT_COUNT];
std::atomic<bool> dying{false};         // a handler has begun removing the names
std::atomic<unsigned long long> next_number{0}; // of temporary names, never reused

sigset_t handled_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : HANDLED_SIGNALS)
        sigaddset(&set, sig);
    return set;
}

// Holds the handled signals off this thread while it lives, then puts
// back exactly the mask it found.
struct signal_hold {
    sigset_t saved;
    signal_hold()
    {
        const sigset_t set = handled_set();
        pthread_sigmask(SIG_BLOCK, &set, &saved);
    }
    ~signal_hold() { pthread_sigmask(SIG_SETMASK, &saved, nullptr); }
    signal_hold(const signal_hold &) = delete;
    signal_hold &operator=(const signal_hold &) = delete;
};

// Only async-signal-safe calls: unlinkat, sigaction, raise; the table is
// read through lock-free atomics.
extern "C" void on_fatal_signal(int sig)
{
    dying.store(true);
    for (temp_slot &slot : slots) {
        int state;
        while ((state = slot.state.load()) == SLOT_BUSY) {
            // Another thread is between two steps; it finishes them soon.
        }
        if (state == SLOT_NAMED)
            unlinkat(slot.dir_fd, slot.name, 0);
    }
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
    // Raised again and let through, the signal ends the process by its
    // default action. As process 1 of a namespace (a container without an
    // init) the kernel drops a signal the process sends itself with that
    // action, so the end comes here instead: the status a shell would show.
    raise(sig);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, sig);
    pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
    _exit(128 + sig);
}

// Takes a free entry, busy; -1 with errno set when all are taken.
int claim_slot(int dir_fd)
{
    for (int i = 0; i < SLOT_COUNT; ++i) {
        int expected = SLOT_FREE;
        if (slots[i].state.compare_exchange_strong(expected, SLOT_BUSY)) {
            slots[i].dir_fd = dir_fd;
            return i;
        }
    }
    errno = EMFILE;
    return -1;
}

// Before a busy entry's name is created: false once a handler has begun,
// since it may already have passed this entry.
bool may_create_name()
{
    if (!dying.load())
        return true;
    errno = EINTR;
    return false;
}

void next_temp_name(temp_slot &slot, const char *name)
{
    std::snprintf(slot.name, sizeof slot.name, ".%s.%ld-%llu.tmp", name, static_cast<long>(getpid()),
                  next_number.fetch_add(1));
}

bool unnamed_files_allowed()
{
    return std::getenv(NAMED_TEMP_FILES_VARIABLE) == nullptr;
}

// An unnamed file in the folder, or -1: errno EOPNOTSUPP (or EISDIR or
// EINVAL from older kernels and file systems) where there is none.
int open_unnamed(int dir_fd)
{
#if BGM_HAVE_O_TMPFILE
    if (unnamed_files_allowed())
        return openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, NEW_FILE_MODE);
#else
    (void)dir_fd;
    (void)unnamed_files_allowed;
#endif
    errno = EOPNOTSUPP;
    return -1;
}

bool no_unnamed_files(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// Gives the file a new hidden name, marked in a table entry, through
// make_name(name): 0 once the name is made, -1 with errno set when not,
// EEXIST for a name already there (left by an earlier run: skipped).
// The signals are held.
template <typename Make>
bool take_hidden_name(pending_file &file, Make make_name)
{
    file.slot = claim_slot(dir_of(file));
    if (file.slot < 0)
        return false;
    temp_slot &slot = slots[file.slot];
    for (;;) {
        next_temp_name(slot, file.name);
        if (!may_create_name())
            break;
        if (make_name(slot.name) == 0) {
            std::memcpy(file.temp_name, slot.name, sizeof file.temp_name);
            slot.state.store(SLOT_NAMED);
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    const int error = errno;
    slot.state.store(SLOT_FREE);
    file.slot = -1;
    errno = error;
    return false;
}

// A new file under a hidden name.
bool open_named(pending_file &file)
{
    const signal_hold hold;
    return take_hidden_name(file, [&file](const char *name) {
        file.handle = openat(dir_of(file), name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, NEW_FILE_MODE);
        return file.handle >= 0 ? 0 : -1;
    });
}

// Gives the unnamed file a hidden name; the signals are held.
bool link_unnamed(pending_file &file)
{
#if BGM_HAVE_O_TMPFILE
    char proc_path[32];
    std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd_of(file));
    return take_hidden_name(file, [&file, &proc_path](const char *name) {
        int linked = linkat(AT_FDCWD, proc_path, dir_of(file), name, AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno == ENOENT) // no /proc: the way that needs privilege
            linked = linkat(fd_of(file), "", dir_of(file), name, AT_EMPTY_PATH);
        return linked;
    });
#else
    (void)file;
    errno = EOPNOTSUPP; // never reached: every file has a name from the start
    return false;
#endif
}

// Removes the hidden name, if any, and frees its entry; keeps errno.
void drop_name(pending_file &file)
{
    if (file.slot < 0)
        return;
    const int error = errno;
    const signal_hold hold;
    temp_slot &slot = slots[file.slot];
    slot.state.store(SLOT_BUSY);
    unlinkat(dir_of(file), file.temp_name, 0);
    slot.state.store(SLOT_FREE);
    file.slot = -1;
    errno = error;
}

// A regular file under the final name passes on its permission bits and
// group; a new file, or one in place of a link, keeps the umask's mode.
bool keep_permissions(const pending_file &file)
{
    struct stat old;
    if (fstatat(dir_of(file), file.name, &old, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(old.st_mode))
        return true;
    struct stat now;
    if (fstat(fd_of(file), &now) != 0)
        return false;
    if (now.st_gid != old.st_gid && fchown(fd_of(file), static_cast<uid_t>(-1), old.st_gid) != 0) {
        // Not a group of ours: the file keeps the group it was given.
    }
    return fchmod(fd_of(file), old.st_mode & PERMISSION_BITS) == 0;
}

void close_keeping_errno(int fd)
{
    const int error = errno;
    close(fd);
    errno = error;
}

// The read end of a pipe whose write end is closed: a write to it fails
// and a read finds the end, so it can never pass for a file. Taken by fd,
// the lowest free number.
void fill_with_closed_pipe(int fd)
{
    int ends[2];
    if (pipe(ends) != 0)
        return;
    if (ends[0] != fd) {
        dup2(ends[0], fd);
        close(ends[0]);
    }
    close(ends[1]);
}

} // namespace

// ---- The process

program_arguments utf8_arguments(int argc, char **argv)
{
    program_arguments arguments;
    arguments.text.assign(argv, argv + argc);
    for (const std::string &text : arguments.text)
        arguments.argv.push_back(text.c_str());
    return arguments;
}

void keep_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        const int null = open("/dev/null", O_RDWR);
        if (null < 0) {
            // No /dev/null: a chroot or a container without /dev.
            fill_with_closed_pipe(fd);
            continue;
        }
        if (null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

bool standard_error_is_terminal()
{
    return isatty(STDERR_FILENO) == 1;
}

std::size_t standard_error_columns()
{
    winsize size = {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

void hold_console_window() {}

int processor_count()
{
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online < 1 ? 1 : online > 4096 ? 4096 : static_cast<int>(online);
}

// ---- Threads

#if defined(__linux__)

std::uint64_t current_thread_id()
{
    return static_cast<std::uint64_t>(syscall(SYS_gettid));
}

// A thread counts against RLIMIT_NPROC and a pids cgroup until the kernel
// releases it, a moment after the join returns; /proc/self/task/<id> goes
// in the same step.
void wait_until_thread_gone(std::uint64_t id)
{
    if (id == 0)
        return;
    char path[48];
    std::snprintf(path, sizeof path, "/proc/self/task/%llu", static_cast<unsigned long long>(id));
    constexpr int YIELDS = 100;
    constexpr int NAPS = 1000; // of 0.1 ms
    for (int i = 0; i < YIELDS + NAPS; ++i) {
        struct stat st;
        if (stat(path, &st) != 0)
            return;
        if (i < YIELDS) {
            sched_yield();
        } else {
            const struct timespec nap = {0, 100000};
            nanosleep(&nap, nullptr);
        }
    }
}

int list_thread_ids(std::uint64_t *ids, int capacity)
{
    const int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    alignas(8) char buffer[4096];
    int count = 0;
    for (;;) {
        const long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (got <= 0) {
            if (got < 0)
                count = -1;
            break;
        }
        for (long at = 0; at < got && count >= 0;) {
            // struct linux_dirent64: d_ino, d_off, d_reclen, d_type, d_name.
            unsigned short length;
            std::memcpy(&length, buffer + at + 16, sizeof length);
            const char *name = buffer + at + 19;
            if (*name >= '0' && *name <= '9') {
                if (count == capacity)
                    count = -1;
                else
                    ids[count++] = std::strtoull(name, nullptr, 10);
            }
            at += length;
        }
        if (count < 0)
            break;
    }
    close(fd);
    return count;
}

#else

// Elsewhere a thread that has been joined no longer counts (macOS and the
// BSDs count processes, not threads, against RLIMIT_NPROC), and no list
// of threads is read.
std::uint64_t current_thread_id()
{
    return 0;
}

void wait_until_thread_gone(std::uint64_t) {}

int list_thread_ids(std::uint64_t *, int)
{
    return -1;
}

#endif

// ---- Memory

#if defined(__linux__)

bool allocations_may_fail()
{
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit limit;
        if (getrlimit(resource, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY)
            return true;
    }
    // 0: heuristic, 1: always; 2: strict, where an allocation past the
    // commit limit fails.
    const int fd = open("/proc/sys/vm/overcommit_memory", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    char mode = 0;
    const ssize_t got = read(fd, &mode, 1);
    close(fd);
    return got != 1 || (mode != '0' && mode != '1');
}

#else

bool allocations_may_fail()
{
    return true;
}

#endif

void install_interrupt_handlers()
{
    struct sigaction action = {};
    action.sa_handler = on_fatal_signal;
    action.sa_mask = handled_set(); // one handler at a time
    for (int sig : HANDLED_SIGNALS) {
        // A signal ignored when the program started (nohup, a background
        // job) stays ignored.
        struct sigaction old = {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &action, nullptr);
    }
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int sig : IGNORED_SIGNALS)
        sigaction(sig, &ignore, nullptr);
}

// ---- Paths

path_type type_of_path(const char *path, int &error)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        error = errno;
        return errno == ENOENT ? path_type::missing : path_type::failed;
    }
    if (S_ISREG(st.st_mode))
        return path_type::regular;
    return S_ISDIR(st.st_mode) ? path_type::folder : path_type::other;
}

bool path_exists(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

bool is_path_separator(char c)
{
    return c == '/';
}

// ---- The data file

data_file::~data_file()
{
    if (handle >= 0)
        close(fd_of(*this));
}

data_open_result open_data_file(const char *path, data_file &file)
{
    // A socket cannot be opened at all (ENXIO), so its type is looked at
    // first; anything else that is not a regular file is refused below,
    // once open, by the same test.
    struct stat named;
    if (stat(path, &named) == 0 && S_ISSOCK(named.st_mode))
        return {data_open_status::not_regular, 0};
    // O_NONBLOCK: a FIFO without a writer must not hold the run up; it is
    // refused below like every other file that is not a regular one.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {errno == ENOENT ? data_open_status::missing : data_open_status::failed, errno};
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int error = errno;
        close(fd);
        return {data_open_status::failed, error};
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return {S_ISDIR(st.st_mode) ? data_open_status::directory : data_open_status::not_regular, 0};
    }
    file.handle = fd;
    return {data_open_status::ok, 0};
}

bool read_small_file(const char *path, std::size_t limit, std::vector<unsigned char> &bytes, int &error)
{
    // O_NONBLOCK: opening a FIFO for reading waits for a writer without
    // it. Once open it is taken off, so that a pipe with a writer is read
    // as it comes; with no writer a read gives the end at once.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = errno;
        close(fd);
        return false;
    }
    bytes.clear();
    unsigned char block[65536];
    while (bytes.size() <= limit) {
        const ssize_t got = read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = errno;
            close(fd);
            return false;
        }
        if (got == 0)
            break;
        bytes.insert(bytes.end(), block, block + got);
    }
    if (close(fd) != 0) {
        error = errno;
        return false;
    }
    return true;
}

std::int64_t data_file_size(const data_file &file)
{
    struct stat st;
    if (fstat(fd_of(file), &st) != 0)
        return -1;
    return st.st_size;
}

data_read_result read_data(const data_file &file, unsigned char *buffer, std::size_t n,
                           std::int64_t position)
{
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got =
            pread(fd_of(file), buffer + done, n - done, static_cast<off_t>(position) + static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return {data_read_status::failed, errno};
        }
        if (got == 0)
            return {data_read_status::ended, 0};
        done += static_cast<std::size_t>(got);
    }
    return {data_read_status::ok, 0};
}

int close_data_file(data_file &file)
{
    const int fd = fd_of(file);
    file.handle = -1;
    return close(fd) == 0 ? 0 : errno;
}

// ---- Output files

output_folder::output_folder() : handle(AT_FDCWD) {}

output_folder::~output_folder()
{
    if (handle >= 0)
        close(static_cast<int>(handle));
}

bool open_output_folder(const char *path, output_folder &folder)
{
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (folder.handle >= 0)
        close(static_cast<int>(folder.handle));
    folder.handle = fd;
    folder.path = path;
    return true;
}

pending_file::~pending_file()
{
    if (handle >= 0 || slot >= 0)
        discard_pending(*this);
}

bool create_pending(const output_folder &folder, const char *name, pending_file &file)
{
    const std::size_t length = std::strlen(name);
    if (length >= sizeof file.name) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(file.name, name, length + 1);
    file.folder = &folder;
    struct stat st;
    if (fstatat(dir_of(file), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    file.handle = open_unnamed(dir_of(file));
    if (file.handle >= 0)
        return true;
    if (!no_unnamed_files(errno))
        return false;
    return open_named(file);
}

bool is_open_file(const output_folder &folder, const char *name, const data_file &data)
{
    struct stat named;
    struct stat open_one;
    return fstatat(static_cast<int>(folder.handle), name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           fstat(fd_of(data), &open_one) == 0 && named.st_dev == open_one.st_dev &&
           named.st_ino == open_one.st_ino;
}

bool reserve_pending(pending_file &file, std::int64_t size)
{
#if BGM_HAVE_FALLOCATE
    // KEEP_SIZE: the blocks are set aside, the file stays as long as what
    // is written into it.
    int result;
    do {
        result = fallocate(fd_of(file), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    return result == 0 || errno == EOPNOTSUPP;
#else
    (void)file;
    (void)size;
    return true;
#endif
}

bool write_pending(pending_file &file, const void *bytes, std::size_t n)
{
    const auto *p = static_cast<const unsigned char *>(bytes);
    while (n > 0) {
        const ssize_t written = write(fd_of(file), p, n);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += written;
        n -= static_cast<std::size_t>(written);
    }
    return true;
}

bool seek_pending(pending_file &file, std::uint64_t offset)
{
    return lseek(fd_of(file), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool tell_pending(pending_file &file, std::uint64_t &offset)
{
    const off_t position = lseek(fd_of(file), 0, SEEK_CUR);
    if (position < 0)
        return false;
    offset = static_cast<std::uint64_t>(position);
    return true;
}

bool finish_pending(pending_file &file)
{
    std::size_t failed = 0;
    return complete_pending(file) && place_pending(&file, 1, failed);
}

bool complete_pending(pending_file &file)
{
    if (!keep_permissions(file)) {
        discard_pending(file);
        return false;
    }
    const signal_hold hold;
    if (file.slot < 0 && !link_unnamed(file)) {
        discard_pending(file);
        return false;
    }
    const int fd = fd_of(file);
    file.handle = -1;
    if (close(fd) != 0) {
        drop_name(file);
        return false;
    }
    return true;
}

namespace {

// The files of a group (a --split track's two) that can give their names
// back: all but the last, up to this many.
constexpr std::size_t MAX_PLACED_TOGETHER = 8;

// How a file of a group took its name, so that it can give it back.
enum class taken {
    fresh,     // nothing was there: removing the name gives it back
    exchanged, // swapped with the old file, now under the hidden name
    backed_up, // the old file kept under a second hidden name
    for_good,  // the old file is gone: no way back
};

// The second hidden name of a file's old one: ".NAME.PID-N.old".
void backup_name_of(const pending_file &file, char (&backup)[TEMP_NAME_CAPACITY])
{
    std::snprintf(backup, sizeof backup, "%s", file.temp_name);
    const std::size_t n = std::strlen(backup);
    if (n >= 4)
        std::memcpy(backup + n - 4, ".old", 4);
}

// Puts the file in place of its name in a way that can be undone while
// the files after it in the group are put in place: where the name holds
// a file, Linux swaps the two in one step (renameat2, RENAME_EXCHANGE);
// where the file system or the system cannot, the old file gets a second
// hidden name first (a hard link), which a rename puts back. False with
// errno set, nothing changed, when the name cannot be taken.
bool take_name(pending_file &file, char (&backup)[TEMP_NAME_CAPACITY], taken &how)
{
    const int dir = dir_of(file);
    struct stat old;
    if (fstatat(dir, file.name, &old, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return false;
        how = taken::fresh;
        return renameat(dir, file.temp_name, dir, file.name) == 0;
    }
    // A swap would put a folder under the hidden name; a rename refuses.
    if (S_ISDIR(old.st_mode)) {
        errno = EISDIR;
        return false;
    }
#if BGM_HAVE_RENAMEAT2
    if (renameat2(dir, file.temp_name, dir, file.name, RENAME_EXCHANGE) == 0) {
        how = taken::exchanged;
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false; // the name cannot be replaced (EPERM, EBUSY, EACCES, ...)
#endif
    backup_name_of(file, backup);
    how = linkat(dir, file.name, dir, backup, 0) == 0 ? taken::backed_up : taken::for_good;
    if (renameat(dir, file.temp_name, dir, file.name) == 0)
        return true;
    const int error = errno;
    if (how == taken::backed_up)
        unlinkat(dir, backup, 0);
    errno = error;
    return false;
}

// Gives the name back to what it held before take_name; false where that
// cannot be (taken::for_good, or a step fails). The new file is removed.
bool give_back(pending_file &file, const char (&backup)[TEMP_NAME_CAPACITY], taken how)
{
    const int dir = dir_of(file);
    switch (how) {
    case taken::fresh:
        return unlinkat(dir, file.name, 0) == 0;
    case taken::exchanged:
#if BGM_HAVE_RENAMEAT2
        if (renameat2(dir, file.temp_name, dir, file.name, RENAME_EXCHANGE) != 0)
            return false;
        unlinkat(dir, file.temp_name, 0);
        return true;
#else
        return false;
#endif
    case taken::backed_up:
        return renameat(dir, backup, dir, file.name) == 0;
    case taken::for_good:
        break;
    }
    return false;
}

// The old file's hidden name, once the new file holds the name for good.
void drop_old(pending_file &file, const char (&backup)[TEMP_NAME_CAPACITY], taken how)
{
    if (how == taken::exchanged)
        unlinkat(dir_of(file), file.temp_name, 0);
    else if (how == taken::backed_up)
        unlinkat(dir_of(file), backup, 0);
}

} // namespace

bool place_pending(pending_file *files, std::size_t count, std::size_t &failed)
{
    failed = 0;
    const signal_hold hold;
    // Every entry busy first: a handler on another thread then waits for
    // all the renames, and one that has begun may have passed some entry
    // already, so nothing is renamed; it removes the names.
    for (std::size_t i = 0; i < count; ++i)
        slots[files[i].slot].state.store(SLOT_BUSY);
    if (!may_create_name()) {
        for (std::size_t i = 0; i < count; ++i)
            slots[files[i].slot].state.store(SLOT_NAMED);
        return false;
    }
    // Each file but the last takes its name so that it can give it back:
    // when a later one cannot take its own (an immutable file, a mount
    // point, another user's file in a sticky folder), the names are as
    // they were. The last one, with nothing after it, is a plain rename.
    taken how[MAX_PLACED_TOGETHER] = {};
    char backups[MAX_PLACED_TOGETHER][TEMP_NAME_CAPACITY] = {};
    const auto undoable = [count](std::size_t i) { return i + 1 < count && i < MAX_PLACED_TOGETHER; };
    std::size_t placed = 0;
    int error = 0;
    for (; placed < count; ++placed) {
        pending_file &file = files[placed];
        // rename replaces a symlink at the name rather than following it.
        const bool ok = undoable(placed) ? take_name(file, backups[placed], how[placed])
                                         : renameat(dir_of(file), file.temp_name, dir_of(file), file.name) == 0;
        if (!ok) {
            error = errno;
            failed = placed;
            break;
        }
    }
    if (error != 0) {
        while (placed > 0 && undoable(placed - 1) && give_back(files[placed - 1], backups[placed - 1], how[placed - 1]))
            --placed;
    }
    for (std::size_t i = 0; i < count; ++i) {
        pending_file &file = files[i];
        if (i < placed && undoable(i))
            drop_old(file, backups[i], how[i]);
        else if (i >= placed)
            unlinkat(dir_of(file), file.temp_name, 0);
        slots[file.slot].state.store(SLOT_FREE);
        file.slot = -1;
    }
    errno = error;
    return error == 0;
}

void discard_pending(pending_file &file)
{
    if (file.handle >= 0) {
        close_keeping_errno(fd_of(file));
        file.handle = -1;
    }
    drop_name(file);
}

// ---- Scratch files

scratch_file::~scratch_file()
{
    if (handle >= 0)
        close(static_cast<int>(handle));
}

bool create_scratch(const output_folder &folder, scratch_file &file)
{
    const int dir_fd = static_cast<int>(folder.handle);
    int fd = -1;
#if BGM_HAVE_O_TMPFILE
    if (unnamed_files_allowed()) {
        fd = openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0 && !no_unnamed_files(errno))
            return false;
    }
#endif
    while (fd < 0) {
        // A hidden name for as long as it takes to open and remove it, with
        // the signals held so that no handler runs in between.
        char name[TEMP_NAME_CAPACITY];
        std::snprintf(name, sizeof name, ".scratch.%ld-%llu.tmp", static_cast<long>(getpid()),
                      next_number.fetch_add(1));
        const signal_hold hold;
        fd = openat(dir_fd, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue; // left by an earlier run: skipped
            return false;
        }
        if (unlinkat(dir_fd, name, 0) != 0) {
            const int error = errno;
            close(fd);
            unlinkat(dir_fd, name, 0);
            errno = error;
            return false;
        }
    }
    if (file.handle >= 0)
        close(static_cast<int>(file.handle));
    file.handle = fd;
    return true;
}

bool write_scratch(scratch_file &file, const void *bytes, std::size_t n)
{
    const auto *p = static_cast<const unsigned char *>(bytes);
    while (n > 0) {
        const ssize_t written = write(static_cast<int>(file.handle), p, n);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += written;
        n -= static_cast<std::size_t>(written);
    }
    return true;
}

bool seek_scratch(scratch_file &file, std::uint64_t offset)
{
    return lseek(static_cast<int>(file.handle), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool tell_scratch(scratch_file &file, std::uint64_t &offset)
{
    const off_t position = lseek(static_cast<int>(file.handle), 0, SEEK_CUR);
    if (position < 0)
        return false;
    offset = static_cast<std::uint64_t>(position);
    return true;
}

bool read_scratch(scratch_file &file, void *bytes, std::size_t n, std::size_t &got)
{
    auto *p = static_cast<unsigned char *>(bytes);
    got = 0;
    while (got < n) {
        const ssize_t read_now = read(static_cast<int>(file.handle), p + got, n - got);
        if (read_now < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (read_now == 0)
            break;
        got += static_cast<std::size_t>(read_now);
    }
    return true;
}

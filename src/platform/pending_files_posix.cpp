// POSIX output files on their way, and scratch files: each starts
// unnamed (O_TMPFILE) where the system has it, else under a hidden name
// in the interrupt table, and is given its hidden name when complete
// (place_posix.cpp puts it in place).
#include "platform/per_system.h"
#include "platform/posix_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using namespace posix_layer;

namespace {

// Set in the environment, it makes every output file take the named
// route, as on a file system without unnamed temporary files; for tests.
constexpr const char *NAMED_TEMP_FILES_VARIABLE = "BGM_EXTRACT_NAMED_TEMP_FILES";

constexpr mode_t NEW_FILE_MODE = 0666; // less the umask, as a plain create gives
constexpr mode_t PERMISSION_BITS = 0777;

bool unnamed_files_allowed()
{
    return std::getenv(NAMED_TEMP_FILES_VARIABLE) == nullptr;
}

// An unnamed file in the folder, opened for `access` (O_WRONLY, O_RDWR),
// or -1: errno EOPNOTSUPP (or EISDIR or EINVAL from older kernels and
// file systems) where there is none.
int open_unnamed(int dir_fd, int access, mode_t mode)
{
#if BGM_HAVE_O_TMPFILE
    if (unnamed_files_allowed())
        return openat(dir_fd, ".", O_TMPFILE | access | O_CLOEXEC, mode);
#else
    (void)dir_fd;
    (void)access;
    (void)mode;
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

} // namespace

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
    if (!name_pending(folder, name, file))
        return false;
    struct stat st;
    if (fstatat(dir_of(file), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    file.handle = open_unnamed(dir_of(file), O_WRONLY, NEW_FILE_MODE);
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

void discard_pending(pending_file &file)
{
    if (file.handle >= 0) {
        close_keeping_errno(fd_of(file));
        file.handle = -1;
    }
    drop_name(file);
}

// ---- Scratch files

bool create_scratch(const output_folder &folder, scratch_file &file)
{
    const int dir_fd = static_cast<int>(folder.handle);
    int fd = open_unnamed(dir_fd, O_RDWR, 0600);
    if (fd < 0 && !no_unnamed_files(errno))
        return false;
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

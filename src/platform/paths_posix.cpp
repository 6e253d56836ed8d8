// The POSIX paths, and the files read: the data file and a small file
// read whole (their reads are file_io.cpp's).
#include "platform/per_system.h"
#include "platform/posix_internal.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using posix_layer::fd_of;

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

std::int64_t data_file_size(const data_file &file)
{
    struct stat st;
    if (fstat(fd_of(file), &st) != 0)
        return -1;
    return st.st_size;
}

// ---- A small file read whole

bool open_small_file(const char *path, std::intptr_t &handle, int &error)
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
    handle = fd;
    return true;
}

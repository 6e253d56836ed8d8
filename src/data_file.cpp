#include "data_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

data_file::~data_file()
{
    if (fd >= 0)
        close(fd);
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
    file.fd = fd;
    return {data_open_status::ok, 0};
}

std::int64_t data_file_size(const data_file &file)
{
    struct stat st;
    if (fstat(file.fd, &st) != 0)
        return -1;
    return st.st_size;
}

data_read_result read_data(const data_file &file, unsigned char *buffer, std::size_t n,
                           std::int64_t position)
{
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = pread(file.fd, buffer + done, n - done, static_cast<off_t>(position) + static_cast<off_t>(done));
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
    const int fd = file.fd;
    file.fd = -1;
    return close(fd) == 0 ? 0 : errno;
}

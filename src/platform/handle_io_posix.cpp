// The reads and writes of a POSIX descriptor, each retried when a signal
// cuts it short.
#include "platform/per_system.h"

#include <cerrno>

#include <sys/types.h>
#include <unistd.h>

namespace {

int fd_of(std::intptr_t handle)
{
    return static_cast<int>(handle);
}

} // namespace

bool write_all(std::intptr_t handle, const void *bytes, std::size_t n)
{
    const auto *p = static_cast<const unsigned char *>(bytes);
    while (n > 0) {
        const ssize_t written = write(fd_of(handle), p, n);
        if (written < 0) {
            // An interrupted write that returns -1 has taken nothing, so the same bytes are
            // offered again.
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write may take only part, and the rest follows from there. After a failure, earlier
        // parts may already be written.
        p += written;
        n -= static_cast<std::size_t>(written);
    }
    return true;
}

bool read_some(std::intptr_t handle, void *bytes, std::size_t n, std::size_t &got)
{
    ssize_t read_now;
    do {
        read_now = read(fd_of(handle), bytes, n);
    } while (read_now < 0 && errno == EINTR);
    if (read_now < 0)
        return false;
    // Set only on success; 0 means the end of the file.
    got = static_cast<std::size_t>(read_now);
    return true;
}

bool read_some_at(std::intptr_t handle, unsigned char *bytes, std::size_t n, std::int64_t position,
                  std::size_t &got)
{
    ssize_t read_now;
    do {
        // pread leaves the descriptor's own position alone, so reads at different places do not
        // disturb one another.
        read_now = pread(fd_of(handle), bytes, n, static_cast<off_t>(position));
    } while (read_now < 0 && errno == EINTR);
    if (read_now < 0)
        return false;
    got = static_cast<std::size_t>(read_now);
    return true;
}

bool seek_handle(std::intptr_t handle, std::uint64_t offset)
{
    return lseek(fd_of(handle), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool tell_handle(std::intptr_t handle, std::uint64_t &offset)
{
    // Moving by zero from the current position reports it without changing it.
    const off_t position = lseek(fd_of(handle), 0, SEEK_CUR);
    if (position < 0)
        return false;
    offset = static_cast<std::uint64_t>(position);
    return true;
}

bool close_handle(std::intptr_t handle)
{
    // Not retried on EINTR: the descriptor may already be released, and its number reused by
    // another thread.
    return close(fd_of(handle)) == 0;
}

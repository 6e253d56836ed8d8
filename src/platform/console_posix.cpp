// The POSIX console: the standard descriptors and standard error's
// terminal.
#include "platform/platform.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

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

// What the POSIX platform layer tells threads/thread_slots about the
// system, for the libraries that do not check their own threads and
// allocations (libFLAC, libvorbis): the calling thread's number, when an
// ended thread stops counting, the list of the process's threads, and
// whether an allocation can fail.
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#if defined(__linux__)

#include <sys/syscall.h>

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

// An allocation fails where a limit or the system refuses it.
bool allocations_may_fail()
{
    return true;
}

#endif

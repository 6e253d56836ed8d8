// Preloaded into the program by the end-to-end tests, as a small limit
// on processes would (ulimit -u, a container's pids.max). Set in the
// environment:
// - BGM_TEST_THREADS=n: the first n threads start, every later one fails
//   with EAGAIN;
// - BGM_TEST_LIVE_THREADS=n: no more than n threads run at once (one
//   counts until its function returns), as a limit on processes counts;
// - BGM_TEST_FAIL_THREAD=n: the n-th start fails, as when another process
//   took the last place a moment before.
// Each attempt appends a byte to the file BGM_TEST_THREAD_LOG, so that a
// test can tell the preload took effect.
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

using start_function = void *(*)(void *);
using create_function = int (*)(unsigned long *, const void *, start_function, void *);

std::atomic<int> started{0};
std::atomic<int> attempts{0};
std::atomic<int> running{0};

void log_attempt()
{
    if (const char *path = std::getenv("BGM_TEST_THREAD_LOG")) {
        const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t n = write(fd, "t", 1);
            close(fd);
        }
    }
}

int setting(const char *name)
{
    const char *value = std::getenv(name);
    return value != nullptr ? std::atoi(value) : -1;
}

struct counted_start {
    start_function start;
    void *arg;
};

void *run_counted(void *p)
{
    const counted_start what = *static_cast<counted_start *>(p);
    std::free(p);
    void *result = what.start(what.arg);
    running.fetch_sub(1);
    return result;
}

} // namespace

extern "C" int pthread_create(unsigned long *thread, const void *attributes, start_function start, void *arg)
{
    log_attempt();
    const int attempt = attempts.fetch_add(1) + 1;
    const int allowed = setting("BGM_TEST_THREADS");
    if (allowed >= 0 && started.load() >= allowed)
        return EAGAIN;
    if (attempt == setting("BGM_TEST_FAIL_THREAD"))
        return EAGAIN;
    const auto real = reinterpret_cast<create_function>(dlsym(RTLD_NEXT, "pthread_create"));
    if (real == nullptr)
        return EAGAIN;
    const int live = setting("BGM_TEST_LIVE_THREADS");
    if (live < 0) {
        started.fetch_add(1);
        return real(thread, attributes, start, arg);
    }
    if (running.fetch_add(1) >= live) {
        running.fetch_sub(1);
        return EAGAIN;
    }
    auto *what = static_cast<counted_start *>(std::malloc(sizeof(counted_start)));
    if (what == nullptr) {
        running.fetch_sub(1);
        return EAGAIN;
    }
    *what = {start, arg};
    const int result = real(thread, attributes, run_counted, what);
    if (result != 0) {
        std::free(what);
        running.fetch_sub(1);
    }
    started.fetch_add(1);
    return result;
}

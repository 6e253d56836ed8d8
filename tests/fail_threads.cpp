// Preloaded into the program by the end-to-end tests, as a small limit
// on processes would (ulimit -u, a container's pids.max): the first
// BGM_TEST_THREADS threads start, every later one fails with EAGAIN. Each
// attempt appends a byte to the file BGM_TEST_THREAD_LOG, so that a test
// can tell the preload took effect.
#include <cerrno>
#include <cstdlib>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

using create_function = int (*)(unsigned long *, const void *, void *(*)(void *), void *);

int started = 0; // the program starts its threads from one thread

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

} // namespace

extern "C" int pthread_create(unsigned long *thread, const void *attributes, void *(*start)(void *), void *arg)
{
    log_attempt();
    const char *allowed = std::getenv("BGM_TEST_THREADS");
    if (allowed != nullptr && started >= std::atoi(allowed))
        return EAGAIN;
    ++started;
    const auto real = reinterpret_cast<create_function>(dlsym(RTLD_NEXT, "pthread_create"));
    return real != nullptr ? real(thread, attributes, start, arg) : EAGAIN;
}

// Preloaded into the program by the end-to-end tests, as a lack of memory
// would: libebur128's ebur128_init gives no meter on the calls that
// BGM_TEST_FAILED_METERS names, "N" for the N-th call (counted from 1)
// and "N-" for it and every later one. Each call appends a byte to the
// file BGM_TEST_METER_LOG, so that a test can tell the preload took
// effect.
#include <atomic>
#include <cstdlib>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<int> calls{0};

void log_call()
{
    if (const char *path = std::getenv("BGM_TEST_METER_LOG")) {
        const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t n = write(fd, "m", 1);
            close(fd);
        }
    }
}

bool refused(int call)
{
    const char *failed = std::getenv("BGM_TEST_FAILED_METERS");
    if (failed == nullptr)
        return false;
    char *end = nullptr;
    const long n = std::strtol(failed, &end, 10);
    return *end == '-' ? call >= n : call == n;
}

} // namespace

using init_function = void *(*)(unsigned, unsigned long, int);

extern "C" void *ebur128_init(unsigned channels, unsigned long samplerate, int mode)
{
    log_call();
    if (refused(calls.fetch_add(1) + 1))
        return nullptr;
    const auto real = reinterpret_cast<init_function>(dlsym(RTLD_NEXT, "ebur128_init"));
    return real != nullptr ? real(channels, samplerate, mode) : nullptr;
}

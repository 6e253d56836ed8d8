// The POSIX signal handlers, and the table of temporary names they
// remove before the process ends.
#include "platform/posix_internal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <pthread.h>
#include <unistd.h>

namespace posix_layer {

temp_slot slots[SLOT_COUNT];
std::atomic<bool> dying{false};
std::atomic<unsigned long long> next_number{0};

namespace {

constexpr int HANDLED_SIGNALS[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGUSR1,
                                   SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF};
constexpr int IGNORED_SIGNALS[] = {SIGPIPE, SIGXFSZ};

sigset_t handled_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : HANDLED_SIGNALS)
        sigaddset(&set, sig);
    return set;
}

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

} // namespace

signal_hold::signal_hold()
{
    const sigset_t set = handled_set();
    pthread_sigmask(SIG_BLOCK, &set, &saved);
}

signal_hold::~signal_hold()
{
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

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

} // namespace posix_layer

using namespace posix_layer;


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

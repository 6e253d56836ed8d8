#include "interrupt.h"

#include "track_table.h"

#include <csignal>
#include <cstddef>
#include <cstring>

#include <signal.h>
#include <unistd.h>

namespace {

constexpr int HANDLED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Room for a temporary name, ".<name>.<pid>-<n>.tmp", with the longest
// track name.
constexpr std::size_t TEMP_NAME_CAPACITY = NAME_SLOT_SIZE + 32;

// Read by the handler: written only while the signals are held.
char temp_name[TEMP_NAME_CAPACITY];
volatile std::sig_atomic_t have_temp_file = 0;

sigset_t handled_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : HANDLED_SIGNALS)
        sigaddset(&set, sig);
    return set;
}

// Only async-signal-safe calls: unlink, sigaction, raise.
extern "C" void on_interrupt(int sig)
{
    if (have_temp_file != 0)
        unlink(temp_name);
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
    // The signal stays blocked until the handler returns, then the default
    // action ends the process with it.
    raise(sig);
}

} // namespace

void install_interrupt_handlers()
{
    struct sigaction action = {};
    action.sa_handler = on_interrupt;
    action.sa_mask = handled_set(); // one handler at a time
    for (int sig : HANDLED_SIGNALS) {
        // A signal ignored when the program started (nohup, a background
        // job) stays ignored.
        struct sigaction old = {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &action, nullptr);
    }
}

void hold_interrupts()
{
    const sigset_t set = handled_set();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

void release_interrupts()
{
    const sigset_t set = handled_set();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void remember_temp_file(const char *name)
{
    const std::size_t length = std::strlen(name);
    if (length >= sizeof temp_name) {
        have_temp_file = 0;
        return;
    }
    std::memcpy(temp_name, name, length + 1);
    have_temp_file = 1;
}

void forget_temp_file()
{
    have_temp_file = 0;
}

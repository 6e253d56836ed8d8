// Within the POSIX platform layer (the files named *_posix.cpp; Linux,
// macOS and the BSDs): the descriptors behind the handles, and the table
// of temporary names that the signal handler removes
// (interrupts_posix.cpp), which the output and scratch files fill.
// Linux's extras, where the build finds them: unnamed temporary files
// (O_TMPFILE, given a name through /proc or AT_EMPTY_PATH when complete),
// reserved space (fallocate) and names swapped in one step (renameat2's
// RENAME_EXCHANGE, to put a --split pair in place both or neither).
// Elsewhere every file takes the named route, nothing is reserved, and an
// old file is kept under a second name (a hard link) while its pair is
// put in place.
#pragma once

#include "platform/platform.h"

#include <atomic>

#include <signal.h>

namespace posix_layer {

// The descriptor of an output file's folder.
inline int dir_of(const pending_file &file)
{
    return static_cast<int>(file.folder->handle);
}

// The descriptor of an open file: the data file, an output or a scratch
// file.
inline int fd_of(const open_file &file)
{
    return static_cast<int>(file.handle);
}

// The table the handler reads: one entry for each temporary file that
// may have a name on disk. An entry is busy while its owner creates,
// renames or removes that name, with the signals held off its own
// thread; a handler on another thread waits that step out.
enum slot_state : int { SLOT_FREE, SLOT_BUSY, SLOT_NAMED };

struct temp_slot {
    std::atomic<int> state{SLOT_FREE};
    int dir_fd = -1;
    char name[TEMP_NAME_CAPACITY] = {};
};

constexpr int SLOT_COUNT = 64;
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the table without locks");
static_assert(std::atomic<bool>::is_always_lock_free, "the handler sets the flag without locks");

extern temp_slot slots[SLOT_COUNT];
extern std::atomic<bool> dying;                       // a handler has begun removing the names
extern std::atomic<unsigned long long> next_number;   // of temporary names, never reused

// Holds the handled signals off this thread while it lives, then puts
// back exactly the mask it found.
struct signal_hold {
    sigset_t saved;
    signal_hold();
    ~signal_hold();
    signal_hold(const signal_hold &) = delete;
    signal_hold &operator=(const signal_hold &) = delete;
};

// Takes a free entry, busy; -1 with errno set when all are taken.
int claim_slot(int dir_fd);

// Before a busy entry's name is created: false once a handler has begun,
// since it may already have passed this entry.
bool may_create_name();

// The entry's next hidden name for a file `name`: ".<name>.<pid>-<n>.tmp".
void next_temp_name(temp_slot &slot, const char *name);

} // namespace posix_layer

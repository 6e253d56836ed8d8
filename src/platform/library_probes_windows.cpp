// What the Windows platform layer tells threads/thread_slots about the
// system, for the libraries that do not check their own threads and
// allocations (libFLAC, libvorbis): the calling thread's number, the list
// of the process's threads, and that an allocation can fail.
#include "platform/windows_internal.h"

#include <tlhelp32.h>

// ---- Memory

// An allocation fails once the commit charge reaches the commit limit.
bool allocations_may_fail()
{
    return true;
}

// ---- Threads

std::uint64_t current_thread_id()
{
    return GetCurrentThreadId();
}

// Windows counts no threads: CreateThread is refused only for want of
// memory (the stack's address space or commit), which a thread that has
// ended gives back as its wait returns.
void wait_until_thread_gone(std::uint64_t) {}

int list_thread_ids(std::uint64_t *ids, int capacity)
{
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    const DWORD self = GetCurrentProcessId();
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != self)
            continue;
        if (count == capacity) {
            count = -1;
            break;
        }
        ids[count++] = entry.th32ThreadID;
        entry.dwSize = sizeof entry;
    }
    CloseHandle(snapshot);
    return count;
}

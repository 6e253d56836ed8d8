// POSIX output files put in place, one or a group of them (a --split
// track's two) in one step for the signal handler, all or none.
#include "platform/posix_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace posix_layer;

namespace {

// The files of a group (a --split track's two) that can give their names
// back: all but the last, up to this many.
constexpr std::size_t MAX_PLACED_TOGETHER = 8;

// How a file of a group took its name, so that it can give it back.
enum class taken {
    fresh,     // nothing was there: removing the name gives it back
    exchanged, // swapped with the old file, now under the hidden name
    backed_up, // the old file kept under a second hidden name
    for_good,  // the old file is gone: no way back
};

// The second hidden name of a file's old one: ".NAME.PID-N.old".
void backup_name_of(const pending_file &file, char (&backup)[TEMP_NAME_CAPACITY])
{
    std::snprintf(backup, sizeof backup, "%s", file.temp_name);
    const std::size_t n = std::strlen(backup);
    if (n >= 4)
        std::memcpy(backup + n - 4, ".old", 4);
}

// Puts the file in place of its name in a way that can be undone while
// the files after it in the group are put in place: where the name holds
// a file, Linux swaps the two in one step (renameat2, RENAME_EXCHANGE);
// where the file system or the system cannot, the old file gets a second
// hidden name first (a hard link), which a rename puts back. False with
// errno set, nothing changed, when the name cannot be taken.
bool take_name(pending_file &file, char (&backup)[TEMP_NAME_CAPACITY], taken &how)
{
    const int dir = dir_of(file);
    struct stat old;
    if (fstatat(dir, file.name, &old, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return false;
        how = taken::fresh;
        return renameat(dir, file.temp_name, dir, file.name) == 0;
    }
    // A swap would put a folder under the hidden name; a rename refuses.
    if (S_ISDIR(old.st_mode)) {
        errno = EISDIR;
        return false;
    }
#if BGM_HAVE_RENAMEAT2
    if (renameat2(dir, file.temp_name, dir, file.name, RENAME_EXCHANGE) == 0) {
        how = taken::exchanged;
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false; // the name cannot be replaced (EPERM, EBUSY, EACCES, ...)
#endif
    backup_name_of(file, backup);
    how = linkat(dir, file.name, dir, backup, 0) == 0 ? taken::backed_up : taken::for_good;
    if (renameat(dir, file.temp_name, dir, file.name) == 0)
        return true;
    const int error = errno;
    if (how == taken::backed_up)
        unlinkat(dir, backup, 0);
    errno = error;
    return false;
}

// Gives the name back to what it held before take_name; false where that
// cannot be (taken::for_good, or a step fails). The new file is removed.
bool give_back(pending_file &file, const char (&backup)[TEMP_NAME_CAPACITY], taken how)
{
    const int dir = dir_of(file);
    switch (how) {
    case taken::fresh:
        return unlinkat(dir, file.name, 0) == 0;
    case taken::exchanged:
#if BGM_HAVE_RENAMEAT2
        if (renameat2(dir, file.temp_name, dir, file.name, RENAME_EXCHANGE) != 0)
            return false;
        unlinkat(dir, file.temp_name, 0);
        return true;
#else
        return false;
#endif
    case taken::backed_up:
        return renameat(dir, backup, dir, file.name) == 0;
    case taken::for_good:
        break;
    }
    return false;
}

// The old file's hidden name, once the new file holds the name for good.
void drop_old(pending_file &file, const char (&backup)[TEMP_NAME_CAPACITY], taken how)
{
    if (how == taken::exchanged)
        unlinkat(dir_of(file), file.temp_name, 0);
    else if (how == taken::backed_up)
        unlinkat(dir_of(file), backup, 0);
}

} // namespace

bool place_pending(pending_file *files, std::size_t count, std::size_t &failed)
{
    failed = 0;
    const signal_hold hold;
    // Every entry busy first: a handler on another thread then waits for
    // all the renames, and one that has begun may have passed some entry
    // already, so nothing is renamed; it removes the names.
    for (std::size_t i = 0; i < count; ++i)
        slots[files[i].slot].state.store(SLOT_BUSY);
    if (!may_create_name()) {
        for (std::size_t i = 0; i < count; ++i)
            slots[files[i].slot].state.store(SLOT_NAMED);
        return false;
    }
    // Each file but the last takes its name so that it can give it back:
    // when a later one cannot take its own (an immutable file, a mount
    // point, another user's file in a sticky folder), the names are as
    // they were. The last one, with nothing after it, is a plain rename.
    taken how[MAX_PLACED_TOGETHER] = {};
    char backups[MAX_PLACED_TOGETHER][TEMP_NAME_CAPACITY] = {};
    const auto undoable = [count](std::size_t i) { return i + 1 < count && i < MAX_PLACED_TOGETHER; };
    std::size_t placed = 0;
    int error = 0;
    for (; placed < count; ++placed) {
        pending_file &file = files[placed];
        // rename replaces a symlink at the name rather than following it.
        const bool ok = undoable(placed) ? take_name(file, backups[placed], how[placed])
                                         : renameat(dir_of(file), file.temp_name, dir_of(file), file.name) == 0;
        if (!ok) {
            error = errno;
            failed = placed;
            break;
        }
    }
    if (error != 0) {
        while (placed > 0 && undoable(placed - 1) && give_back(files[placed - 1], backups[placed - 1], how[placed - 1]))
            --placed;
    }
    for (std::size_t i = 0; i < count; ++i) {
        pending_file &file = files[i];
        if (i < placed && undoable(i))
            drop_old(file, backups[i], how[i]);
        else if (i >= placed)
            unlinkat(dir_of(file), file.temp_name, 0);
        slots[file.slot].state.store(SLOT_FREE);
        file.slot = -1;
    }
    errno = error;
    return error == 0;
}

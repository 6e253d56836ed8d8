// The texts of the errors the program reports, one table for every
// system: the words of the GNU C library for errno's numbers, so that a
// message reads the same on Linux, macOS, the BSDs and Windows, and the
// program's own for what only some systems refuse.
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>

namespace {

struct error_entry {
    int code;
    const char *text;
};

constexpr error_entry ERROR_TEXTS[] = {
    {EPERM,           "Operation not permitted"},
    {ENOENT,          "No such file or directory"},
    {EINTR,           "Interrupted system call"},
    {EIO,             "Input/output error"},
    {ENXIO,           "No such device or address"},
    {EBADF,           "Bad file descriptor"},
    {EAGAIN,          "Resource temporarily unavailable"},
    {ENOMEM,          "Cannot allocate memory"},
    {EACCES,          "Permission denied"},
    {EBUSY,           "Device or resource busy"},
    {EEXIST,          "File exists"},
    {EXDEV,           "Invalid cross-device link"},
    {ENODEV,          "No such device"},
    {ENOTDIR,         "Not a directory"},
    {EISDIR,          "Is a directory"},
    {EINVAL,          "Invalid argument"},
    {ENFILE,          "Too many open files in system"},
    {EMFILE,          "Too many open files"},
    {ETXTBSY,         "Text file busy"},
    {EFBIG,           "File too large"},
    {ENOSPC,          "No space left on device"},
    {ESPIPE,          "Illegal seek"},
    {EROFS,           "Read-only file system"},
    {EMLINK,          "Too many links"},
    {EPIPE,           "Broken pipe"},
    {ENAMETOOLONG,    "File name too long"},
    {ENOSYS,          "Function not implemented"},
    {ELOOP,           "Too many levels of symbolic links"},
    {EOVERFLOW,       "Value too large for defined data type"},
    {EOPNOTSUPP,      "Operation not supported"},
#ifdef EDQUOT // not in Windows' C library
    {EDQUOT,          "Disk quota exceeded"},
#endif
    {ERROR_HELD_OPEN,   "it is open in another program"},
    {ERROR_READ_ONLY,   "it is marked read-only"},
    {ERROR_DEVICE_NAME, "it is a device name"},
};

} // namespace

const char *error_text(int code)
{
    for (const error_entry &entry : ERROR_TEXTS) {
        if (entry.code == code)
            return entry.text;
    }
    thread_local char unknown[32];
    std::snprintf(unknown, sizeof unknown, "Unknown error %d", code);
    return unknown;
}

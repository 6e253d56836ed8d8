// Windows output files on their way, and scratch files: each created
// hidden under a unique temporary name and at once delete-pending, so that
// the system removes it however the process ends (place_windows.cpp puts
// an output file in place).
#include "platform/per_system.h"
#include "platform/windows_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

using namespace windows_layer;

namespace {

// The volume and file index of an open file, which identify it.
bool identity(HANDLE handle, BY_HANDLE_FILE_INFORMATION &info)
{
    return GetFileInformationByHandle(handle, &info) != 0;
}

// Creates the file at path, which must be new; INVALID_HANDLE_VALUE with
// errno set when it cannot be, EEXIST when a file of that name is there.
HANDLE create_new(const std::wstring &path, DWORD access, DWORD share, DWORD flags)
{
    const HANDLE handle = CreateFileW(path.c_str(), access, share, nullptr, CREATE_NEW, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        failed();
    return handle;
}

} // namespace

// ---- Output files

output_folder::output_folder() : handle(-1) {}

output_folder::~output_folder() = default;

bool open_output_folder(const char *path, output_folder &folder)
{
    int error = 0;
    switch (type_of_path(path, error)) {
    case path_type::folder:
        folder.path = path;
        return true;
    case path_type::missing:
    case path_type::failed:
        errno = error;
        return false;
    default:
        errno = ENOTDIR;
        return false;
    }
}

pending_file::~pending_file()
{
    if (handle != -1)
        discard_pending(*this);
}

bool create_pending(const output_folder &folder, const char *name, pending_file &file)
{
    if (!name_pending(folder, name, file))
        return false;
    if (is_device_name(name)) {
        errno = ERROR_DEVICE_NAME;
        return false;
    }
    const std::wstring where = folder_path(folder);
    const DWORD attributes = attributes_of(where + wide(name));
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        errno = EISDIR;
        return false;
    }
    for (;;) {
        std::snprintf(file.temp_name, sizeof file.temp_name, ".%s.%lu-%llu.tmp", name,
                      static_cast<unsigned long>(GetCurrentProcessId()), next_number.fetch_add(1));
        const std::wstring temp_path = where + wide(file.temp_name);
        const std::lock_guard<std::mutex> step(step_lock);
        if (dying.load()) {
            errno = EINTR;
            return false;
        }
        // DELETE access and sharing: for the delete mark and the rename.
        const HANDLE handle =
            create_new(temp_path, GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_ATTRIBUTE_HIDDEN);
        if (handle == INVALID_HANDLE_VALUE) {
            if (errno == EEXIST)
                continue; // left by an earlier run: skipped
            return false;
        }
        if (!set_delete_mark(handle, true)) {
            const int error = error_number(GetLastError());
            CloseHandle(handle);
            DeleteFileW(temp_path.c_str());
            errno = error;
            return false;
        }
        file.handle = value_of(handle);
        return true;
    }
}

bool is_open_file(const output_folder &folder, const char *name, const data_file &data)
{
    const std::wstring path = folder_path(folder) + wide(name);
    const HANDLE named = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (named == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION a;
    BY_HANDLE_FILE_INFORMATION b;
    const bool same = identity(named, a) && identity(handle_of(data.handle), b) &&
                      a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
                      a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(named);
    return same;
}

bool reserve_pending(pending_file &file, std::int64_t size)
{
    FILE_ALLOCATION_INFO allocation = {};
    allocation.AllocationSize.QuadPart = size;
    if (SetFileInformationByHandle(handle_of(file.handle), FileAllocationInfo, &allocation, sizeof allocation))
        return true;
    const DWORD error = GetLastError();
    if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) {
        errno = ENOSPC;
        return false;
    }
    return true; // a file system or system that cannot reserve
}

bool complete_pending(pending_file &file)
{
    // Windows will not replace a read-only file: said so, plainly. The
    // file itself stays open, marked for deletion, until it is placed.
    const DWORD old = attributes_of(folder_path(*file.folder) + wide(file.name));
    if (old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_READONLY) != 0) {
        discard_pending(file);
        errno = ERROR_READ_ONLY;
        return false;
    }
    return true;
}

void discard_pending(pending_file &file)
{
    if (file.handle == -1)
        return;
    const int error = errno;
    // Delete-pending since its creation: closing the handle removes it.
    CloseHandle(handle_of(file.handle));
    file.handle = -1;
    errno = error;
}

// ---- Scratch files

bool create_scratch(const output_folder &folder, scratch_file &file)
{
    const std::wstring where = folder_path(folder);
    for (;;) {
        char name[TEMP_NAME_CAPACITY];
        std::snprintf(name, sizeof name, ".scratch.%lu-%llu.tmp", static_cast<unsigned long>(GetCurrentProcessId()),
                      next_number.fetch_add(1));
        const std::wstring path = where + wide(name);
        // Deleted when its one handle closes, however the process ends.
        const HANDLE handle =
            create_new(path, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_DELETE,
                       FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
        if (handle == INVALID_HANDLE_VALUE) {
            if (errno == EEXIST)
                continue; // left by an earlier run: skipped
            return false;
        }
        if (file.handle != -1)
            CloseHandle(handle_of(file.handle));
        file.handle = value_of(handle);
        return true;
    }
}

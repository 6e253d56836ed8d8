// The Windows paths, and the files read: the data file and a small file
// read whole (their reads are file_io.cpp's).
#include "platform/per_system.h"
#include "platform/windows_internal.h"

#include <cerrno>
#include <string>

using namespace windows_layer;

namespace {

// Whether a folder on the way to path is a file.
bool under_a_file(const std::wstring &path)
{
    // Tests each prefix that ends before a separator, never the whole path: for a\b\c these are a
    // and a\b. Starting at index 1 keeps a leading separator from giving an empty prefix.
    for (std::size_t at = path.find_first_of(L"\\/", 1); at != std::wstring::npos;
         at = path.find_first_of(L"\\/", at + 1)) {
        const DWORD attributes = attributes_of(path.substr(0, at));
        // A prefix that does not exist is passed over; only one that exists and is no folder
        // counts.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            return true;
    }
    return false;
}

} // namespace

// ---- Paths

path_type type_of_path(const char *path, int &error)
{
    if (is_device_name(path))
        return path_type::other;
    const std::wstring name = wide(path);
    const DWORD attributes = attributes_of(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Read at once, since under_a_file makes further system calls that can overwrite the last
        // error.
        const DWORD why = GetLastError();
        error = error_number(why);
        // Windows gives this code both for a missing parent folder and for a parent that is a
        // file, so the prefixes are walked to tell them apart.
        if (why == ERROR_PATH_NOT_FOUND && under_a_file(name)) {
            error = ENOTDIR; // as on every other system
            return path_type::failed;
        }
        return error == ENOENT ? path_type::missing : path_type::failed;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return path_type::folder;
    return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? path_type::other : path_type::regular;
}

bool path_exists(const char *path)
{
    return is_device_name(path) || attributes_of(wide(path)) != INVALID_FILE_ATTRIBUTES;
}

bool is_path_separator(char c)
{
    return c == '/' || c == '\\';
}

// ---- The data file

data_open_result open_data_file(const char *path, data_file &file)
{
    if (is_device_name(path))
        return {data_open_status::not_regular, 0};
    const std::wstring name = wide(path);
    const DWORD attributes = attributes_of(name);
    // Looked at before opening, because CreateFileW without FILE_FLAG_BACKUP_SEMANTICS refuses a
    // folder with an access error, which would be reported as failed and not as directory.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return {data_open_status::directory, 0};
    // Sharing all three modes lets others go on reading, writing, renaming or deleting the file
    // while it is open here.
    const HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const int error = error_number(GetLastError());
        return {error == ENOENT ? data_open_status::missing : data_open_status::failed, error};
    }
    // A path can also open a pipe or a character device, which has no fixed size or offsets to
    // read at.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return {data_open_status::not_regular, 0};
    }
    // Set only on success; from here the open handle belongs to file.
    file.handle = value_of(handle);
    return {data_open_status::ok, 0};
}

std::int64_t data_file_size(const data_file &file)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle_of(file.handle), &size)) {
        failed();
        return -1;
    }
    return size.QuadPart;
}

// ---- A small file read whole

bool open_small_file(const char *path, std::intptr_t &handle, int &error)
{
    // A device (CON waits for typing) is no file to read.
    if (is_device_name(path)) {
        error = ERROR_DEVICE_NAME;
        return false;
    }
    // A folder needs no test of its own here, as this open fails on one. The scan flag is only a
    // caching hint for reading from front to back.
    const HANDLE opened = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        error = error_number(GetLastError());
        return false;
    }
    // The caller now owns the handle and must close it; on the failing paths handle is not
    // written.
    handle = value_of(opened);
    return true;
}

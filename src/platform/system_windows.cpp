// What the Windows platform layer's files share (windows_internal.h).
#include "platform/windows_internal.h"

#include <cerrno>
#include <cstring>

namespace windows_layer {

// Turns text, errors, paths and file marks between the forms Windows uses and those of the rest of
// the program, and holds the lock, flag and counter that the layer's files share. Text is
// converted by asking Windows for the size first and filling a buffer second. A failing call
// leaves its code with GetLastError, which failed() translates into errno, so nothing that might
// change that code may run in between.
std::mutex step_lock;
std::atomic<bool> dying{false};
std::atomic<unsigned long long> next_number{0};

std::wstring wide(const char *text)
{
    // Length -1 makes the count include the terminating null, so even empty text gives 1 and only
    // a failure gives 0. With no flags set, malformed UTF-8 is replaced rather than refused.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring result(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, result.data(), n);
    // Drops the terminator that the call wrote into the string: "abc" gives n = 4 and a length of
    // 3.
    result.resize(static_cast<std::size_t>(n - 1));
    return result;
}

std::string narrow(const wchar_t *text)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string result(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), n, nullptr, nullptr);
    result.resize(static_cast<std::size_t>(n - 1));
    return result;
}

// errno's number for a Windows error.
int error_number(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
        // Kept apart from EACCES, so that a file in use can be told from one without permission.
        return ERROR_HELD_OPEN;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
        return ENAMETOOLONG;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_FILE_TOO_LARGE:
        return EFBIG;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        return EPIPE;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
        return EINVAL;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
        return EOPNOTSUPP;
    case ERROR_NEGATIVE_SEEK:
    case ERROR_SEEK_ON_DEVICE:
        return ESPIPE;
    default:
        // Every code not listed ends here, even ERROR_SUCCESS.
        return EIO;
    }
}

// Sets errno from the last Windows error; false, for returning.
bool failed()
{
    errno = error_number(GetLastError());
    return false;
}


bool is_device_name(const char *path)
{
    // Only the last path component counts, cut at its first dot or blank: "out/com1.wav" leaves
    // "com1", which is raised to "COM1" and matches, while "COM10" is too long and "COM0" has no
    // digit from 1 to 9.
    const char *base = path;
    for (const char *p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\' || *p == ':')
            base = p + 1;
    }
    std::size_t n = 0;
    while (base[n] != '\0' && base[n] != '.' && base[n] != ' ')
        ++n;
    // Four characters at most and a null, which strcmp needs.
    char stem[5] = {};
    if (n < 3 || n > 4)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        stem[i] = static_cast<char>(base[i] >= 'a' && base[i] <= 'z' ? base[i] - 'a' + 'A' : base[i]);
    if (n == 3)
        return std::strcmp(stem, "CON") == 0 || std::strcmp(stem, "PRN") == 0 || std::strcmp(stem, "AUX") == 0 ||
               std::strcmp(stem, "NUL") == 0;
    return (std::strncmp(stem, "COM", 3) == 0 || std::strncmp(stem, "LPT", 3) == 0) && stem[3] >= '1' &&
           stem[3] <= '9';
}

bool set_delete_mark(HANDLE handle, bool on)
{
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = on ? TRUE : FALSE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

std::wstring folder_path(const output_folder &folder)
{
    const std::wstring given = folder.path.empty() ? std::wstring(L".") : wide(folder.path.c_str());
    // With no buffer the size returned includes the terminator; the second call returns the length
    // without it, hence the resize to got.
    const DWORD n = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return given + L"\\";
    std::wstring full(n, L'\0');
    const DWORD got = GetFullPathNameW(given.c_str(), n, full.data(), nullptr);
    full.resize(got);
    // A root such as "C:\" already ends in a separator and gets no second one.
    if (full.empty() || (full.back() != L'\\' && full.back() != L'/'))
        full += L'\\';
    return full;
}

DWORD attributes_of(const std::wstring &path)
{
    // A failure gives INVALID_FILE_ATTRIBUTES, which has every bit set, so compare with it before
    // testing single attributes.
    return GetFileAttributesW(path.c_str());
}

} // namespace windows_layer

// The platform layer for Windows. Paths are UTF-8 in the program and wide
// at every call; Windows errors are given errno's number of their meaning
// (or the program's own, for what only Windows refuses).
//
// An output file is created hidden under a unique temporary name and at
// once marked delete-pending, so that the system removes it however the
// process ends, even killed. Complete, it is shown, unmarked and renamed
// by its handle over the final name. Interrupts wait out those steps.
#include "platform/platform.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The status Windows gives a program ended by Ctrl-C.
constexpr DWORD INTERRUPTED_STATUS = 0xC000013AUL; // STATUS_CONTROL_C_EXIT

HANDLE handle_of(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

std::intptr_t value_of(HANDLE handle)
{
    return reinterpret_cast<std::intptr_t>(handle);
}

std::wstring wide(const char *text)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring result(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, result.data(), n);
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
        return EIO;
    }
}

// Sets errno from the last Windows error; false, for returning.
bool failed()
{
    errno = error_number(GetLastError());
    return false;
}

// The names Windows keeps for devices in every folder, with or without an
// extension: CON, PRN, AUX, NUL, COM1-9, LPT1-9.
bool is_device_name(const char *path)
{
    const char *base = path;
    for (const char *p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\' || *p == ':')
            base = p + 1;
    }
    std::size_t n = 0;
    while (base[n] != '\0' && base[n] != '.' && base[n] != ' ')
        ++n;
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

// Output files between two steps that an interrupt must not cut: the
// creation and the delete mark, the unmarking and the rename. An
// interrupt takes the lock and keeps it until the process ends.
std::mutex step_lock;
UINT saved_code_page = 0; // the console's output code page at start
std::atomic<bool> dying{false};
std::atomic<unsigned long long> next_number{0}; // of temporary names, never reused

BOOL WINAPI on_console_event(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    dying.store(true);
    step_lock.lock(); // waits out a file being created or put in place
    // Every temporary file is delete-pending: the system removes them as
    // their handles close with the process. Ended at once, without the
    // C library's clean-up, which could wait on a lock another thread
    // holds.
    TerminateProcess(GetCurrentProcess(), INTERRUPTED_STATUS);
    return TRUE;
}

bool set_delete_mark(HANDLE handle, bool on)
{
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = on ? TRUE : FALSE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

bool set_hidden(HANDLE handle, bool on)
{
    FILE_BASIC_INFO basic = {};
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
        return false;
    DWORD attributes = basic.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL);
    attributes = on ? attributes | FILE_ATTRIBUTE_HIDDEN : attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN);
    basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
    // Zero times are left as they are.
    basic.CreationTime.QuadPart = 0;
    basic.LastAccessTime.QuadPart = 0;
    basic.LastWriteTime.QuadPart = 0;
    basic.ChangeTime.QuadPart = 0;
    return SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) != 0;
}

// Renames the open file to full_path (a bare name would resolve against
// the current folder, not the file's), replacing what is there.
bool rename_by_handle(HANDLE handle, const std::wstring &full_path)
{
    const std::size_t name_bytes = full_path.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes + sizeof(wchar_t), 0);
    auto *info = reinterpret_cast<FILE_RENAME_INFO *>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name_bytes);
    std::memcpy(info->FileName, full_path.c_str(), name_bytes);
    return SetFileInformationByHandle(handle, FileRenameInfo, info, static_cast<DWORD>(buffer.size())) != 0;
}

// The folder's full path, ending in a separator.
std::wstring folder_path(const output_folder &folder)
{
    const std::wstring given = folder.path.empty() ? std::wstring(L".") : wide(folder.path.c_str());
    const DWORD n = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return given + L"\\";
    std::wstring full(n, L'\0');
    const DWORD got = GetFullPathNameW(given.c_str(), n, full.data(), nullptr);
    full.resize(got);
    if (full.empty() || (full.back() != L'\\' && full.back() != L'/'))
        full += L'\\';
    return full;
}

// What stands at path, not following a reparse point at its end.
DWORD attributes_of(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str());
}

// 0 when the file at path, if any, can be replaced by a rename: no other
// program holds it open without sharing its deletion, and it is no
// folder; else the error the rename would meet.
int replaceable(const std::wstring &path)
{
    const DWORD attributes = attributes_of(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return 0; // nothing there
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return EISDIR;
    const HANDLE probe = CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        const DWORD why = GetLastError();
        if (why == ERROR_FILE_NOT_FOUND)
            return 0;
        return why == ERROR_SHARING_VIOLATION || why == ERROR_LOCK_VIOLATION ? ERROR_HELD_OPEN : error_number(why);
    }
    CloseHandle(probe);
    return 0;
}

// The volume and file index of an open file, which identify it.
bool identity(HANDLE handle, BY_HANDLE_FILE_INFORMATION &info)
{
    return GetFileInformationByHandle(handle, &info) != 0;
}

// Whether a folder on the way to path is a file.
bool under_a_file(const std::wstring &path)
{
    for (std::size_t at = path.find_first_of(L"\\/", 1); at != std::wstring::npos;
         at = path.find_first_of(L"\\/", at + 1)) {
        const DWORD attributes = attributes_of(path.substr(0, at));
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            return true;
    }
    return false;
}

HANDLE stdin_handle()
{
    return GetStdHandle(STD_INPUT_HANDLE);
}

// Under wine the console is the terminal wine was started from, which
// stays open when the program ends.
bool under_wine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A program started by a double click in Explorer, or given a dropped
// file, has a console of its own: the only process attached to it.
bool console_is_ours_alone()
{
    DWORD processes[2];
    return GetConsoleProcessList(processes, 2) == 1 && !under_wine();
}

std::string program_folder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::size_t cut = path.find_last_of(L"\\/");
    return narrow(cut == std::wstring::npos ? L"." : path.substr(0, cut).c_str());
}

} // namespace

// ---- The process

program_arguments utf8_arguments(int argc, char **argv)
{
    program_arguments arguments;
    int count = 0;
    if (LPWSTR *wide_argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            arguments.text.push_back(narrow(wide_argv[i]));
        LocalFree(wide_argv);
    } else {
        arguments.text.assign(argv, argv + argc);
    }
    if (arguments.text.empty())
        arguments.text.emplace_back("bgm-extract");
    // A file dropped onto the program in Explorer arrives as its one
    // argument: the data file, the tracks written beside the program.
    int error = 0;
    if (arguments.text.size() == 2 && arguments.text[1].rfind("--", 0) != 0 &&
        type_of_path(arguments.text[1].c_str(), error) == path_type::regular) {
        const std::string data = arguments.text[1];
        arguments.text[1] = "--data=" + data;
        arguments.text.push_back("--out=" + program_folder());
    }
    for (const std::string &text : arguments.text)
        arguments.argv.push_back(text.c_str());
    return arguments;
}

void keep_standard_descriptors()
{
    // The same bytes as on every other system: no \r before each \n.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // A console shows the UTF-8 of the paths as their characters; the
    // code page it had is put back at the end, for the shell that shares it.
    if (saved_code_page == 0 && (saved_code_page = GetConsoleOutputCP()) != 0 && saved_code_page != CP_UTF8 &&
        SetConsoleOutputCP(CP_UTF8))
        std::atexit([] { SetConsoleOutputCP(saved_code_page); });
}

bool standard_error_is_terminal()
{
    return _isatty(_fileno(stderr)) != 0;
}

std::size_t standard_error_columns()
{
    // Lines wrap at the screen buffer's width.
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) || info.dwSize.X <= 0)
        return 0;
    return static_cast<std::size_t>(info.dwSize.X);
}

void hold_console_window()
{
    // Standard input must be the console itself (not redirected, not a
    // device such as NUL), and the console a window (not a terminal that
    // wine or a pseudo-console gives).
    DWORD mode = 0;
    if (!console_is_ours_alone() || GetConsoleWindow() == nullptr || !GetConsoleMode(stdin_handle(), &mode))
        return;
    std::fputs("Press Enter to close this window.", stdout);
    std::fflush(stdout);
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
    }
}

int processor_count()
{
    const DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return n < 1 ? 1 : n > 4096 ? 4096 : static_cast<int>(n);
}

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

void install_interrupt_handlers()
{
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

// ---- Paths

path_type type_of_path(const char *path, int &error)
{
    if (is_device_name(path))
        return path_type::other;
    const std::wstring name = wide(path);
    const DWORD attributes = attributes_of(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD why = GetLastError();
        error = error_number(why);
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

data_file::~data_file()
{
    if (handle != -1)
        CloseHandle(handle_of(handle));
}

data_open_result open_data_file(const char *path, data_file &file)
{
    if (is_device_name(path))
        return {data_open_status::not_regular, 0};
    const std::wstring name = wide(path);
    const DWORD attributes = attributes_of(name);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return {data_open_status::directory, 0};
    const HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const int error = error_number(GetLastError());
        return {error == ENOENT ? data_open_status::missing : data_open_status::failed, error};
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return {data_open_status::not_regular, 0};
    }
    file.handle = value_of(handle);
    return {data_open_status::ok, 0};
}

bool read_small_file(const char *path, std::size_t limit, std::vector<unsigned char> &bytes, int &error)
{
    // A device (CON waits for typing) is no file to read.
    if (is_device_name(path)) {
        error = ERROR_DEVICE_NAME;
        return false;
    }
    const HANDLE handle = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = error_number(GetLastError());
        return false;
    }
    bytes.clear();
    unsigned char block[65536];
    while (bytes.size() <= limit) {
        DWORD got = 0;
        if (!ReadFile(handle, block, sizeof block, &got, nullptr)) {
            const DWORD code = GetLastError();
            if (code == ERROR_BROKEN_PIPE) // a pipe whose writer has closed: its end
                break;
            error = error_number(code);
            CloseHandle(handle);
            return false;
        }
        if (got == 0)
            break;
        bytes.insert(bytes.end(), block, block + got);
    }
    if (!CloseHandle(handle)) {
        error = error_number(GetLastError());
        return false;
    }
    return true;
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

data_read_result read_data(const data_file &file, unsigned char *buffer, std::size_t n,
                           std::int64_t position)
{
    std::size_t done = 0;
    while (done < n) {
        OVERLAPPED at = {};
        const auto offset = static_cast<std::uint64_t>(position) + done;
        at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(n - done, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(handle_of(file.handle), buffer + done, ask, &got, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF)
                return {data_read_status::ended, 0};
            return {data_read_status::failed, error_number(GetLastError())};
        }
        if (got == 0)
            return {data_read_status::ended, 0};
        done += got;
    }
    return {data_read_status::ok, 0};
}

int close_data_file(data_file &file)
{
    const HANDLE handle = handle_of(file.handle);
    file.handle = -1;
    return CloseHandle(handle) ? 0 : error_number(GetLastError());
}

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
    const std::size_t length = std::strlen(name);
    if (length >= sizeof file.name) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (is_device_name(name)) {
        errno = ERROR_DEVICE_NAME;
        return false;
    }
    std::memcpy(file.name, name, length + 1);
    file.folder = &folder;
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
        const HANDLE handle = CreateFileW(temp_path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                          nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
                continue; // left by an earlier run: skipped
            errno = error_number(error);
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

bool write_pending(pending_file &file, const void *bytes, std::size_t n)
{
    const auto *p = static_cast<const unsigned char *>(bytes);
    while (n > 0) {
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handle_of(file.handle), p, ask, &written, nullptr))
            return failed();
        p += written;
        n -= written;
    }
    return true;
}

bool seek_pending(pending_file &file, std::uint64_t offset)
{
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(handle_of(file.handle), to, nullptr, FILE_BEGIN) != 0 || failed();
}

bool tell_pending(pending_file &file, std::uint64_t &offset)
{
    LARGE_INTEGER zero = {};
    LARGE_INTEGER now = {};
    if (!SetFilePointerEx(handle_of(file.handle), zero, &now, FILE_CURRENT))
        return failed();
    offset = static_cast<std::uint64_t>(now.QuadPart);
    return true;
}

bool finish_pending(pending_file &file)
{
    std::size_t failed = 0;
    return complete_pending(file) && place_pending(&file, 1, failed);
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

bool place_pending(pending_file *files, std::size_t count, std::size_t &failed)
{
    failed = 0;
    std::size_t placed = 0;
    int error = 0;
    {
        // One step for the interrupt handler, which takes the same lock:
        // every file renamed before it runs, or none.
        const std::lock_guard<std::mutex> step(step_lock);
        if (dying.load())
            error = EINTR;
        // Windows cannot swap two names, nor rename a file back over one it
        // has replaced: so that a pair takes its names both or neither,
        // every name is first checked to be free to replace.
        for (std::size_t i = 0; count > 1 && i < count && error == 0; ++i) {
            error = replaceable(folder_path(*files[i].folder) + wide(files[i].name));
            failed = i;
        }
        for (std::size_t i = 0; i < count && error == 0; ++i) {
            failed = i;
            const HANDLE handle = handle_of(files[i].handle);
            const std::wstring final_path = folder_path(*files[i].folder) + wide(files[i].name);
            if (!set_hidden(handle, false) || !set_delete_mark(handle, false)) {
                error = error_number(GetLastError());
            } else if (!rename_by_handle(handle, final_path)) {
                const DWORD why = GetLastError();
                // Access denied over a file that is there and not read-only:
                // a program holds it open without sharing its deletion.
                error = why == ERROR_ACCESS_DENIED && attributes_of(final_path) != INVALID_FILE_ATTRIBUTES
                            ? ERROR_HELD_OPEN
                            : error_number(why);
                set_delete_mark(handle, true);
            } else {
                ++placed;
            }
        }
    }
    bool closed = true;
    for (std::size_t i = 0; i < count; ++i) {
        if (i >= placed) {
            discard_pending(files[i]);
            continue;
        }
        const HANDLE handle = handle_of(files[i].handle);
        files[i].handle = -1;
        if (!CloseHandle(handle) && closed) {
            closed = false;
            if (error == 0)
                error = error_number(GetLastError());
        }
    }
    errno = error;
    return error == 0;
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

scratch_file::~scratch_file()
{
    if (handle != -1)
        CloseHandle(handle_of(handle));
}

bool create_scratch(const output_folder &folder, scratch_file &file)
{
    const std::wstring where = folder_path(folder);
    for (;;) {
        char name[TEMP_NAME_CAPACITY];
        std::snprintf(name, sizeof name, ".scratch.%lu-%llu.tmp", static_cast<unsigned long>(GetCurrentProcessId()),
                      next_number.fetch_add(1));
        const std::wstring path = where + wide(name);
        // Deleted when its one handle closes, however the process ends.
        const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                                          CREATE_NEW,
                                          FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                          nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
                continue; // left by an earlier run: skipped
            errno = error_number(error);
            return false;
        }
        if (file.handle != -1)
            CloseHandle(handle_of(file.handle));
        file.handle = value_of(handle);
        return true;
    }
}

bool write_scratch(scratch_file &file, const void *bytes, std::size_t n)
{
    const auto *p = static_cast<const unsigned char *>(bytes);
    while (n > 0) {
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handle_of(file.handle), p, ask, &written, nullptr))
            return failed();
        p += written;
        n -= written;
    }
    return true;
}

bool seek_scratch(scratch_file &file, std::uint64_t offset)
{
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(handle_of(file.handle), to, nullptr, FILE_BEGIN) != 0 || failed();
}

bool tell_scratch(scratch_file &file, std::uint64_t &offset)
{
    LARGE_INTEGER zero = {};
    LARGE_INTEGER now = {};
    if (!SetFilePointerEx(handle_of(file.handle), zero, &now, FILE_CURRENT))
        return failed();
    offset = static_cast<std::uint64_t>(now.QuadPart);
    return true;
}

bool read_scratch(scratch_file &file, void *bytes, std::size_t n, std::size_t &got)
{
    auto *p = static_cast<unsigned char *>(bytes);
    got = 0;
    while (got < n) {
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(n - got, 1u << 30));
        DWORD read_now = 0;
        if (!ReadFile(handle_of(file.handle), p + got, ask, &read_now, nullptr))
            return failed();
        if (read_now == 0)
            break;
        got += read_now;
    }
    return true;
}

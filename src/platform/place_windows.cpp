// Windows output files put in place, one or a group of them (a --split
// track's two) under the one step lock an interrupt waits on: every name
// checked free to replace first, then the renames by handle.
#include "platform/windows_internal.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

using namespace windows_layer;

namespace {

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

} // namespace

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

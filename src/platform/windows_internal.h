// Within the Windows platform layer (the files named *_windows.cpp):
// handles, UTF-8 and wide text, the errors' numbers, the names Windows
// keeps for devices, and the lock that output files take between two
// steps an interrupt must not cut. Paths are UTF-8 in the program and
// wide at every call; Windows errors are given errno's number of their
// meaning (or the program's own, for what only Windows refuses).
#pragma once

#include "platform/platform.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace windows_layer {

inline HANDLE handle_of(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

inline std::intptr_t value_of(HANDLE handle)
{
    return reinterpret_cast<std::intptr_t>(handle);
}

// UTF-8 to wide, and back.
std::wstring wide(const char *text);
std::string narrow(const wchar_t *text);

// errno's number for a Windows error.
int error_number(DWORD error);

// Sets errno from the last Windows error; false, for returning.
bool failed();

// The names Windows keeps for devices in every folder, with or without an
// extension: CON, PRN, AUX, NUL, COM1-9, LPT1-9.
bool is_device_name(const char *path);

// What stands at path, not following a reparse point at its end.
DWORD attributes_of(const std::wstring &path);

// The folder's full path, ending in a separator.
std::wstring folder_path(const output_folder &folder);

// Marks the open file for deletion when its last handle closes, or
// unmarks it.
bool set_delete_mark(HANDLE handle, bool on);

// Output files between two steps that an interrupt must not cut: the
// creation and the delete mark, the unmarking and the rename. An
// interrupt takes the lock and keeps it until the process ends
// (process_windows.cpp).
extern std::mutex step_lock;
extern std::atomic<bool> dying;
extern std::atomic<unsigned long long> next_number; // of temporary names, never reused

} // namespace windows_layer

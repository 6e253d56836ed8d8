// Within the platform layer: what each system's files give the code that
// every system shares (file_io.cpp, process.cpp), and the one piece that
// shared code gives back to them.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- An open file's handle (a descriptor on POSIX, a HANDLE on Windows):
// one loop of each call for the system, in handle_io_posix.cpp or
// handle_io_windows.cpp, which the data file, the output files and the
// scratch files all go through. Each sets errno when it fails.

// Writes all n bytes at the current offset.
bool write_all(std::intptr_t handle, const void *bytes, std::size_t n);

// Reads up to n bytes at the current offset, `got` of them: 0 only at
// the end (Windows: a pipe whose writer has closed ends there too).
bool read_some(std::intptr_t handle, void *bytes, std::size_t n, std::size_t &got);

// Reads up to n bytes from `position`, leaving the offset alone; `got` 0
// at the end of the file.
bool read_some_at(std::intptr_t handle, unsigned char *bytes, std::size_t n, std::int64_t position,
                  std::size_t &got);

// Moves the offset to `offset` bytes from the start, or tells it.
bool seek_handle(std::intptr_t handle, std::uint64_t offset);
bool tell_handle(std::intptr_t handle, std::uint64_t &offset);

// Closes the handle.
bool close_handle(std::intptr_t handle);

// Opens path for reading whole without waiting for a writer (POSIX: a
// FIFO without one reads as empty); false with error set (Windows: a
// device name, ERROR_DEVICE_NAME).
bool open_small_file(const char *path, std::intptr_t &handle, int &error);

// ---- The process (process_posix.cpp, process_windows.cpp)

// The arguments as UTF-8, a lone argument the system has a habit for
// turned into the options it stands for (utf8_arguments).
std::vector<std::string> system_arguments(int argc, char **argv);

// The processors online as the system counts them, or 0 when it does not.
long long online_processors();

// ---- Given back (file_io.cpp)

// The first step of create_pending: the file takes its name and folder;
// false with errno ENAMETOOLONG when the name does not fit.
bool name_pending(const output_folder &folder, const char *name, pending_file &file);

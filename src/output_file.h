// Output files that appear under their names only when complete: each is
// written as an unnamed temporary file in its folder (or, where the file
// system has none, under a hidden temporary name), then put in place of
// the final name in one rename. A run ended by a signal leaves no
// temporary file behind.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t OUTPUT_NAME_CAPACITY = 64;   // a track's file name and its zero byte
constexpr std::size_t TEMP_NAME_CAPACITY = 128;    // ".<name>.<pid>-<n>.tmp"

// One output file on its way. Discarded at destruction unless finished.
struct pending_file {
    int fd = -1;
    int dir_fd = -1;
    int slot = -1; // the entry of the interrupt table naming its temporary file
    char name[OUTPUT_NAME_CAPACITY] = {};
    char temp_name[TEMP_NAME_CAPACITY] = {};

    pending_file() = default;
    ~pending_file();
    pending_file(const pending_file &) = delete;
    pending_file &operator=(const pending_file &) = delete;
};

// A folder output files are written into; AT_FDCWD, the current one,
// until opened.
struct output_folder {
    int fd;
    output_folder();
    ~output_folder();
    output_folder(const output_folder &) = delete;
    output_folder &operator=(const output_folder &) = delete;
};

// Opens the folder at path; false with errno set (ENOTDIR for a file).
bool open_output_folder(const char *path, output_folder &folder);

// Installs the signal handlers (once, before any file is created):
// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,
// SIGVTALRM and SIGPROF remove every temporary file that has a name, then
// end the process as they would have (as process 1 of a PID namespace,
// which a signal of its own cannot end, with status 128 + the signal);
// one ignored at start stays ignored.
// SIGPIPE and SIGXFSZ are ignored, so that a closed reader or a file size
// limit becomes an error of the write it hits.
void install_interrupt_handlers();

// Starts the file `name` in the folder dir_fd (AT_FDCWD: the current one).
// False, with errno set, when it cannot be created; EISDIR when a
// directory stands under that name.
bool create_pending(int dir_fd, const char *name, pending_file &file);

// Whether `name` in the folder dir_fd is, itself and not through a
// symbolic link, the file open on fd: putting a new file in its place
// would replace that file.
bool is_open_file(int dir_fd, const char *name, int fd);

// Reserves the disk space of a file of `size` bytes, so that writing it
// cannot run out of space. False with errno set (ENOSPC) when there is
// not that much room; true without reserving where the file system
// cannot reserve.
bool reserve_pending(pending_file &file, std::int64_t size);

// Writes all n bytes; false with errno set when they could not be.
bool write_pending(pending_file &file, const void *bytes, std::size_t n);

// Puts the complete file in place of its name, keeping the permission
// bits (and, where allowed, the group) of a regular file it replaces.
// False with errno set, the file discarded, when that fails. The same as
// complete_pending, then place_pending.
bool finish_pending(pending_file &file);

// Completes the file under a hidden temporary name, with the permissions
// finish_pending gives it, closed: all that can fail but the rename, so
// that files that belong together can be completed first and only then
// put in place together. False with errno set, the file discarded, when
// that fails. Until placed or discarded, an interrupt removes it.
bool complete_pending(pending_file &file);

// Renames completed files to their names, in order, as one step for the
// interrupt handler: a signal ends the run before the first rename or
// after the last. False with errno set when a rename fails (or a signal's
// handler has begun): that file and the ones after it are discarded,
// and `placed` says how many took their names.
bool place_pending(pending_file *files, std::size_t count, std::size_t &placed);

// Drops the file; whatever stands under its name stays as it was.
void discard_pending(pending_file &file);

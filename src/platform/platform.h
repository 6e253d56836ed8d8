// Everything that differs by system: the data file, output files that
// appear under their names only when complete, folders and paths, the
// standard descriptors, interrupts, the arguments and the processor
// count. The files named *_posix.cpp and *_windows.cpp implement it, a
// set for each system (CMake builds the one for the system built for),
// beside what every system does alike (file_io.cpp, platform_errors.cpp).
// Paths and arguments are UTF-8 on every system; errors are errno's
// numbers (a Windows error is given the number of its meaning) or the
// program's own below, and read through error_text, so that messages
// read the same everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- Errors

// What only some systems refuse, beyond errno's numbers.
constexpr int ERROR_HELD_OPEN = 0x10001;   // another program holds the file open
constexpr int ERROR_READ_ONLY = 0x10002;   // the file under that name is marked read-only
constexpr int ERROR_DEVICE_NAME = 0x10003; // a name the system keeps for a device (NUL, CON, aux.wav)

// The text of an error code, e.g. "No space left on device".
const char *error_text(int code);

// ---- The process

// The arguments as UTF-8 (on Windows, from the wide command line).
// Where the system has a habit for a lone argument (Windows: the path of
// a file dropped onto the program), it is turned into the options it
// stands for.
struct program_arguments {
    std::vector<std::string> text;
    std::vector<const char *> argv; // into text, argv[0] the program
};
program_arguments utf8_arguments(int argc, char **argv);

// Opens descriptors 0, 1 and 2 where they are closed, on something that
// can never be a file (/dev/null, else a closed pipe's read end), so that
// no file opened later takes one of their numbers; on Windows, sets
// standard output to binary so that it carries the same bytes.
void keep_standard_descriptors();

// Whether standard error is a terminal.
bool standard_error_is_terminal();

// The columns of the terminal (Windows: the console's screen buffer) that
// standard error is on, asked anew at each call so that a resize shows;
// 0 when it does not tell.
std::size_t standard_error_columns();

// On Windows, when the console window is the program's alone (started
// from Explorer) and standard input is not redirected, waits for Enter
// so that the lines can be read before the window closes. Elsewhere,
// nothing.
void hold_console_window();

// Processors the system has online; at least 1.
int processor_count();

// ---- Threads (for threads/thread_slots.h)

// The calling thread's number as the system knows it; 0 where it has
// none the functions below can use.
std::uint64_t current_thread_id();

// Returns once the system no longer counts the thread `id`, which has
// ended and been joined, against a limit on processes or threads (Linux
// counts an ended thread until the kernel has let it go, a moment after
// the join); at once where nothing counts threads (Windows, where only
// memory refuses one) or id is 0. Gives up after a tenth of a second (a
// thread held by a debugger).
void wait_until_thread_gone(std::uint64_t id);

// Fills ids with the numbers of the process's threads running now: how
// many, or -1 where the system does not list them (or there are more than
// capacity). Allocates nothing.
int list_thread_ids(std::uint64_t *ids, int capacity);

// ---- Memory (for threads/thread_slots.h)

// Whether an allocation of a few megabytes can fail now rather than
// succeed: false only where the system gives such an allocation whenever
// it is asked (Linux with no limit on the address space or the data
// segment and overcommit not strict: short of memory it ends a process
// instead), so that the checks made before libraries that do not check
// their own allocations can be left out.
bool allocations_may_fail();

// Installs the interrupt handlers, once, before any file is created and
// before the first byte is written. POSIX: SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM and SIGPROF
// remove every temporary file that has a name, then end the process as
// they would have (as process 1 of a PID namespace, which a signal of
// its own cannot end, with status 128 + the signal); one ignored at start
// stays ignored. SIGPIPE and SIGXFSZ are ignored, so that a closed reader
// or a file size limit becomes an error of the write it hits. Windows:
// Ctrl-C, Ctrl-Break and closing the console wait out the files being
// put in place, then end the process with STATUS_CONTROL_C_EXIT; the
// system removes the temporary files.
void install_interrupt_handlers();

// ---- Paths

enum class path_type { missing, regular, folder, other, failed };

// What path names (following links); error is set when failed.
path_type type_of_path(const char *path, int &error);

// Whether anything stands at path, itself: a link to nothing counts.
bool path_exists(const char *path);

// Whether c separates folders in a path ('/'; on Windows '\\' too).
bool is_path_separator(char c);

// ---- The data file, opened once and read by position

enum class data_open_status {
    ok,
    missing,     // no file of that name
    directory,   // the name is a directory
    not_regular, // a FIFO, a device or a socket
    failed,      // any other reason, in error
};

struct data_open_result {
    data_open_status status;
    int error;
};

enum class data_read_status { ok, failed, ended };

struct data_read_result {
    data_read_status status;
    int error; // when failed
};

// A file the system has open (a descriptor, a HANDLE); closed at
// destruction unless closed before.
struct open_file {
    std::intptr_t handle = -1;
    open_file() = default;
    ~open_file();
    open_file(const open_file &) = delete;
    open_file &operator=(const open_file &) = delete;
};

// An open data file; closed at destruction unless close_data_file did.
struct data_file : open_file {};

// Opens path for reading without waiting on a FIFO, and accepts only a
// regular file.
data_open_result open_data_file(const char *path, data_file &file);

// The file's size in bytes, or -1 with errno set.
std::int64_t data_file_size(const data_file &file);

// Reads exactly n bytes from position into buffer.
data_read_result read_data(const data_file &file, unsigned char *buffer, std::size_t n,
                           std::int64_t position);

// Closes the file; 0, or the error of a failed close.
int close_data_file(data_file &file);

// ---- A small file read whole (the cover of --picture=)

// Reads the file at path whole into bytes, but stops once it holds more
// than `limit` bytes (a longer file leaves more than limit, not all of
// it). Opened
// without waiting for a writer: a pipe or FIFO with a writer is read to
// its end, one with none reads as empty. False with error set when it
// cannot be opened or read (a device name on Windows: ERROR_DEVICE_NAME).
bool read_small_file(const char *path, std::size_t limit, std::vector<unsigned char> &bytes, int &error);

// ---- Files the program writes: an output file on its way and a scratch
// file (below) are written, sought and told alike.

struct written_file : open_file {};

// Writes all n bytes at the current offset; false with errno set.
bool write_file(written_file &file, const void *bytes, std::size_t n);

// Moves the offset to `offset` bytes from the start, or tells it; false
// with errno set.
bool seek_file(written_file &file, std::uint64_t offset);
bool tell_file(written_file &file, std::uint64_t &offset);

// ---- Output files: each is written as an unnamed (or hidden and, on
// Windows, delete-pending) temporary file in its folder, then put in place
// of the final name in one rename. A run ended by an interrupt leaves no
// temporary file behind.

constexpr std::size_t OUTPUT_NAME_CAPACITY = 64; // a track's file name and its zero byte
constexpr std::size_t TEMP_NAME_CAPACITY = 128;  // ".<name>.<pid>-<n>.tmp"

// A folder output files are written into: the current one until opened.
struct output_folder {
    std::intptr_t handle;
    std::string path; // as opened; empty for the current folder
    output_folder();
    ~output_folder();
    output_folder(const output_folder &) = delete;
    output_folder &operator=(const output_folder &) = delete;
};

// Opens the folder at path; false with errno set (ENOTDIR for a file).
bool open_output_folder(const char *path, output_folder &folder);

// One output file on its way. Discarded at destruction unless finished.
struct pending_file : written_file {
    const output_folder *folder = nullptr;
    int slot = -1; // the entry of the interrupt table naming its temporary file
    char name[OUTPUT_NAME_CAPACITY] = {};
    char temp_name[TEMP_NAME_CAPACITY] = {};

    pending_file() = default;
    ~pending_file();
};

// Starts the file `name` in folder. False, with errno set, when it cannot
// be created; EISDIR when a directory stands under that name.
bool create_pending(const output_folder &folder, const char *name, pending_file &file);

// Whether `name` in folder is, itself and not through a symbolic link,
// the open data file: putting a new file in its place would replace it.
bool is_open_file(const output_folder &folder, const char *name, const data_file &data);

// Reserves the disk space of a file of `size` bytes, so that writing it
// cannot run out of space. False with errno set (ENOSPC) when there is
// not that much room; true without reserving where the file system or
// the system cannot reserve.
bool reserve_pending(pending_file &file, std::int64_t size);

// Puts the complete file in place of its name (POSIX: keeping the
// permission bits and, where allowed, the group of a regular file it
// replaces). False with errno set, the file discarded, when that fails.
// The same as complete_pending, then place_pending.
bool finish_pending(pending_file &file);

// Completes the file (POSIX: under a hidden temporary name, with the
// permissions finish_pending gives it, closed; Windows: the read-only
// check, the file left open and marked for deletion): all that can fail
// but putting it in place, so that files that belong together can be
// completed first and only then put in place together. False with errno
// set, the file discarded, when that fails. Until placed or discarded, an
// interrupt removes it.
bool complete_pending(pending_file &file);

// Puts completed files in place of their names, in order, as one step for
// the interrupt handler: a signal or Ctrl-C ends the run before the first
// or after the last. All or none: false with errno set when one cannot
// take its name (or the handler has begun), `failed` its index; every
// file is discarded and the names before it given back what they held.
// POSIX: Linux swaps a name in (renameat2, RENAME_EXCHANGE) and back;
// elsewhere, or where the file system cannot swap, the old file keeps a
// second hidden name (a hard link) to be put back; where neither can be,
// a name already taken keeps its new file. Windows: every name is first
// checked to be free to replace (not held open by another program), then
// the renames; one that fails after that (a program opening the file in
// between) leaves the names before it new.
bool place_pending(pending_file *files, std::size_t count, std::size_t &failed);

// Drops the file; whatever stands under its name stays as it was.
void discard_pending(pending_file &file);

// ---- Scratch files: bytes written and read back, in a file in the output
// folder that no name shows (POSIX: unnamed, O_TMPFILE, where the system
// has it, else a hidden name removed at once; Windows: hidden and deleted
// when closed), gone when closed or when the process ends.

struct scratch_file : written_file {};

// A new empty scratch file in folder, open for writing and reading; false
// with errno set.
bool create_scratch(const output_folder &folder, scratch_file &file);

// Reads up to n bytes at the current offset, `got` of them: fewer only at
// the end of the file. False with errno set.
bool read_scratch(scratch_file &file, void *bytes, std::size_t n, std::size_t &got);

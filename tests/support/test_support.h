// Fixtures for the end-to-end tests: generated data files, fresh
// directories, and running the built program in them.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// Size of a complete data file: the last track ends here.
constexpr std::int64_t FULL_DATA_SIZE = 151505872;

struct track_place {
    std::int64_t start, loop_start, end;
    const char *name;
};

// Where the tracks lie in the data file, worked out by hand from the
// published start, loop offset and length of each.
inline constexpr track_place TRACKS[8] = {
    {16, 3944464, 14875152, "01-Lantern Steps.wav"},
    {14875152, 17593872, 38879760, "02-Quiet Harbour.wav"},
    {38879760, 39122960, 46748176, "03-Paper Kites.wav"},
    {46748176, 47399952, 68161040, "04-Copper Kettle.wav"},
    {68161040, 68671504, 86815760, "05-Ember Valley.wav"},
    {86815760, 89961488, 118974992, "06-Distant Orchard.wav"},
    {118974992, 120721936, 144764688, "07-Winter Ledger.wav"},
    {144764688, 146643928, 151505872, "08-Glass Meadow.wav"},
};

// The generated data file's byte at position p: each 16-bit sample is a
// hash of its index, so the samples cover the whole 16-bit range and a
// byte copied from the wrong place shows.
unsigned char data_byte(std::int64_t p);

// Writes the first `size` bytes of the generated data file to path.
void write_data_file(const std::string &path, std::int64_t size);

// A complete data file, generated once per test run and shared.
const std::string &full_data_file();

// A new empty directory, removed with everything in it at destruction.
struct temp_dir {
    std::string path;
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    std::string file(const std::string &name) const { return path + "/" + name; }
    // Puts the shared complete data file into the directory.
    void link_full_data() const;
};

// A tmpfs of the given options mounted on a new folder, unmounted at the
// end; mounted stays false where the test may not mount. Tests use it
// through MOUNT_TMPFS_OR_SKIP.
struct tmpfs_mount {
    std::string path;
    bool mounted = false;
    tmpfs_mount(const std::string &at, const char *options);
    ~tmpfs_mount();
    tmpfs_mount(const tmpfs_mount &) = delete;
    tmpfs_mount &operator=(const tmpfs_mount &) = delete;
    std::string file(const std::string &name) const { return path + "/" + name; }
};

// Declares `name`, a tmpfs mounted at path, or skips the test where
// mounting is not allowed (as when not run as root).
#define MOUNT_TMPFS_OR_SKIP(name, path, options)                                               \
    tmpfs_mount name(path, options);                                                           \
    if (!name.mounted)                                                                         \
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno)

// How a program is started beyond its arguments.
struct launch_options {
    std::vector<std::string> env;   // NAME=value, added to the environment
    int uid = -1;                   // run as this user (needs root), or as now
    std::vector<int> blocked;       // signals blocked when it starts
    int stderr_fd = -1;             // its standard error, when set; else the tests'
    long max_processes = -1;        // RLIMIT_NPROC (the user's processes and threads), when set
};

struct run_result {
    int exit_status; // -1 when the program did not exit normally
    std::string out;
};

// Runs the built program with args in dir and collects standard output.
run_result run_program(const std::string &dir, const std::vector<std::string> &args,
                       const launch_options &options = {});

// A folder and a file name joined as the program under test prints them
// in its messages: the program built here with a slash; another build
// (BGM_EXTRACT_UNDER_TEST: the Windows build, which prints paths as
// Windows programs do, with a backslash) is asked once, by a run whose
// data file ends before its track.
std::string program_joined(const std::string &folder, const std::string &name);

// Set for the program, it writes through hidden temporary names instead
// of unnamed temporary files, as on a file system without those.
inline const std::string NAMED_TEMP_FILES = "BGM_EXTRACT_NAMED_TEMP_FILES=1";

// The built program started in dir, its standard output on a pipe. Every
// signal starts with its default action and, unless options say
// otherwise, unblocked, as from a terminal, whatever the test runner set
// for itself; no core file is written.
struct started_program {
    int pid; // -1 when it could not be started
    int out_fd;
};
started_program start_program(const std::string &dir, const std::vector<std::string> &args,
                              const launch_options &options = {});

// The paths the running program pid has open (the targets of
// /proc/PID/fd; an unnamed file shows as "<dir>/#<inode> (deleted)").
std::vector<std::string> open_paths(int pid);

// Asks `reached` every millisecond while the program pid runs: true once
// it says so; false if the program ended first or after seconds.
bool wait_while_running(int pid, double seconds, const std::function<bool()> &reached);

// True once the program holds a file open for writing in dir (its track
// in progress, named or not); false if it ended first or after seconds.
bool wait_for_output_file(int pid, const std::string &dir, double seconds = 30);

// Reads the program's output up to and including the first occurrence of
// text, or to its end; returns what was read.
std::string read_output_until(const started_program &program, const std::string &text);

// Reads the rest of the output, closes the pipe and waits for the program;
// status is the wait status.
std::string finish_program(const started_program &program, int &status);
// The same for another program, by path.
run_result run_in(const std::string &dir, const std::string &program, const std::vector<std::string> &args,
                  const launch_options &options = {});

// The arguments as a message shows them: " a b c".
std::string joined_args(const std::vector<std::string> &args);

// Runs a shell command line and collects its standard output.
run_result run_shell(const std::string &command);

// The same, for a command that must succeed: its output.
std::string shell_output(const std::string &command);

// A track's file name with another extension (".flac"), and its title:
// the name without "NN-" and ".wav".
std::string file_name_in(int track, const std::string &extension);
std::string track_title_of(int track);

// The text quoted for the shell as one word.
std::string shell_quote(const std::string &text);

// Whether the shell finds a command of that name.
bool have_command(const std::string &name);

std::vector<unsigned char> read_file(const std::string &path);

// Whether two files hold the same bytes, read a block at a time.
bool same_bytes(const std::string &a, const std::string &b);

// A small text file written, or read back whole.
void write_text(const std::string &path, const std::string &text);
std::string read_text(const std::string &path);

// Names in a directory, sorted.
std::vector<std::string> list_dir(const std::string &dir);

// For an encoded format (its word, e.g. "--flac", and its file name
// extension): one pass of `track` onto a tmpfs of disk_size fails with
// `No space left on device` and leaves the file already under its name,
// and an interrupt during ten passes on one worker, through either kind
// of temporary file, leaves nothing but the old file. Skipped where a
// tmpfs cannot be mounted.
void check_full_disk_and_interrupt(const std::string &word, const std::string &extension, int track,
                                   const char *disk_size);

// The value of ASAN_OPTIONS for a program that has a library preloaded
// before the sanitizer's runtime, keeping what the caller set.
std::string asan_options_for_preload();

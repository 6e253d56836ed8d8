// Fixtures for the platform layer's tests, alike on every system: a fresh
// output folder, its names, a file's bytes. The ways a system starts an
// output file, and what makes a folder's files removable, are each
// system's own (unit/platform_posix_tests.cpp, unit/platform_windows_tests.cpp).
#pragma once

#include "platform/platform.h"

#include <filesystem>
#include <string>
#include <vector>

// A way this system starts an output file: the rows of the contract
// (unit/platform_contract_tests.cpp) run under each. The first is the
// system's own, which each row puts back when done.
struct file_way {
    const char *name; // a test name's last part: letters only
    void (*use)();    // sets the process up for it
    bool shows_pending_name; // a file on its way shows a (hidden) name in its folder
    bool shows_scratch_name; // a scratch file shows one while open
};
std::vector<file_way> file_ways();

// Whatever the system keeps from removing the files at path (Windows: the
// read-only mark), taken off.
void make_removable(const std::filesystem::path &path);

// A new folder of its own in the system's temporary folder (under `under`,
// which may name folders in any script), opened as an output folder;
// removed with all it holds at destruction.
struct temp_folder {
    std::filesystem::path top;  // the folder made for it
    std::filesystem::path path; // top, or the folders under it
    output_folder folder;
    explicit temp_folder(const char *under = "");
    ~temp_folder();
    temp_folder(const temp_folder &) = delete;
    temp_folder &operator=(const temp_folder &) = delete;

    // The path of `name` (UTF-8) in the folder.
    std::filesystem::path file(const std::string &name) const;
    // The names in the folder, hidden ones too, in UTF-8, sorted.
    std::vector<std::string> names() const;
};

// A path as the platform layer takes it: UTF-8.
std::string utf8(const std::filesystem::path &path);

std::string contents(const std::filesystem::path &path);
void put_text(const std::filesystem::path &path, const std::string &text);

// Writes an output file `name` through the platform layer, whole.
bool write_new(const output_folder &folder, const char *name, const std::string &text);

// The Windows platform layer's own: a file put in place is no longer
// hidden, read-only and held files refused and kept, device names
// refused, '\\' between folders, and no temporary file left when the
// process is killed. What every system promises is
// platform_contract_tests.cpp's.
#include "platform/platform.h"
#include "platform_fixture.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Set in a child's environment: the folder it holds an unfinished file in.
constexpr const wchar_t *HOLD_VARIABLE = L"BGM_TEST_HOLD_FILE_IN";

void as_it_is() {}

} // namespace

// One way: a hidden, delete-pending file under a temporary name, which
// the folder shows until it is closed.
std::vector<file_way> file_ways()
{
    return {{"Hidden", as_it_is, true, true}};
}

void make_removable(const fs::path &path)
{
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

namespace {

// A child started with HOLD_VARIABLE set begins a file there, says so
// with a file named "ready", and waits to be killed.
const bool child_role = [] {
    wchar_t where[MAX_PATH] = {};
    if (GetEnvironmentVariableW(HOLD_VARIABLE, where, MAX_PATH) == 0)
        return false;
    output_folder folder;
    pending_file file;
    const std::string path = utf8(fs::path(where));
    if (!open_output_folder(path.c_str(), folder) || !create_pending(folder, "song.wav", file) ||
        !write_file(file, "part", 4))
        std::_Exit(3);
    put_text(fs::path(where) / "ready", "");
    Sleep(INFINITE);
    return true;
}();

// Put in place, a file is no longer hidden, as it was on its way.
TEST(PlatformWindows, AFinishedFileIsNotHidden)
{
    temp_folder dir;
    put_text(dir.file("song.wav"), "old");
    pending_file file;
    ASSERT_TRUE(create_pending(dir.folder, "song.wav", file)) << error_text(errno);
    ASSERT_TRUE(write_file(file, "new", 3));
    ASSERT_TRUE(finish_pending(file)) << error_text(errno);
    const DWORD attributes = GetFileAttributesW(dir.file("song.wav").c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(contents(dir.file("song.wav")), "new");
}

// What Windows will not replace is refused with a line that says why, and
// stays as it was.
TEST(PlatformWindows, ReadOnlyAndHeldFilesAreRefusedAndKept)
{
    temp_folder dir;
    put_text(dir.file("locked.wav"), "theirs");
    ASSERT_TRUE(SetFileAttributesW(dir.file("locked.wav").c_str(), FILE_ATTRIBUTE_READONLY));
    put_text(dir.file("playing.wav"), "theirs");
    // A player that reads the file and shares neither writing nor deletion.
    const HANDLE player = CreateFileW(dir.file("playing.wav").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(player, INVALID_HANDLE_VALUE);

    const struct {
        const char *name;
        int error;
    } rows[] = {{"locked.wav", ERROR_READ_ONLY}, {"playing.wav", ERROR_HELD_OPEN}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        errno = 0;
        EXPECT_FALSE(write_new(dir.folder, r.name, "new"));
        EXPECT_EQ(errno, r.error) << error_text(errno);
        EXPECT_EQ(contents(dir.file(r.name)), "theirs");
    }
    // A pair whose second name is held: checked before the first rename,
    // so the first name keeps its old file too.
    put_text(dir.file("intro.wav"), "old");
    {
        pending_file pair[2];
        ASSERT_TRUE(create_pending(dir.folder, "intro.wav", pair[0]) && write_file(pair[0], "new", 3) &&
                    create_pending(dir.folder, "playing.wav", pair[1]) && write_file(pair[1], "new", 3) &&
                    complete_pending(pair[0]) && complete_pending(pair[1]));
        std::size_t failed = 9;
        EXPECT_FALSE(place_pending(pair, 2, failed));
        EXPECT_EQ(errno, ERROR_HELD_OPEN) << error_text(errno);
        EXPECT_EQ(failed, 1u);
    }
    EXPECT_EQ(contents(dir.file("intro.wav")), "old");
    EXPECT_EQ(contents(dir.file("playing.wav")), "theirs");
    CloseHandle(player);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"intro.wav", "locked.wav", "playing.wav"}));
}

// '\\' separates folders as '/' does, and both may stand in one path.
TEST(PlatformWindows, BackslashSeparatesFolders)
{
    EXPECT_TRUE(is_path_separator('\\'));
    temp_folder dir("Müsik");
    for (const std::string &path : {utf8(dir.top) + "\\Müsik", utf8(dir.top) + "/Müsik"}) {
        SCOPED_TRACE(path);
        int error = 0;
        EXPECT_EQ(type_of_path(path.c_str(), error), path_type::folder);
        output_folder folder;
        ASSERT_TRUE(open_output_folder(path.c_str(), folder)) << error_text(errno);
        ASSERT_TRUE(write_new(folder, "song.wav", path));
        EXPECT_EQ(contents(dir.file("song.wav")), path);
    }
}

// The names Windows keeps for devices, in any folder and with any
// extension, are neither a data file nor an output.
TEST(PlatformWindows, DeviceNamesAreRefused)
{
    temp_folder dir;
    for (const char *name : {"NUL", "con", "aux.wav", "COM1.dat", "lpt9"}) {
        SCOPED_TRACE(name);
        data_file data;
        EXPECT_EQ(open_data_file(name, data).status, data_open_status::not_regular);
        int error = 0;
        EXPECT_EQ(type_of_path(name, error), path_type::other);
        pending_file file;
        EXPECT_FALSE(create_pending(dir.folder, name, file));
        EXPECT_EQ(errno, ERROR_DEVICE_NAME);
        // Nor a cover to read (CON would wait for typing).
        std::vector<unsigned char> bytes;
        error = 0;
        EXPECT_FALSE(read_small_file(name, 100, bytes, error));
        EXPECT_EQ(error, ERROR_DEVICE_NAME);
    }
    // Names that only begin like one are files like any other.
    for (const char *name : {"console.wav", "nul1", "COM0", "auxiliary.dat"})
        EXPECT_TRUE(write_new(dir.folder, name, "x")) << name;
    EXPECT_EQ(dir.names().size(), 4u);
}

// Killed from outside between two writes, a process leaves no temporary
// file: it was delete-pending from its creation.
TEST(PlatformWindows, AKilledProcessLeavesNoTemporaryFile)
{
    temp_folder dir;
    wchar_t self[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    ASSERT_TRUE(SetEnvironmentVariableW(HOLD_VARIABLE, dir.path.c_str()));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child = {};
    std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_list_tests";
    const BOOL started =
        CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child);
    SetEnvironmentVariableW(HOLD_VARIABLE, nullptr);
    ASSERT_TRUE(started);
    for (int i = 0; i < 600 && !fs::exists(dir.file("ready")); ++i)
        Sleep(50);
    ASSERT_TRUE(fs::exists(dir.file("ready")));
    EXPECT_EQ(WaitForSingleObject(child.hProcess, 0), WAIT_TIMEOUT) << "the child ended by itself";
    TerminateProcess(child.hProcess, 9);
    WaitForSingleObject(child.hProcess, 30000);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"ready"});
}

} // namespace

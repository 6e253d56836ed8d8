// The Windows platform layer: output files put in place whole or not at
// all, over an old file, refused over a read-only or a held one, gone when
// the process is killed; paths in any script; device names refused.
#include "platform/platform.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Set in a child's environment: the folder it holds an unfinished file in.
constexpr const wchar_t *HOLD_VARIABLE = L"BGM_TEST_HOLD_FILE_IN";

std::string utf8(const fs::path &path)
{
    return path.u8string();
}

struct scratch_dir {
    fs::path path;
    output_folder folder;
    explicit scratch_dir(const char *under = "")
    {
        std::random_device random;
        path = fs::temp_directory_path() / ("bgm-platform-" + std::to_string(random()));
        if (*under != '\0')
            path /= fs::u8path(under);
        fs::create_directories(path);
        EXPECT_TRUE(open_output_folder(utf8(path).c_str(), folder)) << utf8(path);
    }
    ~scratch_dir()
    {
        std::error_code error;
        for (const auto &entry : fs::directory_iterator(path, error))
            SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
        fs::remove_all(path, error);
    }
    fs::path file(const std::string &name) const { return path / fs::u8path(name); }
    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        for (const auto &entry : fs::directory_iterator(path))
            found.push_back(utf8(entry.path().filename()));
        std::sort(found.begin(), found.end());
        return found;
    }
};

std::string contents(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put_text(const fs::path &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

bool write_new(const output_folder &folder, const char *name, const std::string &text)
{
    pending_file file;
    return create_pending(folder, name, file) && write_pending(file, text.data(), text.size()) &&
           finish_pending(file);
}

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
        !write_pending(file, "part", 4))
        std::_Exit(3);
    put_text(fs::path(where) / "ready", "");
    Sleep(INFINITE);
    return true;
}();

// A scratch file reads back what was written into it and is gone once
// closed: hidden while open, deleted when its handle closes.
TEST(PlatformWindows, AScratchFileReadsBackAndGoesWhenClosed)
{
    scratch_dir dir;
    put_text(dir.file("song.ogg"), "old");
    {
        scratch_file scratch;
        ASSERT_TRUE(create_scratch(dir.folder, scratch)) << error_text(errno);
        std::vector<unsigned char> written(100000);
        for (std::size_t i = 0; i < written.size(); ++i)
            written[i] = static_cast<unsigned char>(i * 7 + i / 251);
        ASSERT_TRUE(write_scratch(scratch, written.data(), written.size()));
        std::uint64_t at = 0;
        ASSERT_TRUE(tell_scratch(scratch, at));
        EXPECT_EQ(at, written.size());
        ASSERT_TRUE(seek_scratch(scratch, 0));
        std::vector<unsigned char> read_back(written.size() + 10);
        std::size_t got = 0;
        ASSERT_TRUE(read_scratch(scratch, read_back.data(), read_back.size(), got)) << error_text(errno);
        ASSERT_EQ(got, written.size());
        read_back.resize(got);
        EXPECT_TRUE(read_back == written);
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"song.ogg"});
    EXPECT_EQ(contents(dir.file("song.ogg")), "old");
}

TEST(PlatformWindows, AFileAppearsOnlyWhenFinishedOverTheOldOne)
{
    scratch_dir dir;
    put_text(dir.file("song.wav"), "old");
    {
        pending_file file;
        ASSERT_TRUE(create_pending(dir.folder, "song.wav", file)) << error_text(errno);
        ASSERT_TRUE(write_pending(file, "new!", 4));
        std::uint64_t at = 0;
        ASSERT_TRUE(tell_pending(file, at));
        EXPECT_EQ(at, 4u);
        ASSERT_TRUE(seek_pending(file, 3));
        ASSERT_TRUE(write_pending(file, "?", 1));
        EXPECT_EQ(contents(dir.file("song.wav")), "old");
        ASSERT_TRUE(finish_pending(file)) << error_text(errno);
    }
    EXPECT_EQ(contents(dir.file("song.wav")), "new?");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"song.wav"});
    const DWORD attributes = GetFileAttributesW(dir.file("song.wav").c_str());
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);

    // Dropped, or forgotten: the old file stays, nothing else.
    {
        pending_file dropped;
        ASSERT_TRUE(create_pending(dir.folder, "song.wav", dropped));
        ASSERT_TRUE(write_pending(dropped, "lost", 4));
        discard_pending(dropped);
        pending_file forgotten;
        ASSERT_TRUE(create_pending(dir.folder, "song.wav", forgotten));
        ASSERT_TRUE(reserve_pending(forgotten, 1 << 20));
        ASSERT_TRUE(write_pending(forgotten, "lost", 4));
    }
    EXPECT_EQ(contents(dir.file("song.wav")), "new?");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"song.wav"});
}

// What Windows will not replace is refused with a line that says why, and
// stays as it was.
TEST(PlatformWindows, ReadOnlyAndHeldFilesAreRefusedAndKept)
{
    scratch_dir dir;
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
        ASSERT_TRUE(create_pending(dir.folder, "intro.wav", pair[0]) && write_pending(pair[0], "new", 3) &&
                    create_pending(dir.folder, "playing.wav", pair[1]) && write_pending(pair[1], "new", 3) &&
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
    EXPECT_STREQ(error_text(ERROR_READ_ONLY), "it is marked read-only");
    EXPECT_STREQ(error_text(ERROR_HELD_OPEN), "it is open in another program");
}

// A folder and a data file named in other scripts than Latin.
TEST(PlatformWindows, PathsInAnyScript)
{
    scratch_dir dir("Müsik/日本");
    ASSERT_TRUE(write_new(dir.folder, "01-Ä 曲.wav", "new"));
    EXPECT_EQ(contents(dir.file("01-Ä 曲.wav")), "new");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"01-Ä 曲.wav"});

    put_text(dir.file("データ.dat"), "0123456789");
    const std::string data_path = utf8(dir.file("データ.dat"));
    int error = 0;
    EXPECT_EQ(type_of_path(data_path.c_str(), error), path_type::regular);
    EXPECT_EQ(type_of_path(utf8(dir.path).c_str(), error), path_type::folder);
    EXPECT_EQ(type_of_path(utf8(dir.file("無い")).c_str(), error), path_type::missing);
    data_file data;
    ASSERT_EQ(open_data_file(data_path.c_str(), data).status, data_open_status::ok);
    EXPECT_EQ(data_file_size(data), 10);
    unsigned char got[4] = {};
    ASSERT_EQ(read_data(data, got, 4, 6).status, data_read_status::ok);
    EXPECT_EQ(std::string(got, got + 4), "6789");
    EXPECT_EQ(read_data(data, got, 4, 8).status, data_read_status::ended);
    EXPECT_TRUE(is_open_file(dir.folder, "データ.dat", data));
    EXPECT_FALSE(is_open_file(dir.folder, "01-Ä 曲.wav", data));
    EXPECT_EQ(close_data_file(data), 0);
    // The same file read whole, and cut one byte past a limit.
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(read_small_file(data_path.c_str(), 100, bytes, error)) << error_text(error);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
    ASSERT_TRUE(read_small_file(data_path.c_str(), 3, bytes, error)) << error_text(error);
    EXPECT_GT(bytes.size(), 3u);
    EXPECT_FALSE(read_small_file(utf8(dir.file("無い")).c_str(), 100, bytes, error));
    EXPECT_EQ(error, ENOENT);
}

// The names Windows keeps for devices, in any folder and with any
// extension, are neither a data file nor an output.
TEST(PlatformWindows, DeviceNamesAreRefused)
{
    scratch_dir dir;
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
    scratch_dir dir;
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

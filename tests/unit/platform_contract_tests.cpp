// What the platform layer promises on every system, one table of rows run
// against the system's own code (the native build's POSIX layer, the
// Windows build's under wine): output files that appear only when
// complete, whole, over an old file or not at all, alone or together;
// scratch files; the data file; a small file read whole; folders and
// paths in any script; the texts of errors. Each row that starts output
// files runs under every way the system starts one (file_ways). What
// only one system does is tested beside it (platform_posix_tests.cpp,
// platform_windows_tests.cpp).
#include "platform/platform.h"
#include "platform_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

namespace {

void scratch_file_reads_back_and_goes_when_closed(const file_way &way)
{
    temp_folder dir;
    put_text(dir.file("song.ogg"), "old");
    {
        scratch_file scratch;
        ASSERT_TRUE(create_scratch(dir.folder, scratch)) << error_text(errno);
        std::vector<unsigned char> written(100000);
        for (std::size_t i = 0; i < written.size(); ++i)
            written[i] = static_cast<unsigned char>(i * 7 + i / 251);
        ASSERT_TRUE(write_file(scratch, written.data(), written.size()));
        std::uint64_t at = 0;
        ASSERT_TRUE(tell_file(scratch, at));
        EXPECT_EQ(at, written.size());
        EXPECT_EQ(dir.names().size(), way.shows_scratch_name ? 2u : 1u);
        ASSERT_TRUE(seek_file(scratch, 0));
        std::vector<unsigned char> read_back(written.size() + 10);
        std::size_t got = 0;
        ASSERT_TRUE(read_scratch(scratch, read_back.data(), read_back.size(), got)) << error_text(errno);
        ASSERT_EQ(got, written.size());
        read_back.resize(got);
        EXPECT_TRUE(read_back == written);
        // At the end: nothing more, and no error.
        ASSERT_TRUE(read_scratch(scratch, read_back.data(), 10, got));
        EXPECT_EQ(got, 0u);
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"song.ogg"});
    EXPECT_EQ(contents(dir.file("song.ogg")), "old");
}

void output_file_appears_only_when_finished(const file_way &way)
{
    temp_folder dir;
    put_text(dir.file("song.wav"), "old");
    {
        pending_file file;
        ASSERT_TRUE(create_pending(dir.folder, "song.wav", file)) << error_text(errno);
        ASSERT_TRUE(reserve_pending(file, 1 << 20)) << error_text(errno);
        ASSERT_TRUE(write_file(file, "new!", 4));
        std::uint64_t at = 0;
        ASSERT_TRUE(tell_file(file, at));
        EXPECT_EQ(at, 4u);
        ASSERT_TRUE(seek_file(file, 3));
        ASSERT_TRUE(write_file(file, "?", 1));
        EXPECT_EQ(contents(dir.file("song.wav")), "old");
        EXPECT_EQ(dir.names().size(), way.shows_pending_name ? 2u : 1u);
        ASSERT_TRUE(finish_pending(file)) << error_text(errno);
    }
    // Whole, as long as what was written: the reservation is no length.
    EXPECT_EQ(contents(dir.file("song.wav")), "new?");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"song.wav"});

    // Dropped, or just forgotten: the old file stays, nothing else.
    {
        pending_file dropped;
        ASSERT_TRUE(create_pending(dir.folder, "song.wav", dropped));
        ASSERT_TRUE(write_file(dropped, "lost", 4));
        discard_pending(dropped);
        pending_file forgotten;
        ASSERT_TRUE(create_pending(dir.folder, "song.wav", forgotten));
        ASSERT_TRUE(reserve_pending(forgotten, 1 << 20));
        ASSERT_TRUE(write_file(forgotten, "lost", 4));
    }
    EXPECT_EQ(contents(dir.file("song.wav")), "new?");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"song.wav"});
}

// A folder under the name is refused at the start, and stays.
void output_file_is_refused_over_a_folder(const file_way &)
{
    temp_folder dir;
    std::filesystem::create_directory(dir.file("folder.wav"));
    pending_file blocked;
    errno = 0;
    EXPECT_FALSE(create_pending(dir.folder, "folder.wav", blocked));
    EXPECT_EQ(errno, EISDIR) << error_text(errno);
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("folder.wav")));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"folder.wav"});
}

bool complete_both(const temp_folder &dir, pending_file (&files)[2], const char *first, const char *second)
{
    return create_pending(dir.folder, first, files[0]) && create_pending(dir.folder, second, files[1]) &&
           write_file(files[0], "new", 3) && write_file(files[1], "new", 3) && complete_pending(files[0]) &&
           complete_pending(files[1]);
}

// Files that belong together (a --split track's two): completed under
// hidden names first, the names as they were, then put in place in one
// step.
void files_completed_together_take_their_names_together(const file_way &)
{
    temp_folder dir;
    put_text(dir.file("intro.wav"), "old");
    {
        pending_file files[2];
        ASSERT_TRUE(complete_both(dir, files, "intro.wav", "loop.wav")) << error_text(errno);
        EXPECT_EQ(dir.names().size(), 3u); // the old file and two hidden names
        EXPECT_EQ(contents(dir.file("intro.wav")), "old");
        std::size_t failed = 9;
        ASSERT_TRUE(place_pending(files, 2, failed)) << error_text(errno);
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"intro.wav", "loop.wav"}));
    EXPECT_EQ(contents(dir.file("intro.wav")), "new");
    EXPECT_EQ(contents(dir.file("loop.wav")), "new");
}

// A folder put under the second name after both were completed: neither
// is placed, and the first name is as it was, empty or with its old file.
void a_pair_is_placed_both_or_neither(const file_way &)
{
    temp_folder dir;
    const struct {
        const char *first;
        const char *old; // at the first name before, or nullptr
    } rows[] = {{"one.wav", nullptr}, {"intro.wav", "kept"}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.first);
        if (r.old != nullptr)
            put_text(dir.file(r.first), r.old);
        {
            pending_file files[2];
            ASSERT_TRUE(complete_both(dir, files, r.first, "two.wav")) << error_text(errno);
            ASSERT_TRUE(std::filesystem::create_directory(dir.file("two.wav")));
            std::size_t failed = 9;
            errno = 0;
            EXPECT_FALSE(place_pending(files, 2, failed));
            EXPECT_EQ(errno, EISDIR) << error_text(errno);
            EXPECT_EQ(failed, 1u);
        }
        if (r.old != nullptr) {
            EXPECT_EQ(dir.names(), (std::vector<std::string>{r.first, "two.wav"}));
            EXPECT_EQ(contents(dir.file(r.first)), r.old);
        } else {
            EXPECT_EQ(dir.names(), std::vector<std::string>{"two.wav"});
        }
        std::filesystem::remove_all(dir.file("two.wav"));
        std::filesystem::remove(dir.file(r.first));
    }
}

// Which name in a folder is the file already open, so that no output
// replaces the data it is cut from: that file, never another one with the
// same bytes, nor no file.
void knows_which_name_is_the_open_data_file(const file_way &)
{
    temp_folder dir;
    put_text(dir.file("data"), "music");
    put_text(dir.file("other"), "music");
    data_file data;
    ASSERT_EQ(open_data_file(utf8(dir.file("data")).c_str(), data).status, data_open_status::ok);
    const struct {
        const char *name;
        bool same;
    } rows[] = {{"data", true}, {"other", false}, {"missing", false}};
    for (const auto &r : rows)
        EXPECT_EQ(is_open_file(dir.folder, r.name, data), r.same) << r.name;
}

// The data file: opened only when it is a regular file, its size, reads
// by position to the end and not past it, closed.
void data_file_reads_by_position(const file_way &)
{
    temp_folder dir;
    put_text(dir.file("kvbgm_tr.dat"), "0123456789");
    data_file data;
    ASSERT_EQ(open_data_file(utf8(dir.file("kvbgm_tr.dat")).c_str(), data).status, data_open_status::ok);
    EXPECT_EQ(data_file_size(data), 10);
    unsigned char got[4] = {};
    ASSERT_EQ(read_data(data, got, 4, 6).status, data_read_status::ok);
    EXPECT_EQ(std::string(got, got + 4), "6789");
    ASSERT_EQ(read_data(data, got, 4, 0).status, data_read_status::ok);
    EXPECT_EQ(std::string(got, got + 4), "0123");
    EXPECT_EQ(read_data(data, got, 4, 8).status, data_read_status::ended);
    EXPECT_EQ(read_data(data, got, 1, 10).status, data_read_status::ended);
    EXPECT_EQ(close_data_file(data), 0);
    EXPECT_EQ(data.handle, -1);

    data_file missing;
    const data_open_result none = open_data_file(utf8(dir.file("none.dat")).c_str(), missing);
    EXPECT_EQ(none.status, data_open_status::missing);
    EXPECT_EQ(none.error, ENOENT);
    data_file folder;
    EXPECT_EQ(open_data_file(utf8(dir.path).c_str(), folder).status, data_open_status::directory);
}

// A small file read whole: all of it over more than one read, more than
// the limit of a longer one, a missing one with its error.
void small_file_is_read_whole(const file_way &)
{
    temp_folder dir;
    const std::string text(70000, 'x');
    put_text(dir.file("cover"), text);
    const std::string path = utf8(dir.file("cover"));
    std::vector<unsigned char> bytes;
    int error = 0;
    ASSERT_TRUE(read_small_file(path.c_str(), text.size(), bytes, error)) << error_text(error);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);
    ASSERT_TRUE(read_small_file(path.c_str(), 10, bytes, error)) << error_text(error);
    EXPECT_GT(bytes.size(), 10u);
    EXPECT_LT(bytes.size(), text.size());
    EXPECT_FALSE(read_small_file(utf8(dir.file("missing")).c_str(), 100, bytes, error));
    EXPECT_EQ(error, ENOENT);
}

// A folder, an output file and a data file named in other scripts than
// Latin: paths are UTF-8 on every system.
void paths_in_any_script(const file_way &)
{
    temp_folder dir("Müsik/日本");
    ASSERT_TRUE(write_new(dir.folder, "01-Ä 曲.wav", "new")) << error_text(errno);
    EXPECT_EQ(contents(dir.file("01-Ä 曲.wav")), "new");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"01-Ä 曲.wav"});

    put_text(dir.file("データ.dat"), "0123456789");
    const std::string data_path = utf8(dir.file("データ.dat"));
    data_file data;
    ASSERT_EQ(open_data_file(data_path.c_str(), data).status, data_open_status::ok);
    unsigned char got[4] = {};
    ASSERT_EQ(read_data(data, got, 4, 6).status, data_read_status::ok);
    EXPECT_EQ(std::string(got, got + 4), "6789");
    EXPECT_TRUE(is_open_file(dir.folder, "データ.dat", data));
    EXPECT_FALSE(is_open_file(dir.folder, "01-Ä 曲.wav", data));
    std::vector<unsigned char> bytes;
    int error = 0;
    ASSERT_TRUE(read_small_file(data_path.c_str(), 100, bytes, error)) << error_text(error);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
}

// What a path names, whether anything stands there, and '/' between
// folders.
void paths_say_what_they_name(const file_way &)
{
    temp_folder dir("Müsik");
    put_text(dir.file("データ.dat"), "0123456789");
    const struct {
        std::string path;
        path_type type;
        bool exists;
    } rows[] = {
        {utf8(dir.file("データ.dat")), path_type::regular, true},
        {utf8(dir.path), path_type::folder, true},
        {utf8(dir.file("無い")), path_type::missing, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.path);
        int error = 0;
        EXPECT_EQ(type_of_path(r.path.c_str(), error), r.type);
        if (r.type == path_type::missing) {
            EXPECT_EQ(error, ENOENT);
        }
        EXPECT_EQ(path_exists(r.path.c_str()), r.exists);
    }
    EXPECT_TRUE(is_path_separator('/'));
    EXPECT_FALSE(is_path_separator('a'));
    EXPECT_FALSE(is_path_separator(':'));
}

// An output folder: a file or nothing there is refused with its error;
// the files written go into the folder opened, not the current one.
void output_folders(const file_way &)
{
    temp_folder dir;
    put_text(dir.file("file"), "x");
    const struct {
        std::string path;
        int error;
    } refused[] = {{utf8(dir.file("file")), ENOTDIR}, {utf8(dir.file("none")), ENOENT}};
    for (const auto &r : refused) {
        SCOPED_TRACE(r.path);
        output_folder folder;
        errno = 0;
        EXPECT_FALSE(open_output_folder(r.path.c_str(), folder));
        EXPECT_EQ(errno, r.error) << error_text(errno);
    }
    std::filesystem::create_directory(dir.file("out"));
    output_folder out;
    ASSERT_TRUE(open_output_folder(utf8(dir.file("out")).c_str(), out)) << error_text(errno);
    EXPECT_EQ(out.path, utf8(dir.file("out")));
    ASSERT_TRUE(write_new(out, "song.wav", "new")) << error_text(errno);
    EXPECT_EQ(contents(dir.file("out") / "song.wav"), "new");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"file", "out"}));
}

// The texts of errors, the same words on every system.
void errors_read_the_same_everywhere(const file_way &)
{
    const struct {
        int code;
        const char *text;
    } rows[] = {
        {ENOSPC, "No space left on device"},
        {ENOENT, "No such file or directory"},
        {EISDIR, "Is a directory"},
        {ENOTDIR, "Not a directory"},
        {EACCES, "Permission denied"},
        {ERROR_HELD_OPEN, "it is open in another program"},
        {ERROR_READ_ONLY, "it is marked read-only"},
        {ERROR_DEVICE_NAME, "it is a device name"},
        {0x7654321, "Unknown error 124076833"},
    };
    for (const auto &r : rows)
        EXPECT_STREQ(error_text(r.code), r.text) << r.code;
}

struct contract_row {
    const char *name;
    void (*check)(const file_way &way);
    bool each_way; // runs under each way of starting an output file
};

constexpr contract_row CONTRACT[] = {
    {"ScratchFileReadsBackAndGoesWhenClosed", scratch_file_reads_back_and_goes_when_closed, true},
    {"OutputFileAppearsOnlyWhenFinished", output_file_appears_only_when_finished, true},
    {"OutputFileIsRefusedOverAFolder", output_file_is_refused_over_a_folder, true},
    {"FilesCompletedTogetherTakeTheirNamesTogether", files_completed_together_take_their_names_together, true},
    {"APairIsPlacedBothOrNeither", a_pair_is_placed_both_or_neither, true},
    {"KnowsWhichNameIsTheOpenDataFile", knows_which_name_is_the_open_data_file, false},
    {"DataFileReadsByPosition", data_file_reads_by_position, false},
    {"SmallFileIsReadWhole", small_file_is_read_whole, false},
    {"PathsInAnyScript", paths_in_any_script, true},
    {"PathsSayWhatTheyName", paths_say_what_they_name, false},
    {"OutputFolders", output_folders, true},
    {"ErrorsReadTheSameEverywhere", errors_read_the_same_everywhere, false},
};

struct contract_case {
    const contract_row *row;
    file_way way;
    std::string name;
};

std::vector<contract_case> contract_cases()
{
    const std::vector<file_way> ways = file_ways();
    std::vector<contract_case> cases;
    for (const contract_row &row : CONTRACT) {
        if (!row.each_way || ways.size() == 1) {
            cases.push_back({&row, ways.front(), row.name});
            continue;
        }
        for (const file_way &way : ways)
            cases.push_back({&row, way, std::string(row.name) + "_" + way.name});
    }
    return cases;
}

// Shown as its name, in test lists too.
void PrintTo(const contract_case &c, std::ostream *out)
{
    *out << c.name;
}

class PlatformContract : public testing::TestWithParam<contract_case> {
protected:
    void TearDown() override { file_ways().front().use(); }
};

TEST_P(PlatformContract, Holds)
{
    const contract_case &c = GetParam();
    c.way.use();
    c.row->check(c.way);
}

INSTANTIATE_TEST_SUITE_P(Rows, PlatformContract, testing::ValuesIn(contract_cases()),
                         [](const testing::TestParamInfo<contract_case> &row) { return row.param.name; });

} // namespace

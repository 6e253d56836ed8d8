// The command line as a user meets it: refused arguments that leave the
// files already there alone, --version, --list without a data file, and
// a data file and an output folder named on the command line.
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One second of the data file's audio: 44100 frames of 4 bytes.
constexpr std::int64_t SECOND = 176400; // bytes
constexpr std::int64_t FRAME = 4;       // bytes

// The arguments quoted, each with a space before it, so that an empty one or one with a space in
// it can be told apart in a failure's trace.
std::string shown(const std::vector<std::string> &args)
{
    std::string text;
    for (const std::string &a : args)
        text += " \"" + a + "\"";
    return text;
}

// A folder as a user has it after an earlier run: the data file and the
// eight WAVs, each with bytes of its own.
struct earlier_run {
    temp_dir dir;
    // Each WAV holds its own name as text rather than audio, so a file that was rewritten, emptied
    // or swapped with another no longer matches.
    earlier_run()
    {
        dir.link_full_data();
        for (const track_place &t : TRACKS)
            write_text(dir.file(t.name), std::string("kept: ") + t.name);
    }
    void expect_untouched() const
    {
        // The names are sorted before the comparison, which expects list_dir to give them in that
        // order. Comparing the full list also catches a file left over beside the nine, such as a
        // partly written one.
        std::vector<std::string> names = {"kvbgm_tr.dat"};
        for (const track_place &t : TRACKS)
            names.push_back(t.name);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(list_dir(dir.path), names);
        for (const track_place &t : TRACKS)
            EXPECT_EQ(read_text(dir.file(t.name)), std::string("kept: ") + t.name);
    }
};

TEST(CliRefusals, ArgumentsFromOtherToolsChangeNothing)
{
    // One command line and the whole output it must give: the comparison is exact, so a summary or
    // a Create line printed before the refusal fails the row.
    struct row {
        std::vector<std::string> args;
        const char *message;
    };
    const row rows[] = {
        // Read as 0 passes and then 5 before: every track in 5 passes.
        {{"--fade", "5"}, "unknown option: --fade (see --help)\n"},
        {{"--loop", "3", "t1"}, "unknown option: --loop (see --help)\n"},
        {{"1", "--track=3", "T9"}, "unknown option: --track=3 (see --help)\n"},
        // "x" and "-t" hold no number of passes; the 2 after them once hid that.
        {{"x", "2", "T1"}, "repeat must be 1-10\n"},
        {{"-t", "3"}, "repeat must be 1-10\n"},
        {{"--data=", "T1"}, "--data= needs a path\n"},
        {{"--out=", "T1"}, "--out= needs a folder\n"},
        {{"--out=music", "T1"}, "cannot write into music: No such file or directory\n"},
        {{"--out=01-Lantern Steps.wav"}, "cannot write into 01-Lantern Steps.wav: Not a directory\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE("args" + shown(r.args));
        // A new folder for each row, so that a row that did change something cannot make the rows
        // after it fail or pass.
        const earlier_run before;
        const run_result result = run_program(before.dir.path, r.args);
        EXPECT_EQ(result.out, r.message);
        // Refused arguments end with 1; a data file that is missing or too short ends with 2, as
        // MessagesNameTheDataFileAsGiven checks.
        EXPECT_EQ(result.exit_status, 1);
        before.expect_untouched();
    }
}

TEST(CliWords, VersionNamesTheProgram)
{
    temp_dir dir;
    // The second command line puts --version after --fade, which is refused when --version is not
    // there: the version must win wherever it stands among the words.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--version"}, {"T9", "--fade", "--version"}}) {
        const run_result r = run_program(dir.path, args);
        EXPECT_EQ(r.out, "bgm-extract " BGM_VERSION "\n") << shown(args);
        EXPECT_EQ(r.exit_status, 0);
    }
    // The folder started empty, without a data file, and must stay so.
    EXPECT_TRUE(list_dir(dir.path).empty());
}

// Frames as m:ss.mmm, to the nearest millisecond.
std::string clock_time(std::int64_t frames)
{
    // Half of 44100 is added before the division, which would otherwise round down. Track 1 has
    // 14,875,136 / 4 = 3,718,784 frames: 3,718,806,050 / 44100 gives 84326 ms, shown as 1:24.326.
    const std::int64_t ms = (frames * 1000 + 22050) / 44100;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", static_cast<long long>(ms / 60000),
                  static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
    return text;
}

// The expected table is computed here from TRACKS, apart from the program's own plan, and compared
// as one text, so column widths and spaces count too.
TEST(CliWords, ListAnswersHowBigAndHowLongWithoutTheDataFile)
{
    // Four passes and a ten-second faded tail: the track, its loop three
    // times more, ten seconds, and the 44-byte header.
    std::string expected =
        " #  file                       piece      loop  loop start  loop end  file bytes    duration\n";
    std::int64_t total_bytes = 0;
    for (int i = 0; i < 8; ++i) {
        const track_place &t = TRACKS[i];
        // Track 3, for example: 7,868,416 + 3 x 7,625,216 + 1,764,000 = 32,508,064 bytes of audio,
        // so its line shows 32508108 with the header.
        const std::int64_t data = (t.end - t.start) + 3 * (t.end - t.loop_start) + 10 * SECOND;
        char line[256];
        // The positions and lengths are in frames, hence the divisions by FRAME, while the file
        // size is in bytes. Loop start and end count from the start of the track, not of the data
        // file. The name column's 22 characters are just the length of the longest name,
        // 06-Distant Orchard.wav.
        std::snprintf(line, sizeof line, "%2d  %-22s  %8s  %8s  %10lld  %8lld  %10lld  %10s\n", i + 1, t.name,
                      clock_time((t.end - t.start) / FRAME).c_str(),
                      clock_time((t.end - t.loop_start) / FRAME).c_str(),
                      static_cast<long long>((t.loop_start - t.start) / FRAME),
                      static_cast<long long>((t.end - t.start) / FRAME), static_cast<long long>(44 + data),
                      clock_time(data / FRAME).c_str());
        expected += line;
        total_bytes += 44 + data;
    }
    // 8 x 44 + 151,505,856 + 3 x (151,505,856 - 14,840,520) + 80 x 176,400.
    EXPECT_EQ(total_bytes, 575614216);
    // The total duration leaves the headers out: (575,614,216 - 352) / 4 = 143,903,466 frames,
    // which is 3263.117 seconds or 54:23.117.
    expected += "    total                                                              575614216   54:23.117\n";

    temp_dir dir;
    // The 4 is the number of passes and F10 the ten-second tail that the sizes above include. No
    // track is named, so all eight are listed.
    const run_result r = run_program(dir.path, {"--list", "4", "F10"});
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_TRUE(list_dir(dir.path).empty());
}

// The line a run prints ahead of its Create lines, and even when the data file then turns out to
// be missing. The track is shown as a range, so a single one has the same number twice.
std::string summary_one_pass_track_3()
{
    return "track=3-3 , repeat=1 , fade=0 , fade pattern=0\n";
}

// The file a plain "1 T3" run writes next to the data file.
std::vector<unsigned char> plain_track_3()
{
    temp_dir dir;
    dir.link_full_data();
    const run_result r = run_program(dir.path, {"1", "T3"});
    // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function that
    // returns the bytes cannot do. The caller's check of the size stops the test instead.
    EXPECT_EQ(r.exit_status, 0);
    return read_file(dir.file(TRACKS[2].name));
}

TEST(CliPaths, DataFileAndOutputFolderGiveTheSameFile)
{
    const std::vector<unsigned char> plain = plain_track_3();
    // One pass without a fade is the track as it lies in the data file, 7,868,416 bytes, behind
    // the 44-byte header. The cases below compare against these bytes, so the test ends here if
    // the size is wrong.
    ASSERT_EQ(plain.size(), 44u + 7868416u);
    const std::string name = TRACKS[2].name;

    {
        SCOPED_TRACE("--data= an absolute path, written into the current folder");
        // Two folders, so that the listings show where the file went: the current folder gets the
        // WAV and nothing else, and the data file's folder gains nothing.
        temp_dir game;
        game.link_full_data();
        temp_dir here;
        const run_result r = run_program(here.path, {"--data=" + game.file("kvbgm_tr.dat"), "1", "T3"});
        EXPECT_EQ(r.out, summary_one_pass_track_3() + "Create " + name + " ...\n");
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(list_dir(here.path), std::vector<std::string>{name});
        EXPECT_TRUE(read_file(here.file(name)) == plain);
        EXPECT_EQ(list_dir(game.path), std::vector<std::string>{"kvbgm_tr.dat"});
    }
    {
        SCOPED_TRACE("--out= an absolute path with a slash, the data file in the current folder");
        temp_dir here;
        here.link_full_data();
        temp_dir music;
        // The option stands between the number of passes and the track, so it must not disturb how
        // those words are read. The slash at its end must not change the path that the Create line
        // shows.
        const run_result r = run_program(here.path, {"1", "--out=" + music.path + "/", "T3"});
        EXPECT_EQ(r.out, summary_one_pass_track_3() + "Create " + music.file(name) + " ...\n");
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(list_dir(here.path), std::vector<std::string>{"kvbgm_tr.dat"});
        EXPECT_EQ(list_dir(music.path), std::vector<std::string>{name});
        EXPECT_TRUE(read_file(music.file(name)) == plain);
    }
    {
        SCOPED_TRACE("both relative to the current folder");
        temp_dir here;
        fs::create_directory(here.file("game"));
        fs::create_directory(here.file("music"));
        // A hard link gives the data file a second name without copying its 150 MB; both names
        // must lie on the same file system.
        fs::create_hard_link(full_data_file(), here.file("game/kvbgm_tr.dat"));
        const run_result r = run_program(here.path, {"--data=game/kvbgm_tr.dat", "--out=music", "1", "T3"});
        // With a relative folder the Create line shows the path as joined from the option, not an
        // absolute one.
        EXPECT_EQ(r.out, summary_one_pass_track_3() + "Create " + program_joined("music", name) + " ...\n");
        EXPECT_EQ(r.exit_status, 0);
        // The current folder holds just the two folders made above, so neither the WAV nor
        // anything temporary was put beside them.
        EXPECT_EQ(list_dir(here.path), (std::vector<std::string>{"game", "music"}));
        EXPECT_EQ(list_dir(here.file("game")), std::vector<std::string>{"kvbgm_tr.dat"});
        EXPECT_EQ(list_dir(here.file("music")), std::vector<std::string>{name});
        EXPECT_TRUE(read_file(here.file("music/" + name)) == plain);
    }
}

TEST(CliPaths, MessagesNameTheDataFileAsGiven)
{
    temp_dir here;
    fs::create_directory(here.file("game"));
    // The folder exists but the file in it does not. The message repeats the path given in --data=
    // and, unlike the others here, ends without a newline.
    const run_result missing = run_program(here.path, {"--data=game/kvbgm_tr.dat", "1", "T3"});
    EXPECT_EQ(missing.out, summary_one_pass_track_3() + "game/kvbgm_tr.dat not found.");
    EXPECT_EQ(missing.exit_status, 2);

    // The file ends 1000 bytes into track 3: 38,879,760 + 1000 = 38,880,760 bytes, while the track
    // needs 38,879,760 + 7,868,416 = 46,748,176. It can be opened, so the run gets as far as the
    // Create line before it fails.
    write_data_file(here.file("game/short.dat"), TRACKS[2].start + 1000);
    const run_result short_file = run_program(here.path, {"--data=game/short.dat", "1", "T3"});
    EXPECT_EQ(short_file.out, summary_one_pass_track_3() + "Create " + TRACKS[2].name + " ...\n" +
                                  "game/short.dat is too short for track 3: 38880760 bytes, the track ends at byte 46748176\n");
    EXPECT_EQ(short_file.exit_status, 2);
    // Checked after both runs: neither may leave a WAV, not even the part of track 3 that could be
    // read.
    EXPECT_EQ(list_dir(here.path), std::vector<std::string>{"game"});
}

} // namespace

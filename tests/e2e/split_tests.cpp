// --split: each track as an intro file and a loop file. Joined, their
// audio is the music the one file of the same settings holds, computed
// here from the generated data; the cut is where --list puts the final
// loop's start; the loop file loops over all of itself with
// --loop-points; a full disk or an interrupt between the two files
// leaves both names as they were. FLAC and Ogg Vorbis files are read back
// by flac, metaflac, oggdec, oggenc and vorbiscomment, and skipped where
// the build or the tools lack them. Short tracks (3 and 8) keep it cheap.
#include "loop_cue_bytes.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t FRAME = 4; // bytes

bool builds_format(const std::string &word)
{
    if (word.empty())
        return true;
    temp_dir dir;
    return run_program(dir.path, {word, "--list"}).exit_status == 0;
}

// Why a format's files cannot be checked here, or "".
std::string missing_for(const std::string &word)
{
    if (!builds_format(word))
        return "this build does not write " + word;
    if (word == "--flac" && (!have_command("flac") || !have_command("metaflac")))
        return "flac or metaflac is not installed (Debian: apt-get install flac)";
    if (word == "--ogg" && (!have_command("oggenc") || !have_command("oggdec") || !have_command("vorbiscomment")))
        return "oggenc, oggdec or vorbiscomment is not installed (Debian: apt-get install vorbis-tools)";
    return {};
}

std::string extension_of(const std::string &word)
{
    return word.empty() ? ".wav" : word == "--flac" ? ".flac" : ".ogg";
}

std::string intro_name(int track, const std::string &word)
{
    return file_name_in(track, " (intro)" + extension_of(word));
}

std::string loop_name(int track, const std::string &word)
{
    return file_name_in(track, " (loop)" + extension_of(word));
}

// Bytes of music before the final loop section: the piece up to its loop
// start, then every pass but the last.
std::int64_t cut_of(int track, int repeat)
{
    const track_place &t = TRACKS[track - 1];
    return (t.loop_start - t.start) + (repeat - 1) * (t.end - t.loop_start);
}

// The audio of the passes, straight from the generated data: the track,
// then its loop section again for each further pass.
std::vector<unsigned char> music(int track, int repeat)
{
    const track_place &t = TRACKS[track - 1];
    const std::int64_t length = (t.end - t.start) + (repeat - 1) * (t.end - t.loop_start);
    std::vector<unsigned char> v;
    v.reserve(static_cast<std::size_t>(length));
    for (std::int64_t p = t.start; static_cast<std::int64_t>(v.size()) < length;) {
        v.push_back(data_byte(p));
        if (++p == t.end)
            p = t.loop_start;
    }
    return v;
}

void put32(std::vector<unsigned char> &v, std::uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<unsigned char>(x >> (8 * i)));
}

// A 44,100 Hz 16-bit stereo WAV of the audio, with a smpl chunk looping
// all of it forever from cue point 1 at frame 0, and that cue point, when
// looped.
std::vector<unsigned char> wav_of(const std::vector<unsigned char> &audio, bool looped)
{
    const auto length = static_cast<std::uint32_t>(audio.size());
    std::vector<unsigned char> v = {'R', 'I', 'F', 'F'};
    put32(v, 36 + length + (looped ? 68 + 66 : 0));
    for (const char c : std::string("WAVEfmt "))
        v.push_back(static_cast<unsigned char>(c));
    for (const std::uint32_t x : {16u, 0x00020001u, 44100u, 176400u, 0x00100004u})
        put32(v, x); // size; PCM, 2 channels; rate; bytes a second; 4 bytes a frame, 16 bits
    for (const char c : std::string("data"))
        v.push_back(static_cast<unsigned char>(c));
    put32(v, length);
    v.insert(v.end(), audio.begin(), audio.end());
    if (looped) {
        for (const char c : std::string("smpl"))
            v.push_back(static_cast<unsigned char>(c));
        // Size; maker, product; 22,675 ns a sample; unity note 60; no
        // pitch fraction, SMPTE format or offset; one loop, no sampler
        // data; cue 1, forward, from frame 0 to the last, no fraction,
        // forever.
        for (const std::uint32_t x : {60u, 0u, 0u, 22675u, 60u, 0u, 0u, 0u, 1u, 0u, 1u, 0u})
            put32(v, x);
        put32(v, 0);
        put32(v, length / 4 - 1);
        put32(v, 0);
        put32(v, 0);
        const std::vector<unsigned char> cue = loop_cue_bytes(0);
        v.insert(v.end(), cue.begin(), cue.end());
    }
    return v;
}

std::string summary(int track, int repeat)
{
    return "track=" + std::to_string(track) + "-" + std::to_string(track) + " , repeat=" + std::to_string(repeat) +
           " , fade=0 , fade pattern=0\n";
}

std::string create_lines(int track, const std::string &word)
{
    return "Create " + intro_name(track, word) + " ...\nCreate " + loop_name(track, word) + " ...\n";
}

// The columns of a --list row after its file name: the piece, the loop,
// the loop's start and end, the file's size (WAV only), the duration.
std::vector<std::string> list_row(const std::string &list, const std::string &name)
{
    const std::size_t at = list.find("  " + name + "  ");
    if (at == std::string::npos)
        return {};
    std::istringstream row(list.substr(at + name.size() + 2, list.find('\n', at) - at - name.size() - 2));
    std::vector<std::string> columns;
    for (std::string c; row >> c;)
        columns.push_back(c);
    return columns;
}

// The audio a tool decodes a file to, as raw little-endian samples.
std::vector<unsigned char> decoded(const std::string &word, const std::string &file, const std::string &raw)
{
    const std::string command =
        word == "--flac"
            ? "flac -d -s -f --force-raw-format --endian=little --sign=signed -o " + shell_quote(raw) + " " +
                  shell_quote(file)
            : "oggdec -Q -R -o " + shell_quote(raw) + " " + shell_quote(file);
    EXPECT_EQ(run_shell(command).exit_status, 0) << command;
    return read_file(raw);
}

std::string tags_of(const std::string &word, const std::string &file)
{
    return shell_output((word == "--flac" ? "metaflac --export-tags-to=- " : "vorbiscomment -l ") + shell_quote(file));
}

TEST(Split, IntroAndLoopJoinedAreTheOneFileAudioCutAtTheLoopStart)
{
    struct row {
        std::string word; // the format's
        int track, repeat;
        bool loop_points;
    };
    const row rows[] = {
        {"", 3, 1, true},       {"", 8, 2, false},       {"", 8, 10, true},
        {"--flac", 3, 1, true}, {"--flac", 8, 2, true},  {"--flac", 8, 10, false},
        {"--ogg", 3, 1, true},  {"--ogg", 8, 2, false},  {"--ogg", 8, 10, true},
    };
    for (const row &c : rows) {
        std::vector<std::string> args = {"--split", "T" + std::to_string(c.track), std::to_string(c.repeat)};
        if (c.loop_points)
            args.push_back("--loop-points");
        if (!c.word.empty())
            args.push_back(c.word);
        SCOPED_TRACE("args" + joined_args(args));
        if (const std::string missing = missing_for(c.word); !missing.empty()) {
            std::cout << "[  SKIPPED ] " << missing << "\n";
            continue;
        }
        temp_dir dir;
        dir.link_full_data();
        const run_result r = run_program(dir.path, args);
        EXPECT_EQ(r.out, summary(c.track, c.repeat) + create_lines(c.track, c.word));
        EXPECT_EQ(r.exit_status, 0);
        const std::string intro = dir.file(intro_name(c.track, c.word));
        const std::string loop = dir.file(loop_name(c.track, c.word));
        EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{intro_name(c.track, c.word),
                                                                 loop_name(c.track, c.word), "kvbgm_tr.dat"}));

        const std::vector<unsigned char> all = music(c.track, c.repeat);
        const auto cut = static_cast<std::ptrdiff_t>(cut_of(c.track, c.repeat));
        const std::vector<unsigned char> intro_audio(all.begin(), all.begin() + cut);
        const std::vector<unsigned char> loop_audio(all.begin() + cut, all.end());

        // --list shows both files; the intro ends where it puts the final
        // loop's start: its loop start, then a loop section for each
        // further pass.
        args.push_back("--list");
        const std::string list = run_program(dir.path, args).out;
        const std::vector<std::string> intro_row = list_row(list, intro_name(c.track, c.word));
        const std::vector<std::string> loop_row = list_row(list, loop_name(c.track, c.word));
        const std::size_t sized = c.word.empty() ? 1 : 0;
        ASSERT_EQ(intro_row.size(), 5 + sized) << list;
        ASSERT_EQ(loop_row.size(), 5 + sized) << list;
        const std::int64_t loop_start = std::stoll(intro_row[2]);
        const std::int64_t loop_end = std::stoll(intro_row[3]);
        EXPECT_EQ(cut / FRAME, loop_start + (c.repeat - 1) * (loop_end - loop_start)) << list;

        if (c.word.empty()) {
            const std::vector<unsigned char> intro_file = wav_of(intro_audio, false);
            const std::vector<unsigned char> loop_file = wav_of(loop_audio, c.loop_points);
            EXPECT_TRUE(read_file(intro) == intro_file) << "the intro's bytes";
            EXPECT_TRUE(read_file(loop) == loop_file) << "the loop's bytes";
            EXPECT_EQ(intro_row[4], std::to_string(intro_file.size()));
            EXPECT_EQ(loop_row[4], std::to_string(loop_file.size()));
            continue;
        }
        const std::string title = track_title_of(c.track);
        const std::string numbers = "\nTRACKNUMBER=" + std::to_string(c.track) + "\nTRACKTOTAL=8\n";
        EXPECT_EQ(tags_of(c.word, intro), "TITLE=" + title + " (intro)" + numbers);
        const std::string loop_frames = std::to_string(loop_audio.size() / 4);
        EXPECT_EQ(tags_of(c.word, loop), (c.loop_points ? "LOOPSTART=0\nLOOPLENGTH=" + loop_frames +
                                                              "\nLOOP_START=0\nLOOP_END=" + loop_frames + "\n"
                                                        : "") +
                                             "TITLE=" + title + " (loop)" + numbers);
        const std::vector<unsigned char> intro_decoded = decoded(c.word, intro, dir.file("intro.raw"));
        const std::vector<unsigned char> loop_decoded = decoded(c.word, loop, dir.file("loop.raw"));
        if (c.word == "--flac") {
            EXPECT_TRUE(intro_decoded == intro_audio) << "the intro's decoded audio";
            EXPECT_TRUE(loop_decoded == loop_audio) << "the loop's decoded audio";
            continue;
        }
        // Lossy: each file holds exactly its frames, and decodes as
        // oggenc's encoding of the same part at the same quality would.
        EXPECT_EQ(intro_decoded.size(), intro_audio.size());
        EXPECT_EQ(loop_decoded.size(), loop_audio.size());
        for (const auto &[audio, got] : {std::pair{&intro_audio, &intro_decoded}, std::pair{&loop_audio, &loop_decoded}}) {
            const std::string wav = dir.file("part.wav");
            const std::vector<unsigned char> bytes = wav_of(*audio, false);
            write_text(wav, std::string(bytes.begin(), bytes.end()));
            ASSERT_EQ(run_shell("oggenc -Q -q 3 -o " + shell_quote(dir.file("part.ogg")) + " " + shell_quote(wav))
                          .exit_status,
                      0);
            EXPECT_TRUE(decoded(c.word, dir.file("part.ogg"), dir.file("part.raw")) == *got)
                << "the audio differs from oggenc's";
        }
    }
}

// Side by side or one after another, the same lines and the same files.
TEST(Split, EveryJobCountWritesTheSameFilesAndLines)
{
    temp_dir in_turn, side;
    in_turn.link_full_data();
    side.link_full_data();
    const run_result one = run_program(in_turn.path, {"--split", "--loop-points", "--jobs=1"});
    const run_result many = run_program(side.path, {"--split", "--loop-points", "--jobs=8"});
    std::string out = "track=1-8 , repeat=2 , fade=0 , fade pattern=0\n";
    for (int t = 1; t <= 8; ++t)
        out += create_lines(t, "");
    EXPECT_EQ(one.out, out);
    EXPECT_EQ(many.out, out);
    EXPECT_EQ(one.exit_status, 0);
    EXPECT_EQ(many.exit_status, 0);
    EXPECT_EQ(list_dir(side.path).size(), 17u);
    for (int t = 1; t <= 8; ++t) {
        for (const std::string &name : {intro_name(t, ""), loop_name(t, "")})
            EXPECT_TRUE(same_bytes(side.file(name), in_turn.file(name))) << name;
    }
    const std::vector<unsigned char> all = music(8, 2);
    const auto cut = static_cast<std::ptrdiff_t>(cut_of(8, 2));
    EXPECT_TRUE(read_file(side.file(loop_name(8, ""))) ==
                wav_of(std::vector<unsigned char>(all.begin() + cut, all.end()), true));
}

TEST(Split, FullDiskBetweenTheTwoFilesLeavesBothNamesAsTheyWere)
{
    // Track 3 in one pass: the intro, 243,200 bytes of audio, fits; the
    // loop, 7,625,216, does not. A WAV's loop finds no space to reserve;
    // an encoded one fills the disk as it is written, the intro complete.
    struct row {
        std::string word;
        const char *size;
    };
    const row rows[] = {{"", "size=1m"}, {"--flac", "size=2m"}, {"--ogg", "size=512k"}};
    for (const row &c : rows) {
        SCOPED_TRACE("format " + extension_of(c.word));
        if (!builds_format(c.word)) {
            std::cout << "[  SKIPPED ] this build does not write " << c.word << "\n";
            continue;
        }
        for (const std::vector<std::string> &env :
             {std::vector<std::string>{}, std::vector<std::string>{NAMED_TEMP_FILES}}) {
            SCOPED_TRACE(env.empty() ? "unnamed temporary files" : "named temporary files");
            temp_dir dir;
            MOUNT_TMPFS_OR_SKIP(disk, dir.file("disk"), c.size);
            ASSERT_EQ(symlink(full_data_file().c_str(), disk.file("kvbgm_tr.dat").c_str()), 0);
            write_text(disk.file(intro_name(3, c.word)), "old");
            std::vector<std::string> args = {"--split", "1", "T3"};
            if (!c.word.empty())
                args.push_back(c.word);
            launch_options options;
            options.env = env;
            const run_result r = run_program(disk.path, args, options);
            EXPECT_EQ(r.out, summary(3, 1) + create_lines(3, c.word) + "cannot write " + loop_name(3, c.word) +
                                 ": No space left on device\n");
            EXPECT_EQ(r.exit_status, 2);
            EXPECT_EQ(read_text(disk.file(intro_name(3, c.word))), "old");
            EXPECT_EQ(list_dir(disk.path), (std::vector<std::string>{intro_name(3, c.word), "kvbgm_tr.dat"}));
        }
    }
}

// The loop's name held by what no rename may replace: a file marked
// immutable, a mount point, another user's file in a sticky folder. The
// obstacle is there before the run, so it is met every time: the new
// intro must not stand beside the old loop. Both names stay as they were
// (or the intro's stays empty), with the loop's line, exit status 2,
// nothing hidden left; through either kind of temporary file. Each
// obstacle needs root (or chattr) and is skipped without.
TEST(Split, LoopNameThatCannotBeReplacedLeavesBothNamesAsTheyWere)
{
    const std::string intro = intro_name(1, ""), loop = loop_name(1, "");
    enum class obstacle { immutable, mount_point, sticky_folder };
    struct row {
        const char *what;
        obstacle kind;
        const char *reason;
    };
    const row rows[] = {
        {"an immutable loop file", obstacle::immutable, "Operation not permitted"},
        {"a mount point under the loop's name", obstacle::mount_point, "Device or resource busy"},
        {"another user's loop in a sticky folder", obstacle::sticky_folder, "Operation not permitted"},
    };
    constexpr int OTHER_USER = 65534;
    for (const row &c : rows) {
        SCOPED_TRACE(c.what);
        if (geteuid() != 0) {
            std::cout << "[  SKIPPED ] " << c.what << ": needs root\n";
            continue;
        }
        for (const bool old_intro : {true, false}) {
            for (const std::vector<std::string> &env :
                 {std::vector<std::string>{}, std::vector<std::string>{NAMED_TEMP_FILES}}) {
                SCOPED_TRACE(std::string(old_intro ? "an old intro" : "no old intro") + ", " +
                             (env.empty() ? "unnamed temporary files" : "named temporary files"));
                temp_dir dir;
                write_data_file(dir.file("kvbgm_tr.dat"), TRACKS[0].end);
                ASSERT_EQ(chmod(dir.file("kvbgm_tr.dat").c_str(), 0644), 0);
                if (old_intro)
                    write_text(dir.file(intro), "old intro");
                write_text(dir.file(loop), "old loop");
                launch_options options;
                options.env = env;
                std::string undo;
                if (c.kind == obstacle::immutable) {
                    if (run_shell("chattr +i " + shell_quote(dir.file(loop)) + " 2>/dev/null").exit_status != 0) {
                        std::cout << "[  SKIPPED ] " << c.what << ": chattr +i not possible here\n";
                        break;
                    }
                    undo = "chattr -i " + shell_quote(dir.file(loop));
                } else if (c.kind == obstacle::mount_point) {
                    write_text(dir.path + "/../mounted-" + std::to_string(getpid()), "old loop");
                    const std::string source = dir.path + "/../mounted-" + std::to_string(getpid());
                    if (run_shell("mount --bind " + shell_quote(source) + " " + shell_quote(dir.file(loop)) +
                                  " 2>/dev/null")
                            .exit_status != 0) {
                        std::cout << "[  SKIPPED ] " << c.what << ": cannot bind-mount here\n";
                        unlink(source.c_str());
                        break;
                    }
                    undo = "umount " + shell_quote(dir.file(loop)) + " && rm -f " + shell_quote(source);
                } else {
                    ASSERT_EQ(chmod(dir.path.c_str(), 01777), 0);
                    if (old_intro) {
                        ASSERT_EQ(chown(dir.file(intro).c_str(), OTHER_USER, OTHER_USER), 0);
                    }
                    options.uid = OTHER_USER;
                }
                const run_result r = run_program(dir.path, {"--split", "1", "T1"}, options);
                const std::string intro_after = old_intro ? read_text(dir.file(intro)) : std::string();
                const std::string loop_after = read_text(dir.file(loop));
                const std::vector<std::string> names = list_dir(dir.path);
                if (!undo.empty())
                    shell_output(undo);
                if (r.exit_status == 126 || r.exit_status == 127) {
                    std::cout << "[  SKIPPED ] " << c.what << ": cannot run the program as another user here\n";
                    break;
                }
                EXPECT_EQ(r.out, summary(1, 1) + create_lines(1, "") + "cannot write " + loop + ": " + c.reason +
                                     "\n");
                EXPECT_EQ(r.exit_status, 2);
                if (old_intro) {
                    EXPECT_EQ(intro_after, "old intro");
                }
                EXPECT_EQ(loop_after, "old loop");
                std::vector<std::string> expected = {"kvbgm_tr.dat", loop};
                if (old_intro)
                    expected.push_back(intro);
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(names, expected);
            }
        }
    }
}

TEST(Split, FullDiskEndsAlikeForEveryJobCount)
{
    // 24 MiB, one pass, space reserved in track order, a track's two
    // files in its turn: track 1's (3,944,492 and 10,930,732 bytes) fit;
    // track 2's intro (2,718,764) fits but its loop (21,285,932) does
    // not, and the intro's space goes back; track 3's pair (243,244 and
    // 7,625,260) fits, leaving about 2.3 MiB: enough for the intros of
    // tracks 4, 5, 7 and 8 but none of their loops, and not for track 6's
    // intro (3,145,772).
    if (!BGM_PROGRAM_RESERVES_SPACE)
        GTEST_SKIP() << "this build reserves no space, so which files fit depends on how the tracks interleave";
    for (const char *jobs : {"--jobs=1", "--jobs=2", "--jobs=8"}) {
        SCOPED_TRACE(jobs);
        temp_dir dir;
        MOUNT_TMPFS_OR_SKIP(disk, dir.file("disk"), "size=24m");
        ASSERT_EQ(symlink(full_data_file().c_str(), disk.file("kvbgm_tr.dat").c_str()), 0);
        const run_result r = run_program(disk.path, {"1", "--split", jobs});
        std::string out = "track=1-8 , repeat=1 , fade=0 , fade pattern=0\n";
        for (int t = 1; t <= 8; ++t) {
            out += create_lines(t, "");
            if (t != 1 && t != 3)
                out += "cannot write " + (t == 6 ? intro_name(t, "") : loop_name(t, "")) +
                       ": No space left on device\n";
        }
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.exit_status, 2);
        for (int t : {1, 3}) {
            const std::vector<unsigned char> all = music(t, 1);
            const auto cut = static_cast<std::ptrdiff_t>(cut_of(t, 1));
            EXPECT_TRUE(read_file(disk.file(intro_name(t, ""))) ==
                        wav_of(std::vector<unsigned char>(all.begin(), all.begin() + cut), false));
            EXPECT_TRUE(read_file(disk.file(loop_name(t, ""))) ==
                        wav_of(std::vector<unsigned char>(all.begin() + cut, all.end()), false));
        }
        EXPECT_EQ(list_dir(disk.path), (std::vector<std::string>{intro_name(1, ""), loop_name(1, ""),
                                                                  intro_name(3, ""), loop_name(3, ""),
                                                                  "kvbgm_tr.dat"}));
    }
}

// True once the intro stands complete under its hidden name, no longer
// open in the program, while the loop is still on its way; false if the
// program ended first or after seconds.
bool wait_for_complete_intro(int pid, const std::string &dir, const std::string &intro, double seconds = 60)
{
    const std::string hidden = "." + intro + ".";
    return wait_while_running(pid, seconds, [&] {
        for (const std::string &name : list_dir(dir)) {
            if (name.rfind(hidden, 0) != 0)
                continue;
            const std::vector<std::string> open = open_paths(pid);
            if (std::find(open.begin(), open.end(), fs::canonical(dir).string() + "/" + name) == open.end())
                return true;
        }
        return false;
    });
}

TEST(Split, InterruptBetweenTheTwoFilesLeavesBothNamesAsTheyWere)
{
    // Ogg Vorbis, track 6 in one pass: the intro's 18 seconds are
    // encoded in a moment, the loop's 164 take long enough to be caught.
    if (!builds_format("--ogg"))
        GTEST_SKIP() << "this build does not write --ogg";
    for (const std::vector<std::string> &env : {std::vector<std::string>{}, std::vector<std::string>{NAMED_TEMP_FILES}}) {
        SCOPED_TRACE(env.empty() ? "unnamed temporary files" : "named temporary files");
        temp_dir dir;
        dir.link_full_data();
        write_text(dir.file(intro_name(6, "--ogg")), "old");
        launch_options options;
        options.env = env;
        const started_program program = start_program(dir.path, {"--ogg", "--split", "1", "T6"}, options);
        ASSERT_GE(program.pid, 0);
        EXPECT_TRUE(wait_for_complete_intro(program.pid, dir.path, intro_name(6, "--ogg")));
        kill(program.pid, SIGINT);
        int status = 0;
        const std::string out = finish_program(program, status);
        EXPECT_EQ(out, summary(6, 1) + create_lines(6, "--ogg"));
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "wait status " << status;
        EXPECT_EQ(read_text(dir.file(intro_name(6, "--ogg"))), "old");
        EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{intro_name(6, "--ogg"), "kvbgm_tr.dat"}));
    }
}

TEST(Split, InterruptSideBySideLeavesEachPairOldOrWhole)
{
    for (const std::vector<std::string> &env : {std::vector<std::string>{}, std::vector<std::string>{NAMED_TEMP_FILES}}) {
        SCOPED_TRACE(env.empty() ? "unnamed temporary files" : "named temporary files");
        temp_dir dir;
        dir.link_full_data();
        for (int t = 1; t <= 8; ++t) {
            write_text(dir.file(intro_name(t, "")), "old");
            write_text(dir.file(loop_name(t, "")), "old");
        }
        launch_options options;
        options.env = env;
        const started_program program = start_program(dir.path, {"10", "--split", "--jobs=4"}, options);
        ASSERT_GE(program.pid, 0);
        // Once the first track is in place (track 8 or 3, the shortest),
        // while the others are on their way.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const auto any_new = [&dir] {
            for (int t = 1; t <= 8; ++t) {
                std::error_code ec;
                if (fs::file_size(dir.file(intro_name(t, "")), ec) > 3 || fs::file_size(dir.file(loop_name(t, "")), ec) > 3)
                    return true;
            }
            return false;
        };
        while (!any_new() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(any_new());
        kill(program.pid, SIGTERM);
        int status = 0;
        finish_program(program, status);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "wait status " << status;
        // Both files old, or, for a track finished before the signal,
        // both whole.
        for (int t = 1; t <= 8; ++t) {
            const track_place &p = TRACKS[t - 1];
            const std::uintmax_t intro = fs::file_size(dir.file(intro_name(t, "")));
            const std::uintmax_t loop = fs::file_size(dir.file(loop_name(t, "")));
            if (intro == 3 && loop == 3)
                continue;
            EXPECT_EQ(intro, static_cast<std::uintmax_t>(44 + cut_of(t, 10))) << "track " << t;
            EXPECT_EQ(loop, static_cast<std::uintmax_t>(44 + p.end - p.loop_start)) << "track " << t;
        }
        EXPECT_EQ(list_dir(dir.path).size(), 17u);
    }
}

} // namespace

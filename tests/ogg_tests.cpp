// Ogg Vorbis files written by the built program, read back by the
// reference tools: ogginfo passes every file, oggdec decodes it to exactly
// the frames of the WAV the same settings write and to the very audio
// oggdec gives for oggenc's encoding of that WAV at the same quality, and
// vorbiscomment shows the tags and the loop worked out here. Skipped where
// the build has no Ogg Vorbis or the tools are missing. Short tracks (3
// and 8) keep the encoding cheap.
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

bool ogg_supported()
{
    static const bool supported = [] {
        temp_dir dir;
        return run_program(dir.path, {"--ogg", "--list"}).exit_status == 0;
    }();
    return supported;
}

bool have_vorbis_tools()
{
    return have_command("oggenc") && have_command("oggdec") && have_command("ogginfo") &&
           have_command("vorbiscomment");
}

#define SKIP_WITHOUT_OGG()                                                                         \
    if (!ogg_supported())                                                                          \
        GTEST_SKIP() << "this build writes no Ogg Vorbis (libvorbis missing)";                     \
    if (!have_vorbis_tools())                                                                      \
    GTEST_SKIP() << "oggenc, oggdec, ogginfo or vorbiscomment is not installed "                   \
                    "(Debian: apt-get install vorbis-tools)"

std::string ogg_name(int track)
{
    return file_name_in(track, ".ogg");
}

// The standard output of a WAV run with the Create lines naming Ogg files.
std::string as_ogg_lines(std::string out, int first, int last)
{
    for (int t = first; t <= last; ++t) {
        const std::string wav_line = std::string("Create ") + TRACKS[t - 1].name + " ...\n";
        const std::size_t at = out.find(wav_line);
        if (at != std::string::npos)
            out.replace(at, wav_line.size(), "Create " + ogg_name(t) + " ...\n");
    }
    return out;
}

// The size of a WAV file's data chunk, from its header.
std::size_t data_chunk_size(const std::string &wav)
{
    const std::vector<unsigned char> bytes = read_file(wav);
    if (bytes.size() < 44)
        return 0;
    return bytes[40] | bytes[41] << 8 | bytes[42] << 16 | static_cast<std::size_t>(bytes[43]) << 24;
}

TEST(Ogg, DecodesAsOggencOnTheWavWouldWithTagsAndLoop)
{
    SKIP_WITHOUT_OGG();
    struct row {
        std::vector<std::string> args;
        const char *quality; // as given to --ogg= and oggenc -q; null: --ogg, and oggenc's default 3
        int track;
        bool loop_points;
    };
    const row rows[] = {
        {{"T8"}, nullptr, 8, false},
        {{"1", "--loop-points", "T3"}, nullptr, 3, true},
        {{"3", "F30", "P3", "T8"}, nullptr, 8, false},
        {{"f10", "P2", "T8"}, nullptr, 8, false},
        {{"1", "T3"}, "4.5", 3, false},
        {{"--loop-points", "T8"}, "-1", 8, true},
    };
    for (const row &c : rows) {
        std::vector<std::string> ogg_args = c.args;
        ogg_args.push_back(c.quality != nullptr ? std::string("--ogg=") + c.quality : "--ogg");
        SCOPED_TRACE("args" + joined_args(ogg_args));
        temp_dir wav, ogg;
        wav.link_full_data();
        ogg.link_full_data();
        const run_result w = run_program(wav.path, c.args);
        const run_result o = run_program(ogg.path, ogg_args);
        ASSERT_EQ(w.exit_status, 0);
        EXPECT_EQ(o.exit_status, 0);
        EXPECT_EQ(o.out, as_ogg_lines(w.out, c.track, c.track));
        EXPECT_EQ(list_dir(ogg.path), (std::vector<std::string>{ogg_name(c.track), "kvbgm_tr.dat"}));

        const std::string file = ogg.file(ogg_name(c.track));
        const std::string quoted = shell_quote(file);
        const run_result info = run_shell("ogginfo " + quoted + " 2>&1");
        EXPECT_EQ(info.exit_status, 0) << info.out;
        EXPECT_EQ(info.out.find("WARNING"), std::string::npos) << info.out;
        EXPECT_EQ(info.out.find("ERROR"), std::string::npos) << info.out;

        // Exactly the WAV's frames, and the audio oggenc's file decodes to.
        const std::string wav_file = wav.file(TRACKS[c.track - 1].name);
        const std::size_t data_size = data_chunk_size(wav_file);
        ASSERT_GT(data_size, 0u);
        const std::string raw = ogg.file("decoded.raw");
        const std::string reference = wav.file("reference.ogg");
        const std::string reference_raw = wav.file("reference.raw");
        EXPECT_EQ(run_shell("oggdec -Q -R -o " + shell_quote(raw) + " " + quoted).exit_status, 0);
        EXPECT_EQ(run_shell(std::string("oggenc -Q -q ") + (c.quality != nullptr ? c.quality : "3") + " -o " +
                            shell_quote(reference) + " " + shell_quote(wav_file))
                      .exit_status,
                  0);
        EXPECT_EQ(run_shell("oggdec -Q -R -o " + shell_quote(reference_raw) + " " + shell_quote(reference))
                      .exit_status,
                  0);
        const std::vector<unsigned char> decoded = read_file(raw);
        EXPECT_EQ(decoded.size(), data_size) << "decoded bytes against the WAV's data chunk";
        EXPECT_TRUE(decoded == read_file(reference_raw)) << "the audio differs from oggenc's";

        std::string tags;
        if (c.loop_points) {
            // The final loop section, first: for one pass the track's own.
            const track_place &p = TRACKS[c.track - 1];
            const std::size_t loop_frames = static_cast<std::size_t>((p.end - p.loop_start) / 4);
            tags += "LOOPSTART=" + std::to_string(data_size / 4 - loop_frames) +
                    "\nLOOPLENGTH=" + std::to_string(loop_frames) + "\n";
        }
        tags += "TITLE=" + track_title_of(c.track) + "\nTRACKNUMBER=" + std::to_string(c.track) + "\nTRACKTOTAL=8\n";
        EXPECT_EQ(shell_output("vorbiscomment -l " + quoted), tags);
    }
}

TEST(Ogg, SideBySideWritesTheBytesOfOneAfterAnother)
{
    SKIP_WITHOUT_OGG();
    // A data file that ends with track 3: three tracks are written, the
    // other five are too short, alike both ways.
    temp_dir side, in_turn;
    write_data_file(side.file("kvbgm_tr.dat"), TRACKS[2].end);
    ASSERT_EQ(link(side.file("kvbgm_tr.dat").c_str(), in_turn.file("kvbgm_tr.dat").c_str()), 0);
    const run_result s = run_program(side.path, {"--ogg", "1", "--loop-points"});
    const run_result j = run_program(in_turn.path, {"--ogg", "1", "--loop-points", "--jobs=1"});
    EXPECT_EQ(s.exit_status, 2);
    EXPECT_EQ(j.exit_status, 2);
    EXPECT_EQ(s.out, j.out);
    EXPECT_NE(s.out.find("Create " + ogg_name(3) + " ...\nCreate " + ogg_name(4) + " ...\n"), std::string::npos)
        << s.out;
    for (int t = 1; t <= 3; ++t) {
        SCOPED_TRACE(ogg_name(t));
        const std::vector<unsigned char> bytes = read_file(side.file(ogg_name(t)));
        EXPECT_FALSE(bytes.empty());
        EXPECT_TRUE(bytes == read_file(in_turn.file(ogg_name(t))));
        // The stream's serial number is the track number (bytes 14-17 of
        // the first page, little-endian).
        ASSERT_GE(bytes.size(), 18u);
        EXPECT_EQ(bytes[14] | bytes[15] << 8 | bytes[16] << 16 | bytes[17] << 24, t);
    }
}

TEST(Ogg, FullDiskAndInterruptLeaveNothing)
{
    SKIP_WITHOUT_OGG();
    check_full_disk_and_interrupt("--ogg", ".ogg", 8, "64k");
}

TEST(Ogg, RefusalsWriteNothing)
{
    // Without libvorbis every --ogg is refused alike; the quality and the
    // second format are checked before.
    const std::string no_ogg = "--ogg needs libvorbis, which this build of bgm-extract lacks\n";
    struct row {
        std::vector<std::string> args;
        std::string message;
    };
    const row rows[] = {
        {{"--ogg=11"}, "--ogg= needs a quality from -1 to 10\n"},
        {{"--ogg=", "T1"}, "--ogg= needs a quality from -1 to 10\n"},
        {{"--ogg=three"}, "--ogg= needs a quality from -1 to 10\n"},
        {{"--ogg=-1.01", "--flac"}, "--ogg= needs a quality from -1 to 10\n"},
        {{"--flac", "--ogg"}, "--ogg and --flac cannot be combined: one format a run\n"},
        {{"--ogg=7", "--flac", "--list"}, "--ogg and --flac cannot be combined: one format a run\n"},
        {{"T9", "--ogg=11"}, "track number must be 1-8\n"},
        {{"--ogg=3", "--jobs=0"}, "--jobs must be 1-64\n"},
        {{"--Ogg"}, "unknown option: --Ogg (see --help)\n"},
        {{"--ogg"}, ogg_supported() ? "" : no_ogg},
    };
    for (const row &c : rows) {
        if (c.message.empty())
            continue;
        SCOPED_TRACE("args" + joined_args(c.args));
        temp_dir dir;
        dir.link_full_data();
        const run_result r = run_program(dir.path, c.args);
        EXPECT_EQ(r.out, c.message);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"kvbgm_tr.dat"});
    }
}

} // namespace

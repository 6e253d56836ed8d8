// Ogg Vorbis files written by the built program, read back by the
// reference tools: ogginfo passes every file, oggdec decodes it to exactly
// the frames of the WAV the same settings write and to the very audio
// oggdec gives for oggenc's encoding of that WAV at the same quality, and
// vorbiscomment shows the tags and the loop worked out here. Skipped where
// the build has no Ogg Vorbis or the tools are missing. Short tracks (3
// and 8) keep the encoding cheap.
#include "music_audio.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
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
            const std::string start = std::to_string(data_size / 4 - loop_frames);
            tags += "LOOPSTART=" + start + "\nLOOPLENGTH=" + std::to_string(loop_frames) + "\nLOOP_START=" + start +
                    "\nLOOP_END=" + std::to_string(data_size / 4) + "\n";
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

namespace {

// 16-bit little-endian samples of a raw file, or of a WAV's data chunk
// (from byte 44).
std::vector<std::int16_t> samples_of(const std::vector<unsigned char> &bytes, std::size_t from = 0)
{
    std::vector<std::int16_t> s;
    for (std::size_t i = from; i + 1 < bytes.size(); i += 2)
        s.push_back(static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8));
    return s;
}

// The error of decoded audio against the source over frames [from, to):
// its energy in dB and its largest sample.
struct audio_error {
    double db = 0;
    int peak = 0;
};
audio_error error_of(const std::vector<std::int16_t> &decoded, const std::vector<std::int16_t> &source,
                     std::int64_t from, std::int64_t to)
{
    double energy = 0;
    audio_error e;
    const auto end = std::min<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(to, 0)) * 2,
                                           std::min(decoded.size(), source.size()));
    for (std::size_t i = static_cast<std::size_t>(std::max<std::int64_t>(from, 0)) * 2; i < end; ++i) {
        const int d = decoded[i] - source[i];
        energy += static_cast<double>(d) * d;
        e.peak = std::max(e.peak, d < 0 ? -d : d);
    }
    e.db = 10 * std::log10(energy + 1e-9);
    return e;
}

// The program's segments: cut every 30 s, a seam within a second after
// each cut (formats/ogg_stream.cpp); a track shorter than 45 s is one.
constexpr std::int64_t SEGMENT_FRAMES = 30 * 44100;
constexpr std::int64_t SEAM_SEARCH = 44100;
constexpr std::int64_t SEAM_WINDOW = 4096;

} // namespace

// A long track is encoded in segments joined at seams: against oggenc on
// the same WAV, the decoded error over the whole file is within 0.1 dB of
// oggenc's, around each seam at most 1 dB above oggenc's with no larger
// sample error, and the size within 0.5%; ogginfo passes it, oggdec gives
// exactly the WAV's frames, and the loop tags are the WAV's loop.
TEST(Ogg, SegmentedTracksHoldOggencsQualityAtEverySeam)
{
    SKIP_WITHOUT_OGG();
    struct row {
        std::vector<std::string> args; // the WAV's
        const char *quality;
    };
    const row rows[] = {
        {{"2", "T8"}, "3"},                    // 55 s: one seam
        {{"3", "--loop-points", "T8"}, "-1"}, // 83 s, loop tags
        {{"2", "F10", "P2", "T8"}, "10"},     // a fade over a seam's segment
        {{"10", "T8"}, "3"},                   // 276 s: eight seams
    };
    for (const row &c : rows) {
        std::vector<std::string> ogg_args = c.args;
        ogg_args.push_back(std::string("--ogg=") + c.quality);
        SCOPED_TRACE("args" + joined_args(ogg_args));
        temp_dir wav, ogg;
        wav.link_full_data();
        ogg.link_full_data();
        ASSERT_EQ(run_program(wav.path, c.args).exit_status, 0);
        ASSERT_EQ(run_program(ogg.path, ogg_args).exit_status, 0);
        const std::string file = ogg.file(ogg_name(8));
        const run_result info = run_shell("ogginfo " + shell_quote(file) + " 2>&1");
        EXPECT_EQ(info.exit_status, 0) << info.out;
        EXPECT_EQ(info.out.find("WARNING"), std::string::npos) << info.out;
        EXPECT_EQ(info.out.find("ERROR"), std::string::npos) << info.out;

        const std::string wav_file = wav.file(TRACKS[7].name);
        const std::string reference = wav.file("reference.ogg");
        ASSERT_EQ(run_shell(std::string("oggenc -Q -q ") + c.quality + " -o " + shell_quote(reference) + " " +
                            shell_quote(wav_file))
                      .exit_status,
                  0);
        ASSERT_EQ(run_shell("oggdec -Q -R -o " + shell_quote(ogg.file("decoded.raw")) + " " + shell_quote(file))
                      .exit_status,
                  0);
        ASSERT_EQ(run_shell("oggdec -Q -R -o " + shell_quote(wav.file("reference.raw")) + " " +
                            shell_quote(reference))
                      .exit_status,
                  0);
        // The WAV's data chunk (a smpl chunk may follow it).
        std::vector<std::int16_t> source = samples_of(read_file(wav_file), 44);
        ASSERT_GE(source.size(), data_chunk_size(wav_file) / 2);
        source.resize(data_chunk_size(wav_file) / 2);
        const std::vector<std::int16_t> decoded = samples_of(read_file(ogg.file("decoded.raw")));
        const std::vector<std::int16_t> expected = samples_of(read_file(wav.file("reference.raw")));
        EXPECT_EQ(decoded.size(), source.size()) << "decoded samples against the WAV's";
        const auto frames = static_cast<std::int64_t>(source.size() / 2);
        ASSERT_GE(frames, SEGMENT_FRAMES * 3 / 2) << "a track long enough for a seam";

        const audio_error whole = error_of(decoded, source, 0, frames);
        const audio_error whole_expected = error_of(expected, source, 0, frames);
        EXPECT_NEAR(whole.db, whole_expected.db, 0.1);
        for (std::int64_t cut = SEGMENT_FRAMES; cut + SEGMENT_FRAMES / 2 <= frames; cut += SEGMENT_FRAMES) {
            SCOPED_TRACE("the seam after frame " + std::to_string(cut));
            const std::int64_t from = cut - SEAM_WINDOW, to = cut + SEAM_SEARCH + SEAM_WINDOW;
            const audio_error near = error_of(decoded, source, from, to);
            const audio_error near_expected = error_of(expected, source, from, to);
            EXPECT_LE(near.db, near_expected.db + 1.0);
            EXPECT_LE(near.peak, near_expected.peak);
        }
        const double size = static_cast<double>(read_file(file).size());
        const double expected_size = static_cast<double>(read_file(reference).size());
        EXPECT_LE(std::abs(size - expected_size), 0.005 * expected_size) << size << " against " << expected_size;

        const std::string tags = shell_output("vorbiscomment -l " + shell_quote(file));
        if (std::find(c.args.begin(), c.args.end(), "--loop-points") != c.args.end()) {
            const track_place &p = TRACKS[7];
            const std::int64_t loop_frames = (p.end - p.loop_start) / 4;
            const std::string start = std::to_string(frames - loop_frames);
            EXPECT_EQ(tags.rfind("LOOPSTART=" + start + "\nLOOPLENGTH=" + std::to_string(loop_frames) +
                                     "\nLOOP_START=" + start + "\nLOOP_END=" + std::to_string(frames) + "\n",
                                 0),
                      0u)
                << tags;
        }
    }
}

// The segments' cuts follow from the track alone: the same bytes for
// every --jobs, the segments one after another with --jobs=1; a track
// too short to cut beside them is encoded as ever. --split's loop file
// and --replaygain's tags as for FLAC, whose meter is fed beside its
// encoder.
TEST(Ogg, SegmentedBytesAreTheSameForEveryJobsAndKeepSplitAndReplayGain)
{
    SKIP_WITHOUT_OGG();
    // Three passes: the intro (two) is cut in segments, the loop (one) is not.
    const std::vector<std::string> base = {"3", "--ogg", "--split", "--replaygain", "--loop-points", "T8"};
    std::vector<std::vector<unsigned char>> first;
    const std::vector<std::string> names = {file_name_in(8, " (intro).ogg"), file_name_in(8, " (loop).ogg")};
    std::string tags;
    for (const char *jobs : {"", "--jobs=1", "--jobs=2", "--jobs=3"}) {
        SCOPED_TRACE(std::string("jobs: ") + jobs);
        temp_dir dir;
        dir.link_full_data();
        std::vector<std::string> args = base;
        if (*jobs != '\0')
            args.push_back(jobs);
        const run_result r = run_program(dir.path, args);
        ASSERT_EQ(r.exit_status, 0) << r.out;
        std::vector<std::vector<unsigned char>> bytes;
        for (const std::string &name : names) {
            bytes.push_back(read_file(dir.file(name)));
            EXPECT_FALSE(bytes.back().empty()) << name;
        }
        if (first.empty()) {
            first = bytes;
            for (const std::string &name : names) {
                const run_result info = run_shell("ogginfo " + shell_quote(dir.file(name)) + " 2>&1");
                EXPECT_EQ(info.exit_status, 0) << info.out;
                EXPECT_EQ(info.out.find("WARNING"), std::string::npos) << info.out;
                tags += shell_output("vorbiscomment -l " + shell_quote(dir.file(name)));
            }
        } else {
            for (std::size_t i = 0; i < names.size(); ++i)
                EXPECT_TRUE(bytes[i] == first[i]) << names[i];
        }
    }
    // The same run in FLAC: the same tags, ReplayGain's among them.
    temp_dir flac;
    flac.link_full_data();
    std::vector<std::string> args = base;
    args[1] = "--flac";
    ASSERT_EQ(run_program(flac.path, args).exit_status, 0);
    std::string flac_tags;
    for (const std::string &name : names) {
        std::string flac_name = name;
        flac_name.replace(flac_name.size() - 4, 4, ".flac");
        flac_tags += shell_output("metaflac --export-tags-to=- " + shell_quote(flac.file(flac_name)));
    }
    EXPECT_EQ(tags, flac_tags);
    EXPECT_NE(tags.find("REPLAYGAIN_TRACK_GAIN="), std::string::npos) << tags;
}

// Threads that cannot start (a small limit on processes) leave a long
// track's segments, and its meter's read, to the threads that did, or to
// the track's own: the same bytes, never a hang.
TEST(Ogg, SegmentsWithoutTheirThreadsWriteTheSameBytes)
{
    SKIP_WITHOUT_OGG();
    const std::vector<std::string> args = {"2", "--ogg", "--replaygain", "T8"};
    temp_dir free_run;
    free_run.link_full_data();
    ASSERT_EQ(run_program(free_run.path, args).exit_status, 0);
    const std::vector<unsigned char> expected = read_file(free_run.file(ogg_name(8)));
    ASSERT_FALSE(expected.empty());
    for (const char *limit : {"BGM_TEST_THREADS=0", "BGM_TEST_THREADS=1", "BGM_TEST_THREADS=3",
                              "BGM_TEST_FAIL_THREAD=2", "BGM_TEST_FAIL_THREAD=3"}) {
        SCOPED_TRACE(limit);
        temp_dir dir;
        dir.link_full_data();
        temp_dir logs;
        launch_options options;
        options.env = {std::string("LD_PRELOAD=") + FAIL_THREADS_PATH, limit,
                       "BGM_TEST_THREAD_LOG=" + logs.file("calls"), asan_options_for_preload()};
        const run_result r = run_program(dir.path, args, options);
        if (read_text(logs.file("calls")).empty())
            GTEST_SKIP() << "the preloaded library does not reach the program's thread start in this build";
        EXPECT_EQ(r.exit_status, 0) << r.out;
        EXPECT_TRUE(read_file(dir.file(ogg_name(8))) == expected);
    }
}

namespace {

// A row of the music data's runs: the WAV's arguments (passes, track,
// fade, loop points), the quality.
struct music_row {
    const char *name;
    int track;
    std::vector<std::string> args;
    const char *quality;
};

std::ostream &operator<<(std::ostream &out, const music_row &r)
{
    return out << r.name;
}

class OggMusic : public ::testing::TestWithParam<music_row> {};

} // namespace

// A data file whose track holds synthesized music (tests/support/
// music_audio.h: clipped choruses ending 3 to 12 s before the cuts the
// program makes, digital silence with full-scale hits, clicks at the cuts
// and at the ends of their lead-ins and seam searches): the segmented Ogg
// file decodes to exactly the samples oggenc's file of the same WAV
// decodes to, at -q -1, 3 and 10, one pass and ten, with a fade and loop
// points; ogginfo passes it.
TEST_P(OggMusic, SegmentedFileDecodesAsOggencsOfTheSameWav)
{
    SKIP_WITHOUT_OGG();
    const music_row &row = GetParam();
    temp_dir dir;
    ASSERT_TRUE(write_music_data(dir.file("kvbgm_tr.dat"), row.track));
    std::vector<std::string> wav_args = row.args;
    wav_args.push_back("T" + std::to_string(row.track));
    std::vector<std::string> ogg_args = wav_args;
    ogg_args.push_back(std::string("--ogg=") + row.quality);
    ASSERT_EQ(run_program(dir.path, wav_args).exit_status, 0);
    ASSERT_EQ(run_program(dir.path, ogg_args).exit_status, 0);
    const std::string wav = dir.file(TRACKS[row.track - 1].name), file = dir.file(ogg_name(row.track));
    const std::string reference = dir.file("reference.ogg");
    ASSERT_EQ(run_shell(std::string("oggenc -Q -q ") + row.quality + " -o " + shell_quote(reference) + " " +
                        shell_quote(wav))
                  .exit_status,
              0);
    const run_result info = run_shell("ogginfo " + shell_quote(file) + " 2>&1");
    EXPECT_EQ(info.exit_status, 0) << info.out;
    EXPECT_EQ(info.out.find("WARNING"), std::string::npos) << info.out;
    ASSERT_EQ(run_shell("oggdec -Q -R -o " + shell_quote(dir.file("decoded.raw")) + " " + shell_quote(file)).exit_status, 0);
    ASSERT_EQ(run_shell("oggdec -Q -R -o " + shell_quote(dir.file("reference.raw")) + " " + shell_quote(reference))
                  .exit_status,
              0);
    const std::vector<std::int16_t> decoded = samples_of(read_file(dir.file("decoded.raw")));
    const std::vector<std::int16_t> expected = samples_of(read_file(dir.file("reference.raw")));
    ASSERT_EQ(decoded.size(), expected.size());
    ASSERT_GE(decoded.size() / 2, static_cast<std::size_t>(SEGMENT_FRAMES * 3 / 2)) << "a file long enough for a seam";
    std::size_t differ = 0, first = decoded.size();
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        if (decoded[i] != expected[i]) {
            ++differ;
            first = std::min(first, i);
        }
    }
    EXPECT_EQ(differ, 0u) << "samples differ from frame " << first / 2;
}

INSTANTIATE_TEST_SUITE_P(
    Music, OggMusic,
    ::testing::Values(music_row{"Track6OnePassQ3", 6, {"1"}, "3"}, music_row{"Track6OnePassQMinus1", 6, {"1"}, "-1"},
                      music_row{"Track6OnePassQ10", 6, {"1"}, "10"},
                      music_row{"Track2LoopPointsQMinus1", 2, {"1", "--loop-points"}, "-1"},
                      music_row{"Track7FadeQ10", 7, {"1", "F10", "P2"}, "10"},
                      music_row{"Track7TenPassesQ3", 7, {"10"}, "3"}),
    [](const ::testing::TestParamInfo<music_row> &row) { return std::string(row.param.name); });

// Opens WAV files written by the built program with readers that share no
// code with it: soxi from SoX, Python's wave module, and ffprobe from
// FFmpeg for the cue marker. Each is skipped where it is not installed.
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct written_wav {
    std::string path;
    std::int64_t frames;
    std::string first_frames; // hex of the first two frames
    std::string last_frames;  // hex of the last two
    std::int64_t cue_frame;   // the loop start's cue point; -1: none
};

std::string hex_bytes(std::int64_t from, std::int64_t to)
{
    std::string hex;
    char two[3];
    for (std::int64_t p = from; p < to; ++p) {
        std::snprintf(two, sizeof two, "%02x", data_byte(p));
        hex += two;
    }
    return hex;
}

// The program's files for every track in one pass, track 8 in three
// passes with a 30-second tail going round its loop, and with loop points
// (their smpl, cue and adtl chunks before a LIST/INFO chunk) track 3 in
// one pass and track 5 split; written once.
const std::vector<written_wav> &written_wavs()
{
    static temp_dir plain;
    static temp_dir tail;
    static temp_dir looped;
    static std::vector<written_wav> wavs;
    if (wavs.empty()) {
        plain.link_full_data();
        tail.link_full_data();
        looped.link_full_data();
        EXPECT_EQ(run_program(plain.path, {"1"}).exit_status, 0);
        EXPECT_EQ(run_program(tail.path, {"T8", "3", "F30"}).exit_status, 0);
        EXPECT_EQ(run_program(looped.path, {"1", "T3", "--loop-points", "--tag=ALBUM=Night"}).exit_status, 0);
        EXPECT_EQ(run_program(looped.path, {"T5", "--split", "--loop-points", "--tag=ALBUM=Night"}).exit_status, 0);
        for (const track_place &t : TRACKS)
            wavs.push_back({plain.file(t.name), (t.end - t.start) / 4, hex_bytes(t.start, t.start + 8),
                            hex_bytes(t.end - 8, t.end), -1});
        const track_place &t3 = TRACKS[2];
        wavs.push_back({looped.file(t3.name), (t3.end - t3.start) / 4, hex_bytes(t3.start, t3.start + 8),
                        hex_bytes(t3.end - 8, t3.end), (t3.loop_start - t3.start) / 4});
        const track_place &t5 = TRACKS[4];
        const std::string stem = file_name_in(5, "");
        // Two passes cut at the second's start: the intro is the first.
        wavs.push_back({looped.file(stem + " (intro).wav"), (t5.end - t5.start) / 4, hex_bytes(t5.start, t5.start + 8),
                        hex_bytes(t5.end - 8, t5.end), -1});
        wavs.push_back({looped.file(stem + " (loop).wav"), (t5.end - t5.loop_start) / 4,
                        hex_bytes(t5.loop_start, t5.loop_start + 8), hex_bytes(t5.end - 8, t5.end), 0});
        // 6,741,184 + 2 x 4,861,944 + 30 x 176,400 = 21,757,072 bytes. The
        // tail ends 430,056 bytes into its second round of the loop, the
        // last two frames being frames 1,322,998 and 1,322,999 of the fade.
        const track_place &t8 = TRACKS[7];
        const std::int64_t last = t8.loop_start + 430056 - 8;
        std::string faded;
        for (int k = 0; k < 2; ++k) {
            const double gain = std::pow(0.001, (1322998.0 + k) / 1323000.0);
            for (int c = 0; c < 2; ++c) {
                const std::int64_t at = last + 4 * k + 2 * c;
                const auto s = static_cast<std::int16_t>(static_cast<std::uint16_t>(data_byte(at) | data_byte(at + 1) << 8));
                const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(s * gain));
                char four[5];
                std::snprintf(four, sizeof four, "%02x%02x", v & 0xff, v >> 8);
                faded += four;
            }
        }
        wavs.push_back({tail.file(t8.name), 21757072 / 4, hex_bytes(t8.start, t8.start + 8), faded, -1});
    }
    return wavs;
}

TEST(Readers, SoxiReadsEveryFile)
{
    if (!have_command("soxi"))
        GTEST_SKIP() << "soxi is not installed (Debian: apt-get install sox)";
    for (const written_wav &w : written_wavs()) {
        const std::string file = shell_quote(w.path);
        const run_result r = run_shell("soxi -c " + file + " && soxi -r " + file + " && soxi -b " + file +
                                       " && soxi -s " + file + " && soxi -e " + file);
        EXPECT_EQ(r.exit_status, 0) << w.path;
        EXPECT_EQ(r.out, "2\n44100\n16\n" + std::to_string(w.frames) + "\nSigned Integer PCM\n") << w.path;
    }
}

TEST(Readers, PythonWaveReadsEveryFile)
{
    if (!have_command("python3"))
        GTEST_SKIP() << "python3 is not installed";
    const char *script =
        "import sys, wave\n"
        "for name in sys.argv[1:]:\n"
        "    with wave.open(name, 'rb') as w:\n"
        "        n = w.getnframes()\n"
        "        first = w.readframes(2).hex()\n"
        "        w.setpos(n - 2)\n"
        "        last = w.readframes(2).hex()\n"
        "        rest = w.readframes(1)\n"
        "        print(w.getnchannels(), w.getsampwidth(), w.getframerate(), n, first, last, len(rest))\n";
    std::string command = "python3 -c " + shell_quote(script);
    std::string expected;
    for (const written_wav &w : written_wavs()) {
        command += " " + shell_quote(w.path);
        expected += "2 2 44100 " + std::to_string(w.frames) + " " + w.first_frames + " " + w.last_frames + " 0\n";
    }
    const run_result r = run_shell(command);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, expected);
}

// A reader that steps from chunk to chunk by their sizes alone, with no
// pad bytes (vgmstream's walk, at the top and inside LIST/adtl), lands on
// every chunk and ends at the file's end: every chunk has an even size.
TEST(Readers, ChunksWalkedWithoutPadBytes)
{
    if (!have_command("python3"))
        GTEST_SKIP() << "python3 is not installed";
    const char *script =
        "import struct, sys\n"
        "for name in sys.argv[1:]:\n"
        "    b = open(name, 'rb').read()\n"
        "    at, ids = 12, []\n"
        "    while at < len(b):\n"
        "        cid, size = b[at:at + 4], struct.unpack('<I', b[at + 4:at + 8])[0]\n"
        "        ids.append(cid.decode())\n"
        "        if cid == b'LIST' and b[at + 8:at + 12] == b'adtl':\n"
        "            sub = at + 12\n"
        "            while sub < at + 8 + size:\n"
        "                ids.append(b[sub:sub + 4].decode())\n"
        "                sub += 8 + struct.unpack('<I', b[sub + 4:sub + 8])[0]\n"
        "            assert sub == at + 8 + size, name\n"
        "        at += 8 + size\n"
        "    print(at == len(b), ' '.join(ids))\n";
    std::string command = "python3 -c " + shell_quote(script);
    std::string expected;
    for (const written_wav &w : written_wavs()) {
        command += " " + shell_quote(w.path);
        // The files with loop points have a --tag, and so a LIST/INFO
        // chunk last: the intro too, which has no loop.
        const bool intro = w.path.find(" (intro).wav") != std::string::npos;
        expected += std::string("True fmt  data") + (w.cue_frame >= 0 ? " smpl cue  LIST labl LIST" : "") +
                    (intro ? " LIST" : "") + "\n";
    }
    const run_result r = run_shell(command);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, expected);
}

// ffprobe shows a WAV's cue points as chapters: the loop start's, named
// "loop", from its frame to the end; none in a file without loop points.
TEST(Readers, FfprobeShowsTheCueAsAChapter)
{
    if (!have_command("ffprobe"))
        GTEST_SKIP() << "ffprobe is not installed (Debian: apt-get install ffmpeg)";
    for (const written_wav &w : written_wavs()) {
        const run_result r = run_shell("ffprobe -v error -show_chapters -of compact=p=0 " + shell_quote(w.path));
        EXPECT_EQ(r.exit_status, 0) << w.path;
        const std::string expected = w.cue_frame < 0 ? std::string()
                                                      : "id=1|time_base=1/44100|start=" + std::to_string(w.cue_frame) +
                                                            "|start_time=";
        EXPECT_EQ(r.out.substr(0, expected.size()), expected) << w.path;
        if (w.cue_frame >= 0) {
            EXPECT_NE(r.out.find("|end=" + std::to_string(w.frames) + "|"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("|tag:title=loop\n"), std::string::npos) << r.out;
        }
    }
}

} // namespace

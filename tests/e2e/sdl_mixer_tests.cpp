// SDL_mixer itself (the system's libSDL2_mixer) plays the program's files
// looping for ever through SDL's disk audio driver (sdl_loop_player), and
// the frames it writes must be the file's audio once, then its loop section
// again and again: exactly the WAV's frames for WAV and FLAC, and for Ogg
// exactly oggdec's decode of the file. Skipped where SDL_mixer was not
// found when the tests were built.
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

bool builds(const char *format)
{
    temp_dir dir;
    return run_program(dir.path, {format, "--list"}).exit_status == 0;
}

// The first frame at which played differs from the audio played once and
// then its frames from loop_start to the end over and over, over `frames`
// frames; -1 when none does.
std::int64_t first_wrong_frame(const std::vector<unsigned char> &played, const std::vector<unsigned char> &audio,
                               std::int64_t loop_start, std::int64_t frames)
{
    const auto total = static_cast<std::int64_t>(audio.size() / 4);
    for (std::int64_t f = 0; f < frames; ++f) {
        const std::int64_t from = f < total ? f : loop_start + (f - total) % (total - loop_start);
        const auto at = static_cast<std::size_t>(4 * f), src = static_cast<std::size_t>(4 * from);
        if (at + 4 > played.size())
            return f;
        for (std::size_t i = 0; i < 4; ++i) {
            if (played[at + i] != audio[src + i])
                return f;
        }
    }
    return -1;
}

// Where in played the audio's first second begins: at the byte `hint`, or
// the nearest frame to it within eight of the player's buffers; -1 where
// it is nowhere near.
std::ptrdiff_t music_start(const std::vector<unsigned char> &played, const std::vector<unsigned char> &audio,
                           std::size_t hint)
{
    constexpr std::ptrdiff_t FRAME = 4, BUFFER = 4096 * FRAME, SECOND = 44100 * FRAME;
    const std::ptrdiff_t length = std::min<std::ptrdiff_t>(SECOND, static_cast<std::ptrdiff_t>(audio.size()));
    const auto matches = [&](std::ptrdiff_t at) {
        return at >= 0 && at + length <= static_cast<std::ptrdiff_t>(played.size()) &&
               std::equal(audio.begin(), audio.begin() + length, played.begin() + at);
    };
    const auto h = static_cast<std::ptrdiff_t>(hint);
    for (std::ptrdiff_t d = 0; d <= 8 * BUFFER; d += FRAME) {
        if (matches(h - d))
            return h - d;
        if (matches(h + d))
            return h + d;
    }
    return -1;
}

TEST(SdlMixer, PlaysEachFileLoopingForEverFromItsLoopTagsOrSmplChunk)
{
    const std::string player = BGM_SDL_LOOP_PLAYER;
    if (player.empty())
        GTEST_SKIP() << "SDL_mixer 2 not found, so the tests' player for it is not built "
                        "(Debian: apt-get install pkg-config libsdl2-mixer-dev)";
    struct row {
        const char *what;
        const char *format; // "" for WAV
        std::vector<std::string> args;
        bool split; // the --split loop file
    };
    const std::string lyrics = "--tag=LYRICS=" + std::string(90000, 'l');
    const row rows[] = {
        {"WAV, one pass", "", {"1", "t8"}, false},
        {"WAV, two passes of track 3", "", {"2", "t3"}, false},
        {"FLAC, one pass", "--flac", {"1", "t8"}, false},
        {"FLAC, two passes of track 3 and a 90 KB tag", "--flac", {"2", "t3", lyrics}, false},
        {"FLAC, the --split loop file", "--flac", {"1", "t8", "--split"}, true},
        {"Ogg, one pass", "--ogg", {"1", "t8"}, false},
        {"Ogg, two passes of track 3 and a 90 KB tag", "--ogg", {"2", "t3", lyrics}, false},
        {"Ogg, the --split loop file", "--ogg", {"1", "t8", "--split"}, true},
    };
    std::string left_out; // the rows that cannot run here, and why
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        const std::string format = r.format;
        if (!format.empty() && !builds(r.format)) {
            left_out += std::string("; ") + r.what + ": this build does not write " + format;
            continue;
        }
        if (format == "--ogg" && !have_command("oggdec")) {
            left_out += std::string("; ") + r.what + ": oggdec is not installed (Debian: apt-get install vorbis-tools)";
            continue;
        }
        temp_dir dir;
        dir.link_full_data();
        std::vector<std::string> args = {"--loop-points", "--no-progress"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        ASSERT_EQ(run_program(dir.path, args).exit_status, 0) << "the WAV";
        if (!format.empty()) {
            args.push_back(format);
            ASSERT_EQ(run_program(dir.path, args).exit_status, 0);
        }
        const int track = r.args[1] == "t3" ? 3 : 8;
        const track_place &p = TRACKS[track - 1];
        const std::int64_t loop_frames = (p.end - p.loop_start) / 4;
        const std::string extension = format.empty() ? ".wav" : format == "--flac" ? ".flac" : ".ogg";
        std::string name = file_name_in(track, extension);
        if (r.split)
            name = name.substr(0, name.size() - extension.size()) + " (loop)" + extension;
        const std::string file = dir.file(name);

        // The audio once: the WAV's data chunk, or oggdec's decode.
        std::vector<unsigned char> audio;
        if (format == "--ogg") {
            ASSERT_EQ(run_shell("oggdec -Q -R -o " + shell_quote(dir.file("ogg.raw")) + " " + shell_quote(file)).exit_status, 0);
            audio = read_file(dir.file("ogg.raw"));
        } else {
            std::string wav = file_name_in(track, ".wav");
            if (r.split)
                wav = wav.substr(0, wav.size() - 4) + " (loop).wav";
            const std::vector<unsigned char> bytes = read_file(dir.file(wav));
            ASSERT_GT(bytes.size(), 44u);
            const std::size_t size = bytes[40] | bytes[41] << 8 | bytes[42] << 16 | static_cast<std::size_t>(bytes[43]) << 24;
            ASSERT_LE(44 + size, bytes.size());
            audio.assign(bytes.begin() + 44, bytes.begin() + static_cast<std::ptrdiff_t>(44 + size));
        }
        const auto total = static_cast<std::int64_t>(audio.size() / 4);
        ASSERT_GE(total, loop_frames);
        const std::int64_t loop_start = total - loop_frames;
        // The whole once, then two rounds of the loop and a little more.
        const std::int64_t frames = total + 2 * loop_frames + 10000;
        const std::string out = dir.file("played.raw");
        launch_options options;
        options.env = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + out, "SDL_DISKAUDIODELAY=0"};
        const run_result played = run_in(dir.path, player, {file, std::to_string(frames)}, options);
        ASSERT_EQ(played.exit_status, 0) << played.out;
        // What the device played before the music began, left out: the
        // player's count of it, or where the music's first second is found
        // within a few buffers of that (on a loaded machine SDL's thread
        // can write a buffer more or fewer than the player counted before
        // the music came).
        ASSERT_EQ(played.out.rfind("silence ", 0), 0u) << played.out;
        const auto silence = static_cast<std::size_t>(std::stoll(played.out.substr(8)));
        std::vector<unsigned char> music = read_file(out);
        const std::ptrdiff_t start = music_start(music, audio, silence);
        ASSERT_GE(start, 0) << "the file's first second is not within a few buffers of " << silence
                            << " bytes of silence";
        music.erase(music.begin(), music.begin() + start);
        EXPECT_EQ(first_wrong_frame(music, audio, loop_start, frames), -1)
            << music.size() / 4 << " frames played of " << frames << "; the loop from frame " << loop_start
            << " of " << total;
    }
    if (!left_out.empty())
        GTEST_SKIP() << "rows left out" << left_out;
}

} // namespace

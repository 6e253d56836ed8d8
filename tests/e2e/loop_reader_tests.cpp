// The loop of every FLAC and Ogg Vorbis file --loop-points writes, as each
// engine family finds it: readers written from the engines' own sources
// (loop_readers.h), run on the files' bytes. Every one of them must loop
// exactly the final loop section, from the frame the loop tags give to the
// end of the file, whatever tags and cover the user adds: a 90 KB tag
// makes the comments run over several Ogg pages, where a reader that walks
// the comments straight through the file's bytes loses its way; a cover of
// 48,464 bytes with ReplayGain once put a page break into a loop value.
#include "loop_readers.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

bool builds(const char *format)
{
    temp_dir dir;
    return run_program(dir.path, {format, "--list"}).exit_status == 0;
}

// A column of --list's row for a track, right-aligned under its heading.
std::string listed_column(const std::string &listing, const std::string &heading, int track)
{
    const std::size_t head_end = listing.find('\n');
    const std::size_t at = listing.find(heading);
    if (head_end == std::string::npos || at == std::string::npos || at > head_end)
        return {};
    const std::size_t right = at + heading.size();
    const std::string mark = (track < 10 ? " " : "") + std::to_string(track) + "  ";
    for (std::size_t line = head_end + 1; line < listing.size();) {
        std::size_t end = listing.find('\n', line);
        if (end == std::string::npos)
            end = listing.size();
        const std::string row = listing.substr(line, end - line);
        if (row.rfind(mark, 0) == 0 && row.size() >= right) {
            std::size_t from = right;
            while (from > 0 && row[from - 1] != ' ')
                --from;
            return row.substr(from, right - from);
        }
        line = end + 1;
    }
    return {};
}

struct listed_loop {
    std::int64_t start = -1, end = -1; // the piece's loop section, in frames
    int passes = 0;                    // when --list shows them (--length)
};

listed_loop listed(const std::string &dir, std::vector<std::string> args, int track)
{
    args.push_back("--list");
    const run_result r = run_program(dir, args);
    EXPECT_EQ(r.exit_status, 0) << r.out;
    listed_loop l;
    const std::string start = listed_column(r.out, "loop start", track);
    const std::string end = listed_column(r.out, "loop end", track);
    const std::string passes = listed_column(r.out, "passes", track);
    if (!start.empty() && !end.empty()) {
        l.start = std::stoll(start);
        l.end = std::stoll(end);
    }
    if (!passes.empty())
        l.passes = std::stoi(passes);
    return l;
}

// Every family's reader on one file, which must loop over `loop` (no loop
// tags: the whole file); `ogg` for the readers of Ogg files alone.
void check_readers(const file_bytes &file, bool ogg, const engine_loop &loop, bool tagged)
{
    const std::int64_t frames = frames_in(file);
    ASSERT_GT(frames, 0);
    const std::vector<std::string> comments = comments_of(file);
    if (tagged) {
        // The four first, in frames, telling the same loop.
        ASSERT_GE(comments.size(), 4u);
        const std::string start = std::to_string(loop.start);
        EXPECT_EQ(comments[0], "LOOPSTART=" + start);
        EXPECT_EQ(comments[1], "LOOPLENGTH=" + std::to_string(loop.end - loop.start));
        EXPECT_EQ(comments[2], "LOOP_START=" + start);
        EXPECT_EQ(comments[3], "LOOP_END=" + std::to_string(loop.end));
    } else {
        for (const std::string &c : comments)
            EXPECT_NE(c.rfind("LOOP", 0), 0u) << c;
    }
    EXPECT_EQ(zmusic_loop(file), loop) << "ZMusic";
    EXPECT_EQ(doom_loop(file), loop) << "the Doom ports";
    EXPECT_EQ(sdl_mixer_loop(comments, frames), loop) << "SDL_mixer";
    EXPECT_EQ(ogg ? vgmstream_ogg_loop(comments, frames) : vgmstream_flac_loop(comments, frames), loop) << "vgmstream";
    if (!ogg)
        return;
    for (const bool older : {false, true}) {
        EXPECT_EQ(web_loader_loop(file, older), loop) << (older ? "RPG Maker MV's first segment" : "RPG Maker's first page");
        if (!tagged)
            continue;
        // Read as it reads a value, up to the first byte that is not a
        // digit, the other two come out whole too.
        const web_loader_values v = web_loader_read(file, older);
        EXPECT_EQ(v.loop_start, std::to_string(loop.start));
        EXPECT_EQ(v.loop_end, std::to_string(loop.end));
    }
}

struct reader_row {
    const char *what;
    std::vector<std::string> args; // after the format, --loop-points and the track
    std::size_t cover;             // a JPEG of this many bytes, 0 for none
    int passes;                    // 0: as --list gives them
};

// Track 8 in every row but one; each row's files read by every reader.
void check_every_reader(const char *format, const char *extension)
{
    std::vector<std::string> many = {"1", "t8", "--tag=ALBUM=Night Music"};
    for (int i = 0; i < 2000; ++i)
        many.push_back("--tag=COMMENT=" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 70), 'x'));
    const std::vector<std::string> album = {"--tag=ALBUM=Night Music", "--tag=ARTIST=Orchard"};
    const std::vector<std::string> one = {"1", "t8"};
    const reader_row rows[] = {
        {"no tags of the user's", one, 0, 1},
        {"two passes", {"2", "t8"}, 0, 2},
        {"ten passes", {"10", "t8"}, 0, 10},
        {"track 3 in two passes", {"2", "t3"}, 0, 2},
        {"--length", {"--length=2:00", "t8"}, 0, 0},
        {"--split", {"2", "t8", "--split"}, 0, 2},
        {"a 90 KB tag", {"1", "t8", "--tag=LYRICS=" + std::string(90000, 'l'), "--tag=ARTIST=Orchard"}, 0, 1},
        {"2,000 tags and a cover", many, 60000, 1},
        {"a 1 KB cover", {"1", "t8", album[0], album[1]}, 1000, 1},
        {"a 48,464-byte cover with ReplayGain", {"1", "t8", album[0], album[1], "--replaygain"}, 48464, 1},
        {"a 126 KB cover", {"1", "t8", album[0], album[1]}, 126000, 1},
        {"a 1 MB cover", {"1", "t8", album[0], album[1]}, 1000000, 1},
        // libvorbis grows the comment header 256 bytes at a time; under a
        // sanitizer each realloc copies, which makes a 12 MB cover take
        // minutes: there 3 MB, still over many pages.
        {"a 12 MB cover", {"1", "t8", album[0], album[1]}, BGM_PROGRAM_SANITIZED ? 3000000u : 12000000u, 1},
        // TITLE=... of 48 bytes would end LOOP_END's value in a '0'.
        {"a title of 48 bytes", {"1", "t8", "--tag=TITLE=" + std::string(42, 't')}, 0, 1},
    };
    temp_dir covers;
    for (const reader_row &r : rows) {
        SCOPED_TRACE(r.what);
        temp_dir dir;
        dir.link_full_data();
        std::vector<std::string> args = {format, "--loop-points", "--no-progress"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        if (r.cover > 0) {
            const std::string cover = covers.file("cover" + std::to_string(r.cover) + ".jpg");
            write_text(cover, jpeg_of_size(r.cover));
            ASSERT_EQ(read_file(cover).size(), r.cover);
            args.push_back("--picture=" + cover);
        }
        const run_result run = run_program(dir.path, args);
        if (run.out.find("needs libebur128") != std::string::npos)
            continue;
        ASSERT_EQ(run.exit_status, 0) << run.out;
        const int track = r.args[1] == "t3" ? 3 : 8;
        const listed_loop l = listed(dir.path, args, track);
        ASSERT_GE(l.start, 0);
        const int passes = r.passes > 0 ? r.passes : l.passes;
        ASSERT_GT(passes, 0);
        const std::int64_t loop_frames = l.end - l.start;
        const bool ogg = std::string(extension) == ".ogg";
        const bool split = std::find(args.begin(), args.end(), "--split") != args.end();
        if (split) {
            const std::string title = track_title_of(track);
            const std::string number = "0" + std::to_string(track) + "-";
            const file_bytes loop = read_file(dir.file(number + title + " (loop)" + extension));
            const file_bytes intro = read_file(dir.file(number + title + " (intro)" + extension));
            EXPECT_EQ(frames_in(loop), loop_frames);
            EXPECT_EQ(frames_in(intro), l.start + (passes - 1) * loop_frames);
            {
                SCOPED_TRACE("the loop file, round the whole of itself");
                check_readers(loop, ogg, {0, loop_frames}, true);
            }
            SCOPED_TRACE("the intro file, with no loop");
            check_readers(intro, ogg, {0, frames_in(intro)}, false);
            continue;
        }
        const file_bytes file = read_file(dir.file(file_name_in(track, extension)));
        // The final pass: the loop section, --list's loop start and end
        // moved on by the passes before it; the file ends with it.
        const engine_loop loop = {l.start + (passes - 1) * loop_frames, l.end + (passes - 1) * loop_frames};
        EXPECT_EQ(frames_in(file), loop.end);
        check_readers(file, ogg, loop, true);
        if (ogg && r.cover > 0) {
            // The cover last.
            const std::vector<std::string> comments = comments_of(file);
            EXPECT_EQ(comments.back().rfind("METADATA_BLOCK_PICTURE=", 0), 0u);
        }
    }
}

TEST(LoopTags, EveryEngineFamilyLoopsEveryOggFileWhereListSays)
{
    if (!builds("--ogg"))
        GTEST_SKIP() << "this build writes no Ogg Vorbis (libvorbis missing)";
    check_every_reader("--ogg", ".ogg");
}

TEST(LoopTags, EveryEngineFamilyLoopsEveryFlacFileWhereListSays)
{
    if (!builds("--flac"))
        GTEST_SKIP() << "this build writes no FLAC (libFLAC missing)";
    check_every_reader("--flac", ".flac");
}

} // namespace

// The --list table. Every number is worked out by hand from the track
// table (start, loop offset, length, in bytes; 4 bytes a frame, 44,100
// frames a second, times to the nearest millisecond):
//   track 1: 16, 3,944,448, 14,875,136: piece 3,718,784 frames (1:24.326),
//            loop from frame 986,112, 2,732,672 frames (1:01.965)
//   track 3: 38,879,760, 243,200, 7,868,416: piece 1,967,104 frames
//            (0:44.606), loop from 60,800, 1,906,304 frames (0:43.227)
//   track 6: 86,815,760, 3,145,728, 32,159,232: piece 8,039,808 frames
//            (3:02.309), loop from 786,432, 7,253,376 frames (2:44.476)
//   track 8: 144,764,688, 1,879,240, 6,741,184: piece 1,685,296 frames
//            (0:38.215), loop from 469,810, 1,215,486 frames (0:27.562)
#include "cli/track_list.h"

#include "table_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The list of the run the request plans.
std::string track_list(const run_request &request)
{
    return track_list(make_run_plan(request, nullptr, {1, [](char c) { return c == '/'; }}));
}

const std::string HEADER =
    " #  file                       piece      loop  loop start  loop end  file bytes    duration\n";

run_request request_for(int track, std::int32_t repeat, fade_mode fade = fade_mode::none,
                         std::int32_t seconds = 0, bool loop_points = false)
{
    run_request s;
    s.passes = repeat;
    s.fade = fade;
    s.fade_seconds = seconds;
    s.first_track = track - 1;
    s.past_last_track = track;
    s.loop_points = loop_points;
    return s;
}

TEST(TrackList, OneTrackUnderEachKindOfSetting)
{
    struct row {
        const char *what;
        run_request request;
        const char *track_line;
        const char *total_line;
    };
    const row rows[] = {
        // 14,875,136 + 10,930,688 bytes: 6,451,456 frames, 146.2915 s.
        {"two passes", request_for(1, 2),
         " 1  01-Lantern Steps.wav    1:24.326  1:01.965      986112   3718784    25805868    2:26.292\n",
         "    total                                                               25805868    2:26.292\n"},
        // 14,875,136 + 3 x 10,930,688 + 10 x 176,400 bytes: 12,357,800
        // frames, 280.2222 s.
        {"four passes and a ten-second tail", request_for(1, 4, fade_mode::tail, 10),
         " 1  01-Lantern Steps.wav    1:24.326  1:01.965      986112   3718784    49431244    4:40.222\n",
         "    total                                                               49431244    4:40.222\n"},
        // A faded end keeps the length: one pass, 7,868,416 bytes; with
        // loop points 134 bytes more (the smpl, cue and adtl chunks).
        {"one pass, faded end", request_for(3, 1, fade_mode::end, 5),
         " 3  03-Paper Kites.wav      0:44.606  0:43.227       60800   1967104     7868460    0:44.606\n",
         "    total                                                                7868460    0:44.606\n"},
        {"one pass with loop points", request_for(3, 1, fade_mode::none, 0, true),
         " 3  03-Paper Kites.wav      0:44.606  0:43.227       60800   1967104     7868594    0:44.606\n",
         "    total                                                                7868594    0:44.606\n"},
        // 32,159,232 + 9 x 29,013,504 bytes: 73,320,192 frames, 1662.5894 s.
        {"ten passes of the longest", request_for(6, 10),
         " 6  06-Distant Orchard.wav  3:02.309  2:44.476      786432   8039808   293280812   27:42.589\n",
         "    total                                                              293280812   27:42.589\n"},
        // A 30-second tail goes round the 27.6-second loop:
        // 6,741,184 + 5,292,000 bytes, 3,008,296 frames, 68.2153 s.
        {"tail longer than the loop", request_for(8, 1, fade_mode::tail, 30),
         " 8  08-Glass Meadow.wav     0:38.215  0:27.562      469810   1685296    12033228    1:08.215\n",
         "    total                                                               12033228    1:08.215\n"},
    };
    for_each_row(rows, [](const row &r) { EXPECT_EQ(track_list(r.request), HEADER + r.track_line + r.total_line); });
}

TEST(TrackList, EveryTrackByDefaultAndTheTotal)
{
    const std::string text = track_list(run_request{});
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end + 1 - at));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 10u) << text;
    EXPECT_EQ(lines[0], HEADER);
    EXPECT_EQ(lines[1], " 1  01-Lantern Steps.wav    1:24.326  1:01.965      986112   3718784    25805868    2:26.292\n");
    // 6,741,184 + 4,861,944 bytes: 2,900,782 frames, 65.7774 s.
    EXPECT_EQ(lines[8], " 8  08-Glass Meadow.wav     0:38.215  0:27.562      469810   1685296    11603172    1:05.777\n");
    // Eight headers, twice the 151,505,856 bytes of music, less the
    // 14,840,520 bytes before the loops: 72,042,798 frames, 1633.6235 s.
    EXPECT_EQ(lines[9], "    total                                                              288171544   27:13.624\n");
}

TEST(TrackList, NoTrackSelected)
{
    run_request none;
    none.first_track = 0;
    none.past_last_track = 0;
    EXPECT_EQ(track_list(none),
              HEADER + "    total                                                                      0    0:00.000\n");
}

} // namespace

namespace {

TEST(TrackList, FlacGivesDurationsAndLeavesTheSizeOut)
{
    // The longest FLAC name, "06-Distant Orchard.flac", is 23 characters.
    // Track 6 in two passes: 8,039,808 + 7,253,376 frames, 346.7843 s.
    run_request s = request_for(6, 2);
    s.format = output_format::flac;
    EXPECT_EQ(track_list(s),
              " #  file                        piece      loop  loop start  loop end    duration\n"
              " 6  06-Distant Orchard.flac  3:02.309  2:44.476      786432   8039808    5:46.784\n"
              "    total                                                                5:46.784\n");
}

TEST(TrackList, OggGivesDurationsAndLeavesTheSizeOut)
{
    // "06-Distant Orchard.ogg" is one character shorter; track 3 in one
    // pass with a 5 s tail: 1,967,104 + 220,500 frames, 49.6055 s.
    run_request s = request_for(3, 1, fade_mode::tail, 5);
    s.format = output_format::ogg;
    EXPECT_EQ(track_list(s),
              " #  file                       piece      loop  loop start  loop end    duration\n"
              " 3  03-Paper Kites.ogg      0:44.606  0:43.227       60800   1967104    0:49.606\n"
              "    total                                                               0:49.606\n");
}

} // namespace

namespace {

TEST(TrackList, SplitShowsTheIntroAndTheLoopOfEachTrack)
{
    // "06-Distant Orchard (intro).wav", 30 characters, sets the width.
    // Track 8 in two passes, cut at 6,741,184 bytes: 1,685,296 frames
    // (38.215 s) and a 44-byte header; the loop 1,215,486 frames
    // (27.562 s), a header and the 134 bytes of the smpl, cue and adtl
    // chunks. The total is the two passes' 11,603,128 bytes, two headers
    // and the chunks.
    run_request s = request_for(8, 2, fade_mode::none, 0, true);
    s.split = true;
    EXPECT_EQ(track_list(s),
              " #  file                               piece      loop  loop start  loop end  file bytes    duration\n"
              " 8  08-Glass Meadow (intro).wav     0:38.215  0:27.562      469810   1685296     6741228    0:38.215\n"
              " 8  08-Glass Meadow (loop).wav      0:38.215  0:27.562      469810   1685296     4862122    0:27.562\n"
              "    total                                                                       11603350    1:05.777\n");
}

} // namespace

namespace {

// With --length, each track's passes in a column of their own before the
// size; the sizes and durations follow from them.
TEST(TrackList, LengthShowsEachTracksPasses)
{
    // 11:30 takes track 8 to 25 passes: 6,741,184 + 24 x 4,861,944
    // bytes, 30,856,960 frames, 699.7043 s; track 6 to 5 passes:
    // 32,159,232 + 4 x 29,013,504 bytes, 37,053,312 frames, 840.2112 s.
    run_request s;
    s.length_seconds = 690;
    s.first_track = 5;
    s.past_last_track = 8;
    const std::string text = track_list(s);
    EXPECT_EQ(text.substr(0, text.find('\n') + 1),
              " #  file                       piece      loop  loop start  loop end  passes  file bytes    duration\n");
    EXPECT_NE(text.find("\n 6  06-Distant Orchard.wav  3:02.309  2:44.476      786432   8039808       5   148213292"
                        "   14:00.211\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n 8  08-Glass Meadow.wav     0:38.215  0:27.562      469810   1685296      25   123427884"
                        "   11:39.704\n"),
              std::string::npos)
        << text;

    // FLAC: no sizes, the passes all the same.
    s.format = output_format::flac;
    s.first_track = 7;
    EXPECT_EQ(track_list(s),
              " #  file                        piece      loop  loop start  loop end  passes    duration\n"
              " 8  08-Glass Meadow.flac     0:38.215  0:27.562      469810   1685296      25   11:39.704\n"
              "    total                                                                       11:39.704\n");
}

// Six hours a track: the total is wider than the size and duration
// columns, which widen to it. Track 8 in 784 passes: 6,741,184 + 783 x
// 4,861,944 bytes and a header; the eight files worked out alike add up
// to 30,547,111,080 bytes and 7,636,777,682 frames (173,169.562 s).
TEST(TrackList, ColumnsAsWideAsTheTotal)
{
    run_request s;
    s.length_seconds = 21600;
    const std::string text = track_list(s);
    EXPECT_EQ(text.substr(0, text.find('\n') + 1),
              " #  file                       piece      loop  loop start  loop end  passes   file bytes     duration\n");
    EXPECT_NE(text.find("\n 8  08-Glass Meadow.wav     0:38.215  0:27.562      469810   1685296     784   3813643380"
                        "   360:19.293\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n    total                                                                     30547111080"
                        "  2886:09.562\n"),
              std::string::npos)
        << text;
}

} // namespace

// The plan of a track's file: the spans of the data file it is made of,
// which of them are faded and where in the fade they lie, its length and
// its loop for samplers. Every number is worked out by hand from the
// track positions:
//   track 1: start 16, loop 3,944,464, end 14,875,152
//            (14,875,136 bytes, loop section 10,930,688)
//   track 2: 14,875,152 / 17,593,872 / 38,879,760 (24,004,608, 21,285,888)
//   track 3: 38,879,760 / 39,122,960 / 46,748,176 (7,868,416, 7,625,216)
//   track 8: 144,764,688 / 146,643,928 / 151,505,872 (6,741,184, 4,861,944)
// and one second = 176,400 bytes = 44,100 frames.
#include "plan/track_plan.h"

#include "table_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

struct expected_span {
    std::int64_t from;
    std::int64_t to;
    bool faded;
    std::int64_t first_frame; // of the fade; only for a faded span
    std::int64_t frames;
};

run_request passes(std::int32_t repeat, fade_mode fade = fade_mode::none, std::int32_t seconds = 0,
                    fade_shape shape = fade_shape::exponential)
{
    run_request s;
    s.passes = repeat;
    s.fade = fade;
    s.fade_seconds = seconds;
    s.fade_pattern = shape;
    return s;
}

run_request with_loop_points(run_request s)
{
    s.loop_points = true;
    return s;
}

constexpr expected_span TRACK_8_PASS_0 = {144764688, 151505872, false, 0, 0};
constexpr expected_span TRACK_8_LOOP = {146643928, 151505872, false, 0, 0};

TEST(TrackPlan, SpansLengthAndLoopOfEachCase)
{
    struct row {
        const char *what;
        run_request request;
        int track; // index
        std::vector<expected_span> spans;
        std::int64_t data_length;
        std::uint32_t loop_first, loop_last; // checked with loop points
    };
    const row rows[] = {
        {"track 1, one pass",
         passes(1), 0,
         {{16, 14875152, false, 0, 0}},
         14875136, 0, 0},
        // The loop is the second pass: from 14,875,136 / 4 to
        // 25,805,824 / 4 - 1.
        {"track 1, two passes, loop points",
         with_loop_points(passes(2)), 0,
         {{16, 14875152, false, 0, 0}, {3944464, 14875152, false, 0, 0}},
         25805824, 3718784, 6451455},
        // One pass loops the track's own loop section: 243,200 / 4 on.
        {"track 3, one pass, loop points",
         with_loop_points(passes(1)), 2,
         {{38879760, 46748176, false, 0, 0}},
         7868416, 60800, 1967103},
        // 6,741,184 + 2 x 4,861,944 = 16,465,072; the loop from
        // 11,603,128 / 4.
        {"track 8, three passes, loop points",
         with_loop_points(passes(3)), 7,
         {TRACK_8_PASS_0, TRACK_8_LOOP, TRACK_8_LOOP},
         16465072, 2900782, 4116267},
        // 6,741,184 + 9 x 4,861,944 = 50,498,680; the loop from
        // 45,636,736 / 4.
        {"track 8, ten passes, loop points",
         with_loop_points(passes(10)), 7,
         {TRACK_8_PASS_0, TRACK_8_LOOP, TRACK_8_LOOP, TRACK_8_LOOP, TRACK_8_LOOP, TRACK_8_LOOP,
          TRACK_8_LOOP, TRACK_8_LOOP, TRACK_8_LOOP, TRACK_8_LOOP},
         50498680, 11409184, 12624669},
        // 66,576,384 bytes of passes; the last 1,764,000 fade, so the
        // third pass stops after 19,521,888 plain bytes.
        {"track 2, three passes, f10",
         passes(3, fade_mode::end, 10, fade_shape::linear), 1,
         {{14875152, 38879760, false, 0, 0},
          {17593872, 38879760, false, 0, 0},
          {17593872, 37115760, false, 0, 0},
          {37115760, 38879760, true, 0, 441000}},
         66576384, 0, 0},
        // The passes whole, then 1,764,000 more from the loop start.
        {"track 2, three passes, F10",
         passes(3, fade_mode::tail, 10, fade_shape::mixed), 1,
         {{14875152, 38879760, false, 0, 0},
          {17593872, 38879760, false, 0, 0},
          {17593872, 38879760, false, 0, 0},
          {17593872, 19357872, true, 0, 441000}},
         68340384, 0, 0},
        {"track 3, one pass, f1",
         passes(1, fade_mode::end, 1), 2,
         {{38879760, 46571776, false, 0, 0}, {46571776, 46748176, true, 0, 44100}},
         7868416, 0, 0},
        // The fade, 5,292,000 bytes, is longer than the final pass
        // (4,861,944): it starts 430,056 bytes before the end of the
        // first pass and carries on over the whole second, from frame
        // 430,056 / 4 = 107,514 of the fade.
        {"track 8, two passes, f30",
         passes(2, fade_mode::end, 30, fade_shape::cosine), 7,
         {{144764688, 151075816, false, 0, 0},
          {151075816, 151505872, true, 0, 1323000},
          {146643928, 151505872, true, 107514, 1323000}},
         11603128, 0, 0},
        // The tail, 5,292,000 bytes, is longer than the loop section: it
        // plays the loop through, then its first 430,056 bytes again,
        // from frame 4,861,944 / 4 = 1,215,486 of the fade.
        {"track 8, one pass, F30",
         passes(1, fade_mode::tail, 30, fade_shape::cosine), 7,
         {TRACK_8_PASS_0,
          {146643928, 151505872, true, 0, 1323000},
          {146643928, 147073984, true, 1215486, 1323000}},
         12033184, 0, 0},
    };
    for_each_row(rows, [](const row &r) {
        const track_plan plan = make_track_plan(r.request, track_table[r.track]);
        EXPECT_EQ(plan.track, &track_table[r.track]);
        EXPECT_EQ(plan.data_length, r.data_length);
        ASSERT_EQ(plan.spans.size(), r.spans.size());
        for (std::size_t i = 0; i < r.spans.size(); ++i) {
            const plan_span &got = plan.spans[i];
            const expected_span &want = r.spans[i];
            EXPECT_EQ(got.from, want.from) << "span " << i;
            EXPECT_EQ(got.to, want.to) << "span " << i;
            EXPECT_EQ(got.faded, want.faded) << "span " << i;
            if (got.faded && want.faded) {
                EXPECT_EQ(got.window.shape, r.request.fade_pattern) << "span " << i;
                EXPECT_EQ(got.window.first_frame, want.first_frame) << "span " << i;
                EXPECT_EQ(got.window.frames, want.frames) << "span " << i;
            }
        }
        EXPECT_EQ(plan.loop_points, r.request.loop_points);
        if (r.request.loop_points) {
            EXPECT_EQ(plan.loop.first_frame, r.loop_first);
            EXPECT_EQ(plan.loop.last_frame, r.loop_last);
        }
    });
}

// The intro and the loop of a track's file: cut at the final loop
// section's first byte, the intro without a loop, the loop looping over
// all of itself with loop points. WAV sizes are the audio, 44 bytes of
// header and, for a loop, the 68-byte smpl chunk.
TEST(SplitPlan, CutAtTheFinalLoopStart)
{
    struct row {
        const char *what;
        run_request request;
        int track; // index
        std::vector<expected_span> intro, loop;
        std::int64_t intro_length, loop_length;
    };
    constexpr expected_span TRACK_8_INTRO = {144764688, 146643928, false, 0, 0};
    const row rows[] = {
        // One pass: the intro is the 1,879,240 bytes before the loop
        // section, the loop its 4,861,944.
        {"track 8, one pass", passes(1), 7, {TRACK_8_INTRO}, {TRACK_8_LOOP}, 1879240, 4861944},
        {"track 8, two passes, loop points", with_loop_points(passes(2)), 7, {TRACK_8_PASS_0}, {TRACK_8_LOOP},
         6741184, 4861944},
        // Ten passes: the first nine whole, 6,741,184 + 8 x 4,861,944
        // bytes, then the tenth.
        {"track 8, ten passes, loop points", with_loop_points(passes(10)), 7,
         {TRACK_8_PASS_0, TRACK_8_LOOP, TRACK_8_LOOP, TRACK_8_LOOP, TRACK_8_LOOP, TRACK_8_LOOP, TRACK_8_LOOP,
          TRACK_8_LOOP, TRACK_8_LOOP},
         {TRACK_8_LOOP}, 45636736, 4861944},
        // A fade of 5,292,000 bytes from byte 1,449,184 of the music
        // (the command line allows none with --split, but a cut plan
        // keeps it): the cut at 1,879,240 falls inside it, so the loop's
        // fade goes on from frame 430,056 / 4 = 107,514.
        {"track 8, one pass, f30", passes(1, fade_mode::end, 30, fade_shape::cosine), 7,
         {{144764688, 146213872, false, 0, 0}, {146213872, 146643928, true, 0, 1323000}},
         {{146643928, 151505872, true, 107514, 1323000}}, 1879240, 4861944},
    };
    const auto expect_spans = [](const std::vector<plan_span> &got, const std::vector<expected_span> &want,
                                 fade_shape shape) {
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].from, want[i].from) << "span " << i;
            EXPECT_EQ(got[i].to, want[i].to) << "span " << i;
            EXPECT_EQ(got[i].faded, want[i].faded) << "span " << i;
            if (got[i].faded && want[i].faded) {
                EXPECT_EQ(got[i].window.shape, shape) << "span " << i;
                EXPECT_EQ(got[i].window.first_frame, want[i].first_frame) << "span " << i;
                EXPECT_EQ(got[i].window.frames, want[i].frames) << "span " << i;
            }
        }
    };
    for_each_row(rows, [&](const row &r) {
        const split_plan split = split_track_plan(make_track_plan(r.request, track_table[r.track]));
        {
            SCOPED_TRACE("intro");
            expect_spans(split.intro.spans, r.intro, r.request.fade_pattern);
        }
        {
            SCOPED_TRACE("loop");
            expect_spans(split.loop.spans, r.loop, r.request.fade_pattern);
        }
        EXPECT_EQ(split.intro.part, file_part::intro);
        EXPECT_EQ(split.loop.part, file_part::loop);
        EXPECT_EQ(split.intro.data_length, r.intro_length);
        EXPECT_EQ(split.loop.data_length, r.loop_length);
        EXPECT_FALSE(split.intro.loop_points);
        EXPECT_EQ(split.intro.file_size, 44 + r.intro_length);
        EXPECT_EQ(split.loop.loop_points, r.request.loop_points);
        EXPECT_EQ(split.loop.file_size, 44 + r.loop_length + (r.request.loop_points ? 68 + 66 : 0));
        EXPECT_EQ(split.loop.loop.first_frame, 0u);
        EXPECT_EQ(split.loop.loop.last_frame, static_cast<std::uint32_t>(r.loop_length / 4 - 1));
    });
}

TEST(SplitPlan, NamesAndTitlesOfTheFilesOfATrack)
{
    run_request s;
    s.format = output_format::ogg;
    const std::vector<track_plan> one = make_track_files(s, track_table[0]);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].part, file_part::whole);
    EXPECT_EQ(one[0].file_name, "01-Lantern Steps.ogg");
    EXPECT_EQ(one[0].title, "Lantern Steps");

    s.split = true;
    s.format = output_format::flac;
    const std::vector<track_plan> two = make_track_files(s, track_table[5]);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].file_name, "06-Distant Orchard (intro).flac");
    EXPECT_EQ(two[0].title, "Distant Orchard (intro)");
    EXPECT_EQ(two[1].file_name, "06-Distant Orchard (loop).flac");
    EXPECT_EQ(two[1].title, "Distant Orchard (loop)");
    // Sizes only encoding tells stay unknown.
    EXPECT_EQ(two[0].file_size, -1);
    EXPECT_EQ(two[1].file_size, -1);
    EXPECT_EQ(output_file_name(track_table[2], output_format::wav, file_part::loop), "03-Paper Kites (loop).wav");
}

// --length: the fewest passes whose music, with a faded tail, lasts at
// least the length. Track 8's piece is 6,741,184 bytes (38.215 s), its
// loop 4,861,944 (27.562 s): n passes last 38.215 + (n - 1) x 27.562 s,
// 65.777 s for two, 93.339 for three, 699.704 for 25; a 10 s tail adds
// 10 s. Track 6's are 32,159,232 (182.309 s) and 29,013,504 (164.476 s):
// 346.784 s for two passes. A made-up track of whole seconds, a 10 s piece
// and a 4 s loop, meets the boundaries exactly.
TEST(PassesForLength, JustUnderAtAndJustOverEachBoundary)
{
    constexpr std::int32_t SECOND = 176400;
    constexpr track_entry WHOLE_SECONDS = {0, 6 * SECOND, 10 * SECOND, "00-Made Up.wav"};
    struct row {
        const track_entry *track;
        std::int32_t length;
        fade_mode fade;
        std::int32_t fade_seconds;
        std::int32_t passes;
    };
    const track_entry *const t6 = &track_table[5];
    const track_entry *const t8 = &track_table[7];
    const row rows[] = {
        // The piece alone is long enough: one pass.
        {t8, 1, fade_mode::none, 0, 1},
        {t8, 38, fade_mode::none, 0, 1},
        {t8, 39, fade_mode::none, 0, 2},
        {t8, 64, fade_mode::none, 0, 2},
        {t8, 65, fade_mode::none, 0, 2},
        {t8, 66, fade_mode::none, 0, 3},
        // A faded end lies within the passes: the same counts.
        {t8, 65, fade_mode::end, 10, 2},
        {t8, 66, fade_mode::end, 10, 3},
        // A faded tail counts: 48.215 s for one pass, 75.777 for two.
        {t8, 48, fade_mode::tail, 10, 1},
        {t8, 49, fade_mode::tail, 10, 2},
        {t8, 75, fade_mode::tail, 10, 2},
        {t8, 76, fade_mode::tail, 10, 3},
        // Past the ten passes a count can ask for.
        {t8, 698, fade_mode::none, 0, 25},
        {t8, 699, fade_mode::none, 0, 25},
        {t8, 700, fade_mode::none, 0, 26},
        {t6, 182, fade_mode::none, 0, 1},
        {t6, 183, fade_mode::none, 0, 2},
        {t6, 345, fade_mode::none, 0, 2},
        {t6, 346, fade_mode::none, 0, 2},
        {t6, 347, fade_mode::none, 0, 3},
        {t6, 346, fade_mode::end, 30, 2},
        {t6, 347, fade_mode::end, 30, 3},
        {t6, 356, fade_mode::tail, 10, 2},
        {t6, 357, fade_mode::tail, 10, 3},
        // Six hours: 1 + (21,600 x 176,400 - 32,159,232) / 29,013,504
        // rounded up, and 1 + (3,810,240,000 - 6,741,184 - 5,292,000) /
        // 4,861,944 rounded up.
        {t6, 21600, fade_mode::none, 0, 132},
        {t8, 21600, fade_mode::tail, 30, 783},
        // Exactly at a boundary is long enough.
        {&WHOLE_SECONDS, 10, fade_mode::none, 0, 1},
        {&WHOLE_SECONDS, 11, fade_mode::none, 0, 2},
        {&WHOLE_SECONDS, 13, fade_mode::none, 0, 2},
        {&WHOLE_SECONDS, 14, fade_mode::none, 0, 2},
        {&WHOLE_SECONDS, 15, fade_mode::none, 0, 3},
        {&WHOLE_SECONDS, 14, fade_mode::end, 2, 2},
        {&WHOLE_SECONDS, 12, fade_mode::tail, 2, 1},
        {&WHOLE_SECONDS, 13, fade_mode::tail, 2, 2},
        {&WHOLE_SECONDS, 16, fade_mode::tail, 2, 2},
        {&WHOLE_SECONDS, 17, fade_mode::tail, 2, 3},
    };
    for_each_row(
        rows,
        [](const row &r) {
            return testing::Message() << r.track->name << ", " << r.length << " s, fade " << static_cast<int>(r.fade)
                                      << " of " << r.fade_seconds << " s";
        },
        [](const row &r) { EXPECT_EQ(passes_for_length(*r.track, r.length, r.fade, r.fade_seconds), r.passes); });
}

// Every length from a second to six hours, for every track, with and
// without a tail: the count reaches the length, and one pass fewer would
// not.
TEST(PassesForLength, FewestThatReachTheLengthForEveryLength)
{
    constexpr std::int64_t SECOND = 176400;
    for (const track_entry &track : track_table) {
        const std::int64_t piece = track.end - track.start;
        const std::int64_t loop = track.end - track.loop_start;
        for (const std::int32_t tail : {0, 1, 30}) {
            const fade_mode fade = tail > 0 ? fade_mode::tail : fade_mode::none;
            for (std::int32_t length = 1; length <= LENGTH_MAX_SECONDS; ++length) {
                const std::int32_t n = passes_for_length(track, length, fade, tail);
                const auto file = [&](std::int64_t k) { return piece + (k - 1) * loop + tail * SECOND; };
                ASSERT_GE(n, 1);
                ASSERT_GE(file(n), length * SECOND) << track.name << ", " << length << " s, tail " << tail;
                if (n > 1) {
                    ASSERT_LT(file(n - 1), length * SECOND) << track.name << ", " << length << " s, tail " << tail;
                }
            }
        }
    }
}

// The plan takes its passes from --length when one is given, whatever
// the repeat count, and every span after the first pass is one loop.
TEST(TrackPlan, PassesChosenByTheLength)
{
    run_request s = with_loop_points(passes(3));
    s.length_seconds = 690; // 11:30, between 24 and 25 passes of track 8
    const track_plan plan = make_track_plan(s, track_table[7]);
    EXPECT_EQ(plan.passes, 25);
    // 6,741,184 + 24 x 4,861,944 bytes; the loop from 118,565,896 / 4.
    EXPECT_EQ(plan.data_length, 123427840);
    ASSERT_EQ(plan.spans.size(), 25u);
    EXPECT_EQ(plan.spans[0].from, TRACK_8_PASS_0.from);
    EXPECT_EQ(plan.spans[0].to, TRACK_8_PASS_0.to);
    for (std::size_t i = 1; i < plan.spans.size(); ++i) {
        EXPECT_EQ(plan.spans[i].from, TRACK_8_LOOP.from) << "span " << i;
        EXPECT_EQ(plan.spans[i].to, TRACK_8_LOOP.to) << "span " << i;
    }
    EXPECT_EQ(plan.loop.first_frame, 29641474u);
    EXPECT_EQ(plan.loop.last_frame, 30856959u);

    // Without a length, the repeat count; each track its own count with one.
    EXPECT_EQ(make_track_plan(passes(3), track_table[7]).passes, 3);
    s.length_seconds = 600;
    EXPECT_EQ(make_track_plan(s, track_table[0]).passes, 10); // 84.326 + 9 x 61.965 s >= 600 s
    EXPECT_EQ(make_track_plan(s, track_table[7]).passes, 22); // 38.215 + 21 x 27.562 s >= 600 s
}

// A WAV holds at most 4 GiB: its RIFF size, the file less 8 bytes, is 32
// bits. At the longest length, six hours, every track's file stays under
// that, with the longest tail and loop points; the frames of its loop fit
// the smpl chunk's 32 bits.
TEST(TrackPlan, SixHoursFitInAWav)
{
    constexpr std::int64_t RIFF_MAX = std::numeric_limits<std::uint32_t>::max();
    // The longest file: six hours and less than the longest loop,
    // 29,013,504 bytes, past them, a 30 s tail included, header and
    // smpl, cue and adtl chunks: 3,810,240,000 + 29,013,504 + 44 + 68 + 66
    // < 4,294,967,296.
    static_assert(std::int64_t{LENGTH_MAX_SECONDS} * 176400 + 29013504 + 44 + 68 + 66 - 8 <= RIFF_MAX,
                  "six hours fit a WAV");
    for (const track_entry &track : track_table) {
        for (const run_request &r : {passes(1), passes(1, fade_mode::end, 30), passes(1, fade_mode::tail, 30)}) {
            run_request s = r;
            s.length_seconds = LENGTH_MAX_SECONDS;
            s.loop_points = true;
            const track_plan plan = make_track_plan(s, track);
            SCOPED_TRACE(track.name);
            EXPECT_GE(plan.data_length, std::int64_t{LENGTH_MAX_SECONDS} * 176400);
            EXPECT_LE(plan.file_size - 8, RIFF_MAX);
            EXPECT_EQ(plan.file_size, plan.data_length + 44 + 68 + 66);
            const std::int64_t tail_frames = s.fade == fade_mode::tail ? 30 * 44100 : 0;
            EXPECT_EQ(std::int64_t{plan.loop.last_frame} + 1, plan.data_length / 4 - tail_frames);
        }
    }
}

TEST(SourcePosition, TheWholeTrackThenItsLoopSectionAgainAndAgain)
{
    struct row {
        int track; // index
        std::int64_t p;
        std::int64_t position;
    };
    const row rows[] = {
        {0, 0, 16},
        {0, 14875135, 14875151},       // the last byte of the first pass
        {0, 14875136, 3944464},        // the jump back to the loop start
        {0, 25805823, 14875151},       // the last byte of the second pass
        {0, 25805824, 3944464},        // and the next jump
        {2, 7868416 + 7625215, 46748175},
        {7, 100, 144764788},
        {7, 6741184 + 2 * 4861944 + 100, 146644028}, // into the fourth pass
    };
    for_each_row(
        rows, [](const row &r) { return testing::Message() << "track " << r.track + 1 << " byte " << r.p; },
        [](const row &r) { EXPECT_EQ(source_position(track_table[r.track], r.p), r.position); });
}

} // namespace

// Reads the loop points of written files back through libsndfile, a WAV
// reader that shares no code with this program, to show that players see
// the loop on the frames meant.
#include "test_support.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct loop_seen {
    bool opened;
    sf_count_t frames;
    bool has_instrument;
    SF_INSTRUMENT instrument;
    std::uint32_t cue_count; // the cue points libsndfile found
    SF_CUES cues;
};

loop_seen read_loop(const std::string &path)
{
    loop_seen seen = {};
    SF_INFO info = {};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return seen;
    seen.opened = true;
    seen.frames = info.frames;
    seen.has_instrument =
        sf_command(file, SFC_GET_INSTRUMENT, &seen.instrument, sizeof seen.instrument) == SF_TRUE;
    if (sf_command(file, SFC_GET_CUE, &seen.cues, sizeof seen.cues) == SF_TRUE)
        seen.cue_count = seen.cues.cue_count;
    EXPECT_EQ(sf_close(file), 0) << path;
    return seen;
}

// One cue point, at the loop's first frame, in the data chunk, named
// "loop".
void expect_loop_cue(const loop_seen &seen, std::int64_t first_frame, const std::string &name)
{
    ASSERT_EQ(seen.cue_count, 1u) << name;
    const SF_CUE_POINT &cue = seen.cues.cue_points[0];
    EXPECT_EQ(cue.indx, 1) << name;
    EXPECT_EQ(cue.position, first_frame) << name;
    EXPECT_EQ(cue.sample_offset, first_frame) << name;
    EXPECT_EQ(std::string(cue.name), "loop") << name;
}

std::string settings_line(const std::string &tracks, int repeat)
{
    return "track=" + tracks + " , repeat=" + std::to_string(repeat) + " , fade=0 , fade pattern=0\n";
}

TEST(LoopPoints, ReadBackThroughLibsndfile)
{
    struct row {
        std::vector<std::string> args;
        int first_track, last_track, repeat;
    };
    const row rows[] = {
        {{"1", "--loop-points"}, 1, 8, 1},
        {{"--loop-points"}, 1, 8, 2},
        {{"--loop-points", "10", "t8"}, 8, 8, 10},
    };
    for (const row &c : rows) {
        temp_dir dir;
        dir.link_full_data();
        const run_result r = run_program(dir.path, c.args);
        std::string out = settings_line(std::to_string(c.first_track) + "-" + std::to_string(c.last_track), c.repeat);
        for (int t = c.first_track; t <= c.last_track; ++t)
            out += std::string("Create ") + TRACKS[t - 1].name + " ...\n";
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.exit_status, 0);

        for (int t = c.first_track; t <= c.last_track; ++t) {
            const track_place &p = TRACKS[t - 1];
            const loop_seen seen = read_loop(dir.file(p.name));
            ASSERT_TRUE(seen.opened) << p.name;
            const std::int64_t loop_bytes = p.end - p.loop_start;
            // Where the final pass begins: the loop start of the first
            // pass, else after the whole track and the passes between.
            const std::int64_t final_pass = c.repeat == 1 ? p.loop_start - p.start
                                                          : (p.end - p.start) + (c.repeat - 2) * loop_bytes;
            const std::int64_t frames = (final_pass + loop_bytes) / 4;
            EXPECT_EQ(seen.frames, frames) << p.name;
            ASSERT_TRUE(seen.has_instrument) << p.name;
            EXPECT_EQ(seen.instrument.basenote, 60) << p.name;
            ASSERT_EQ(seen.instrument.loop_count, 1) << p.name;
            const auto &loop = seen.instrument.loops[0];
            EXPECT_EQ(loop.mode, SF_LOOP_FORWARD) << p.name;
            EXPECT_EQ(loop.start, final_pass / 4) << p.name;
            // libsndfile gives the end as the frame after the last one
            // played: it adds one to the chunk's inclusive end, so a loop
            // over the last frame of the file ends at the frame count.
            EXPECT_EQ(loop.end, frames) << p.name;
            EXPECT_EQ(loop.count, 0u) << p.name;
            expect_loop_cue(seen, final_pass / 4, p.name);
        }
    }
}

TEST(LoopPoints, SplitLoopFileCuesFrameZeroAndTheIntroHasNoCue)
{
    temp_dir dir;
    dir.link_full_data();
    const run_result r = run_program(dir.path, {"--split", "--loop-points", "t4"});
    ASSERT_EQ(r.exit_status, 0) << r.out;
    const std::string stem = file_name_in(4, "");
    const std::string intro = stem + " (intro).wav";
    const std::string loop = stem + " (loop).wav";
    const loop_seen intro_seen = read_loop(dir.file(intro));
    ASSERT_TRUE(intro_seen.opened) << intro;
    EXPECT_FALSE(intro_seen.has_instrument);
    EXPECT_EQ(intro_seen.cue_count, 0u);
    const loop_seen looped = read_loop(dir.file(loop));
    ASSERT_TRUE(looped.opened) << loop;
    ASSERT_TRUE(looped.has_instrument);
    EXPECT_EQ(looped.instrument.loops[0].start, 0u);
    expect_loop_cue(looped, 0, loop);
}

TEST(LoopPoints, NoLoopWithoutTheArgument)
{
    temp_dir dir;
    dir.link_full_data();
    const run_result r = run_program(dir.path, {"1", "T2"});
    EXPECT_EQ(r.exit_status, 0);
    const loop_seen seen = read_loop(dir.file(TRACKS[1].name));
    ASSERT_TRUE(seen.opened);
    EXPECT_EQ(seen.frames, (TRACKS[1].end - TRACKS[1].start) / 4);
    EXPECT_FALSE(seen.has_instrument);
    EXPECT_EQ(seen.cue_count, 0u);
}

} // namespace

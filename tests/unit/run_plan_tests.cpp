// The run's plan against figures worked out here from the track table
// (start, loop start, end in bytes; 4 bytes a frame): each track's files,
// their labels, the start order, the workers and
// threads, the progress line's total.
#include "plan/run_plan.h"

#include "table_rows.h"

#include "formats/formats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

namespace {

bool slash_only(char c)
{
    return c == '/';
}

bool slash_or_backslash(char c)
{
    return c == '/' || c == '\\';
}

// Audio bytes of a track played `passes` times with `tail` bytes after.
std::int64_t music_bytes(int track, int passes, std::int64_t tail = 0)
{
    const track_entry &t = track_table[track];
    return std::int64_t{t.end - t.start} + std::int64_t{passes - 1} * (t.end - t.loop_start) + tail;
}

// The table's name with the extension (and a part) in place of ".wav".
std::string name_of(int track, const std::string &ending)
{
    std::string name = track_table[track].name;
    return name.substr(0, name.size() - 4) + ending;
}

struct row {
    const char *what;
    run_request request;
    system_facts system;
    std::vector<int> tracks;                    // table indices, in track order
    std::vector<std::vector<std::string>> labels; // each track's files
    std::vector<std::int64_t> frames;           // each track's, both files together
    std::vector<int> start_order;
    bool reserves_space;
    int workers;
    int thread_budget;
    int helpers;
};

run_request request_of(output_format format, int jobs, int first = 0, int end = TRACK_COUNT)
{
    run_request r;
    r.format = format;
    r.jobs = jobs;
    r.first_track = first;
    r.past_last_track = end;
    return r;
}

// Track order sorted by length, longest first, ties in track order.
std::vector<int> longest_first(const std::vector<std::int64_t> &frames)
{
    std::vector<int> order(frames.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return frames[static_cast<std::size_t>(a)] > frames[static_cast<std::size_t>(b)];
    });
    return order;
}

TEST(RunPlan, HoldsWhatTheRunPrintsAndFollows)
{
    std::vector<std::int64_t> all_frames;
    std::vector<std::vector<std::string>> wav_labels, flac_labels, ogg_split_labels;
    for (int t = 0; t < TRACK_COUNT; ++t) {
        all_frames.push_back(music_bytes(t, 2) / 4);
        wav_labels.push_back({name_of(t, ".wav")});
        flac_labels.push_back({"music/" + name_of(t, ".flac")});
        ogg_split_labels.push_back({"out\\" + name_of(t, " (intro).ogg"), "out\\" + name_of(t, " (loop).ogg")});
    }
    std::vector<int> in_order(TRACK_COUNT);
    std::iota(in_order.begin(), in_order.end(), 0);

    run_request flac = request_of(output_format::flac, 3);
    flac.out_dir = "music";
    run_request ogg_split = request_of(output_format::ogg, 0);
    ogg_split.split = true;
    ogg_split.out_dir = "out\\";
    run_request one_tail = request_of(output_format::wav, 0, 2, 3);
    one_tail.passes = 3;
    one_tail.fade = fade_mode::tail;
    one_tail.fade_seconds = 10;
    run_request slash_kept = request_of(output_format::wav, 2, 7, 8);
    slash_kept.out_dir = "a\\";
    run_request short_ogg = request_of(output_format::ogg, 0, 7, 8);
    short_ogg.passes = 1;
    // Files of 45 s or more are Ogg Vorbis in segments, where this build has it.
    const int ogg_helpers = format_of(output_format::ogg).available ? 14 : 0;

    const row rows[] = {
        {"the defaults: WAVs reserve their space, so track order", request_of(output_format::wav, 0), {15, slash_only},
         in_order, wav_labels, all_frames, in_order, true, 8, 15, 0},
        {"FLAC on 3 jobs: longest first, a folder named", flac, {15, slash_only}, in_order, flac_labels, all_frames,
         longest_first(all_frames), false, 3, 3, 0},
        {"Ogg split: two files a track, the folder's own separator", ogg_split, {4, slash_or_backslash}, in_order,
         ogg_split_labels, all_frames, longest_first(all_frames), false, 4, 4, 0},
        {"one track, three passes and a 10 s tail, one processor", one_tail, {1, slash_only}, {2},
         {{name_of(2, ".wav")}}, {music_bytes(2, 3, 10 * 176400) / 4}, {0}, true, 1, 1, 0},
        {"a backslash is no separator where the system says so", slash_kept, {8, slash_only}, {7},
         {{"a\\/" + name_of(7, ".wav")}}, {music_bytes(7, 2) / 4}, {0}, true, 1, 2, 0},
        {"one long Ogg Vorbis track: the threads beside its worker help with its segments",
         request_of(output_format::ogg, 0, 5, 6), {15, slash_only}, {5}, {{name_of(5, ".ogg")}},
         {music_bytes(5, 2) / 4}, {0}, false, 1, 15, ogg_helpers},
        {"an Ogg Vorbis track too short to cut has no helpers", short_ogg, {15, slash_only}, {7},
         {{name_of(7, ".ogg")}}, {music_bytes(7, 1) / 4}, {0}, false, 1, 15, 0},
    };
    for_each_row(rows, [&](const auto &r) {
        const run_plan plan = make_run_plan(r.request, nullptr, r.system);
        ASSERT_EQ(plan.tracks.size(), r.tracks.size());
        std::int64_t audio_bytes = 0;
        for (std::size_t i = 0; i < r.tracks.size(); ++i) {
            const planned_track &track = plan.tracks[i];
            EXPECT_EQ(track.index, r.tracks[i]);
            EXPECT_EQ(track.labels, r.labels[i]);
            EXPECT_EQ(track.frames, r.frames[i]);
            ASSERT_EQ(track.files.size(), r.labels[i].size());
            std::int64_t bytes = 0;
            for (const track_plan &file : track.files)
                bytes += file.data_length;
            EXPECT_EQ(bytes, r.frames[i] * 4);
            audio_bytes += bytes;
        }
        EXPECT_EQ(plan.audio_bytes, audio_bytes);
        EXPECT_EQ(plan.start_order, r.start_order);
        EXPECT_EQ(plan.reserves_space, r.reserves_space);
        EXPECT_EQ(plan.workers, r.workers);
        EXPECT_EQ(plan.thread_budget, r.thread_budget);
        EXPECT_EQ(plan.helpers, r.helpers);
        EXPECT_EQ(plan.data_path, r.request.data_path);
        EXPECT_EQ(plan.out_dir, r.request.out_dir);
    });
}

} // namespace

// A file's label joins the folder and the name as the system's programs
// print a path: a slash where only a slash separates, a backslash where a
// backslash does too (Windows); a folder that ends in either separator of
// its system keeps it, and no folder is no folder.
TEST(RunPlan, LabelsJoinFolderAndNameAsTheSystemPrints)
{
    const std::string name = name_of(0, ".wav");
    const struct {
        const char *what;
        const char *out_dir;
        bool (*is_path_separator)(char);
        std::string label;
    } rows[] = {
        {"POSIX: no folder", nullptr, slash_only, name},
        {"POSIX: a folder", "music", slash_only, "music/" + name},
        {"POSIX: a folder ending in a slash", "music/", slash_only, "music/" + name},
        {"POSIX: a backslash is part of the name", "a\\", slash_only, "a\\/" + name},
        {"POSIX: a path", "/home/me/Music", slash_only, "/home/me/Music/" + name},
        {"Windows: no folder", nullptr, slash_or_backslash, name},
        {"Windows: a folder", "music", slash_or_backslash, "music\\" + name},
        {"Windows: a folder ending in a slash", "music/", slash_or_backslash, "music/" + name},
        {"Windows: a folder ending in a backslash", "music\\", slash_or_backslash, "music\\" + name},
        {"Windows: a path", "C:\\Users\\me\\Music", slash_or_backslash, "C:\\Users\\me\\Music\\" + name},
        {"Windows: a path with slashes", "C:/Users/me/Music", slash_or_backslash, "C:/Users/me/Music\\" + name},
    };
    for_each_row(rows, [&](const auto &r) {
        run_request request = request_of(output_format::wav, 0, 0, 1);
        request.out_dir = r.out_dir;
        const run_plan plan = make_run_plan(request, nullptr, {1, r.is_path_separator});
        ASSERT_EQ(plan.tracks.size(), 1u);
        EXPECT_EQ(plan.tracks[0].labels, std::vector<std::string>{r.label});
    });
}

namespace {

std::vector<int> threads_of(const run_plan &plan)
{
    std::vector<int> threads;
    for (const planned_track &track : plan.tracks)
        threads.push_back(track.threads);
    return threads;
}

} // namespace

// The tracks that start with the run share the budget by length, each
// share rounded on its own: tracks of one length get the same share even
// where that takes a thread more than the budget; a track that starts
// later takes its share when it starts (0 here); one at a time, each has
// the budget (at most 8, what one encoder gains from).
TEST(RunPlan, TracksStartingTogetherShareTheBudgetByLength)
{
    run_request same_length = request_of(output_format::flac, 0);
    same_length.length_seconds = 30 * 60;
    run_request one_track = request_of(output_format::flac, 0, 5, 6);
    const struct {
        const char *what;
        run_request request;
        int processors;
        std::vector<int> threads; // in track order
    } rows[] = {
        {"eight of one length on 15 threads: two each", same_length, 15, {2, 2, 2, 2, 2, 2, 2, 2}},
        {"the demo's lengths on 15 threads", request_of(output_format::flac, 0), 15, {1, 2, 1, 2, 2, 3, 3, 1}},
        {"four workers: the four longest start, the rest later", request_of(output_format::flac, 4), 15,
         {0, 1, 0, 1, 0, 1, 1, 0}},
        {"one at a time: the budget each", request_of(output_format::flac, 1), 15, {1, 1, 1, 1, 1, 1, 1, 1}},
        {"one track alone: at most 8", one_track, 15, {8}},
    };
    for_each_row(rows, [&](const auto &r) {
        const run_plan plan = make_run_plan(r.request, nullptr, {r.processors, slash_only});
        EXPECT_EQ(threads_of(plan), r.threads);
    });
}

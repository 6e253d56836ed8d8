// The lines a run prints, made from the values the run hands back: every
// failure to open or close its files, every way a track can fail, the
// Create lines, and the printer that says them as the run tells of its
// tracks.
#include "cli/run_messages.h"

#include "table_rows.h"

#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

bool slash_only(char c)
{
    return c == '/';
}

// The plan of track 3 alone into "music", split in two files with split.
run_plan plan_of_track_3(bool split)
{
    run_request request;
    request.first_track = 2;
    request.past_last_track = 3;
    request.out_dir = "music";
    request.split = split;
    return make_run_plan(request, nullptr, {1, slash_only});
}

std::string err(int code)
{
    return error_text(code);
}

TEST(RunMessages, FilesThatCannotBeOpenedOrClosed)
{
    const run_plan plan = plan_of_track_3(false);
    const struct {
        files_outcome outcome;
        std::string line;
    } rows[] = {
        {{files_status::ok, 0}, ""},
        {{files_status::data_missing, 0}, "kvbgm_tr.dat not found."},
        {{files_status::data_folder, 0}, "kvbgm_tr.dat: " + err(EISDIR) + "\n"},
        {{files_status::data_not_regular, 0}, "kvbgm_tr.dat is not a regular file\n"},
        {{files_status::data_unopened, EACCES}, "cannot open kvbgm_tr.dat: " + err(EACCES) + "\n"},
        {{files_status::folder_unopened, EACCES}, "cannot write into music: " + err(EACCES) + "\n"},
        {{files_status::data_unclosed, EIO}, "cannot close kvbgm_tr.dat: " + err(EIO) + "\n"},
    };
    for_each_row(
        rows, [](const auto &r) { return "status " + std::to_string(static_cast<int>(r.outcome.status)); },
        [&](const auto &r) { EXPECT_EQ(files_message(plan, r.outcome), r.line); });
}

TEST(RunMessages, CreateLinesNameEachFileWithItsFolder)
{
    const run_plan whole = plan_of_track_3(false);
    const run_plan split = plan_of_track_3(true);
    ASSERT_EQ(whole.tracks.size(), 1u);
    ASSERT_EQ(split.tracks.size(), 1u);
    ASSERT_EQ(split.tracks[0].labels.size(), 2u);
    EXPECT_EQ(create_lines(whole.tracks[0]), "Create " + whole.tracks[0].labels[0] + " ...\n");
    EXPECT_EQ(create_lines(split.tracks[0]),
              "Create " + split.tracks[0].labels[0] + " ...\nCreate " + split.tracks[0].labels[1] + " ...\n");
    EXPECT_EQ(split.tracks[0].labels[0].rfind("music/", 0), 0u);
}

// Each way a track can end unwritten, its line: the track by its number,
// a file by its label (the last where the outcome names one past it),
// the stream's words in place of errno's, and with --replaygain why an
// album that could not be measured took the track's files.
TEST(RunMessages, EachFailureOfATrackItsLine)
{
    const run_plan plan = plan_of_track_3(true);
    const std::string intro = plan.tracks[0].labels[0];
    const std::string loop = plan.tracks[0].labels[1];
    const std::string end = std::to_string(track_table[2].end);
    using s = track_status;
    using a = album_status;
    const struct {
        const char *what;
        track_status status;
        int error;
        const char *reason;
        std::size_t file;
        std::int64_t data_size;
        album_status album;
        int needed_track;
        std::string line;
    } rows[] = {
        {"written", s::written, 0, "", 0, 0, a::measured, 0, ""},
        {"a read failed", s::read_failed, EIO, "", 0, 0, a::measured, 0,
         "cannot read track 3 from kvbgm_tr.dat: " + err(EIO) + "\n"},
        {"the data ended", s::read_ended, 0, "", 0, 0, a::measured, 0,
         "cannot read track 3 from kvbgm_tr.dat: file ends early\n"},
        {"the first file unwritten", s::write_failed, ENOSPC, "", 0, 0, a::measured, 0,
         "cannot write " + intro + ": " + err(ENOSPC) + "\n"},
        {"the second file, in the stream's words", s::write_failed, 0, "it is the data file", 1, 0, a::measured, 0,
         "cannot write " + loop + ": it is the data file\n"},
        {"a file past the track's: its last", s::write_failed, ENOMEM, "", 5, 0, a::measured, 0,
         "cannot write " + loop + ": " + err(ENOMEM) + "\n"},
        {"the data too short", s::data_short, 0, "", 0, 1000, a::measured, 0,
         "kvbgm_tr.dat is too short for track 3: 1000 bytes, the track ends at byte " + end + "\n"},
        {"its loudness not measured", s::write_failed, 0, "", 0, 0, a::unmeasured, 0,
         "cannot write " + intro + ": the loudness could not be measured\n"},
        {"another track's not measured", s::write_failed, 0, "", 0, 0, a::needs_track, 4,
         "cannot write " + intro + ": the album's ReplayGain needs track 5, which could not be measured\n"},
    };
    for_each_row(rows, [&](const auto &r) {
        const track_result result = {{r.status, r.error, r.reason, r.file, r.data_size}, r.album, r.needed_track};
        EXPECT_EQ(track_message(plan, 0, result), r.line);
    });
}

std::string said;

void say(const std::string &text)
{
    said += text;
}

// The printer says the Create lines as a track starts and its line as it
// ends unwritten; a track out of memory gets the line made beforehand.
TEST(RunMessages, PrinterSaysEachTracksLines)
{
    const run_plan plan = plan_of_track_3(true);
    run_printer printer(plan, say);
    said.clear();
    printer.starting(0);
    EXPECT_EQ(said, create_lines(plan.tracks[0]));
    said.clear();
    printer.ended(0, {{track_status::written, 0, {}}});
    EXPECT_EQ(said, "");
    printer.ended(0, {{track_status::write_failed, ENOMEM, {}}});
    EXPECT_EQ(said, "cannot write " + plan.tracks[0].labels[0] + ": " + err(ENOMEM) + "\n");
    EXPECT_EQ(printer.no_memory[0], said);
    said.clear();
    printer.ended(0, {{track_status::read_ended, 0, {}}});
    EXPECT_EQ(said, track_message(plan, 0, {{track_status::read_ended, 0, {}}}));
}

} // namespace

// The JSON document of --list --json: its text for a split track, the
// loop it gives for each kind of file, seconds that give the frames back,
// and strings that stay valid JSON whatever bytes they hold.
#include "cli/track_json.h"

#include "table_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

run_plan plan_for(const run_request &request)
{
    return make_run_plan(request, nullptr, {1, [](char c) { return c == '/'; }});
}

run_request request_for(int first, int past_last, std::int32_t passes)
{
    run_request r;
    r.first_track = first - 1;
    r.past_last_track = past_last;
    r.passes = passes;
    return r;
}

TEST(JsonString, EscapesWhatJsonNeedsAndReplacesWhatIsNotUtf8)
{
    struct row {
        std::string text;
        const char *json;
    };
    const row rows[] = {
        {"03-Paper Kites.wav", "\"03-Paper Kites.wav\""},
        {"", "\"\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\Music\\", "\"C:\\\\Music\\\\\""},
        {"a\tb\nc\rd\be\ff", "\"a\\tb\\nc\\rd\\be\\ff\""},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        // Well-formed UTF-8 as it is: 2, 3 and 4 bytes, and / unescaped.
        {"caf\xc3\xa9 \xe3\x81\x82 \xf0\x9f\x8e\xb5 a/b", "\"caf\xc3\xa9 \xe3\x81\x82 \xf0\x9f\x8e\xb5 a/b\""},
        // Each byte of no character: a lone continuation, a Latin-1 byte,
        // a cut sequence, an overlong form, a surrogate, past U+10FFFF.
        {"\x80", "\"\\ufffd\""},
        {"M\xfcsik", "\"M\\ufffdsik\""},
        {"\xe3\x81", "\"\\ufffd\\ufffd\""},
        {"\xe3\x81x", "\"\\ufffd\\ufffdx\""},
        {"\xc0\xaf", "\"\\ufffd\\ufffd\""},
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
        {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
        {"\xff\xc3\xa9", "\"\\ufffd\xc3\xa9\""},
    };
    for_each_row(
        rows, [](const row &r) { return "text " + std::string(r.json); },
        [](const row &r) { EXPECT_EQ(json_string(r.text), r.json); });
}

TEST(TrackJson, SplitTrackAsWritten)
{
    run_request r = request_for(8, 8, 2);
    r.split = true;
    r.loop_points = true;
    const std::string folder = "out/\"x\"";
    r.out_dir = folder.c_str();
    // Two passes cut at 6,741,184 bytes: the intro 1,685,296 frames and a
    // 44-byte header; the loop 1,215,486 frames, a header and the 134
    // bytes of its smpl, cue and adtl chunks.
    EXPECT_EQ(track_json(plan_for(r)),
              "{\n"
              "  \"bgm_extract_json\": 1,\n"
              "  \"program\": \"bgm-extract\",\n"
              "  \"version\": \"" BGM_VERSION "\",\n"
              "  \"sample_rate\": 44100,\n"
              "  \"channels\": 2,\n"
              "  \"bits_per_sample\": 16,\n"
              "  \"format\": \"wav\",\n"
              "  \"folder\": \"out/\\\"x\\\"\",\n"
              "  \"files\": [\n"
              "    {\"track\": 8, \"title\": \"Glass Meadow (intro)\", \"name\": \"08-Glass Meadow (intro).wav\", "
              "\"role\": \"intro\", \"passes\": 2, \"frames\": 1685296, \"seconds\": 38.215329, \"bytes\": 6741228, "
              "\"loop\": null},\n"
              "    {\"track\": 8, \"title\": \"Glass Meadow (loop)\", \"name\": \"08-Glass Meadow (loop).wav\", "
              "\"role\": \"loop\", \"passes\": 2, \"frames\": 1215486, \"seconds\": 27.562041, \"bytes\": 4862122, "
              "\"loop\": {\"start\": 0, \"end\": 1215486, \"start_seconds\": 0.000000, \"end_seconds\": 27.562041}}\n"
              "  ]\n"
              "}\n");
}

// The number after "key": in text, from at on; at moves past it.
double number_after(const std::string &text, const std::string &key, std::size_t &at)
{
    at = text.find("\"" + key + "\": ", at);
    if (at == std::string::npos)
        return -1;
    at += key.size() + 4;
    return std::strtod(text.c_str() + at, nullptr);
}

TEST(TrackJson, LoopOfEachKindOfFile)
{
    struct row {
        const char *what;
        run_request request;
        const char *loop; // the first file's
        const char *bytes;
    };
    run_request end_faded = request_for(3, 3, 1);
    end_faded.fade = fade_mode::end;
    end_faded.fade_seconds = 5;
    run_request tail = request_for(3, 3, 1);
    tail.fade = fade_mode::tail;
    tail.fade_seconds = 5;
    run_request flac = request_for(3, 3, 1);
    flac.format = output_format::flac;
    run_request ogg = flac;
    ogg.format = output_format::ogg;
    const std::string loop_3 =
        "{\"start\": 60800, \"end\": 1967104, \"start_seconds\": 1.378685, \"end_seconds\": 44.605533}";
    const row rows[] = {
        // One pass: the track's own loop section, whether or not loop
        // points mark it.
        {"one pass", request_for(3, 3, 1), loop_3.c_str(), "7868460"},
        // The final loop section faded: no loop to play.
        {"faded end", end_faded, "null", "7868460"},
        // A tail after the music leaves the loop whole.
        {"tail", tail, loop_3.c_str(), "8750460"},
        {"flac", flac, loop_3.c_str(), "null"},
        {"ogg", ogg, loop_3.c_str(), "null"},
    };
    for_each_row(
        rows, [](const row &r) { return std::string(r.what); },
        [](const row &r) {
            const std::string json = track_json(plan_for(r.request));
            EXPECT_NE(json.find(std::string("\"bytes\": ") + r.bytes + ", \"loop\": " + r.loop + "}\n"),
                      std::string::npos)
                << json;
        });
    // No track selected: an empty list of files.
    const std::string none = track_json(plan_for(request_for(1, 0, 2)));
    EXPECT_NE(none.find("\"files\": []\n}\n"), std::string::npos) << none;
}

TEST(TrackJson, SecondsGiveTheFramesBack)
{
    for (const std::int32_t passes : {1, 2, 3, 10}) {
        const std::string json = track_json(plan_for(request_for(1, 8, passes)));
        SCOPED_TRACE("passes " + std::to_string(passes));
        std::size_t at = 0;
        int files = 0;
        for (;;) {
            const double frames = number_after(json, "frames", at);
            if (at == std::string::npos)
                break;
            ++files;
            EXPECT_EQ(std::llround(number_after(json, "seconds", at) * 44100), std::llround(frames));
            const double start = number_after(json, "start", at);
            const double end = number_after(json, "end", at);
            EXPECT_EQ(std::llround(number_after(json, "start_seconds", at) * 44100), std::llround(start));
            EXPECT_EQ(std::llround(number_after(json, "end_seconds", at) * 44100), std::llround(end));
            EXPECT_EQ(end, frames); // the final loop ends the file
        }
        EXPECT_EQ(files, 8);
    }
}

} // namespace

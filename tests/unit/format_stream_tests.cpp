// Every format's stream over a sink whose Nth call fails, for every N a
// small file takes, with the ReplayGain values at the start or after the
// audio: each failure is reported, with the sink's reason, and nothing
// reports success after it.
#include "formats/byte_sink.h"
#include "formats/format_stream.h"
#include "formats/formats.h"
#include "memory_audio.h"
#include "memory_sink.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::size_t FRAMES = 20000; // a few FLAC blocks, a few Ogg pages
constexpr std::size_t PIECE_FRAMES = 3000; // pulled a piece at a time

std::vector<unsigned char> small_pcm()
{
    std::vector<unsigned char> pcm(FRAMES * 4);
    std::uint32_t x = 99;
    for (unsigned char &b : pcm) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(x >> 24);
    }
    return pcm;
}

const replaygain_values SOME_GAIN = {true, true, -6.51, 0.988525, true, -7.25, 1.0};
const std::vector<user_tag> SOME_TAGS = {{"ALBUM", "Something"}};

stream_facts small_facts()
{
    stream_facts facts;
    facts.data_length = static_cast<std::int64_t>(FRAMES * 4);
    facts.title = "Lantern Steps";
    facts.track_number = 1;
    facts.track_total = 8;
    facts.loop_points = true;
    facts.loop_start = 1000;
    facts.loop_length = FRAMES - 1000;
    facts.quality = 3;
    facts.user_tags = SOME_TAGS;
    facts.replaygain = &SOME_GAIN;
    return facts;
}

// What the calls made of one stream: whether each call went through, in
// order, until the first that failed and the two after it, and why.
struct run_result {
    std::vector<bool> calls;
    bool all_through = true;
    std::string error;
    int reads = 0;               // of the audio
    std::int64_t bytes_done = 0; // counted for the progress line
};

run_result run_stream(output_format format, memory_sink &sink, const std::vector<unsigned char> &pcm, bool later,
                      int fail_read = 0)
{
    run_result result;
    const std::unique_ptr<format_stream> stream = format_of(format).open(sink);
    if (stream == nullptr) {
        result.all_through = false;
        result.error = "no stream";
        return result;
    }
    const auto note = [&](bool ok) {
        result.calls.push_back(ok);
        if (!ok && result.all_through) {
            result.all_through = false;
            result.error = stream->error();
        }
    };
    {
        // Texts that are gone once the stream has begun: it keeps its own.
        std::string title = "Lantern Steps", name = "ARTIST", value = "Someone";
        stream_facts facts = small_facts();
        facts.title = title;
        facts.user_tags.push_back({name, value});
        facts.replaygain_later = later;
        note(stream->begin(facts));
        title.assign(100, '?');
        name.assign(100, '?');
        value.assign(100, '?');
    }
    memory_audio audio(pcm);
    audio.fail_at = fail_read;
    note(stream->write_from(audio.source(PIECE_FRAMES)));
    result.reads = audio.reads;
    result.bytes_done = audio.bytes_done;
    note(stream->finish());
    if (later)
        note(stream->add_replaygain(SOME_GAIN));
    return result;
}

// Runs the stream for every N up to the calls of the whole file.
void fail_every_call(output_format format, bool later)
{
    SCOPED_TRACE(later ? "ReplayGain after the audio" : "ReplayGain at the start");
    const std::vector<unsigned char> pcm = small_pcm();
    memory_sink counting;
    const run_result whole = run_stream(format, counting, pcm, later);
    ASSERT_TRUE(whole.all_through) << whole.error;
    ASSERT_GT(counting.calls, 2);
    const std::string written(counting.bytes.begin(), counting.bytes.end());
    EXPECT_NE(written.find("Someone"), std::string::npos);
    EXPECT_NE(written.find("Lantern Steps"), std::string::npos);
    for (int n = 1; n <= counting.calls; ++n) {
        SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(counting.calls));
        memory_sink sink;
        sink.fail_on = n;
        const run_result r = run_stream(format, sink, pcm, later);
        EXPECT_FALSE(r.all_through);
        EXPECT_EQ(r.error, MEMORY_SINK_FAILURE);
        // After the first false, every later call says false too.
        bool seen_false = false;
        for (const bool ok : r.calls) {
            EXPECT_FALSE(seen_false && ok);
            seen_false = seen_false || !ok;
        }
    }
}

// The stream pulls the whole file in order, a piece at a time, and counts
// each piece done; a read that fails stops it, and nothing after it
// reports success. Which read failed is for the reader to say.
void fail_every_read(output_format format)
{
    const std::vector<unsigned char> pcm = small_pcm();
    memory_sink counting;
    const run_result whole = run_stream(format, counting, pcm, false);
    ASSERT_TRUE(whole.all_through) << whole.error;
    const int pieces = static_cast<int>((FRAMES + PIECE_FRAMES - 1) / PIECE_FRAMES);
    EXPECT_EQ(whole.reads, pieces);
    EXPECT_EQ(whole.bytes_done, static_cast<std::int64_t>(pcm.size()));
    for (int n = 1; n <= pieces; ++n) {
        SCOPED_TRACE("read " + std::to_string(n) + " of " + std::to_string(pieces));
        memory_sink sink;
        const run_result r = run_stream(format, sink, pcm, false, n);
        ASSERT_GE(r.calls.size(), 2u);
        EXPECT_TRUE(r.calls[0]);  // begin
        EXPECT_FALSE(r.calls[1]); // the audio
        EXPECT_EQ(r.reads, n);
        EXPECT_EQ(r.bytes_done, static_cast<std::int64_t>(n - 1) * static_cast<std::int64_t>(PIECE_FRAMES * 4));
    }
}

#define SKIP_WITHOUT(format)                                                                   \
    if (!format_of(format).available)                                                          \
    GTEST_SKIP() << "this build does not write " << format_of(format).extension << " files"

TEST(FormatStream, WavReportsEveryFailedSinkCall)
{
    fail_every_call(output_format::wav, false);
    fail_every_call(output_format::wav, true);
}

TEST(FormatStream, EveryFormatStopsAtAFailedRead)
{
    for (const output_format format : {output_format::wav, output_format::flac, output_format::ogg}) {
        SCOPED_TRACE(format_of(format).extension);
        if (format_of(format).available)
            fail_every_read(format);
    }
}

TEST(FormatStream, FlacReportsEveryFailedSinkCall)
{
    SKIP_WITHOUT(output_format::flac);
    fail_every_call(output_format::flac, false);
    fail_every_call(output_format::flac, true);
}

TEST(FormatStream, OggReportsEveryFailedSinkCall)
{
    SKIP_WITHOUT(output_format::ogg);
    fail_every_call(output_format::ogg, false);
    fail_every_call(output_format::ogg, true);
}

// The formats word their own failures as the platform's error texts do,
// so that a message reads the same whichever found it.
TEST(FormatStream, OwnFailureTextsAreThePlatformsWords)
{
    EXPECT_STREQ(NO_MEMORY_TEXT, error_text(ENOMEM));
}

} // namespace

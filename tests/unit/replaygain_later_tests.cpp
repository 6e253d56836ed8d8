// Files whose ReplayGain values come after their audio (add_replaygain)
// against the files of the same values given at the start: the same tags
// in the same order, read back by metaflac and vorbiscomment; the same
// audio, decoded by flac and oggdec; the FLAC frames and the Ogg pages
// byte for byte. Skipped where the build lacks the format or the tools
// are missing.
#include "formats/format_stream.h"
#include "formats/formats.h"
#include "formats/picture.h"
#include "memory_audio.h"
#include "memory_sink.h"
#include "platform/platform.h"
#include "run/pending_sink.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using bytes = std::vector<unsigned char>;

constexpr std::size_t FRAMES = 30000;

bytes some_pcm()
{
    bytes pcm(FRAMES * 4);
    std::uint32_t x = 7;
    for (std::size_t i = 0; i < pcm.size(); i += 2) {
        x = x * 1664525u + 1013904223u;
        // A quiet tone with noise: something to measure and to encode.
        const auto v = static_cast<std::int16_t>(static_cast<int>(i / 4 % 100) * 60 - 3000 + static_cast<int>(x >> 22));
        pcm[i] = static_cast<unsigned char>(static_cast<std::uint16_t>(v) & 0xff);
        pcm[i + 1] = static_cast<unsigned char>(static_cast<std::uint16_t>(v) >> 8);
    }
    return pcm;
}

// A 1x1 PNG, its CRCs left zero (the cover's reader does not check them).
bytes tiny_png()
{
    bytes b = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    const auto chunk = [&b](const char *type, const bytes &data) {
        const std::size_t n = data.size();
        b.insert(b.end(), {0, 0, 0, static_cast<unsigned char>(n)});
        b.insert(b.end(), type, type + 4);
        b.insert(b.end(), data.begin(), data.end());
        b.insert(b.end(), {0, 0, 0, 0});
    };
    chunk("IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0});
    chunk("IDAT", {0x78, 0x9c, 0x03, 0x00});
    chunk("IEND", {});
    return b;
}

const cover_picture &tiny_cover()
{
    static const cover_picture cover = [] {
        cover_picture made;
        const cover_result result = make_cover(tiny_png(), made);
        EXPECT_EQ(result.status, cover_status::ok);
        return made;
    }();
    return cover;
}

struct value_row {
    const char *what;
    replaygain_values values;
};

const value_row VALUE_ROWS[] = {
    {"a positive gain", {true, true, 7.5, 0.25, true, 6.03, 0.5}},
    {"a negative gain", {true, true, -12.34, 0.988525, true, -11.2, 0.999969}},
    {"a peak of 1.0", {true, true, -0.5, 1.0, true, -0.5, 1.0}},
    {"no album values", {true, true, -3.0, 0.5, false, 0, 0}},
    {"unknown loudness (silence)", {true, false, 0, 0, false, 0, 0}},
    {"not measured", {false, false, 0, 0, false, 0, 0}},
};

stream_facts facts_with(const std::vector<user_tag> &tags)
{
    stream_facts facts;
    facts.data_length = static_cast<std::int64_t>(FRAMES * 4);
    facts.title = "Paper Kites";
    facts.track_number = 3;
    facts.track_total = 8;
    facts.loop_points = true;
    facts.loop_start = 1234;
    facts.loop_length = FRAMES - 1234;
    facts.quality = 3;
    facts.user_tags = tags;
    facts.picture = &tiny_cover();
    return facts;
}

// The file of the facts, the values at the start or after the audio.
void write_file(output_format format, stream_facts facts, const replaygain_values &values, bool later,
                memory_sink &sink, std::size_t *length_before_tags = nullptr)
{
    const bytes pcm = some_pcm();
    const std::unique_ptr<format_stream> stream = format_of(format).open(sink);
    ASSERT_NE(stream, nullptr);
    facts.replaygain = later ? nullptr : &values;
    facts.replaygain_later = later;
    ASSERT_TRUE(stream->begin(facts)) << stream->error();
    memory_audio audio(pcm);
    ASSERT_TRUE(stream->write_from(audio.source(7000))) << stream->error();
    ASSERT_TRUE(stream->finish()) << stream->error();
    if (length_before_tags != nullptr)
        *length_before_tags = sink.bytes.size();
    if (later) {
        ASSERT_TRUE(stream->add_replaygain(values)) << stream->error();
    }
}

// A folder of the test's files, removed at the end.
struct scratch_dir {
    std::string path;
    scratch_dir()
    {
        char pattern[] = "/tmp/bgm-rg-later-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            path = pattern;
    }
    ~scratch_dir()
    {
        if (!path.empty())
            (void)std::system(("rm -rf '" + path + "'").c_str());
    }
    std::string put(const std::string &name, const bytes &data) const
    {
        const std::string file = path + "/" + name;
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(data.data()),
                                                    static_cast<std::streamsize>(data.size()));
        return file;
    }
};

struct command_result {
    int status = -1;
    bytes out; // standard output; standard error goes with it where asked
};

command_result run(const std::string &command)
{
    command_result result;
    FILE *pipe = popen(("LC_ALL=C " + command).c_str(), "r");
    if (pipe == nullptr)
        return result;
    unsigned char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        result.out.insert(result.out.end(), buffer, buffer + n);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string text(const bytes &b)
{
    return std::string(b.begin(), b.end());
}

bool have(const char *tool)
{
    return run(std::string("command -v ") + tool + " >/dev/null 2>&1").status == 0;
}

#define SKIP_WITHOUT(format, tools)                                                                \
    if (!format_of(format).available)                                                              \
        GTEST_SKIP() << "this build does not write " << format_of(format).extension << " files";   \
    for (const char *tool : tools)                                                                 \
        if (!have(tool))                                                                           \
    GTEST_SKIP() << tool << " is not installed"

std::uint32_t be24(const bytes &b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at]) << 16 | static_cast<std::uint32_t>(b[at + 1]) << 8 | b[at + 2];
}

bytes slice(const bytes &b, std::size_t from, std::size_t to)
{
    return bytes(b.begin() + static_cast<std::ptrdiff_t>(std::min(from, b.size())),
                 b.begin() + static_cast<std::ptrdiff_t>(std::min(to, b.size())));
}

const std::vector<user_tag> SOME_TAGS = {{"ARTIST", "Someone"}, {"COMMENT", "12345"}};

TEST(ReplayGainLater, FlacKeepsTheTagsTheFramesAndTheLength)
{
    const char *tools[] = {"flac", "metaflac"};
    SKIP_WITHOUT(output_format::flac, tools);
    const bytes pcm = some_pcm();
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    for (const value_row &row : VALUE_ROWS) {
        SCOPED_TRACE(row.what);
        memory_sink up_front, later;
        std::size_t length_before = 0;
        write_file(output_format::flac, facts_with(SOME_TAGS), row.values, false, up_front);
        // The frames are the same for any number of threads.
        stream_facts threaded = facts_with(SOME_TAGS);
        threaded.threads = 4;
        write_file(output_format::flac, threaded, row.values, true, later, &length_before);
        const bytes &a = up_front.bytes;
        const bytes &b = later.bytes;
        EXPECT_EQ(b.size(), length_before);
        // "fLaC" and STREAMINFO, with the MD5; then the VORBIS_COMMENT
        // block as libFLAC wrote it, not the last.
        constexpr std::size_t COMMENT = 42;
        ASSERT_GT(a.size(), COMMENT + 4);
        EXPECT_EQ(slice(b, 0, COMMENT), slice(a, 0, COMMENT));
        EXPECT_EQ(a[COMMENT], 4);
        const std::size_t after_comment = COMMENT + 4 + be24(a, COMMENT + 1);
        EXPECT_EQ(slice(b, COMMENT, after_comment), slice(a, COMMENT, after_comment));
        // A PADDING block of zeros, not the last, then everything else
        // (seek table, picture, frames) as in the file of the values up front.
        ASSERT_GT(b.size(), after_comment + 4);
        EXPECT_EQ(b[after_comment], 1);
        const std::size_t after_padding = after_comment + 4 + be24(b, after_comment + 1);
        EXPECT_EQ(slice(b, after_comment + 4, after_padding), bytes(after_padding - after_comment - 4, 0));
        EXPECT_EQ(slice(b, after_padding, b.size()), slice(a, after_comment, a.size()));

        const std::string a_path = dir.put("up-front.flac", a);
        const std::string b_path = dir.put("later.flac", b);
        const command_result tags_a = run("metaflac --list --block-type=VORBIS_COMMENT " + a_path);
        const command_result tags_b = run("metaflac --list --block-type=VORBIS_COMMENT " + b_path);
        EXPECT_EQ(tags_b.status, 0);
        EXPECT_EQ(text(tags_b.out), text(tags_a.out));
        const bool has_gain = text(tags_b.out).find("REPLAYGAIN_TRACK_GAIN=") != std::string::npos;
        EXPECT_EQ(has_gain, row.values.known);
        EXPECT_EQ(run("metaflac --list " + b_path + " >/dev/null").status, 0);
        EXPECT_EQ(run("flac -t -s " + b_path).status, 0);
        const command_result decoded =
            run("flac -d -s -c --force-raw-format --endian=little --sign=signed " + b_path);
        EXPECT_EQ(decoded.status, 0);
        EXPECT_TRUE(decoded.out == pcm) << "decoded " << decoded.out.size() << " bytes";
    }
}

// An Ogg stream's pages: where each starts, its sequence number, its
// segments' packets ended on it.
struct ogg_page_view {
    std::size_t at, size;
    std::uint32_t sequence;
    int packets_ended;
};

std::vector<ogg_page_view> pages_of(const bytes &b)
{
    std::vector<ogg_page_view> pages;
    for (std::size_t at = 0; at + 27 <= b.size();) {
        if (b[at] != 'O' || b[at + 1] != 'g' || b[at + 2] != 'g' || b[at + 3] != 'S')
            break;
        const std::size_t segments = b[at + 26];
        std::size_t body = 0;
        int ended = 0;
        for (std::size_t i = 0; i < segments && at + 27 + i < b.size(); ++i) {
            body += b[at + 27 + i];
            ended += b[at + 27 + i] < 255 ? 1 : 0;
        }
        std::uint32_t sequence = 0;
        for (std::size_t i = 4; i-- > 0;)
            sequence = sequence << 8 | b[at + 18 + i];
        pages.push_back({at, 27 + segments + body, sequence, ended});
        at += 27 + segments + body;
    }
    return pages;
}

// The pages up to the end of the third packet: the headers'.
std::size_t header_pages(const std::vector<ogg_page_view> &pages)
{
    int packets = 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        packets += pages[i].packets_ended;
        if (packets >= 3)
            return i + 1;
    }
    return pages.size();
}

// The Ogg file of the values later, against the one of them up front:
// the same bytes (the headers on pages of their own, the audio's pages
// after them), which ogginfo passes, oggdec decodes alike and
// vorbiscomment lists alike.
void expect_same_ogg(const std::vector<user_tag> &tags, const replaygain_values &values, const scratch_dir &dir,
                     std::size_t *pages_then = nullptr, std::size_t *pages_now = nullptr)
{
    memory_sink up_front, later;
    write_file(output_format::ogg, facts_with(tags), values, false, up_front);
    write_file(output_format::ogg, facts_with(tags), values, true, later);
    EXPECT_EQ(later.scratches, 1);
    EXPECT_TRUE(later.bytes == up_front.bytes) << later.bytes.size() << " bytes, up front " << up_front.bytes.size();
    // The audio's pages as they were numbered while encoding.
    const std::vector<ogg_page_view> scratch = pages_of(later.last_scratch);
    const std::vector<ogg_page_view> file = pages_of(later.bytes);
    ASSERT_FALSE(scratch.empty());
    const std::size_t headers = header_pages(file);
    ASSERT_EQ(file.size(), headers + scratch.size());
    for (std::size_t i = 0; i < scratch.size(); ++i) {
        const ogg_page_view &p = file[headers + i];
        ASSERT_EQ(p.size, scratch[i].size);
        // The body as it was; the header's sequence number and CRC may differ.
        EXPECT_TRUE(slice(later.bytes, p.at + 27, p.at + p.size) ==
                    slice(later.last_scratch, scratch[i].at + 27, scratch[i].at + scratch[i].size));
    }
    if (pages_then != nullptr)
        *pages_then = scratch.front().sequence;
    if (pages_now != nullptr)
        *pages_now = headers;

    const std::string a_path = dir.put("up-front.ogg", up_front.bytes);
    const std::string b_path = dir.put("later.ogg", later.bytes);
    const command_result info = run("ogginfo " + b_path + " 2>&1");
    EXPECT_EQ(info.status, 0) << text(info.out);
    EXPECT_EQ(text(info.out).find("arning"), std::string::npos) << text(info.out);
    const command_result tags_a = run("vorbiscomment -l " + a_path);
    const command_result tags_b = run("vorbiscomment -l " + b_path);
    EXPECT_EQ(tags_b.status, 0);
    EXPECT_EQ(text(tags_b.out), text(tags_a.out));
    EXPECT_EQ(text(tags_b.out).find("REPLAYGAIN_TRACK_GAIN=") != std::string::npos, values.known);
    const command_result decoded_a = run("oggdec -Q -R -o - " + a_path);
    const command_result decoded_b = run("oggdec -Q -R -o - " + b_path);
    EXPECT_EQ(decoded_b.status, 0);
    EXPECT_EQ(decoded_b.out.size(), FRAMES * 4);
    EXPECT_TRUE(decoded_b.out == decoded_a.out);
}

TEST(ReplayGainLater, OggIsTheFileOfTheValuesUpFront)
{
    const char *tools[] = {"ogginfo", "oggdec", "vorbiscomment"};
    SKIP_WITHOUT(output_format::ogg, tools);
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    for (const value_row &row : VALUE_ROWS) {
        SCOPED_TRACE(row.what);
        expect_same_ogg(SOME_TAGS, row.values, dir);
    }
}

// Through the track writer's sink: the audio's pages in a scratch file
// beside the pending file, which no name shows (only the pending file's
// own hidden name, where temporary files have names), the file whole
// once placed.
TEST(ReplayGainLater, OggThroughAPendingFileAndItsScratchFile)
{
    SKIP_WITHOUT(output_format::ogg, std::vector<const char *>{});
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    output_folder folder;
    ASSERT_TRUE(open_output_folder(dir.path.c_str(), folder));
    const replaygain_values &values = VALUE_ROWS[1].values;
    memory_sink up_front;
    write_file(output_format::ogg, facts_with(SOME_TAGS), values, false, up_front);
    {
        pending_file file;
        ASSERT_TRUE(create_pending(folder, "03.ogg", file));
        pending_sink sink(file);
        const bytes pcm = some_pcm();
        const std::unique_ptr<format_stream> stream = format_of(output_format::ogg).open(sink);
        ASSERT_NE(stream, nullptr);
        stream_facts facts = facts_with(SOME_TAGS);
        facts.replaygain_later = true;
        ASSERT_TRUE(stream->begin(facts)) << stream->error();
        memory_audio audio(pcm);
        ASSERT_TRUE(stream->write_from(audio.source(pcm.size() / 4))) << stream->error();
        ASSERT_TRUE(stream->finish()) << stream->error();
        // Nothing but, where temporary files have names, the pending
        // file's hidden one: the scratch file has none.
        const std::string listed = text(run("ls -A " + dir.path).out);
        if (BGM_UNNAMED_TEMP_FILES)
            EXPECT_EQ(listed, "");
        else
            EXPECT_TRUE(listed.rfind(".03.ogg.", 0) == 0 && listed.find('\n') == listed.size() - 1) << listed;
        ASSERT_TRUE(stream->add_replaygain(values)) << stream->error();
        ASSERT_TRUE(finish_pending(file));
    }
    EXPECT_EQ(text(run("ls -A " + dir.path).out), "03.ogg\n");
    std::ifstream in(dir.path + "/03.ogg", std::ios::binary);
    const bytes written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_TRUE(written == up_front.bytes);
}

// Comments that end a byte before the second header page is full: the
// stand-in values made one more page of headers than the real ones, so
// every audio page is renumbered, its CRC made again.
TEST(ReplayGainLater, OggAudioPagesRenumberedWhenTheHeadersTakeFewerPages)
{
    const char *tools[] = {"ogginfo", "oggdec", "vorbiscomment"};
    SKIP_WITHOUT(output_format::ogg, tools);
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    const replaygain_values silence = {true, false, 0, 0, false, 0, 0};
    // The lengths of the comment and codebook packets, from a file.
    const std::string one(1, 'x');
    memory_sink probe;
    write_file(output_format::ogg, facts_with({{"NOTE", one}}), silence, false, probe);
    const std::vector<ogg_page_view> pages = pages_of(probe.bytes);
    ASSERT_GE(pages.size(), 2u);
    std::vector<std::size_t> packets;
    std::size_t length = 0;
    for (const ogg_page_view &p : pages) {
        for (std::size_t i = 0; i < probe.bytes[p.at + 26] && packets.size() < 3; ++i) {
            const unsigned char lacing = probe.bytes[p.at + 27 + i];
            length += lacing;
            if (lacing < 255) {
                packets.push_back(length);
                length = 0;
            }
        }
    }
    ASSERT_EQ(packets.size(), 3u);
    const std::size_t codebook_segments = packets[2] / 255 + 1;
    // The comment packet's segments and the codebooks' fill page 1 exactly,
    // the comment a byte short of one more segment.
    const std::size_t comment_length = (255 - codebook_segments) * 255 - 1;
    ASSERT_GT(comment_length, packets[1]);
    const std::string note(1 + comment_length - packets[1], 'x');
    std::size_t numbered_after = 0, headers = 0;
    expect_same_ogg({{"NOTE", note}}, silence, dir, &numbered_after, &headers);
    EXPECT_EQ(headers, 2u);
    EXPECT_EQ(numbered_after, 3u);
}

} // namespace

// FLAC streams encoded from generated PCM through the format interface
// the run uses (the formats table's open, then begin, write and finish),
// read back by readers of their own: libFLAC's decoder and metadata
// reader, the flac and metaflac tools, and the frame headers the seek
// points lead to, byte by byte.
#include "formats/format_stream.h"
#include "formats/formats.h"
#include "memory_audio.h"
#include "table_rows.h"
#include "platform/platform.h"
#include "run/pending_sink.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_decoder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>


namespace {

constexpr std::uint64_t RATE = 44100;
constexpr std::uint64_t SEEK_SPACING = 10 * RATE;
constexpr double PI = 3.14159265358979323846;

void put_sample(std::vector<unsigned char> &pcm, std::size_t index, long value)
{
    const auto bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
    pcm[2 * index] = static_cast<unsigned char>(bits & 0xff);
    pcm[2 * index + 1] = static_cast<unsigned char>(bits >> 8);
}

// Little-endian stereo PCM in four kinds of stretch, so that every kind
// of subframe is used: noise over the whole 16-bit range, a tone with a
// little noise (a different one on each side), silence, and a square wave
// between the two extremes, the same on both sides.
std::vector<unsigned char> make_pcm(std::uint64_t frames)
{
    std::vector<unsigned char> pcm(frames * 4);
    std::uint32_t x = 12345;
    const auto next = [&x] {
        x = x * 1664525u + 1013904223u;
        return static_cast<long>(x >> 16) - 32768;
    };
    for (std::uint64_t f = 0; f < frames; ++f) {
        const std::uint64_t stretch = f / (RATE / 2) % 4;
        for (std::size_t c = 0; c < 2; ++c) {
            long value = 0;
            if (stretch == 0) {
                value = next();
            } else if (stretch == 1) {
                const double phase = 2 * PI * (c == 0 ? 440.0 : 660.0) * static_cast<double>(f) / RATE;
                value = std::lround(20000 * std::sin(phase)) + next() / 256;
            } else if (stretch == 3) {
                value = f / 50 % 2 == 0 ? 32767 : -32768;
            }
            put_sample(pcm, 2 * f + c, value);
        }
    }
    return pcm;
}

struct temp_file {
    std::string path;
    temp_file()
    {
        char pattern[] = "/tmp/bgm-flac-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd >= 0)
            close(fd);
        path = pattern;
    }
    ~temp_file() { unlink(path.c_str()); }
};

std::vector<unsigned char> file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the calls made of one stream: where the first false came from and
// why, or "" and "" when all went through.
struct encoding {
    std::string failed_in;
    std::string reason;
};

// Encodes pcm into fd in uneven pieces, many of them not a whole block.
// An output file written straight into a descriptor the test keeps: a
// regular file, a pipe or /dev/full.
struct borrowed_fd {
    pending_file pending;
    pending_sink file{pending};
    explicit borrowed_fd(int fd) { pending.handle = fd; }
    ~borrowed_fd() { pending.handle = -1; }
    borrowed_fd(const borrowed_fd &) = delete;
    borrowed_fd &operator=(const borrowed_fd &) = delete;
};

// The facts of a file's tags, as the track plan gives them.
stream_facts tags_of(std::string_view title, int number, int total, bool loop_points = false,
                     std::uint64_t loop_start = 0, std::uint64_t loop_length = 0)
{
    stream_facts facts;
    facts.title = title;
    facts.track_number = number;
    facts.track_total = total;
    facts.loop_points = loop_points;
    facts.loop_start = loop_start;
    facts.loop_length = loop_length;
    return facts;
}

// A FLAC stream into the sink, as the track writer opens one.
std::unique_ptr<format_stream> open_flac(byte_sink &sink)
{
    std::unique_ptr<format_stream> stream = format_of(output_format::flac).open(sink);
    EXPECT_NE(stream, nullptr);
    return stream;
}

// Begins a stream of the whole pcm with the facts' tags and has it pull
// the audio in pieces of piece_frames, by default not a whole block (the
// last one shorter).
encoding encode(int fd, const std::vector<unsigned char> &pcm, const stream_facts &tags,
                std::size_t piece_frames = 4097)
{
    borrowed_fd target(fd);
    const std::unique_ptr<format_stream> s = open_flac(target.file);
    if (s == nullptr)
        return {"open", "no stream"};
    stream_facts facts = tags;
    facts.data_length = static_cast<std::int64_t>(pcm.size());
    if (!s->begin(facts))
        return {"begin", s->error()};
    memory_audio audio(pcm);
    if (!s->write_from(audio.source(piece_frames)))
        return {"write", s->error()};
    if (!s->finish())
        return {"finish", s->error()};
    return {};
}

// Encodes into the file at path, opened write-only like an output file.
encoding encode_file(const std::string &path, const std::vector<unsigned char> &pcm, const stream_facts &tags,
                     std::size_t piece_frames = 4097)
{
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0)
        return {"open", "cannot open " + path};
    const encoding result = encode(fd, pcm, tags, piece_frames);
    close(fd);
    return result;
}

// The stream as libFLAC's decoder reads it, with its MD5 checked.
struct decoded {
    FLAC__StreamMetadata_StreamInfo info{};
    std::vector<unsigned char> pcm;
    bool errors = false;
    bool md5_matched = false;
};

FLAC__StreamDecoderWriteStatus keep_frame(const FLAC__StreamDecoder *, const FLAC__Frame *frame,
                                          const FLAC__int32 *const channels[], void *client_data)
{
    auto &d = *static_cast<decoded *>(client_data);
    for (unsigned i = 0; i < frame->header.blocksize; ++i) {
        for (unsigned c = 0; c < frame->header.channels; ++c) {
            const auto bits = static_cast<std::uint16_t>(channels[c][i]);
            d.pcm.push_back(static_cast<unsigned char>(bits & 0xff));
            d.pcm.push_back(static_cast<unsigned char>(bits >> 8));
        }
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void keep_stream_info(const FLAC__StreamDecoder *, const FLAC__StreamMetadata *block, void *client_data)
{
    if (block->type == FLAC__METADATA_TYPE_STREAMINFO)
        static_cast<decoded *>(client_data)->info = block->data.stream_info;
}

void note_error(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *client_data)
{
    static_cast<decoded *>(client_data)->errors = true;
}

decoded decode(const std::string &path)
{
    decoded d;
    FLAC__StreamDecoder *decoder = FLAC__stream_decoder_new();
    FLAC__stream_decoder_set_md5_checking(decoder, true);
    if (FLAC__stream_decoder_init_file(decoder, path.c_str(), keep_frame, keep_stream_info, note_error, &d)
        == FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        if (!FLAC__stream_decoder_process_until_end_of_stream(decoder))
            d.errors = true;
        d.md5_matched = FLAC__stream_decoder_finish(decoder);
    }
    FLAC__stream_decoder_delete(decoder);
    return d;
}

// The metadata blocks as libFLAC's metadata reader finds them.
struct metadata {
    std::vector<FLAC__MetadataType> types;
    std::vector<FLAC__StreamMetadata_SeekPoint> seek_points;
    std::vector<std::string> comments;
};

metadata read_metadata(const std::string &path)
{
    metadata m;
    FLAC__Metadata_Chain *chain = FLAC__metadata_chain_new();
    if (FLAC__metadata_chain_read(chain, path.c_str())) {
        FLAC__Metadata_Iterator *it = FLAC__metadata_iterator_new();
        FLAC__metadata_iterator_init(it, chain);
        do {
            const FLAC__StreamMetadata *block = FLAC__metadata_iterator_get_block(it);
            m.types.push_back(block->type);
            if (block->type == FLAC__METADATA_TYPE_SEEKTABLE) {
                const auto &table = block->data.seek_table;
                m.seek_points.assign(table.points, table.points + table.num_points);
            } else if (block->type == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
                const auto &vc = block->data.vorbis_comment;
                for (unsigned i = 0; i < vc.num_comments; ++i) {
                    const auto *text = reinterpret_cast<const char *>(vc.comments[i].entry);
                    m.comments.emplace_back(text, vc.comments[i].length);
                }
            }
        } while (FLAC__metadata_iterator_next(it));
        FLAC__metadata_iterator_delete(it);
    }
    FLAC__metadata_chain_delete(chain);
    return m;
}

// Where the first frame starts: after "fLaC" and the metadata blocks,
// each a 4-byte header (last-block flag, type, 24-bit length) and its body.
std::size_t audio_start(const std::vector<unsigned char> &bytes)
{
    std::size_t at = 4;
    bool last = false;
    while (!last && at + 4 <= bytes.size()) {
        last = (bytes[at] & 0x80) != 0;
        at += 4 + (std::size_t{bytes[at + 1]} << 16 | std::size_t{bytes[at + 2]} << 8 | bytes[at + 3]);
    }
    return at;
}

// The frame number in the frame header at `at`, after the fixed-blocksize
// sync code 0xFFF8 and two more bytes, coded like UTF-8; -1 without the
// sync code.
long frame_number_at(const std::vector<unsigned char> &bytes, std::size_t at)
{
    if (at + 11 > bytes.size() || bytes[at] != 0xFF || bytes[at + 1] != 0xF8)
        return -1;
    const unsigned char lead = bytes[at + 4];
    int more = 0;
    while (more < 7 && (lead & (0x80 >> more)) != 0)
        ++more;
    if (more == 0)
        return lead;
    long number = lead & (0x7F >> more);
    for (int i = 1; i < more; ++i)
        number = number << 6 | (bytes[at + 4 + static_cast<std::size_t>(i)] & 0x3F);
    return number;
}

std::string command_output(const std::string &command)
{
    std::string output;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p) != nullptr)
            output += buffer;
        pclose(p);
    }
    return output;
}

bool have_tool(const char *name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

constexpr std::uint64_t LONG_FRAMES = 25 * RATE + 7; // three seek points, a short last block

TEST(FlacStream, DecodesToTheSamplesWithItsTagsAndSeekPoints)
{
    struct row {
        const char *what;
        std::uint64_t frames;
        stream_facts tags;
        std::vector<std::string> comments;
    };
    const row rows[] = {
        {"25 seconds, a loop", LONG_FRAMES, tags_of("Lantern Steps", 1, 8, true, 441000, LONG_FRAMES - 441000),
         {"LOOPLENGTH=661507", "LOOPSTART=441000", "LOOP_END=1102507", "LOOP_START=441000", "TITLE=Lantern Steps", "TRACKNUMBER=1", "TRACKTOTAL=8"}},
        {"under ten seconds, no loop", 50001, tags_of("Glass Meadow", 8, 8, false, 441000, 9000),
         {"TITLE=Glass Meadow", "TRACKNUMBER=8", "TRACKTOTAL=8"}},
    };
    for_each_row(rows, [&](const auto &r) {
        const std::vector<unsigned char> pcm = make_pcm(r.frames);
        temp_file file;
        const encoding result = encode_file(file.path, pcm, r.tags);
        ASSERT_EQ(result.failed_in, "") << result.reason;

        const decoded d = decode(file.path);
        EXPECT_FALSE(d.errors);
        // The decoder checks the signature against what it decoded unless
        // it is all zeros, the mark of a stream without one.
        EXPECT_TRUE(std::any_of(std::begin(d.info.md5sum), std::end(d.info.md5sum), [](auto b) { return b != 0; }));
        EXPECT_TRUE(d.md5_matched);
        EXPECT_EQ(d.info.sample_rate, 44100u);
        EXPECT_EQ(d.info.channels, 2u);
        EXPECT_EQ(d.info.bits_per_sample, 16u);
        EXPECT_EQ(d.info.total_samples, r.frames);
        ASSERT_EQ(d.pcm.size(), pcm.size());
        const auto mismatch = std::mismatch(pcm.begin(), pcm.end(), d.pcm.begin());
        EXPECT_TRUE(mismatch.first == pcm.end()) << "first difference in frame " << (mismatch.first - pcm.begin()) / 4;

        const metadata m = read_metadata(file.path);
        const std::vector<FLAC__MetadataType> types = {FLAC__METADATA_TYPE_STREAMINFO,
                                                       FLAC__METADATA_TYPE_VORBIS_COMMENT,
                                                       FLAC__METADATA_TYPE_SEEKTABLE};
        EXPECT_EQ(m.types, types);
        std::vector<std::string> comments = m.comments;
        std::sort(comments.begin(), comments.end());
        EXPECT_EQ(comments, r.comments);

        // A point for each ten seconds, at the start of the frame holding
        // that sample, leading to that frame's header.
        const std::vector<unsigned char> bytes = file_bytes(file.path);
        const std::size_t first_frame = audio_start(bytes);
        const std::uint64_t blocksize = d.info.max_blocksize;
        ASSERT_EQ(d.info.min_blocksize, blocksize);
        ASSERT_EQ(m.seek_points.size(), (r.frames + SEEK_SPACING - 1) / SEEK_SPACING);
        for (std::size_t k = 0; k < m.seek_points.size(); ++k) {
            SCOPED_TRACE("seek point " + std::to_string(k));
            const FLAC__StreamMetadata_SeekPoint &p = m.seek_points[k];
            const std::uint64_t target = k * SEEK_SPACING;
            EXPECT_LE(p.sample_number, target);
            EXPECT_GT(p.sample_number + p.frame_samples, target);
            EXPECT_EQ(p.sample_number % blocksize, 0u);
            EXPECT_EQ(frame_number_at(bytes, first_frame + p.stream_offset),
                      static_cast<long>(p.sample_number / blocksize));
        }
    });
}

TEST(FlacStream, PassesTheFlacToolsTestAndTheirMd5)
{
    if (!have_tool("flac") || !have_tool("metaflac") || !have_tool("md5sum"))
        GTEST_SKIP() << "flac, metaflac or md5sum not installed";
    const std::vector<unsigned char> pcm = make_pcm(LONG_FRAMES);
    temp_file file;
    const encoding result = encode_file(file.path, pcm, tags_of("Paper Kites", 3, 8));
    ASSERT_EQ(result.failed_in, "") << result.reason;

    EXPECT_EQ(std::system(("flac -t -s '" + file.path + "' 2>&1").c_str()), 0);
    temp_file raw;
    std::ofstream(raw.path, std::ios::binary).write(reinterpret_cast<const char *>(pcm.data()),
                                                    static_cast<std::streamsize>(pcm.size()));
    const std::string md5 = command_output("md5sum '" + raw.path + "'").substr(0, 32);
    EXPECT_EQ(command_output("metaflac --show-md5sum '" + file.path + "'"), md5 + "\n");
    EXPECT_EQ(command_output("metaflac --show-total-samples '" + file.path + "'"),
              std::to_string(LONG_FRAMES) + "\n");
    EXPECT_EQ(command_output("metaflac --show-sample-rate --show-channels --show-bps '" + file.path + "'"),
              "44100\n2\n16\n");
}

stream_facts some_tags(std::int64_t frames = 0)
{
    stream_facts facts = tags_of("Quiet Harbour", 2, 8);
    facts.data_length = frames * 4;
    return facts;
}

TEST(FlacStream, ADescriptorThatCannotTakeTheStreamNamesTheCause)
{
    struct row {
        const char *what;
        bool pipe;
        const char *reason;
    };
    const row rows[] = {
        {"a full disk", false, "No space left on device"},
        {"a pipe, which cannot seek", true, "Illegal seek"},
    };
    const std::vector<unsigned char> pcm = make_pcm(RATE);
    for_each_row(rows, [&](const auto &r) {
        int fds[2] = {-1, -1};
        if (r.pipe)
            ASSERT_EQ(pipe(fds), 0);
        else
            fds[1] = open("/dev/full", O_WRONLY);
        ASSERT_GE(fds[1], 0);
        const encoding result = encode(fds[1], pcm, some_tags());
        EXPECT_NE(result.failed_in, "");
        EXPECT_EQ(result.reason, r.reason);
        close(fds[1]);
        if (fds[0] >= 0)
            close(fds[0]);
    });
}

// A file size limit for this process, with SIGXFSZ ignored so that the
// write past it fails with EFBIG; both put back at the end.
struct file_size_limit {
    rlimit old_limit{};
    struct sigaction old_action{};
    explicit file_size_limit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old_limit);
        struct sigaction ignore{};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &old_action);
        rlimit limit = old_limit;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~file_size_limit()
    {
        setrlimit(RLIMIT_FSIZE, &old_limit);
        sigaction(SIGXFSZ, &old_action, nullptr);
    }
};

TEST(FlacStream, AWriteFailingOnTheWayOrAtTheEndNamesTheCause)
{
    const std::vector<unsigned char> pcm = make_pcm(LONG_FRAMES);
    temp_file whole;
    ASSERT_EQ(encode_file(whole.path, pcm, some_tags()).failed_in, "");
    struct stat st{};
    ASSERT_EQ(stat(whole.path.c_str(), &st), 0);
    const auto size = static_cast<rlim_t>(st.st_size);

    struct row {
        const char *what;
        rlim_t limit;
        const char *failed_in;
    };
    // The last block is held back until the finish, so a byte short of the
    // whole file fails there.
    const row rows[] = {
        {"room for the first 64 KiB", 65536, "write"},
        {"room for all but the last byte", size - 1, "finish"},
    };
    for_each_row(rows, [&](const auto &r) {
        temp_file file;
        encoding result;
        {
            const file_size_limit limit(r.limit);
            result = encode_file(file.path, pcm, some_tags());
        }
        EXPECT_EQ(result.failed_in, r.failed_in);
        EXPECT_EQ(result.reason, "File too large");
    });
}

// The stream takes its audio in whole frames, however few a piece holds:
// pieces of one and of three frames (the last one shorter) decode to the
// samples, counted in STREAMINFO.
TEST(FlacStream, PiecesOfAFewFramesDecodeToTheSamples)
{
    const std::vector<unsigned char> pcm = make_pcm(100);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        temp_file file;
        const encoding result = encode_file(file.path, pcm, some_tags(100), piece);
        ASSERT_EQ(result.failed_in, "") << result.reason;
        const decoded d = decode(file.path);
        EXPECT_FALSE(d.errors);
        EXPECT_TRUE(d.md5_matched);
        EXPECT_EQ(d.info.total_samples, 100u);
        EXPECT_TRUE(d.pcm == pcm);
    }
}

TEST(FlacStream, AStreamDroppedUnfinishedWritesNothingMore)
{
    temp_file file;
    const int fd = open(file.path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::vector<unsigned char> pcm = make_pcm(10000);
    off_t written = -1;
    {
        borrowed_fd target(fd);
        const std::unique_ptr<format_stream> s = open_flac(target.file);
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(s->begin(some_tags(20000)));
        memory_audio audio(pcm);
        ASSERT_TRUE(s->write_from(audio.source(pcm.size() / 4)));
        written = lseek(fd, 0, SEEK_CUR);
    }
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), written);
    struct stat st{};
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, written);
    close(fd);
}

} // namespace

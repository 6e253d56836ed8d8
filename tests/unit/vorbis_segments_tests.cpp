// Vorbis streams encoded in segments and joined at their seams, by the
// program's own scheduler and join (formats/ogg_segments.h, which the Ogg
// stream calls) and through the Ogg stream itself, held to one encoder's
// stream on the same audio: decoded with libvorbis, the error against the
// source over the whole file and around each seam, the size, the frame
// count; the same stream whatever the threads; the failures with their
// reason; the headers read back against libvorbis's own decoder; the
// stream's file read by ogginfo and oggdec; the one encoder's packets
// against oggenc's.
#include "audio/pcm.h"
#include "formats/format_stream.h"
#include "formats/ogg_segments.h"
#include "formats/ogg_stream.h"
#include "formats/vorbis_segment_encoder.h"
#include "formats/vorbis_segments.h"
#include "memory_sink.h"
#include "music_audio.h"
#include "threads/part_board.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

constexpr std::int64_t RATE = 44100;
constexpr double PI = 3.14159265358979323846;

struct lcg {
    std::uint32_t state;
    double next()
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 16777216.0;
    }
};

// Music-like audio for the block choice to work on: sections of a quarter
// second to three seconds, each silence, a chord with vibrato, a noise
// burst, drum hits over a bass tone, or clicks in a quiet pad; or chords
// alone.
std::vector<unsigned char> make_music(std::int64_t frames, std::uint32_t seed, bool tonal = false)
{
    std::vector<unsigned char> pcm(static_cast<std::size_t>(frames) * 4);
    lcg random{seed};
    for (std::int64_t t = 0; t < frames;) {
        const auto length = static_cast<std::int64_t>((0.25 + 2.75 * random.next()) * RATE);
        // Tonal music: chords alone, whose changes are its only
        // transients.
        const int kind = tonal ? 1 : static_cast<int>(random.next() * 6);
        double tone[4];
        for (double &f : tone)
            f = 80 * std::pow(2.0, random.next() * 6);
        const double amp = 0.05 + 0.4 * random.next();
        const double beat = 0.1 + 0.4 * random.next();
        for (std::int64_t i = 0; i < length && t < frames; ++i, ++t) {
            const double s = static_cast<double>(i) / RATE;
            double v[2] = {0, 0};
            if (kind == 1 || kind == 2) {
                for (int k = 0; k < 4; ++k) {
                    const double phase = 2 * PI * tone[k] * s + 0.003 * tone[k] * std::sin(2 * PI * 5 * s);
                    v[0] += amp / 4 * std::sin(phase);
                    v[1] += amp / 4 * std::sin(phase + k);
                }
            } else if (kind == 3) {
                const double e = amp * std::exp(-3 * std::fmod(s, beat * 4));
                v[0] = e * (2 * random.next() - 1);
                v[1] = e * (2 * random.next() - 1);
            } else if (kind == 4) {
                const double since = std::fmod(s, beat);
                const double e = amp * std::exp(-40 * since);
                const double noise = 2 * random.next() - 1;
                const double bass = 0.3 * amp * std::sin(PI * tone[0] * s);
                v[0] = e * noise + bass + e * std::sin(2 * PI * 60 * since);
                v[1] = 0.8 * e * noise + bass;
            } else if (kind == 5) {
                const double pad = 0.02 * std::sin(2 * PI * tone[1] * s);
                const bool click = i % static_cast<std::int64_t>(beat * RATE) < 3;
                v[0] = pad + (click ? amp : 0);
                v[1] = pad - (click ? amp : 0);
            }
            for (int c = 0; c < 2; ++c) {
                const long q = std::clamp(std::lround(v[c] * 32767), -32768L, 32767L);
                const auto bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(q));
                pcm[static_cast<std::size_t>(t) * 4 + 2 * static_cast<std::size_t>(c)] =
                    static_cast<unsigned char>(bits & 0xff);
                pcm[static_cast<std::size_t>(t) * 4 + 2 * static_cast<std::size_t>(c) + 1] =
                    static_cast<unsigned char>(bits >> 8);
            }
        }
    }
    return pcm;
}

double source_sample(const std::vector<unsigned char> &pcm, std::size_t i)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8))) / 32768.0;
}

ogg_packet as_packet(const std::vector<unsigned char> &bytes, std::int64_t granule, bool last, std::int64_t number)
{
    ogg_packet p{};
    p.packet = const_cast<unsigned char *>(bytes.data());
    p.bytes = static_cast<long>(bytes.size());
    p.b_o_s = number == 0;
    p.e_o_s = last;
    p.granulepos = granule;
    p.packetno = number;
    return p;
}

// A packet stream: each packet's bytes and granule, the last the end of
// the stream; with the join's record of where each segment was joined.
struct stream_packet {
    std::vector<unsigned char> bytes;
    std::int64_t granule = 0;
    bool last = false;
};
struct packet_stream {
    std::vector<unsigned char> headers[3];
    std::vector<stream_packet> packets;
    std::vector<std::int64_t> seams;       // the frames where the streams were joined
    std::vector<std::int64_t> uncut;       // the nominal cuts where no seam was found
    std::vector<segment_span> placed;      // segment 1 on, each with its start as placed
    std::int64_t bytes_done = 0;           // audio bytes counted done
};

// The headers into a vorbis_info, through libvorbis's decoder.
struct decoder_info {
    vorbis_info info;
    vorbis_comment comment;
    bool ok = true;
    explicit decoder_info(const std::vector<unsigned char> *headers)
    {
        vorbis_info_init(&info);
        vorbis_comment_init(&comment);
        for (int i = 0; i < 3; ++i) {
            ogg_packet p = as_packet(headers[i], 0, false, i);
            ok = ok && vorbis_synthesis_headerin(&info, &comment, &p) == 0;
        }
    }
    ~decoder_info()
    {
        vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
    }
    decoder_info(const decoder_info &) = delete;
    decoder_info &operator=(const decoder_info &) = delete;
};

// The stream decoded by libvorbis, interleaved.
std::vector<float> decode(const packet_stream &stream)
{
    std::vector<float> out;
    decoder_info d(stream.headers);
    EXPECT_TRUE(d.ok);
    if (!d.ok)
        return out;
    vorbis_dsp_state dsp;
    vorbis_block block;
    EXPECT_EQ(vorbis_synthesis_init(&dsp, &d.info), 0);
    vorbis_block_init(&dsp, &block);
    std::int64_t number = 3;
    for (const stream_packet &j : stream.packets) {
        ogg_packet p = as_packet(j.bytes, j.granule, j.last, number++);
        EXPECT_EQ(vorbis_synthesis(&block, &p), 0);
        vorbis_synthesis_blockin(&dsp, &block);
        float **pcm;
        for (int n; (n = vorbis_synthesis_pcmout(&dsp, &pcm)) > 0;) {
            for (int i = 0; i < n; ++i) {
                out.push_back(pcm[0][i]);
                out.push_back(pcm[1][i]);
            }
            vorbis_synthesis_read(&dsp, n);
        }
    }
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    return out;
}

struct error_figures {
    double energy = 0, peak = 0;
};
error_figures error_in(const std::vector<unsigned char> &pcm, const std::vector<float> &decoded, std::int64_t from,
                       std::int64_t to)
{
    error_figures e;
    for (auto i = static_cast<std::size_t>(from) * 2; i < static_cast<std::size_t>(to) * 2; ++i) {
        const double d = static_cast<double>(decoded[i]) - source_sample(pcm, i);
        e.energy += d * d;
        e.peak = std::max(e.peak, std::fabs(d));
    }
    return e;
}

std::size_t audio_bytes(const packet_stream &s)
{
    std::size_t n = 0;
    for (const stream_packet &p : s.packets)
        n += p.bytes.size();
    return n;
}

packet_stream one_encoder(const std::vector<unsigned char> &pcm, double quality)
{
    packet_stream out;
    vorbis_segment_encoder e;
    EXPECT_TRUE(e.start(quality, 0) && e.write(pcm.data(), pcm.size() / 4) && e.finish()) << e.error();
    for (int i = 0; i < 3; ++i)
        out.headers[i] = e.header(i);
    for (const segment_packet &p : e.packets())
        out.packets.push_back({{e.packet_bytes(p), e.packet_bytes(p) + p.size}, p.granule, p.last});
    return out;
}

// The test's audio as a stream reads it, from any thread; a read that
// takes in frame fail_at fails.
struct pcm_source final : audio_reader {
    const std::vector<unsigned char> &pcm;
    std::int64_t fail_at = -1;
    pcm_source(const std::vector<unsigned char> &p, std::int64_t fail = -1) : pcm(p), fail_at(fail) {}

    bool read(std::int64_t frame, std::size_t frames, unsigned char *out) override
    {
        if (fail_at >= frame && fail_at < frame + static_cast<std::int64_t>(frames))
            return false;
        std::copy_n(pcm.begin() + frame * 4, frames * 4, out);
        return true;
    }
};

// What the join hands over, kept; the packet numbered refuse_at refused.
struct join_taker final : vorbis_packet_out {
    packet_stream &out;
    std::size_t refuse_at;
    join_taker(packet_stream &o, std::size_t refuse) : out(o), refuse_at(refuse) {}

    bool put(const unsigned char *bytes, std::size_t size, std::int64_t granule, bool last) override
    {
        if (out.packets.size() == refuse_at)
            return false;
        out.packets.push_back({{bytes, bytes + size}, granule, last});
        return true;
    }
    void joined(std::size_t k, const segment_span &span, const segment_seam &seam) override
    {
        EXPECT_EQ(k, out.placed.size() + 1);
        out.placed.push_back(span);
        if (seam.found)
            out.seams.push_back(seam.frame);
        else
            out.uncut.push_back(span.cut);
    }
};

// A part board with threads serving it beside the file's own, as the
// run's helpers do, until the end; none (and no board: the file's thread
// alone) for 0.
struct board_servers {
    part_board board;
    std::vector<std::unique_ptr<unsigned char[]>> buffers;
    std::vector<std::thread> threads;
    explicit board_servers(int n)
    {
        for (int i = 0; i < n; ++i) {
            buffers.emplace_back(new unsigned char[OGG_PART_BUFFER_BYTES]);
            unsigned char *buffer = buffers.back().get();
            threads.emplace_back([this, buffer] { board.serve(buffer); });
        }
    }
    ~board_servers()
    {
        board.close();
        for (std::thread &t : threads)
            t.join();
    }
    part_board *lent() { return threads.empty() ? nullptr : &board; }
    board_servers(const board_servers &) = delete;
    board_servers &operator=(const board_servers &) = delete;
};

// How a file's segments are encoded: the threads serving the board beside
// the file's own, the frame whose reads fail, the packet refused.
struct segment_run {
    int servers = 0;
    std::int64_t fail_at = -1;
    std::size_t refuse_at = SIZE_MAX;
};

// The audio encoded in the plan's segments, placed and joined by the
// program's own scheduler and join; the headers a segment's encoder
// makes. False with why, the stream so far kept.
bool encode_segments(const std::vector<unsigned char> &pcm, double quality, const segment_plan &plan,
                     const segment_run &run, packet_stream &out, std::string &failure)
{
    vorbis_segment_encoder headers;
    EXPECT_TRUE(headers.start(quality, 0)) << headers.error();
    for (int i = 0; i < 3; ++i)
        out.headers[i] = headers.header(i);
    pcm_source audio{pcm, run.fail_at};
    std::atomic<std::int64_t> done{0};
    audio_source source;
    source.reader = &audio;
    source.frames = static_cast<std::int64_t>(pcm.size() / 4);
    source.threads = 1 + run.servers;
    source.bytes_done = &done;
    join_taker taker(out, run.refuse_at);
    bool ok;
    {
        board_servers servers(run.servers);
        ok = encode_in_segments(source, servers.lent(), quality, plan, taker, failure);
    }
    out.bytes_done = done.load();
    return ok;
}

packet_stream in_segments(const std::vector<unsigned char> &pcm, double quality, const segment_plan &plan,
                          int servers = 0)
{
    packet_stream out;
    std::string failure;
    segment_run run;
    run.servers = servers;
    EXPECT_TRUE(encode_segments(pcm, quality, plan, run, out, failure)) << failure;
    // Every frame counted done once, also where a seam was not found and
    // the earlier encoder went on through the later segment.
    EXPECT_EQ(out.bytes_done, static_cast<std::int64_t>(pcm.size()));
    return out;
}

// The joined stream holds together: each granule the one before it and a
// quarter of each block either side of their boundary, the window flags
// each packet's neighbours, the last packet alone the end, its granule
// the frame count. Read from a file, a packet carries its granule only
// where it ends a page (else -1): each that does is held to the one
// counted from the last that did.
void expect_consistent(const packet_stream &s, std::int64_t total)
{
    vorbis_modes modes;
    ASSERT_TRUE(read_vorbis_modes(s.headers[0].data(), s.headers[0].size(), s.headers[2].data(), s.headers[2].size(),
                                  modes));
    std::vector<audio_packet_header> h(s.packets.size());
    for (std::size_t i = 0; i < s.packets.size(); ++i)
        ASSERT_TRUE(read_audio_packet_header(modes, s.packets[i].bytes.data(), s.packets[i].bytes.size(), h[i]));
    std::int64_t counted = s.packets.empty() ? -1 : s.packets[0].granule;
    for (std::size_t i = 1; i < s.packets.size(); ++i) {
        const std::int64_t step = (modes.block_size[h[i - 1].long_block] + modes.block_size[h[i].long_block]) / 4;
        if (counted != -1)
            counted += step;
        const std::int64_t granule = s.packets[i].granule;
        if (granule != -1 && counted != -1) {
            if (i + 1 < s.packets.size()) {
                ASSERT_EQ(granule, counted) << "packet " << i;
            } else {
                ASSERT_LE(granule, counted);
            }
        }
        if (granule != -1)
            counted = granule;
        if (h[i].long_block) {
            ASSERT_EQ(h[i].previous_long, h[i - 1].long_block) << "packet " << i;
            if (i + 1 < s.packets.size()) {
                ASSERT_EQ(h[i].next_long, h[i + 1].long_block) << "packet " << i;
            }
        }
        ASSERT_EQ(s.packets[i - 1].last, false);
    }
    ASSERT_FALSE(s.packets.empty());
    EXPECT_TRUE(s.packets.back().last);
    EXPECT_EQ(s.packets.back().granule, total);
}

bool have_tool(const char *name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string output_of(const std::string &command, int &status)
{
    std::string out;
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) {
        status = -1;
        return out;
    }
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
        out.append(buffer, n);
    status = pclose(p);
    return out;
}

struct scratch_dir {
    std::string path;
    scratch_dir()
    {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vorbis-seams-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) != nullptr)
            path = name.data();
    }
    ~scratch_dir()
    {
        if (!path.empty())
            std::system(("rm -rf '" + path + "'").c_str());
    }
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;
};

bool write_file(const std::string &path, const std::vector<unsigned char> &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

std::vector<unsigned char> wav_file(const std::vector<unsigned char> &pcm)
{
    std::vector<unsigned char> w;
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            w.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    auto text = [&](const char *t) { w.insert(w.end(), t, t + 4); };
    const auto size = static_cast<std::uint32_t>(pcm.size());
    text("RIFF");
    u32(36 + size);
    text("WAVE");
    text("fmt ");
    u32(16);
    u32(1 | (2u << 16));
    u32(44100);
    u32(44100 * 4);
    u32(4 | (16u << 16));
    text("data");
    u32(size);
    w.insert(w.end(), pcm.begin(), pcm.end());
    return w;
}

// The headers and audio packets of an Ogg file, read with libogg.
packet_stream read_ogg(const std::vector<unsigned char> &file)
{
    packet_stream out;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char *buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
    std::copy(file.begin(), file.end(), buffer);
    ogg_sync_wrote(&sync, static_cast<long>(file.size()));
    ogg_stream_state os;
    bool started = false;
    std::int64_t number = 0;
    ogg_page page;
    while (ogg_sync_pageout(&sync, &page) == 1) {
        if (!started) {
            ogg_stream_init(&os, ogg_page_serialno(&page));
            started = true;
        }
        ogg_stream_pagein(&os, &page);
        ogg_packet p;
        while (ogg_stream_packetout(&os, &p) == 1) {
            if (number < 3)
                out.headers[number].assign(p.packet, p.packet + p.bytes);
            else
                out.packets.push_back({{p.packet, p.packet + p.bytes}, p.granulepos, p.e_o_s != 0});
            ++number;
        }
    }
    if (started)
        ogg_stream_clear(&os);
    ogg_sync_clear(&sync);
    return out;
}

// A file of this audio written by the Ogg stream as the run writes one
// in segments: begun, its audio read through write_from, finished.
std::vector<unsigned char> ogg_stream_file(const std::vector<unsigned char> &pcm, double quality)
{
    memory_sink sink;
    const std::unique_ptr<format_stream> stream = open_ogg_stream(sink);
    EXPECT_NE(stream, nullptr);
    if (stream == nullptr)
        return {};
    stream_facts facts;
    facts.data_length = static_cast<std::int64_t>(pcm.size());
    facts.title = "Seams";
    facts.track_number = 1;
    facts.track_total = 1;
    facts.quality = quality;
    EXPECT_TRUE(stream->begin(facts)) << stream->error();
    EXPECT_TRUE(ogg_in_parts(static_cast<std::int64_t>(pcm.size() / 4))); // read by frame, in segments
    pcm_source audio{pcm};
    audio_source source;
    source.reader = &audio;
    source.frames = static_cast<std::int64_t>(pcm.size() / 4);
    EXPECT_TRUE(stream->write_from(source)) << stream->error();
    EXPECT_TRUE(stream->finish()) << stream->error();
    return sink.bytes;
}

} // namespace

// The mode table and each packet's window flags, read by this module, are
// the ones libvorbis's decoder reads: the block size of every packet, the
// flags its neighbours'; a setup header cut short is refused, never read
// past.
TEST(VorbisSegments, HeadersAndWindowFlagsAsTheDecoderReadsThem)
{
    const std::vector<unsigned char> pcm = make_music(8 * RATE, 11);
    for (const double quality : {-1.0, 0.0, 3.0, 6.0, 10.0}) {
        SCOPED_TRACE(quality);
        vorbis_segment_encoder e;
        ASSERT_TRUE(e.start(quality, 0) && e.write(pcm.data(), pcm.size() / 4) && e.finish()) << e.error();
        std::vector<unsigned char> headers[3] = {e.header(0), e.header(1), e.header(2)};
        decoder_info d(headers);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(e.modes().block_size[0], vorbis_info_blocksize(&d.info, 0));
        EXPECT_EQ(e.modes().block_size[1], vorbis_info_blocksize(&d.info, 1));
        const std::vector<segment_packet> &packets = e.packets();
        std::size_t long_blocks = 0, short_blocks = 0;
        for (std::size_t i = 0; i < packets.size(); ++i) {
            const segment_packet &p = packets[i];
            std::vector<unsigned char> bytes(e.packet_bytes(p), e.packet_bytes(p) + p.size);
            ogg_packet op = as_packet(bytes, p.granule, p.last, static_cast<std::int64_t>(i) + 3);
            ASSERT_EQ(vorbis_packet_blocksize(&d.info, &op), e.modes().block_size[p.header.long_block]);
            (p.header.long_block ? long_blocks : short_blocks) += 1;
            if (p.header.long_block && i > 0) {
                ASSERT_EQ(p.header.previous_long, packets[i - 1].header.long_block);
            }
            if (p.header.long_block && i + 1 < packets.size()) {
                ASSERT_EQ(p.header.next_long, packets[i + 1].header.long_block);
            }
        }
        // The audio makes the encoder switch block sizes.
        EXPECT_GT(short_blocks, 20u);
        EXPECT_GT(long_blocks, 20u);

        vorbis_modes modes;
        const std::vector<unsigned char> &setup = e.header(2);
        for (std::size_t cut : {std::size_t{0}, std::size_t{7}, std::size_t{100}, setup.size() / 2, setup.size() - 1})
            EXPECT_FALSE(read_vorbis_modes(headers[0].data(), headers[0].size(), setup.data(), cut, modes)) << cut;
        EXPECT_FALSE(read_vorbis_modes(headers[0].data(), headers[0].size(), headers[1].data(), headers[1].size(),
                                       modes));
        // The first codebook's dimensions (after the type, "vorbis", the
        // count and the sync pattern) made 0.
        std::vector<unsigned char> no_dimensions = setup;
        no_dimensions[11] = no_dimensions[12] = 0;
        EXPECT_FALSE(read_vorbis_modes(headers[0].data(), headers[0].size(), no_dimensions.data(),
                                       no_dimensions.size(), modes));
        audio_packet_header h;
        const unsigned char header_packet[] = {1};
        EXPECT_FALSE(read_audio_packet_header(e.modes(), header_packet, 1, h));
        EXPECT_FALSE(read_audio_packet_header(e.modes(), header_packet, 0, h));
    }
}

// A seam is the first boundary at or after the cut, before the search's
// end, where both streams end a block of the same size at the same frame
// and the later stream's next block is the one the earlier packet's next
// window flag names, its previous window flag the earlier's size.
TEST(VorbisSegments, SeamWhereBlocksAndWindowsCoincide)
{
    // granule, long, previous long, next long
    struct row {
        std::int64_t granule;
        bool l, p, n;
    };
    auto stream = [](std::vector<row> rows) {
        std::vector<segment_packet> out;
        for (const row &r : rows) {
            segment_packet p;
            p.granule = r.granule;
            p.header.long_block = r.l;
            p.header.previous_long = r.p;
            p.header.next_long = r.n;
            out.push_back(p);
        }
        return out;
    };
    // One encoder's blocks: long, long, short, short, long, long.
    const std::vector<segment_packet> earlier =
        stream({{0, true, true, true}, {1000, true, true, true}, {2024, true, true, false}, {2600, false, false, false},
                {2728, false, false, false}, {3304, true, false, true}, {4328, true, true, true}});
    struct seam_case {
        const char *what;
        std::vector<row> later;
        std::int64_t cut, search_end;
        bool found;
        std::int64_t frame;
        std::size_t earlier_end, later_begin;
    };
    const std::vector<seam_case> cases = {
        {"the same blocks: the first boundary at the cut", {{900, false, false, false}, {1000, true, false, true},
                                                            {2024, true, true, false}, {2600, false, false, false}},
         1000, 5000, true, 1000, 2, 2},
        {"the cut between boundaries: the next one", {{900, false, false, false}, {1000, true, false, true},
                                                      {2024, true, true, false}, {2600, false, false, false}},
         1001, 5000, true, 2024, 3, 3},
        {"the later's next block long where the earlier's flag says short",
         {{1000, true, true, true}, {2024, true, true, true}, {3048, true, true, true}, {4072, true, true, true}},
         2000, 5000, false, 0, 0, 0},
        {"a long block after a short one, its previous flag saying long",
         {{2600, false, false, false}, {2728, false, false, false}, {3304, true, true, true}, {4328, true, true, true}},
         2700, 3304, false, 0, 0, 0},
        {"the same frames, block sizes that differ", {{2024, false, false, false}, {2600, false, false, false},
                                                     {2728, false, false, false}},
         2000, 2600, false, 0, 0, 0},
        {"a match past the search's end", {{1000, true, true, true}, {2024, true, true, false},
                                          {2600, false, false, false}},
         1500, 2024, false, 0, 0, 0},
        {"no later block at the same frame", {{1064, true, true, true}, {2088, true, true, true},
                                             {3112, true, true, true}},
         0, 5000, false, 0, 0, 0},
    };
    for (const seam_case &c : cases) {
        SCOPED_TRACE(c.what);
        const segment_seam seam = find_segment_seam(earlier, 0, stream(c.later), c.cut, c.search_end);
        EXPECT_EQ(seam.found, c.found);
        if (seam.found && c.found) {
            EXPECT_EQ(seam.frame, c.frame);
            EXPECT_EQ(seam.earlier_end, c.earlier_end);
            EXPECT_EQ(seam.later_begin, c.later_begin);
        }
    }
}

// The segments come from the frame count and the plan alone, as many as
// the nominal length makes (rounded), of equal length; each encoder
// starts on the grid at least a lead-in before its cut and is fed past
// the next cut through the search and the look-ahead.
TEST(VorbisSegments, SegmentPlan)
{
    const segment_plan plan{10 * RATE, 2 * RATE, RATE};
    const std::vector<segment_span> spans = plan_segments(34 * RATE, plan);
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[0].feed_begin, 0);
    for (std::size_t k = 0; k < spans.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(spans[k].cut, static_cast<std::int64_t>(k) * 34 * RATE / 3);
        EXPECT_EQ(spans[k].feed_begin % SEGMENT_GRID, 0);
        if (k > 0) {
            EXPECT_LE(spans[k].feed_begin, spans[k].cut - plan.lead_in_frames);
            EXPECT_GT(spans[k].feed_begin, spans[k].cut - plan.lead_in_frames - SEGMENT_GRID);
            EXPECT_EQ(spans[k - 1].next_cut, spans[k].cut);
            EXPECT_EQ(spans[k - 1].feed_end, spans[k].cut + plan.search_frames + SEGMENT_LOOK_AHEAD);
        }
    }
    EXPECT_EQ(spans.back().next_cut, 34 * RATE);
    EXPECT_EQ(spans.back().feed_end, 34 * RATE);
    ASSERT_EQ(plan_segments(36 * RATE, plan).size(), 4u);
    ASSERT_EQ(plan_segments(RATE, plan).size(), 1u);
}

// The program's segments: a sixteenth of the file on the grid, 30 s at
// the least and 60 s at the most, led in by 4 s and searched for 1 s; a
// file is cut from 45 s on (a shorter one is one segment, encoded as
// ever), never one of no frames.
TEST(VorbisSegments, TheProgramsPlan)
{
    struct plan_case {
        double seconds;
        double segment; // expected, in seconds; 0: on the grid within the bounds
        std::size_t segments;
    };
    for (const plan_case &c : {plan_case{10, 30, 1}, plan_case{44.9, 30, 1}, plan_case{45.1, 30, 2},
                               plan_case{100, 30, 3}, plan_case{16 * 40, 0, 16}, plan_case{3600, 60, 60}}) {
        SCOPED_TRACE(c.seconds);
        const auto frames = static_cast<std::int64_t>(c.seconds * RATE);
        const segment_plan plan = segment_plan_of(frames);
        EXPECT_EQ(plan.lead_in_frames, 4 * RATE);
        EXPECT_EQ(plan.search_frames, RATE);
        if (c.segment > 0) {
            EXPECT_EQ(plan.segment_frames, static_cast<std::int64_t>(c.segment * RATE));
        } else {
            EXPECT_EQ(plan.segment_frames % SEGMENT_GRID, 0);
            EXPECT_GT(plan.segment_frames, 30 * RATE);
            EXPECT_LT(plan.segment_frames, 60 * RATE);
        }
        EXPECT_EQ(plan_segments(frames, plan).size(), c.segments);
        EXPECT_EQ(ogg_in_parts(frames), c.segments > 1);
    }
    EXPECT_FALSE(ogg_in_parts(0));
}

// A segment's encoder and a scout take no audio before their start or
// after their end, and end once.
TEST(VorbisSegments, EncodersRefuseAudioOutsideTheirLife)
{
    const std::vector<unsigned char> pcm = make_music(RATE, 12);
    vorbis_segment_encoder encoder;
    vorbis_block_scout scout;
    vorbis_feed *const feeds[] = {&encoder, &scout};
    EXPECT_FALSE(encoder.write(pcm.data(), 1));
    EXPECT_FALSE(scout.finish());
    ASSERT_TRUE(encoder.start(3, 0) && scout.start(3, 0));
    for (vorbis_feed *f : feeds) {
        EXPECT_EQ(f->error(), "the Vorbis encoder is not ready");
        EXPECT_TRUE(f->write(pcm.data(), pcm.size() / 4) || !f->error().empty());
    }
    // The first failure is the one kept; the ones after are refused.
    vorbis_segment_encoder fresh;
    vorbis_block_scout fresh_scout;
    vorbis_feed *const fresh_feeds[] = {&fresh, &fresh_scout};
    ASSERT_TRUE(fresh.start(3, 4096) && fresh_scout.start(3, 4096));
    for (vorbis_feed *f : fresh_feeds) {
        ASSERT_TRUE(f->write(pcm.data(), pcm.size() / 4)) << f->error();
        EXPECT_EQ(f->frames_fed(), 4096 + RATE);
        EXPECT_EQ(f->first_frame(), 4096);
        ASSERT_TRUE(f->finish()) << f->error();
        EXPECT_FALSE(f->write(pcm.data(), 1));
        EXPECT_FALSE(f->finish());
        EXPECT_EQ(f->error(), "the Vorbis encoder is not ready");
    }
    EXPECT_EQ(fresh.packets().back().granule, 4096 + RATE);
    EXPECT_TRUE(fresh.packets().back().last);
    EXPECT_TRUE(fresh_scout.blocks().back().last);
}

// In tonal music, whose few transients leave long runs of long blocks,
// an encoder started on the grid seldom meets the track's blocks soon
// after the cut; each segment's start moved back to the shift whose
// scouted blocks meet them puts every seam within a long block or two of
// its cut, the lead-in still at least the plan's.
TEST(VorbisSegments, PlacedStartsMeetTheTracksBlocks)
{
    const std::vector<unsigned char> pcm = make_music(60 * RATE, 21, true);
    const auto total = static_cast<std::int64_t>(pcm.size() / 4);
    const segment_plan plan{5 * RATE, 2 * RATE, RATE};
    const std::vector<segment_span> grid = plan_segments(total, plan);
    const packet_stream joined = in_segments(pcm, 3, plan);
    ASSERT_EQ(joined.placed.size(), grid.size() - 1);
    for (std::size_t k = 1; k < grid.size(); ++k) {
        SCOPED_TRACE(k);
        const segment_span &placed = joined.placed[k - 1];
        const std::int64_t shift = grid[k].feed_begin - placed.feed_begin;
        EXPECT_EQ(shift % SEGMENT_SHIFT_FRAMES, 0);
        EXPECT_LT(shift / SEGMENT_SHIFT_FRAMES, SEGMENT_SHIFTS);
        EXPECT_GE(shift, 0);
        EXPECT_EQ(placed.cut, grid[k].cut);
        EXPECT_EQ(placed.feed_end, grid[k].feed_end);
    }
    EXPECT_TRUE(joined.uncut.empty());
    ASSERT_EQ(joined.seams.size(), grid.size() - 1);
    for (std::size_t k = 0; k < joined.seams.size(); ++k)
        EXPECT_LT(joined.seams[k] - grid[k + 1].cut, 2048) << "seam " << k;
    expect_consistent(joined, total);
}

// A stream joined from segments against one encoder's on the same audio:
// it decodes to exactly the frames, its error over the file within
// 0.1 dB, around each seam at most 1 dB more and no sample's error larger
// than the one encoder's largest there, its size within 0.5%; every
// nominal cut either a seam or left uncut, every segment's audio counted
// done once.
TEST(VorbisSegments, JoinedStreamHoldsOneEncodersQuality)
{
    struct setting {
        double quality, seconds, segment, lead_in;
        std::uint32_t seed;
    };
    for (const setting &s : {setting{-1, 30, 5, 2, 1}, setting{3, 40, 4, 2, 2}, setting{3, 20, 3, 4, 3},
                             setting{10, 20, 5, 2, 4}, setting{3, 30, 3, 2, 5}}) {
        SCOPED_TRACE("q" + std::to_string(s.quality) + ", " + std::to_string(s.segment) + " s segments, " +
                     std::to_string(s.lead_in) + " s lead-in");
        const std::vector<unsigned char> pcm = make_music(static_cast<std::int64_t>(s.seconds * RATE), s.seed);
        const auto total = static_cast<std::int64_t>(pcm.size() / 4);
        const segment_plan plan{static_cast<std::int64_t>(s.segment * RATE), static_cast<std::int64_t>(s.lead_in * RATE),
                                static_cast<std::int64_t>(s.lead_in * RATE)};
        const packet_stream one = one_encoder(pcm, s.quality);
        const packet_stream joined = in_segments(pcm, s.quality, plan);
        expect_consistent(joined, total);
        EXPECT_EQ(joined.seams.size() + joined.uncut.size(), plan_segments(total, plan).size() - 1);
        EXPECT_GE(joined.seams.size(), (plan_segments(total, plan).size() - 1) * 3 / 4);

        const std::vector<float> a = decode(one), b = decode(joined);
        ASSERT_EQ(a.size(), static_cast<std::size_t>(total) * 2);
        ASSERT_EQ(b.size(), static_cast<std::size_t>(total) * 2);
        const error_figures whole_a = error_in(pcm, a, 0, total), whole_b = error_in(pcm, b, 0, total);
        EXPECT_LE(10 * std::log10(whole_b.energy / whole_a.energy), 0.1);
        for (const std::int64_t seam : joined.seams) {
            SCOPED_TRACE("seam at " + std::to_string(seam));
            const std::int64_t from = std::max<std::int64_t>(0, seam - 4096), to = std::min(total, seam + 4096);
            const error_figures near_a = error_in(pcm, a, from, to), near_b = error_in(pcm, b, from, to);
            EXPECT_LE(near_b.energy, near_a.energy * std::pow(10.0, 0.1));
            EXPECT_LE(near_b.peak, near_a.peak);
        }
        const double size_ratio = static_cast<double>(audio_bytes(joined)) / static_cast<double>(audio_bytes(one));
        EXPECT_NEAR(size_ratio, 1.0, 0.005);
    }
}

// The cuts of a plan's segments.
std::vector<std::int64_t> cuts_of(std::int64_t total, const segment_plan &plan)
{
    std::vector<std::int64_t> cuts;
    for (const segment_span &s : plan_segments(total, plan))
        if (s.cut > 0)
            cuts.push_back(s.cut);
    return cuts;
}

// The first packet where two streams differ (the packet count where
// they do not).
std::size_t first_difference(const packet_stream &a, const packet_stream &b)
{
    std::size_t i = 0;
    while (i < a.packets.size() && i < b.packets.size() && a.packets[i].bytes == b.packets[i].bytes &&
           a.packets[i].granule == b.packets[i].granule)
        ++i;
    return i == a.packets.size() && i == b.packets.size() ? a.packets.size() : i;
}

// Music whose clipped choruses end 3 to 12 s before the cuts (and one cut
// in digital silence with full-scale hits), clicks at each cut and at
// the ends of its lead-in and its seam search, in the program's segments
// (its lead-in, search and longest lead-in; segments of 20 s): the joined
// stream is one encoder's, packet for packet, at -q -1, 3 and 10. The one
// encoder still carries a chorus's maximum at the cuts where it ended 3
// and 4.5 s before (measured: a 4-s lead-in alone gives other packets
// there, below), so those segments begin before their chorus ends, and
// are cut.
class MusicSegments : public ::testing::TestWithParam<double> {};

TEST_P(MusicSegments, AreOneEncodersPacketsWhereALoudPassageStillCounts)
{
    const double quality = GetParam();
    const segment_plan program = segment_plan_of(140 * RATE);
    const segment_plan plan{20 * RATE, program.lead_in_frames, program.search_frames, program.longest_lead_in_frames};
    ASSERT_GT(plan.longest_lead_in_frames, plan.lead_in_frames);
    const std::int64_t total = 140 * RATE;
    const std::vector<std::int64_t> cuts = cuts_of(total, plan);
    const std::vector<unsigned char> pcm = music_audio(total, cuts, 7);
    const packet_stream one = one_encoder(pcm, quality);
    const packet_stream joined = in_segments(pcm, quality, plan);
    expect_consistent(joined, total);
    const std::size_t differ = first_difference(one, joined);
    EXPECT_EQ(differ, one.packets.size()) << "the packets differ from granule "
                                          << (differ < one.packets.size() ? one.packets[differ].granule : -1);
    ASSERT_EQ(joined.placed.size(), cuts.size());
    for (std::size_t k = 0; k < cuts.size(); ++k) {
        const passage p = passage_before(k + 1);
        const std::int64_t lead_in = cuts[k] - joined.placed[k].feed_begin;
        const bool cut = std::find(joined.uncut.begin(), joined.uncut.end(), cuts[k]) == joined.uncut.end();
        SCOPED_TRACE("cut " + std::to_string(k + 1) + ", passage " + std::to_string(static_cast<int>(p)) +
                     ", lead-in " + std::to_string(lead_in) + (cut ? "" : ", not cut"));
        if (p == passage::chorus_3s || p == passage::chorus_4_5s) {
            EXPECT_TRUE(cut);
            EXPECT_GT(lead_in, (p == passage::chorus_3s ? 3 : 4.5) * RATE) << "begun before the chorus ended";
        }
        EXPECT_LE(lead_in, plan.longest_lead_in_frames);
    }
}

INSTANTIATE_TEST_SUITE_P(Qualities, MusicSegments, ::testing::Values(-1.0, 3.0, 10.0));

// A longest lead-in too short to reach back before a chorus that still
// counts at a cut (6 s, the chorus ending 4.5 s before it): that seam is
// not cut, the earlier encoder goes on through the segment, and the
// stream is still one encoder's.
TEST(VorbisSegments, MusicBeyondTheLongestLeadInIsNotCut)
{
    const segment_plan program = segment_plan_of(140 * RATE);
    const segment_plan plan{20 * RATE, program.lead_in_frames, program.search_frames, 6 * RATE};
    const std::int64_t total = 140 * RATE;
    const std::vector<std::int64_t> cuts = cuts_of(total, plan);
    const std::vector<unsigned char> pcm = music_audio(total, cuts, 7);
    const packet_stream one = one_encoder(pcm, 3);
    const packet_stream joined = in_segments(pcm, 3, plan);
    expect_consistent(joined, total);
    EXPECT_EQ(first_difference(one, joined), one.packets.size());
    ASSERT_EQ(passage_before(2), passage::chorus_4_5s);
    EXPECT_NE(std::find(joined.uncut.begin(), joined.uncut.end(), cuts[1]), joined.uncut.end());
    EXPECT_EQ(std::find(joined.uncut.begin(), joined.uncut.end(), cuts[0]), joined.uncut.end()) << "the 3-s chorus";
    for (const segment_span &placed : joined.placed)
        EXPECT_LE(placed.cut - placed.feed_begin, plan.longest_lead_in_frames);
}

// The fault the longer lead-ins mend: the same music with the 4-s lead-in
// alone (starts placed by their blocks only) gives packets other than one
// encoder's after a cut whose chorus ended 4.5 s before it.
TEST(VorbisSegments, MusicWithTheLeadInAloneIsNotOneEncoders)
{
    const segment_plan program = segment_plan_of(140 * RATE);
    const segment_plan plan{20 * RATE, program.lead_in_frames, program.search_frames, 0};
    const std::int64_t total = 140 * RATE;
    const std::vector<std::int64_t> cuts = cuts_of(total, plan);
    const std::vector<unsigned char> pcm = music_audio(total, cuts, 7);
    const packet_stream one = one_encoder(pcm, 3);
    const packet_stream joined = in_segments(pcm, 3, plan);
    const std::size_t differ = first_difference(one, joined);
    ASSERT_LT(differ, one.packets.size());
    ASSERT_EQ(passage_before(2), passage::chorus_4_5s);
    EXPECT_GE(one.packets[differ].granule, cuts[1]);
    EXPECT_LT(one.packets[differ].granule, cuts[1] + RATE);
}

// Where no boundary coincides within the search, the seam is not cut:
// the earlier encoder goes on through the next segment, to the end, and
// the stream is the one encoder's, packet for packet.
TEST(VorbisSegments, NoCoincidenceNoCut)
{
    const std::vector<unsigned char> pcm = make_music(20 * RATE, 6);
    const auto total = static_cast<std::int64_t>(pcm.size() / 4);
    const segment_plan plan{4 * RATE, 2 * RATE, 0};
    const packet_stream one = one_encoder(pcm, 3);
    const packet_stream joined = in_segments(pcm, 3, plan);
    EXPECT_TRUE(joined.seams.empty());
    EXPECT_EQ(joined.uncut.size(), 4u);
    expect_consistent(joined, total);
    ASSERT_EQ(joined.packets.size(), one.packets.size());
    for (std::size_t i = 0; i < one.packets.size(); ++i) {
        ASSERT_EQ(joined.packets[i].bytes, one.packets[i].bytes) << i;
        ASSERT_EQ(joined.packets[i].granule, one.packets[i].granule) << i;
    }
}

// The segments' cuts, starts and seams follow from the audio and the plan
// alone: with threads serving the part board beside the file's own, the
// same stream, packet for packet, as the file's thread makes alone.
TEST(VorbisSegments, TheSameStreamWhateverTheThreads)
{
    const std::vector<unsigned char> pcm = make_music(40 * RATE, 13);
    const segment_plan plan{3 * RATE, 2 * RATE, RATE};
    const packet_stream alone = in_segments(pcm, 3, plan);
    EXPECT_FALSE(alone.seams.empty());
    for (const int servers : {1, 3}) {
        SCOPED_TRACE(std::to_string(servers) + " threads serving the board");
        const packet_stream helped = in_segments(pcm, 3, plan, servers);
        EXPECT_EQ(helped.seams, alone.seams);
        EXPECT_EQ(helped.uncut, alone.uncut);
        ASSERT_EQ(helped.placed.size(), alone.placed.size());
        for (std::size_t k = 0; k < alone.placed.size(); ++k)
            EXPECT_EQ(helped.placed[k].feed_begin, alone.placed[k].feed_begin) << k;
        ASSERT_EQ(helped.packets.size(), alone.packets.size());
        for (std::size_t i = 0; i < alone.packets.size(); ++i) {
            ASSERT_EQ(helped.packets[i].bytes, alone.packets[i].bytes) << i;
            ASSERT_EQ(helped.packets[i].granule, alone.packets[i].granule) << i;
        }
    }
}

// Audio that cannot be read fails the file with its reason wherever it
// is read: by the scout, a segment's encoder, its placing, or the earlier
// encoder going on through a segment without a seam; a packet the stream
// refuses fails it with the stream's own (none here); alone or with
// threads serving the board, never a hang.
TEST(VorbisSegments, FailuresEndTheFileWithTheirReason)
{
    const std::vector<unsigned char> pcm = make_music(12 * RATE, 31);
    const auto total = static_cast<std::int64_t>(pcm.size() / 4);
    const segment_plan seams{4 * RATE, 2 * RATE, RATE};
    const segment_plan no_seams{4 * RATE, 2 * RATE, 0}; // the earlier goes on
    struct failure_case {
        const char *what;
        segment_plan plan;
        std::int64_t fail_at;
        std::size_t refuse_at;
        const char *failure;
    };
    const char *const unread = "the audio could not be read";
    for (const failure_case &c :
         {failure_case{"the first frame", seams, 0, SIZE_MAX, unread},
          failure_case{"a frame of the first segment", seams, 2 * RATE, SIZE_MAX, unread},
          failure_case{"a frame in a lead-in", seams, 3 * RATE, SIZE_MAX, unread},
          failure_case{"a frame of the last segment only", seams, total - RATE, SIZE_MAX, unread},
          failure_case{"the last frame, without seams", no_seams, total - 1, SIZE_MAX, unread},
          failure_case{"the first packet refused", seams, -1, 0, ""},
          failure_case{"a packet after the first seam refused", seams, -1, 300, ""},
          failure_case{"the last packet refused, without seams", no_seams, -1, one_encoder(pcm, 3).packets.size() - 1,
                       ""}}) {
        for (const int servers : {0, 2}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(servers) + " threads serving the board");
            segment_run run;
            run.servers = servers;
            run.fail_at = c.fail_at;
            run.refuse_at = c.refuse_at;
            packet_stream out;
            std::string failure;
            EXPECT_FALSE(encode_segments(pcm, 3, c.plan, run, out, failure));
            EXPECT_EQ(failure, c.failure);
            if (c.refuse_at != SIZE_MAX) {
                EXPECT_EQ(out.packets.size(), c.refuse_at);
            }
        }
    }
}

// The Ogg stream writes a file of 45 s or more from its source, in the
// program's segments: one valid stream whose headers carry the codebooks
// the segments' packets were made with, its granules holding together,
// the last the frame count, decoding to exactly the frames within 0.1 dB
// of one encoder's error, at every quality.
TEST(VorbisSegments, TheOggStreamWritesOneStreamFromItsSegments)
{
    const std::vector<unsigned char> pcm = make_music(50 * RATE + 777, 9);
    const auto total = static_cast<std::int64_t>(pcm.size() / 4);
    ASSERT_GT(plan_segments(total, segment_plan_of(total)).size(), 1u);
    for (const double quality : {-1.0, 3.0, 10.0}) {
        SCOPED_TRACE(quality);
        const packet_stream file = read_ogg(ogg_stream_file(pcm, quality));
        const packet_stream one = one_encoder(pcm, quality);
        EXPECT_EQ(file.headers[0], one.headers[0]);
        EXPECT_EQ(file.headers[2], one.headers[2]);
        expect_consistent(file, total);
        const std::vector<float> a = decode(one), b = decode(file);
        ASSERT_EQ(b.size(), static_cast<std::size_t>(total) * 2);
        const error_figures whole_a = error_in(pcm, a, 0, total), whole_b = error_in(pcm, b, 0, total);
        EXPECT_LE(10 * std::log10(whole_b.energy / whole_a.energy), 0.1);
    }
}

// The Ogg stream's file in segments passes ogginfo without a warning and
// oggdec decodes exactly its frames; the one encoder's packets are
// oggenc's on the same WAV.
TEST(VorbisSegments, ReadBackByTheVorbisTools)
{
    if (!have_tool("ogginfo") || !have_tool("oggdec") || !have_tool("oggenc"))
        GTEST_SKIP() << "ogginfo, oggdec or oggenc not installed (Debian: apt-get install vorbis-tools)";
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::vector<unsigned char> pcm = make_music(50 * RATE + 777, 8);
    const auto total = static_cast<std::int64_t>(pcm.size() / 4);
    for (const double quality : {-1.0, 3.0, 10.0}) {
        SCOPED_TRACE(quality);
        const std::string ogg = dir.path + "/joined.ogg", raw = dir.path + "/joined.raw";
        ASSERT_TRUE(write_file(ogg, ogg_stream_file(pcm, quality)));
        int status = 0;
        const std::string info = output_of("ogginfo '" + ogg + "'", status);
        EXPECT_EQ(status, 0) << info;
        EXPECT_EQ(info.find("WARNING"), std::string::npos) << info;
        EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
        EXPECT_EQ(info.find("ERROR"), std::string::npos) << info;
        const std::string dec = output_of("oggdec -Q -R -o '" + raw + "' '" + ogg + "'", status);
        EXPECT_EQ(status, 0) << dec;
        std::ifstream in(raw, std::ios::binary | std::ios::ate);
        EXPECT_EQ(static_cast<std::int64_t>(in.tellg()), total * 4);
    }
    const std::string wav = dir.path + "/source.wav", encoded = dir.path + "/oggenc.ogg";
    ASSERT_TRUE(write_file(wav, wav_file(pcm)));
    int status = 0;
    const std::string enc = output_of("oggenc -Q -q 3 -o '" + encoded + "' '" + wav + "'", status);
    ASSERT_EQ(status, 0) << enc;
    std::ifstream in(encoded, std::ios::binary);
    const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<stream_packet> theirs = read_ogg(file).packets;
    const packet_stream ours = one_encoder(pcm, 3);
    ASSERT_EQ(theirs.size(), ours.packets.size());
    for (std::size_t i = 0; i < theirs.size(); ++i) {
        ASSERT_EQ(theirs[i].bytes, ours.packets[i].bytes) << i;
        if (theirs[i].granule != -1) {
            ASSERT_EQ(theirs[i].granule, ours.packets[i].granule) << i;
        }
    }
}

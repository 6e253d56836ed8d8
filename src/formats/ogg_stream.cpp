#include "formats/ogg_stream.h"

#include "audio/pcm.h"
#include "formats/byte_sink.h"
#include "formats/format_stream.h"
#include "formats/ogg_pages.h"
#include "formats/ogg_segments.h"
#include "formats/picture.h"
#include "formats/vorbis_state.h"
#include "threads/memory_gate.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

// What libvorbis holds of the comments beyond OGG_ENCODER_MEMORY: each in
// the comment list, then the comment packet, the cover in base64.
std::size_t comment_memory(const stream_facts &facts)
{
    std::size_t n = 0;
    if (facts.picture != nullptr)
        n += (facts.picture->block.size() + 2) / 3 * 4 + 32;
    for (const user_tag &tag : facts.user_tags)
        n += tag.name.size() + tag.value.size() + 8;
    return 2 * n;
}

// An Ogg file's cover: its FLAC PICTURE block in base64, as players read
// it, after every other comment.
std::vector<tag_comment> picture_comment(const cover_picture *picture)
{
    std::vector<tag_comment> comment;
    if (picture != nullptr)
        comment.push_back({"METADATA_BLOCK_PICTURE", base64(picture->block)});
    return comment;
}

// What libvorbis holds of comments it is given, unchecked: the list, then
// the packet and its copy.
std::size_t comments_memory(const std::vector<tag_comment> &comments)
{
    std::size_t n = 0;
    for (const tag_comment &comment : comments)
        n += comment.name.size() + comment.value.size() + 8;
    return 3 * n;
}

// libvorbis's and libogg's state for one stream; each part is cleared only
// if it was set up.
struct vorbis_encoder {
    vorbis_state vorbis;
    ogg_stream_state stream;
    bool stream_ready = false;

    vorbis_encoder() = default;
    ~vorbis_encoder()
    {
        if (stream_ready)
            ogg_stream_clear(&stream);
    }
    vorbis_encoder(const vorbis_encoder &) = delete;
    vorbis_encoder &operator=(const vorbis_encoder &) = delete;
};

struct ogg_vorbis_stream final : format_stream, vorbis_packet_out {
    explicit ogg_vorbis_stream(byte_sink &f) : file(f) {}
    ~ogg_vorbis_stream() override { end_encoder(); }
    // The encoder's state goes, and with it its place among the encoders.
    void end_encoder()
    {
        place.end_set_up();
        encoder.reset();
        place.leave();
    }
    ogg_vorbis_stream(const ogg_vorbis_stream &) = delete;
    ogg_vorbis_stream &operator=(const ogg_vorbis_stream &) = delete;

    bool begin(const stream_facts &facts) override;
    bool write(const unsigned char *pcm, std::size_t n) override;
    bool reads_itself() const override { return in_segments && usable(); }
    bool write_from(const audio_source &source) override;
    bool finish() override;
    bool add_replaygain(const replaygain_values &values) override;
    std::string error() const override
    {
        return failure != nullptr ? failure : sink_failed != nullptr ? sink_failed->error() : std::string();
    }

    bool fail(const char *why)
    {
        failure = why;
        return false;
    }
    bool fail_in(const byte_sink &sink)
    {
        sink_failed = &sink;
        return false;
    }
    bool usable() const { return encoder != nullptr && failure == nullptr && sink_failed == nullptr; }
    bool put_page(const ogg_page &page);
    bool put(const unsigned char *bytes, std::size_t size, std::int64_t granule, bool last) override;
    void joined(std::size_t, const segment_span &, const segment_seam &) override {}
    void end_analysis();
    bool put_blocks();

    byte_sink &file;
    std::unique_ptr<vorbis_encoder> encoder;
    const char *failure = nullptr;          // what libvorbis or libogg refused, or NO_MEMORY_TEXT
    const byte_sink *sink_failed = nullptr; // the sink of a failed call, which says why
    // With the ReplayGain tags to come: the audio's pages go to the
    // scratch sink, numbered after header_pages pages of headers made with
    // the widest values; the headers but the comments are kept, and the
    // tags, for the headers written at the end.
    std::unique_ptr<scratch_sink> scratch;
    std::unique_ptr<kept_tags> later;
    const cover_picture *picture = nullptr;
    int serial = 0;
    int header_pages = 0;
    std::vector<unsigned char> identification, codebooks;
    bool finished = false;
    bool in_segments = false;      // long enough to be encoded in segments
    bool segments_written = false; // written from its source, in segments
    // Through the memory gate: among the encoders, the set-up held
    // through the set-up and warm-up.
    memory_pass place;
    part_board *board = nullptr; // the run's, lent for the segments
    std::uint64_t frames_in = 0;
    double stream_quality = 0;
    std::string segment_failure; // what failed a file written in segments
};

bool ogg_vorbis_stream::put_page(const ogg_page &page)
{
    byte_sink &sink = scratch != nullptr ? static_cast<byte_sink &>(*scratch) : file;
    return write_page(sink, page) || fail_in(sink);
}

// Analyses every block the audio so far makes, and writes each page as it
// fills.
bool ogg_vorbis_stream::put_blocks()
{
    vorbis_encoder &e = *encoder;
    while (vorbis_analysis_blockout(&e.vorbis.dsp, &e.vorbis.block) == 1) {
        if (vorbis_analysis(&e.vorbis.block, nullptr) != 0 || vorbis_bitrate_addblock(&e.vorbis.block) != 0)
            return fail("the Vorbis encoder failed on a block");
        ogg_packet packet;
        while (vorbis_bitrate_flushpacket(&e.vorbis.dsp, &packet) == 1) {
            if (ogg_stream_packetin(&e.stream, &packet) != 0)
                return fail("the Ogg stream could not take a packet");
            ogg_page page;
            while (ogg_stream_pageout(&e.stream, &page) != 0) {
                if (!put_page(page))
                    return false;
            }
        }
    }
    return true;
}

bool ogg_vorbis_stream::begin(const stream_facts &facts)
{
    if (facts.replaygain_later) {
        scratch = file.scratch();
        if (scratch == nullptr)
            return fail_in(file);
    }
    // The memory first; short of it, the encoders running end and give
    // theirs back, so this one waits for them. With none running, there
    // is no more to be had.
    if (!place.enter_waiting(OGG_ENCODER_MEMORY + comment_memory(facts)))
        return fail(NO_MEMORY_TEXT);
    stream_quality = facts.quality;
    board = facts.board;
    in_segments = ogg_in_parts(facts.data_length / BYTES_PER_FRAME);
    encoder.reset(new (std::nothrow) vorbis_encoder);
    if (encoder == nullptr)
        return fail(NO_MEMORY_TEXT);
    vorbis_encoder &e = *encoder;
    if (const char *why = e.vorbis.start(facts.quality))
        return fail(why);
    // The same comments, in the same order, as a FLAC file's; the cover
    // as its FLAC PICTURE block in base64, as players read it.
    // With the ReplayGain tags to come, the widest values stand in for
    // them, so that the headers most likely take as many pages as they
    // will at the end.
    std::vector<tag_comment> comments;
    if (facts.replaygain_later) {
        later.reset(new (std::nothrow) kept_tags(own_tags_of(facts), facts.user_tags));
        if (later == nullptr)
            return fail(NO_MEMORY_TEXT);
        picture = facts.picture;
        serial = facts.track_number;
        comments = later->comments(&widest_replaygain(), picture_comment(picture));
    } else {
        comments = file_comments(own_tags_of(facts), facts.user_tags, picture_comment(facts.picture));
    }
    for (const tag_comment &comment : comments)
        vorbis_comment_add(&e.vorbis.comment, (comment.name + '=' + comment.value).c_str());

    // A serial number from the track alone: the same settings give the
    // same bytes.
    if (ogg_stream_init(&e.stream, facts.track_number) != 0)
        return fail("the Ogg stream could not start");
    e.stream_ready = true;

    ogg_packet identification_packet, comment_packet, codebooks_packet;
    if (vorbis_analysis_headerout(&e.vorbis.dsp, &e.vorbis.comment, &identification_packet, &comment_packet,
                                  &codebooks_packet) != 0)
        return fail("the Vorbis encoder could not make its headers");
    for (ogg_packet *header : {&identification_packet, &comment_packet, &codebooks_packet}) {
        if (ogg_stream_packetin(&e.stream, header) != 0)
            return fail("the Ogg stream could not take a packet");
    }
    if (later != nullptr) {
        identification.assign(identification_packet.packet, identification_packet.packet + identification_packet.bytes);
        codebooks.assign(codebooks_packet.packet, codebooks_packet.packet + codebooks_packet.bytes);
    }
    // The audio buffer grown now to what the end of the stream asks
    // (three long blocks beyond what is held); the headers' own buffers,
    // in the stream already, go.
    e.vorbis.grow_buffer();
    // The headers on pages of their own, so that the audio starts on a
    // fresh page; with the ReplayGain tags to come, only counted.
    ogg_page page;
    while (ogg_stream_flush(&e.stream, &page) != 0) {
        if (later != nullptr)
            ++header_pages;
        else if (!put_page(page))
            return false;
    }
    // A file in segments is read by the stream itself (write_from), whose
    // encoders take their places among the encoders one by one; its own
    // analysis makes no more than the headers, and the set-up's locks go
    // now, so that the caller may start a thread before it.
    if (in_segments)
        place.end_set_up();
    return true;
}

bool ogg_vorbis_stream::write(const unsigned char *pcm, std::size_t n)
{
    if (!usable())
        return false;
    if (segments_written)
        return fail("the Vorbis stream is written from its source");
    if (n % BYTES_PER_FRAME != 0)
        return fail(NOT_WHOLE_FRAMES_TEXT);
    const char *why = encoder->vorbis.feed(pcm, n / BYTES_PER_FRAME, [&](int chunk) {
        frames_in += static_cast<std::uint64_t>(chunk);
        return put_blocks();
    });
    if (why != nullptr)
        return *why != '\0' && fail(why);
    if (frames_in >= WARM_UP_FRAMES)
        place.end_set_up();
    return true;
}

bool ogg_vorbis_stream::finish()
{
    if (!usable())
        return false;
    vorbis_encoder &e = *encoder;
    // The end of the audio: the last packet's granule position becomes the
    // number of frames written, and its page ends the stream. Written in
    // segments, the last packet is in the stream already.
    if (!segments_written) {
        if (vorbis_analysis_wrote(&e.vorbis.dsp, 0) != 0)
            return fail("the Vorbis encoder refused the end of the audio");
        if (!put_blocks())
            return false;
    }
    ogg_page page;
    while (ogg_stream_flush(&e.stream, &page) != 0) {
        if (!put_page(page))
            return false;
    }
    if (later != nullptr) {
        // Only the headers are wanted now: the encoder goes, and another
        // can start in its room.
        finished = true;
        end_encoder();
    }
    return true;
}

// The packet, as libvorbis would have handed it over, into the Ogg
// stream, and each page as it fills.
bool ogg_vorbis_stream::put(const unsigned char *bytes, std::size_t size, std::int64_t granule, bool last)
{
    ogg_packet packet = {};
    packet.packet = const_cast<unsigned char *>(bytes);
    packet.bytes = static_cast<long>(size);
    packet.granulepos = granule;
    packet.e_o_s = last ? 1 : 0;
    if (ogg_stream_packetin(&encoder->stream, &packet) != 0)
        return fail("the Ogg stream could not take a packet");
    ogg_page page;
    while (ogg_stream_pageout(&encoder->stream, &page) != 0) {
        if (!put_page(page))
            return false;
    }
    return true;
}

// The stream's own analysis goes, its headers made: only its Ogg stream
// is wanted, and its room among the encoders is the segments'.
void ogg_vorbis_stream::end_analysis()
{
    place.end_set_up();
    encoder->vorbis.clear();
    place.leave();
}

bool ogg_vorbis_stream::write_from(const audio_source &source)
{
    if (!usable())
        return false;
    if (!in_segments || frames_in != 0 || source.read == nullptr)
        return fail("the Vorbis stream cannot read its audio");
    segments_written = true;
    end_analysis();
    if (encode_in_segments(source, board, stream_quality, segment_plan_of(source.frames), *this, segment_failure))
        return true;
    // What the segments failed on; else the page that failed says why.
    if (!segment_failure.empty())
        failure = segment_failure.c_str();
    return false;
}

// An Ogg stream's state, cleared at the end.
struct ogg_stream {
    ogg_stream_state state;
    bool ready = false;
    ~ogg_stream()
    {
        if (ready)
            ogg_stream_clear(&state);
    }
};

bool ogg_vorbis_stream::add_replaygain(const replaygain_values &values)
{
    if (failure != nullptr || sink_failed != nullptr)
        return false;
    if (later == nullptr || !finished)
        return fail("the stream keeps no room for ReplayGain tags");
    const std::vector<tag_comment> comments = later->comments(&values, picture_comment(picture));
    ogg_stream stream;
    if (ogg_stream_init(&stream.state, serial) != 0)
        return fail("the Ogg stream could not start");
    stream.ready = true;
    ogg_packet header = {};
    header.packet = identification.data();
    header.bytes = static_cast<long>(identification.size());
    header.b_o_s = 1;
    if (ogg_stream_packetin(&stream.state, &header) != 0)
        return fail("the Ogg stream could not take a packet");
    {
        // The comment packet as vorbis_analysis_headerout makes it, once
        // the memory libvorbis takes unchecked can be had.
        const memory_check memory(comments_memory(comments));
        if (!memory.had())
            return fail(NO_MEMORY_TEXT);
        vorbis_comment comment;
        vorbis_comment_init(&comment);
        for (const tag_comment &c : comments)
            vorbis_comment_add(&comment, (c.name + '=' + c.value).c_str());
        ogg_packet packet;
        const int made = vorbis_commentheader_out(&comment, &packet);
        vorbis_comment_clear(&comment);
        if (made != 0)
            return fail("the Vorbis encoder could not make its headers");
        const int taken = ogg_stream_packetin(&stream.state, &packet);
        ogg_packet_clear(&packet);
        if (taken != 0)
            return fail("the Ogg stream could not take a packet");
    }
    header = {};
    header.packet = codebooks.data();
    header.bytes = static_cast<long>(codebooks.size());
    header.packetno = 2;
    if (ogg_stream_packetin(&stream.state, &header) != 0)
        return fail("the Ogg stream could not take a packet");
    int pages = 0;
    ogg_page page;
    while (ogg_stream_flush(&stream.state, &page) != 0) {
        ++pages;
        if (!write_page(file, page))
            return fail_in(file);
    }
    // The audio's pages after them, renumbered only where the headers
    // took another number of pages than the ones they were numbered
    // after.
    page_copy_failure copy;
    if (!copy_pages(*scratch, file, static_cast<std::uint32_t>(pages - header_pages), copy)) {
        if (copy.sink != nullptr)
            return fail_in(*copy.sink);
        return fail(copy.why);
    }
    scratch.reset();
    later.reset();
    return true;
}

} // namespace

bool ogg_in_parts(std::int64_t frames)
{
    return frames > 0 && plan_segments(frames, segment_plan_of(frames)).size() > 1;
}

std::unique_ptr<format_stream> open_ogg_stream(byte_sink &file)
{
    return std::unique_ptr<format_stream>(new (std::nothrow) ogg_vorbis_stream(file));
}

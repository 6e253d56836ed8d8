#include "formats/flac_stream.h"

#include "formats/byte_sink.h"
#include "formats/flac_blocks.h"
#include "formats/format_stream.h"
#include "formats/md5.h"
#include "threads/byte_ring.h"
#include "audio/pcm.h"
#include "formats/picture.h"
#include "formats/tag_list.h"
#include "threads/thread_slots.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

// Exported by libFLAC (1.3 and later) but declared only in its private
// header, share/private.h: whether the encoder works out the MD5 itself.
extern "C" FLAC_API FLAC__bool FLAC__stream_encoder_set_do_md5(FLAC__StreamEncoder *encoder, FLAC__bool value);

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// ---- The stream beneath the format interface (open_flac_stream)

namespace {

// The tags of one file, its VORBIS_COMMENT block: the program's own and
// the given ones, merged by file_comments.
struct flac_tags : own_tags {
    std::vector<user_tag> given = {}; // --tag, in the order given
    const cover_picture *picture = nullptr; // a PICTURE block when set
    // The ReplayGain tags come after the audio (flac_add_replaygain): the
    // VORBIS_COMMENT block is written with room for the widest values,
    // and a PADDING block after it takes what they leave.
    bool replaygain_later = false;
};

struct flac_encoder; // the libFLAC encoder, its metadata and sample buffer

// One FLAC stream on its way into an output file that stays the caller's.
// Destroyed unfinished, it writes nothing more.
struct flac_stream {
    flac_encoder *encoder = nullptr;
    byte_sink *file = nullptr;
    bool sink_failed = false;      // a write, seek or tell failed: the sink says why
    const char *failure = nullptr; // else why: NO_MEMORY_TEXT, or the encoder's state

    flac_stream() = default;
    ~flac_stream();
    flac_stream(const flac_stream &) = delete;
    flac_stream &operator=(const flac_stream &) = delete;
};

constexpr unsigned COMPRESSION_LEVEL = 5;
constexpr std::uint32_t SEEK_POINT_SPACING = 10 * FRAMES_PER_SECOND;
// Level 5's block, as libFLAC picks it for this audio; given outright so
// that it is known before the encoder starts.
constexpr std::uint32_t BLOCK_FRAMES = 4096;
// The frames converted and handed to the encoder at a time: one block.
constexpr std::size_t CHUNK_FRAMES = BLOCK_FRAMES;

// The MD5 signature worked out on a thread of the track's own, beside
// the feeding (the longest track's feeding is what a run waits for),
// through a byte ring; where its thread or its memory cannot be had, the
// feeding thread works the MD5 out itself.
struct md5_side {
    md5_state state; // the ring's thread's while it runs
    byte_ring ring{add, this};

    static void add(void *self, const unsigned char *bytes, std::size_t n)
    {
        md5_update(static_cast<md5_side *>(self)->state, bytes, n);
    }
};

struct flac_encoder {
    FLAC__StreamEncoder *encoder = nullptr;
    // VORBIS_COMMENT, PADDING with the ReplayGain tags to come, SEEKTABLE,
    // and PICTURE with a cover.
    FLAC__StreamMetadata *metadata[4] = {};
    unsigned metadata_count = 0;
    // With the ReplayGain tags to come: the tags, and the length of the
    // VORBIS_COMMENT and PADDING blocks written, headers and bodies.
    std::unique_ptr<kept_tags> later;
    std::size_t kept_room = 0;
    bool finished = false;
    FLAC__int32 samples[CHUNK_FRAMES * CHANNELS];
    // libFLAC 1.5's threads beyond the calling one, held from the start
    // until libFLAC starts each in its place (see thread_slots.h).
    thread_hold held;
    int threads_to_start = 0;    // libFLAC's threads not started yet
    std::uint64_t frames_in = 0; // frames handed to the encoder so far
    std::uint64_t total_frames = 0;
    std::uint64_t start_offset = 0; // of the stream in the file
    // The PCM handed over while threads are yet to start.
    std::unique_ptr<unsigned char[]> opening;
    std::size_t opening_capacity = 0;
    std::size_t opening_bytes = 0;
    thread_census census;
    md5_side md5; // of the PCM handed over

    flac_encoder() = default;
    ~flac_encoder() { release(); }
    // Unfinished, the encoder writes nothing more.
    void release()
    {
        if (encoder != nullptr)
            FLAC__stream_encoder_delete(encoder);
        encoder = nullptr;
        for (FLAC__StreamMetadata *&block : metadata) {
            if (block != nullptr)
                FLAC__metadata_object_delete(block);
            block = nullptr;
        }
    }
    flac_encoder(const flac_encoder &) = delete;
    flac_encoder &operator=(const flac_encoder &) = delete;
};

bool fail_with(flac_stream &s, const char *why)
{
    s.failure = why;
    return false;
}

bool fail_in_sink(flac_stream &s)
{
    s.sink_failed = true;
    return false;
}

// The encoder's own failure; a write, seek or tell that failed has said
// so already. A frame of this audio is always valid, so a framing
// error in one (after the header) is a buffer that could not grow.
bool fail_in_encoder(flac_stream &s, bool in_frames = true)
{
    if (s.sink_failed)
        return false;
    const FLAC__StreamEncoderState state = FLAC__stream_encoder_get_state(s.encoder->encoder);
    if (state == FLAC__STREAM_ENCODER_MEMORY_ALLOCATION_ERROR ||
        (in_frames && state == FLAC__STREAM_ENCODER_FRAMING_ERROR))
        return fail_with(s, NO_MEMORY_TEXT);
    s.failure = FLAC__stream_encoder_get_resolved_state_string(s.encoder->encoder);
    return false;
}

bool usable(const flac_stream &s)
{
    return s.encoder != nullptr && !s.sink_failed && s.failure == nullptr;
}

// Taking audio: begun, not failed, not finished.
bool encoding(const flac_stream &s)
{
    return usable(s) && !s.encoder->finished;
}

FLAC__StreamEncoderWriteStatus write_bytes(const FLAC__StreamEncoder *, const FLAC__byte buffer[],
                                           size_t bytes, uint32_t, uint32_t, void *client_data)
{
    auto &s = *static_cast<flac_stream *>(client_data);
    if (!s.file->write(buffer, bytes)) {
        s.sink_failed = true;
        return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus seek_to(const FLAC__StreamEncoder *, FLAC__uint64 offset, void *client_data)
{
    auto &s = *static_cast<flac_stream *>(client_data);
    if (!s.file->seek(offset)) {
        s.sink_failed = true;
        return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    }
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus tell_offset(const FLAC__StreamEncoder *, FLAC__uint64 *offset, void *client_data)
{
    auto &s = *static_cast<flac_stream *>(client_data);
    std::uint64_t position = 0;
    if (!s.file->tell(position)) {
        s.sink_failed = true;
        return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
    }
    *offset = position;
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

// Points at 0, 10 s, 20 s and so on, which the encoder moves to the start
// of their frames and gives their offsets as it goes.
FLAC__StreamMetadata *make_seek_table(std::uint64_t total_frames)
{
    FLAC__StreamMetadata *block = FLAC__metadata_object_new(FLAC__METADATA_TYPE_SEEKTABLE);
    if (block == nullptr)
        return nullptr;
    if (total_frames > 0
        && !(FLAC__metadata_object_seektable_template_append_spaced_points_by_samples(block, SEEK_POINT_SPACING,
                                                                                      total_frames)
             && FLAC__metadata_object_seektable_template_sort(block, true))) {
        FLAC__metadata_object_delete(block);
        return nullptr;
    }
    return block;
}

// Encoders given up because a thread they started is not there: never
// deleted (that would join it), kept where a leak check sees them.
constexpr int MAX_ABANDONED = 64;
std::atomic<FLAC__StreamEncoder *> abandoned_encoders[MAX_ABANDONED];
std::atomic<int> abandoned_count{0};

void abandon(FLAC__StreamEncoder *encoder)
{
    const int at = abandoned_count.fetch_add(1);
    if (at < MAX_ABANDONED)
        abandoned_encoders[at].store(encoder);
}

// The blocks libFLAC has begun, not counting the last, once `frames`
// frames have come: it begins one when the frame after it comes.
std::uint64_t blocks_begun(std::uint64_t frames)
{
    return frames == 0 ? 0 : (frames - 1) / BLOCK_FRAMES;
}

// A new libFLAC encoder for the stream, its header written at the
// stream's start, on `threads` threads at most: as many as can be held
// (with libFLAC 1.5; before, the calling thread alone).
bool start_encoder(flac_stream &s, int threads)
{
    flac_encoder &e = *s.encoder;
    e.encoder = FLAC__stream_encoder_new();
    if (e.encoder == nullptr)
        return fail_with(s, NO_MEMORY_TEXT);
    FLAC__StreamEncoder *encoder = e.encoder;
    FLAC__stream_encoder_set_channels(encoder, static_cast<uint32_t>(CHANNELS));
    FLAC__stream_encoder_set_bits_per_sample(encoder, static_cast<uint32_t>(BITS_PER_SAMPLE));
    FLAC__stream_encoder_set_sample_rate(encoder, static_cast<uint32_t>(FRAMES_PER_SECOND));
    FLAC__stream_encoder_set_compression_level(encoder, COMPRESSION_LEVEL);
    FLAC__stream_encoder_set_blocksize(encoder, BLOCK_FRAMES);
    FLAC__stream_encoder_set_total_samples_estimate(encoder, e.total_frames);
    // It copies the list of blocks, and without that copy the file would
    // have neither tags nor seek points.
    if (!FLAC__stream_encoder_set_metadata(encoder, e.metadata, e.metadata_count))
        return fail_with(s, NO_MEMORY_TEXT);
    // The MD5 signature is the program's (md5.h), written into STREAMINFO
    // at the end: the same bytes libFLAC would write.
    FLAC__stream_encoder_set_do_md5(encoder, false);
    e.frames_in = 0;
    e.threads_to_start = 0;
    e.opening_bytes = 0;
#if FLAC_API_VERSION_CURRENT >= 14
    // libFLAC's threads beyond the calling one, at most.
    constexpr int MAX_STARTED_THREADS = MAX_ENCODER_THREADS - 1;
    // The frames fed while threads are yet to start are kept, so that the
    // stream can start over on the calling thread should one fail.
    int held = threads > 1 ? std::min(hold_threads(e.held, threads - 1), MAX_STARTED_THREADS) : 0;
    const std::size_t opening = (static_cast<std::size_t>(held) + 1) * BLOCK_FRAMES * BYTES_PER_FRAME;
    if (held > 0 && e.opening_capacity < opening) {
        e.opening.reset(new (std::nothrow) unsigned char[opening]);
        e.opening_capacity = e.opening != nullptr ? opening : 0;
    }
    if (e.opening_capacity < opening)
        held = 0;
    // 0 is success here, unlike the other setters. With one thread the
    // encoder stays on the calling thread, which writes the same bytes.
    if (held > 0 &&
        FLAC__stream_encoder_set_num_threads(encoder, static_cast<uint32_t>(held + 1)) ==
            FLAC__STREAM_ENCODER_SET_NUM_THREADS_OK)
        e.threads_to_start = held;
#else
    (void)threads;
#endif
    const FLAC__StreamEncoderInitStatus status =
        FLAC__stream_encoder_init_stream(encoder, write_bytes, seek_to, tell_offset, nullptr, &s);
    if (status == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR)
        return fail_in_encoder(s, false);
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        s.failure = FLAC__StreamEncoderInitStatusString[status];
        return false;
    }
    return true;
}

bool feed(flac_stream &s, const unsigned char *pcm, std::size_t n_bytes);

// A thread libFLAC started is not there: another process of the same user
// took its place meanwhile. The encoder is given up, and the stream starts
// over on the calling thread from the frames kept.
bool start_over(flac_stream &s)
{
    flac_encoder &e = *s.encoder;
    abandon(e.encoder);
    e.encoder = nullptr;
    while (let_one_go(e.held)) {
    }
    if (!s.file->seek(e.start_offset))
        return fail_in_sink(s);
    const std::size_t kept = e.opening_bytes;
    return start_encoder(s, 1) && feed(s, e.opening.get(), kept);
}

// Hands n frames of e.samples, converted from pcm, to the encoder.
// libFLAC 1.5 starts one of its threads as each of the first blocks
// begins: before such a call, one of the held threads goes, under the
// lock every thread start takes, and after it a new thread must be there.
bool process(flac_stream &s, const unsigned char *pcm, std::uint32_t n)
{
    flac_encoder &e = *s.encoder;
    if (e.threads_to_start > 0) {
        std::memcpy(e.opening.get() + e.opening_bytes, pcm, std::size_t{n} * BYTES_PER_FRAME);
        e.opening_bytes += std::size_t{n} * BYTES_PER_FRAME;
    }
    const std::uint64_t before = blocks_begun(e.frames_in);
    e.frames_in += n;
    if (e.threads_to_start == 0 || blocks_begun(e.frames_in) == before)
        return FLAC__stream_encoder_process_interleaved(e.encoder, e.samples, n) != 0 || fail_in_encoder(s);
    bool started;
    bool processed;
    {
        const std::lock_guard<std::mutex> hold(thread_start_lock());
        let_one_go(e.held);
        take_census(e.census);
        processed = FLAC__stream_encoder_process_interleaved(e.encoder, e.samples, n) != 0;
        started = thread_started_since(e.census);
    }
    --e.threads_to_start;
    if (!started)
        return start_over(s);
    return processed || fail_in_encoder(s);
}

// Converts and hands over whole frames, a chunk at a time: no more than
// a block, so that each call begins one block at most.
bool feed(flac_stream &s, const unsigned char *pcm, std::size_t n_bytes)
{
    flac_encoder &e = *s.encoder;
    while (n_bytes > 0) {
        const std::size_t n = std::min(n_bytes, CHUNK_FRAMES * BYTES_PER_FRAME);
        const std::size_t n_samples = n / BYTES_PER_SAMPLE;
        for (std::size_t i = 0; i < n_samples; ++i)
            e.samples[i] = load_sample(pcm + i * BYTES_PER_SAMPLE);
        if (!process(s, pcm, static_cast<std::uint32_t>(n / BYTES_PER_FRAME)))
            return false;
        pcm += n;
        n_bytes -= n;
    }
    return true;
}

flac_stream::~flac_stream()
{
    delete encoder;
}

// Starts a stream of total_frames frames on a new flac_stream, writing its
// header at the file's current offset. The header is written again at the
// end with the MD5 and the seek points.
// With libFLAC 1.5 or newer the encoder works on `threads` threads (the
// calling one among them); the bytes are the same for any number.
bool flac_begin(flac_stream &s, byte_sink &file, std::uint64_t total_frames, const flac_tags &tags, int threads)
{
    s.file = &file;
    s.encoder = new (std::nothrow) flac_encoder;
    if (s.encoder == nullptr)
        return fail_with(s, NO_MEMORY_TEXT);
    flac_encoder &e = *s.encoder;
    e.total_frames = total_frames;
    bool made = true;
    const auto add_block = [&e, &made](FLAC__StreamMetadata *block) {
        e.metadata[e.metadata_count++] = block;
        made = made && block != nullptr;
    };
    if (tags.replaygain_later) {
        // The tags with the widest values, and an empty PADDING block.
        e.later.reset(new (std::nothrow) kept_tags(tags, tags.given));
        if (e.later == nullptr)
            return fail_with(s, NO_MEMORY_TEXT);
        const std::vector<tag_comment> widest = e.later->comments(&widest_replaygain());
        e.kept_room = flac_comment_block(widest).size() + FLAC__STREAM_METADATA_HEADER_LENGTH;
        add_block(new_comment_metadata(widest));
        add_block(FLAC__metadata_object_new(FLAC__METADATA_TYPE_PADDING));
    } else {
        add_block(new_comment_metadata(file_comments(tags, tags.given)));
    }
    add_block(make_seek_table(total_frames));
    if (tags.picture != nullptr)
        add_block(new_picture_metadata(*tags.picture));
    if (!made)
        return fail_with(s, NO_MEMORY_TEXT);
    if (!file.tell(e.start_offset))
        return fail_in_sink(s);
    // With a thread beside the calling one, the MD5's is that one, before
    // libFLAC's are held; the encoder has the others.
    if (threads > 1)
        (void)e.md5.ring.start();
    if (start_encoder(s, threads) || threads <= 1 || s.failure != NO_MEMORY_TEXT)
        return usable(s);
    // Short of memory for the buffers of its threads (each block in
    // flight has its own), the encoder starts again on the calling thread.
    FLAC__stream_encoder_delete(e.encoder);
    e.encoder = nullptr;
    while (let_one_go(e.held)) {
    }
    s.failure = nullptr;
    if (!file.seek(e.start_offset))
        return fail_in_sink(s);
    return start_encoder(s, 1);
}

// Encodes n_bytes of PCM, a whole number of frames.
bool flac_write(flac_stream &s, const unsigned char *pcm, std::size_t n_bytes)
{
    if (!encoding(s))
        return false;
    // Little-endian 16-bit samples, interleaved: the bytes FLAC's MD5 is
    // of. Each chunk goes to the MD5 before the encoder has it, so that
    // the two work side by side; a stream started over is not signed again.
    byte_ring &md5 = s.encoder->md5.ring;
    while (n_bytes > 0) {
        const std::size_t n = std::min(n_bytes, byte_ring::SLOT_BYTES);
        md5.take(pcm, n);
        if (!feed(s, pcm, n))
            return false;
        pcm += n;
        n_bytes -= n;
    }
    return true;
}

// Encodes what is held back and writes the final header.
bool flac_finish(flac_stream &s)
{
    if (!encoding(s))
        return false;
    flac_encoder &e = *s.encoder;
    if (!FLAC__stream_encoder_finish(e.encoder))
        return fail_in_encoder(s);
    // "fLaC", STREAMINFO's block header and its 18 bytes before the MD5.
    constexpr std::uint64_t MD5_OFFSET = 4 + 4 + 18;
    unsigned char digest[16];
    e.md5.ring.stop();
    md5_finish(e.md5.state, digest);
    if (!s.file->seek(e.start_offset + MD5_OFFSET) || !s.file->write(digest, sizeof digest))
        return fail_in_sink(s);
    e.finished = true;
    // Only the tags are wanted now: the encoder, its blocks and buffers go.
    e.release();
    e.md5.ring.memory.reset();
    e.opening.reset();
    e.opening_capacity = 0;
    return true;
}

// After flac_finish, for a stream begun with replaygain_later: the
// VORBIS_COMMENT block written again in its place with the ReplayGain
// tags of these values, the PADDING block after it as long as the room
// they leave; the file's length, STREAMINFO and frames stay as they are.
bool flac_add_replaygain(flac_stream &s, const replaygain_values &values)
{
    if (!usable(s))
        return false;
    flac_encoder &e = *s.encoder;
    if (e.later == nullptr || !e.finished)
        return fail_with(s, "the stream keeps no room for ReplayGain tags");
    std::vector<unsigned char> blocks = flac_comment_block(e.later->comments(&values));
    if (blocks.size() + FLAC__STREAM_METADATA_HEADER_LENGTH > e.kept_room)
        return fail_with(s, "the ReplayGain tags are longer than the room kept for them");
    // The PADDING block after it, not the last either, zeros to the end of
    // the room.
    const std::size_t padding = e.kept_room - blocks.size() - FLAC__STREAM_METADATA_HEADER_LENGTH;
    blocks.push_back(FLAC__METADATA_TYPE_PADDING);
    blocks.push_back(static_cast<unsigned char>(padding >> 16 & 0xff));
    blocks.push_back(static_cast<unsigned char>(padding >> 8 & 0xff));
    blocks.push_back(static_cast<unsigned char>(padding & 0xff));
    blocks.resize(e.kept_room, 0);
    // After "fLaC" and STREAMINFO, its header and 34 bytes.
    constexpr std::uint64_t COMMENT_OFFSET = 4 + 4 + 34;
    if (!s.file->seek(e.start_offset + COMMENT_OFFSET) || !s.file->write(blocks.data(), blocks.size()))
        return fail_in_sink(s);
    e.later.reset();
    return true;
}

// Why the call that returned false failed, in a few words: the error text
// of a failed write or seek (e.g. "No space left on device"), else the
// encoder's state.
std::string flac_error(const flac_stream &s)
{
    if (s.sink_failed)
        return s.file->error();
    if (s.failure != nullptr)
        return s.failure;
    return {};
}

struct flac_format_stream final : format_stream {
    explicit flac_format_stream(byte_sink &f) : file(f) {}

    bool begin(const stream_facts &facts) override
    {
        flac_tags tags;
        static_cast<own_tags &>(tags) = own_tags_of(facts);
        tags.given = facts.user_tags;
        tags.picture = facts.picture;
        tags.replaygain_later = facts.replaygain_later;
        return flac_begin(stream, file, static_cast<std::uint64_t>(facts.data_length / BYTES_PER_FRAME), tags,
                          facts.threads);
    }
    bool write_from(const audio_source &source) override
    {
        return read_in_order(source,
                             [this](const unsigned char *pcm, std::size_t n) { return flac_write(stream, pcm, n); });
    }
    bool finish() override { return flac_finish(stream); }
    bool add_replaygain(const replaygain_values &values) override { return flac_add_replaygain(stream, values); }
    std::string error() const override { return flac_error(stream); }

    byte_sink &file;
    flac_stream stream;
};

} // namespace

std::unique_ptr<format_stream> open_flac_stream(byte_sink &file)
{
    return std::unique_ptr<format_stream>(new (std::nothrow) flac_format_stream(file));
}

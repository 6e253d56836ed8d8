#include "flac_stream.h"

#include "format_stream.h"
#include "platform.h"
#include "pcm.h"
#include "picture.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <new>
#include <thread>
#include <vector>

namespace {

constexpr unsigned COMPRESSION_LEVEL = 5;
constexpr std::uint32_t SEEK_POINT_SPACING = 10 * FRAMES_PER_SECOND;
// The frames converted and handed to the encoder at a time: one block of
// level 5.
constexpr std::size_t CHUNK_FRAMES = 4096;

} // namespace

struct flac_encoder {
    FLAC__StreamEncoder *encoder = nullptr;
    FLAC__StreamMetadata *metadata[3] = {}; // VORBIS_COMMENT, SEEKTABLE, and PICTURE with a cover
    FLAC__int32 samples[CHUNK_FRAMES * CHANNELS];

    flac_encoder() = default;
    ~flac_encoder()
    {
        if (encoder != nullptr)
            FLAC__stream_encoder_delete(encoder); // unfinished, it writes nothing more
        for (FLAC__StreamMetadata *block : metadata) {
            if (block != nullptr)
                FLAC__metadata_object_delete(block);
        }
    }
    flac_encoder(const flac_encoder &) = delete;
    flac_encoder &operator=(const flac_encoder &) = delete;
};

namespace {

bool fail_with_errno(flac_stream &s, int error)
{
    s.error = error;
    return false;
}

// The encoder's own failure; a write, seek or tell that failed has left
// its errno already.
bool fail_in_encoder(flac_stream &s)
{
    if (s.error != 0)
        return false;
    if (FLAC__stream_encoder_get_state(s.encoder->encoder) == FLAC__STREAM_ENCODER_MEMORY_ALLOCATION_ERROR)
        return fail_with_errno(s, ENOMEM);
    s.failure = FLAC__stream_encoder_get_resolved_state_string(s.encoder->encoder);
    return false;
}

bool usable(const flac_stream &s)
{
    return s.encoder != nullptr && s.error == 0 && s.failure == nullptr;
}

FLAC__StreamEncoderWriteStatus write_bytes(const FLAC__StreamEncoder *, const FLAC__byte buffer[],
                                           size_t bytes, uint32_t, uint32_t, void *client_data)
{
    auto &s = *static_cast<flac_stream *>(client_data);
    if (!write_pending(*s.file, buffer, bytes)) {
        s.error = errno;
        return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus seek_to(const FLAC__StreamEncoder *, FLAC__uint64 offset, void *client_data)
{
    auto &s = *static_cast<flac_stream *>(client_data);
    if (!seek_pending(*s.file, offset)) {
        s.error = errno;
        return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    }
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus tell_offset(const FLAC__StreamEncoder *, FLAC__uint64 *offset, void *client_data)
{
    auto &s = *static_cast<flac_stream *>(client_data);
    std::uint64_t position = 0;
    if (!tell_pending(*s.file, position)) {
        s.error = errno;
        return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
    }
    *offset = position;
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

bool add_comment(FLAC__StreamMetadata *block, const std::string &name, std::string_view value)
{
    std::string text = name;
    text += '=';
    text += value;
    FLAC__StreamMetadata_VorbisComment_Entry entry;
    entry.length = static_cast<FLAC__uint32>(text.size());
    entry.entry = reinterpret_cast<FLAC__byte *>(text.data());
    return FLAC__metadata_object_vorbiscomment_append_comment(block, entry, true) != 0;
}

FLAC__StreamMetadata *make_tags(const flac_tags &tags)
{
    FLAC__StreamMetadata *block = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    if (block == nullptr)
        return nullptr;
    bool made = true;
    for (const tag_comment &comment : file_comments(tags, tags.given))
        made = made && add_comment(block, comment.name, comment.value);
    if (!made) {
        FLAC__metadata_object_delete(block);
        return nullptr;
    }
    return block;
}

// The front cover's PICTURE block, its fields from the image's header.
FLAC__StreamMetadata *make_picture(const cover_picture &cover)
{
    FLAC__StreamMetadata *block = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PICTURE);
    if (block == nullptr)
        return nullptr;
    FLAC__StreamMetadata_Picture &p = block->data.picture;
    p.type = FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER;
    p.width = cover.info.width;
    p.height = cover.info.height;
    p.depth = cover.info.depth;
    p.colors = cover.info.colors;
    // Copied (the last argument), so the cover's own bytes stay as they are.
    if (!FLAC__metadata_object_picture_set_mime_type(block, const_cast<char *>(cover.info.mime), true) ||
        !FLAC__metadata_object_picture_set_data(block, const_cast<FLAC__byte *>(cover.image.data()),
                                                static_cast<FLAC__uint32>(cover.image.size()), true)) {
        FLAC__metadata_object_delete(block);
        return nullptr;
    }
    return block;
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

#if FLAC_API_VERSION_CURRENT >= 14
// Whether n more threads can start now. libFLAC 1.5 starts its threads
// as the first blocks come and does not check that they did: one that
// the system refuses (a limit on memory or processes) leaves the encoder
// waiting for it for ever. So the threads are tried first, and an
// encoder that could not have them stays on the calling thread.
bool threads_can_start(int n)
{
    std::vector<std::thread> tried;
    bool started = true;
    try {
        tried.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            tried.emplace_back([] {});
    } catch (const std::exception &) { // std::system_error; std::bad_alloc
        started = false;
    }
    for (std::thread &t : tried)
        t.join();
    return started;
}
#endif

} // namespace

flac_stream::~flac_stream()
{
    delete encoder;
}

bool flac_begin(flac_stream &s, pending_file &file, std::uint64_t total_frames, const flac_tags &tags, int threads)
{
    s.file = &file;
    s.encoder = new (std::nothrow) flac_encoder;
    if (s.encoder == nullptr)
        return fail_with_errno(s, ENOMEM);
    flac_encoder &e = *s.encoder;
    e.encoder = FLAC__stream_encoder_new();
    e.metadata[0] = make_tags(tags);
    e.metadata[1] = make_seek_table(total_frames);
    if (tags.picture != nullptr)
        e.metadata[2] = make_picture(*tags.picture);
    if (e.encoder == nullptr || e.metadata[0] == nullptr || e.metadata[1] == nullptr ||
        (tags.picture != nullptr && e.metadata[2] == nullptr))
        return fail_with_errno(s, ENOMEM);

    FLAC__StreamEncoder *encoder = e.encoder;
    FLAC__stream_encoder_set_channels(encoder, static_cast<uint32_t>(CHANNELS));
    FLAC__stream_encoder_set_bits_per_sample(encoder, static_cast<uint32_t>(BITS_PER_SAMPLE));
    FLAC__stream_encoder_set_sample_rate(encoder, static_cast<uint32_t>(FRAMES_PER_SECOND));
    FLAC__stream_encoder_set_compression_level(encoder, COMPRESSION_LEVEL);
    FLAC__stream_encoder_set_total_samples_estimate(encoder, total_frames);
    FLAC__stream_encoder_set_metadata(encoder, e.metadata, tags.picture != nullptr ? 3 : 2);
    // libFLAC works out the MD5 signature of the samples unasked.
#if FLAC_API_VERSION_CURRENT >= 14
    // 0 is success here, unlike the other setters; on failure the
    // encoder stays on the calling thread, which writes the same bytes.
    if (threads > 1 && threads_can_start(threads))
        (void)FLAC__stream_encoder_set_num_threads(encoder, static_cast<uint32_t>(threads));
#else
    (void)threads; // libFLAC before 1.5 encodes on the calling thread alone
#endif

    const FLAC__StreamEncoderInitStatus status =
        FLAC__stream_encoder_init_stream(encoder, write_bytes, seek_to, tell_offset, nullptr, &s);
    if (status == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR)
        return fail_in_encoder(s);
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        s.failure = FLAC__StreamEncoderInitStatusString[status];
        return false;
    }
    return true;
}

bool flac_write(flac_stream &s, const unsigned char *pcm, std::size_t n_bytes)
{
    if (!usable(s))
        return false;
    if (n_bytes % BYTES_PER_FRAME != 0)
        return fail_with_errno(s, EINVAL);
    flac_encoder &e = *s.encoder;
    while (n_bytes > 0) {
        const std::size_t n = std::min(n_bytes, CHUNK_FRAMES * BYTES_PER_FRAME);
        const std::size_t n_samples = n / BYTES_PER_SAMPLE;
        for (std::size_t i = 0; i < n_samples; ++i)
            e.samples[i] = load_sample(pcm + i * BYTES_PER_SAMPLE);
        if (!FLAC__stream_encoder_process_interleaved(e.encoder, e.samples,
                                                      static_cast<uint32_t>(n / BYTES_PER_FRAME)))
            return fail_in_encoder(s);
        pcm += n;
        n_bytes -= n;
    }
    return true;
}

bool flac_finish(flac_stream &s)
{
    if (!usable(s))
        return false;
    if (!FLAC__stream_encoder_finish(s.encoder->encoder))
        return fail_in_encoder(s);
    return true;
}

std::string flac_error(const flac_stream &s)
{
    if (s.error != 0)
        return error_text(s.error);
    if (s.failure != nullptr)
        return s.failure;
    return {};
}

namespace {

struct flac_format_stream final : format_stream {
    explicit flac_format_stream(pending_file &f) : file(f) {}

    bool begin(const stream_facts &facts) override
    {
        flac_tags tags;
        static_cast<own_tags &>(tags) = own_tags_of(facts);
        tags.given = facts.user_tags;
        tags.picture = facts.picture;
        return flac_begin(stream, file, static_cast<std::uint64_t>(facts.data_length / BYTES_PER_FRAME), tags,
                          facts.threads);
    }
    bool write(const unsigned char *pcm, std::size_t n) override { return flac_write(stream, pcm, n); }
    bool finish() override { return flac_finish(stream); }
    std::string error() const override { return flac_error(stream); }

    pending_file &file;
    flac_stream stream;
};

} // namespace

std::unique_ptr<format_stream> open_flac_stream(pending_file &file)
{
    return std::unique_ptr<format_stream>(new (std::nothrow) flac_format_stream(file));
}

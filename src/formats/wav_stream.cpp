#include "formats/wav_stream.h"

#include "formats/format_stream.h"
#include "formats/byte_sink.h"
#include "formats/wav_format.h"

#include <new>

namespace {

// The INFO chunk of the file: only when tags were given, so that a WAV
// without them stays as it always was.
std::vector<unsigned char> info_chunk_of(const stream_facts &facts)
{
    if (facts.user_tags.empty())
        return {};
    return make_info_chunk(file_comments(own_tags_of(facts), facts.user_tags));
}

// The chunks after the audio that mark the loop: its cue point with the
// point's label, then the sampler loop that starts there.
std::size_t loop_chunks_size(bool loop_points)
{
    return loop_points ? CUE_CHUNKS_SIZE + SMPL_CHUNK_SIZE : 0;
}

struct wav_stream final : format_stream {
    explicit wav_stream(byte_sink &f) : file(f) {}

    bool begin(const stream_facts &facts) override
    {
        loop_points = facts.loop_points;
        loop = {static_cast<std::uint32_t>(facts.loop_start),
                static_cast<std::uint32_t>(facts.loop_start + facts.loop_length - 1)};
        info = info_chunk_of(facts);
        const auto chunks_after = static_cast<std::uint32_t>(loop_chunks_size(loop_points) + info.size());
        const wav_header header = make_wav_header(static_cast<std::uint32_t>(facts.data_length), chunks_after);
        return put(header.bytes, sizeof header.bytes);
    }

    bool write_from(const audio_source &source) override
    {
        return read_in_order(source, [this](const unsigned char *pcm, std::size_t n) { return put(pcm, n); });
    }

    bool finish() override
    {
        if (failed)
            return false;
        if (loop_points) {
            const smpl_chunk smpl = make_smpl_chunk(loop);
            const cue_chunks cue = make_cue_chunks(loop);
            if (!put(smpl.bytes, sizeof smpl.bytes) || !put(cue.bytes, sizeof cue.bytes))
                return false;
        }
        return info.empty() || put(info.data(), info.size());
    }

    // A WAV file carries no ReplayGain tags: complete at finish().
    bool add_replaygain(const replaygain_values &) override { return !failed; }

    std::string error() const override { return file.error(); }

    bool put(const void *bytes, std::size_t n)
    {
        // Nothing more after a failure: the file is not whole.
        failed = failed || !file.write(bytes, n);
        return !failed;
    }

    byte_sink &file;
    bool loop_points = false;
    sample_loop loop = {};
    std::vector<unsigned char> info; // the LIST/INFO chunk, empty without tags
    bool failed = false;
};

} // namespace

std::unique_ptr<format_stream> open_wav_stream(byte_sink &file)
{
    return std::unique_ptr<format_stream>(new (std::nothrow) wav_stream(file));
}

std::int64_t wav_file_size(const stream_facts &facts)
{
    return WAV_HEADER_SIZE + facts.data_length + static_cast<std::int64_t>(loop_chunks_size(facts.loop_points)) +
           static_cast<std::int64_t>(info_chunk_of(facts).size());
}

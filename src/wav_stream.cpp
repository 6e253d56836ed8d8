/*
 * Streams PCM into a pending WAV file in a single forward pass. begin keeps the loop and writes
 * the header, write appends audio unchanged, and finish adds the sampler chunk last, if there are
 * loop points. They share put, which saves errno at once so that error can still describe the
 * failure later.
 */
#include "wav_stream.h"

#include "format_stream.h"
#include "platform.h"
#include "wav_format.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace {

struct wav_stream final : format_stream {
    explicit wav_stream(pending_file &f) : file(f) {}

    bool begin(const stream_facts &facts) override
    {
        loop_points = facts.loop_points;
        // The last frame is inclusive, hence the minus one: start 60800 and length 1906304 give
        // 60800 to 1967103.
        loop = {static_cast<std::uint32_t>(facts.loop_start),
                static_cast<std::uint32_t>(facts.loop_start + facts.loop_length - 1)};
        // The sizes go out before the audio, so facts.data_length must equal the bytes later
        // passed to write.
        const wav_header header = make_wav_header(static_cast<std::uint32_t>(facts.data_length),
                                                  loop_points ? SMPL_CHUNK_SIZE : 0);
        return put(header.bytes, sizeof header.bytes);
    }

    bool write(const unsigned char *pcm, std::size_t n) override { return put(pcm, n); }

    bool finish() override
    {
        if (!loop_points)
            return true;
        const smpl_chunk chunk = make_smpl_chunk(loop);
        return put(chunk.bytes, sizeof chunk.bytes);
    }

    std::string error() const override { return error_text(failure); }

    bool put(const void *bytes, std::size_t n)
    {
        if (write_pending(file, bytes, n))
            return true;
        failure = errno;
        return false;
    }

    pending_file &file;
    bool loop_points = false;
    sample_loop loop = {};
    int failure = 0; // errno of the failed write
};

} // namespace

std::unique_ptr<format_stream> open_wav_stream(pending_file &file)
{
    return std::unique_ptr<format_stream>(new (std::nothrow) wav_stream(file));
}

std::int64_t wav_file_size(std::int64_t data_length, bool loop_points)
{
    return WAV_HEADER_SIZE + data_length + (loop_points ? SMPL_CHUNK_SIZE : 0);
}

/*
 * Writes Ogg pages to a sink, and copies a scratch sink's pages to another sink through one
 * buffer. With a shift of 0 the bytes pass through unparsed; otherwise each round reads, renumbers
 * the whole pages held, writes them and carries a cut-off page to the front for the next read. A
 * failure is recorded as either a text or the sink whose call failed, and what was already written
 * stays written.
 */
#include "formats/ogg_pages.h"

#include "formats/byte_sink.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

bool write_page(byte_sink &sink, const ogg_page &page)
{
    return sink.write(page.header, static_cast<std::size_t>(page.header_len)) &&
           sink.write(page.body, static_cast<std::size_t>(page.body_len));
}

namespace {

bool failed_in(const byte_sink &sink, page_copy_failure &failure)
{
    failure.sink = &sink;
    return false;
}

bool failed_by(const char *why, page_copy_failure &failure)
{
    failure.why = why;
    return false;
}

} // namespace

bool copy_pages(scratch_sink &from, byte_sink &to, std::uint32_t shift, page_copy_failure &failure)
{
    // Room for the longest page: a header of 255 segments and their body.
    constexpr std::size_t COPY_BYTES = std::size_t{128} << 10;
    constexpr std::size_t PAGE_HEADER = 27;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[COPY_BYTES]);
    if (buffer == nullptr)
        return failed_by(NO_MEMORY_TEXT, failure);
    unsigned char *const bytes = buffer.get();
    if (!from.seek(0))
        return failed_in(from, failure);
    std::size_t held = 0;
    for (bool at_end = false; !at_end;) {
        std::size_t got = 0;
        if (!from.read(bytes + held, COPY_BYTES - held, got))
            return failed_in(from, failure);
        // A read short of what was asked for is taken as the end; where the last bytes just fill
        // the buffer, one more round reads 0 bytes and ends the loop.
        at_end = got < COPY_BYTES - held;
        held += got;
        // The whole pages held, renumbered where they must be.
        std::size_t whole = held;
        if (shift != 0) {
            whole = 0;
            while (held - whole >= PAGE_HEADER) {
                unsigned char *at = bytes + whole;
                const std::size_t segments = at[26];
                if (std::memcmp(at, "OggS", 4) != 0)
                    return failed_by("the scratch file holds no Ogg page", failure);
                if (held - whole < PAGE_HEADER + segments)
                    break;
                std::size_t body = 0;
                for (std::size_t i = 0; i < segments; ++i)
                    body += at[PAGE_HEADER + i];
                const std::size_t size = PAGE_HEADER + segments + body;
                if (held - whole < size)
                    break;
                std::uint32_t sequence = 0;
                // The number is stored low byte first: fe 01 00 00 is 510, and a shift of 3 writes
                // 513 back as 01 02 00 00.
                for (int i = 3; i >= 0; --i)
                    sequence = sequence << 8 | at[18 + i];
                sequence += shift;
                for (int i = 0; i < 4; ++i)
                    at[18 + i] = static_cast<unsigned char>(sequence >> (8 * i) & 0xff);
                ogg_page renumbered = {at, static_cast<long>(PAGE_HEADER + segments), at + PAGE_HEADER + segments,
                                       static_cast<long>(body)};
                // The checksum covers the header too, so it is made only once the new number is
                // in.
                ogg_page_checksum_set(&renumbered);
                whole += size;
            }
            if (at_end && whole != held)
                return failed_by("the scratch file ends inside an Ogg page", failure);
        }
        if (whole > 0 && !to.write(bytes, whole))
            return failed_in(to, failure);
        // What stays is less than one page, at most 65,306 bytes, so the next read always has
        // room.
        std::memmove(bytes, bytes + whole, held - whole);
        held -= whole;
    }
    return true;
}

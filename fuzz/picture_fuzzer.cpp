// Drives read_picture_info, the reader of a --picture= file from anywhere,
// with arbitrary bytes. No input may make it read outside them (the fuzzer
// build has AddressSanitizer), and an input it takes must hold up:
//   - the type is the one the first bytes name: the PNG signature for
//     image/png, FF D8 FF for image/jpeg;
//   - the sizes are there: width and depth not 0 (a PNG's height too; a
//     JPEG's may be 0, given later by its DNL segment), a PNG's palette of
//     at most 256 entries, none for a JPEG;
//   - the file is whole: it holds a PNG's IEND, a JPEG's EOI;
//   - the same bytes read again give the same facts;
//   - the PICTURE block made of it is 32 bytes of fields, the MIME type
//     and the image, with the facts in place, and its base64 is padded to
//     whole groups of four.
// A broken property aborts, which the fuzzer reports as a crash.
#include "formats/picture.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void require(bool holds, const char *what)
{
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

bool contains(const std::uint8_t *data, std::size_t size, const char *needle, std::size_t length)
{
    for (std::size_t i = 0; i + length <= size; ++i) {
        if (std::memcmp(data + i, needle, length) == 0)
            return true;
    }
    return false;
}

std::uint32_t field(const std::vector<unsigned char> &block, std::size_t at)
{
    return std::uint32_t{block[at]} << 24 | std::uint32_t{block[at + 1]} << 16 | std::uint32_t{block[at + 2]} << 8 |
           block[at + 3];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    picture_info info;
    if (!read_picture_info(data, size, info))
        return 0;
    static const unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const bool png = size >= 8 && std::memcmp(data, PNG_SIGNATURE, 8) == 0;
    if (png) {
        require(std::strcmp(info.mime, "image/png") == 0, "a PNG's MIME type");
        require(info.height != 0, "a PNG's height");
        require(info.colors <= 256, "a palette of at most 256 entries");
        require(contains(data, size, "IEND", 4), "a PNG taken holds IEND");
    } else {
        require(size >= 3 && data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff, "only a PNG or a JPEG is taken");
        require(std::strcmp(info.mime, "image/jpeg") == 0, "a JPEG's MIME type");
        require(info.colors == 0, "no palette in a JPEG");
        require(contains(data, size, "\xff\xd9", 2), "a JPEG taken holds EOI");
    }
    require(info.width != 0 && info.depth != 0, "width and depth");

    picture_info again;
    require(read_picture_info(data, size, again), "the same bytes taken again");
    require(again.mime == info.mime && again.width == info.width && again.height == info.height &&
                again.depth == info.depth && again.colors == info.colors,
            "the same facts again");

    const std::vector<unsigned char> image(data, data + size);
    const std::vector<unsigned char> block = picture_block(info, image);
    const std::size_t mime_length = std::strlen(info.mime);
    require(block.size() == 32 + mime_length + size, "the block's length");
    const std::size_t facts = 12 + mime_length;
    require(field(block, 0) == 3 && field(block, 4) == mime_length &&
                std::memcmp(block.data() + 8, info.mime, mime_length) == 0 && field(block, 8 + mime_length) == 0 &&
                field(block, facts) == info.width && field(block, facts + 4) == info.height &&
                field(block, facts + 8) == info.depth && field(block, facts + 12) == info.colors &&
                field(block, facts + 16) == size && std::memcmp(block.data() + facts + 20, data, size) == 0,
            "the block's fields");
    require(base64(block).size() == (block.size() + 2) / 3 * 4, "the base64's length");
    return 0;
}

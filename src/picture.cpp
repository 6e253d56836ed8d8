/*
 * Learns the type, size and depth of a PNG or JPEG from its header and wraps the whole image in
 * the body of a FLAC PICTURE block. load_picture drives the work: it reads the file into memory,
 * read_picture_info chooses read_png or read_jpeg by the leading bytes, and picture_block sets the
 * numbers found in front of the image. Pixels are not decoded. base64 and picture_message work on
 * the results, turning bytes into comment text and a failed load into a line for the user.
 */
#include "picture.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

constexpr std::uint32_t FRONT_COVER = 3; // the FLAC picture type of a front cover
constexpr unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::size_t PNG_CHUNK_HEADER = 8; // length and type
constexpr std::size_t PNG_IHDR_LENGTH = 13;
constexpr unsigned PNG_GREY = 0, PNG_TRUECOLOR = 2, PNG_INDEXED = 3, PNG_GREY_ALPHA = 4, PNG_TRUECOLOR_ALPHA = 6;
constexpr unsigned char JPEG_MARKER = 0xff;
constexpr unsigned char JPEG_START_OF_IMAGE = 0xd8;
constexpr unsigned char JPEG_START_OF_SCAN = 0xda; // the image data begins: no frame header came
constexpr unsigned char JPEG_END_OF_IMAGE = 0xd9;

// Each byte is widened before its shift: a plain byte promotes to int, and 0x80 or more shifted by
// 24 would pass its range.
std::uint32_t big_endian_32(const unsigned char *p)
{
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::uint32_t big_endian_16(const unsigned char *p)
{
    return std::uint32_t{p[0]} << 8 | p[1];
}

// Keeps the low 32 bits of value. The image lengths load_picture lets through are below 2^24, so
// nothing is lost there.
void put_32(std::vector<unsigned char> &out, std::size_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>((value >> shift) & 0xff));
}

// The bits a pixel of a PNG colour type, as FLAC's tools count them: an
// indexed image's palette entries are 8-bit RGB.
std::uint32_t png_depth(unsigned bit_depth, unsigned colour_type)
{
    switch (colour_type) {
    case PNG_GREY:
        return bit_depth;
    case PNG_TRUECOLOR:
        return bit_depth * 3;
    case PNG_INDEXED:
        return 24;
    case PNG_GREY_ALPHA:
        return bit_depth * 2;
    case PNG_TRUECOLOR_ALPHA:
        return bit_depth * 4;
    }
    // An unknown colour type gives depth 0, which read_png turns into a refusal.
    return 0;
}

// Expects the signature to be matched already. info may be partly filled when this returns false.
bool read_png(const unsigned char *bytes, std::size_t n, picture_info &info)
{
    std::size_t at = sizeof PNG_SIGNATURE;
    // IHDR has to be the first chunk, with its 13 bytes present: 8 + 8 + 13 = 29 bytes at least.
    if (n < at + PNG_CHUNK_HEADER + PNG_IHDR_LENGTH || big_endian_32(bytes + at) != PNG_IHDR_LENGTH ||
        std::memcmp(bytes + at + 4, "IHDR", 4) != 0)
        return false;
    const unsigned char *ihdr = bytes + at + PNG_CHUNK_HEADER;
    info.mime = "image/png";
    info.width = big_endian_32(ihdr);
    info.height = big_endian_32(ihdr + 4);
    const unsigned colour_type = ihdr[9];
    info.depth = png_depth(ihdr[8], colour_type);
    if (info.width == 0 || info.height == 0 || info.depth == 0)
        return false;
    // colors is not written on this path and keeps the 0 of a fresh picture_info.
    if (colour_type != PNG_INDEXED)
        return true;
    // An indexed image: its palette's entries, three bytes each.
    at += PNG_CHUNK_HEADER + PNG_IHDR_LENGTH + 4; // and the CRC
    while (n - at >= PNG_CHUNK_HEADER) {
        const std::uint32_t length = big_endian_32(bytes + at);
        if (std::memcmp(bytes + at + 4, "PLTE", 4) == 0) {
            // A PLTE chunk of 768 bytes gives 256 entries.
            info.colors = length / 3;
            return true;
        }
        // A palette has to stand before the image data, so meeting IDAT first ends the search.
        if (std::memcmp(bytes + at + 4, "IDAT", 4) == 0 || n - at - PNG_CHUNK_HEADER < std::size_t{length} + 4)
            return false;
        // Header, data and CRC: a chunk with 4 bytes of data moves on by 16.
        at += PNG_CHUNK_HEADER + length + 4;
    }
    return false;
}

// The start-of-frame markers: C0-CF but C4 (Huffman tables), C8
// (reserved) and CC (arithmetic coding conditioning).
bool is_start_of_frame(unsigned char marker)
{
    return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

// A marker that stands alone, without a length: TEM and RST0-RST7.
bool stands_alone(unsigned char marker)
{
    return marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7);
}

// Walks from segment to segment, using each length to jump to the next marker, until a
// start-of-frame segment gives the size.
bool read_jpeg(const unsigned char *bytes, std::size_t n, picture_info &info)
{
    // Past the start-of-image marker, which read_picture_info has matched.
    std::size_t at = 2;
    while (at + 4 <= n) {
        if (bytes[at] != JPEG_MARKER)
            return false;
        const unsigned char marker = bytes[at + 1];
        // Moves one byte only, so that the second ff of ff ff c0 is read again as the lead of
        // marker c0.
        if (marker == JPEG_MARKER) { // fill byte
            ++at;
            continue;
        }
        if (stands_alone(marker)) {
            at += 2;
            continue;
        }
        if (marker == JPEG_START_OF_SCAN || marker == JPEG_END_OF_IMAGE)
            return false;
        const std::uint32_t length = big_endian_16(bytes + at + 2); // with itself, not the marker
        // The length counts its own two bytes, so less than 2 is malformed. The other test keeps
        // the segment inside the buffer; n - at is at least 4 here, so the subtraction cannot
        // wrap.
        if (length < 2 || n - at - 2 < length)
            return false;
        if (is_start_of_frame(marker)) {
            // Precision, height, width, components.
            if (length < 8)
                return false;
            // Past marker and length. The 8 bytes required are the length (2), precision (1),
            // height (2), width (2) and component count (1), so frame[5] is the last of them.
            const unsigned char *frame = bytes + at + 4;
            info.mime = "image/jpeg";
            info.height = big_endian_16(frame + 1);
            info.width = big_endian_16(frame + 3);
            // Precision times components: 8 bits and 3 components make 24.
            info.depth = std::uint32_t{frame[0]} * frame[5];
            info.colors = 0;
            // Height is left untested: JPEG allows 0 in the frame header, with the line count
            // following in a later segment.
            return info.width != 0 && info.depth != 0;
        }
        at += 2 + length;
    }
    return false;
}

} // namespace

// The size is tested before the bytes, so an empty file is refused without reading any.
bool read_picture_info(const unsigned char *bytes, std::size_t n, picture_info &info)
{
    if (n >= sizeof PNG_SIGNATURE && std::memcmp(bytes, PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0)
        return read_png(bytes, n, info);
    // The third byte is the lead of the next marker, where read_jpeg starts its walk.
    if (n >= 3 && bytes[0] == JPEG_MARKER && bytes[1] == JPEG_START_OF_IMAGE && bytes[2] == JPEG_MARKER)
        return read_jpeg(bytes, n, info);
    return false;
}

std::vector<unsigned char> picture_block(const picture_info &info, const std::vector<unsigned char> &image)
{
    std::vector<unsigned char> block;
    const std::size_t mime_length = std::strlen(info.mime);
    // 32 is the eight 4-byte fields; a 1000-byte PNG makes 32 + 9 + 1000 = 1041 bytes.
    block.reserve(32 + mime_length + image.size());
    put_32(block, FRONT_COVER);
    put_32(block, mime_length);
    block.insert(block.end(), info.mime, info.mime + mime_length);
    put_32(block, 0); // the description: none
    put_32(block, info.width);
    put_32(block, info.height);
    put_32(block, info.depth);
    put_32(block, info.colors);
    put_32(block, image.size());
    block.insert(block.end(), image.begin(), image.end());
    return block;
}

std::string base64(const std::vector<unsigned char> &bytes)
{
    static const char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    // Four digits for each group of three bytes begun: 4 bytes take 8 digits.
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Bytes missing from the last group count as zero and their digits become '='. The single
        // byte 0x4d gives "TQ==".
        const std::size_t left = bytes.size() - i;
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16 | (left > 1 ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                                    (left > 2 ? bytes[i + 2] : 0);
        text += DIGITS[group >> 18 & 63];
        text += DIGITS[group >> 12 & 63];
        text += left > 1 ? DIGITS[group >> 6 & 63] : '=';
        text += left > 2 ? DIGITS[group & 63] : '=';
    }
    return text;
}

// cover is assigned only on success; on a failure it keeps what it held.
picture_load_result load_picture(const char *path, cover_picture &cover)
{
    // Cleared so that an old error is not reported; EIO stands in when the stream sets none.
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return {picture_status::unreadable, errno != 0 ? errno : EIO};
    std::vector<unsigned char> image;
    char chunk[65536];
    // The last, short read fails but still leaves its bytes in gcount, so they are taken before
    // the loop ends.
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
        image.insert(image.end(), chunk, chunk + file.gcount());
        // Tested while reading, so that an oversized file is not read to its end.
        if (image.size() > PICTURE_BLOCK_MAX)
            return {picture_status::too_large, 0};
    }
    if (file.bad() || !file.eof())
        return {picture_status::unreadable, errno != 0 ? errno : EIO};
    picture_info info;
    if (!read_picture_info(image.data(), image.size(), info))
        return {picture_status::not_image, 0};
    std::vector<unsigned char> block = picture_block(info, image);
    // The fields can push an image that fits past the limit: 16777200 bytes of PNG make a block of
    // 16777241.
    if (block.size() > PICTURE_BLOCK_MAX)
        return {picture_status::too_large, 0};
    // The block was built from image above, so moving image away now is harmless.
    cover = {info, std::move(image), std::move(block)};
    return {picture_status::ok, 0};
}

std::string picture_message(const picture_load_result &result, const char *path)
{
    switch (result.status) {
    case picture_status::ok:
        break;
    case picture_status::unreadable:
        return std::string("cannot read ") + path + ": " + std::strerror(result.error) + "\n";
    case picture_status::not_image:
        return std::string(path) + " is not a PNG or JPEG picture\n";
    case picture_status::too_large:
        return std::string(path) + " is too large for a picture: 16 MiB at most\n";
    }
    return {};
}

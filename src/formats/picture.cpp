#include "formats/picture.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr std::uint32_t FRONT_COVER = 3; // the FLAC picture type of a front cover
constexpr const char *PNG_MIME = "image/png";
constexpr const char *JPEG_MIME = "image/jpeg";
constexpr std::size_t PICTURE_FIELDS = 32; // type, the two lengths, width, height, depth, colors, data length
constexpr unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::size_t PNG_CHUNK_HEADER = 8; // length and type
constexpr std::size_t PNG_IHDR_LENGTH = 13;
constexpr std::size_t PNG_CRC = 4;
constexpr unsigned PNG_GREY = 0, PNG_TRUECOLOR = 2, PNG_INDEXED = 3, PNG_GREY_ALPHA = 4, PNG_TRUECOLOR_ALPHA = 6;
constexpr unsigned char JPEG_MARKER = 0xff;
constexpr unsigned char JPEG_START_OF_IMAGE = 0xd8;
constexpr unsigned char JPEG_START_OF_SCAN = 0xda; // its entropy-coded data follows the segment
constexpr unsigned char JPEG_END_OF_IMAGE = 0xd9;

std::uint32_t big_endian_32(const unsigned char *p)
{
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::uint32_t big_endian_16(const unsigned char *p)
{
    return std::uint32_t{p[0]} << 8 | p[1];
}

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
    return 0;
}

bool is_png(const unsigned char *bytes, std::size_t n)
{
    return n >= sizeof PNG_SIGNATURE && std::memcmp(bytes, PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0;
}

bool is_jpeg(const unsigned char *bytes, std::size_t n)
{
    return n >= 3 && bytes[0] == JPEG_MARKER && bytes[1] == JPEG_START_OF_IMAGE && bytes[2] == JPEG_MARKER;
}

// A PNG's chunks walked to IEND, every one whole within the n bytes: the
// IHDR first, for an indexed image a PLTE before the first IDAT, an IDAT,
// then IEND. The CRCs are not checked; bytes after IEND are left alone.
bool read_png(const unsigned char *bytes, std::size_t n, picture_info &info)
{
    std::size_t at = sizeof PNG_SIGNATURE;
    if (n - at < PNG_CHUNK_HEADER + PNG_IHDR_LENGTH + PNG_CRC || big_endian_32(bytes + at) != PNG_IHDR_LENGTH ||
        std::memcmp(bytes + at + 4, "IHDR", 4) != 0)
        return false;
    const unsigned char *ihdr = bytes + at + PNG_CHUNK_HEADER;
    info.mime = PNG_MIME;
    info.width = big_endian_32(ihdr);
    info.height = big_endian_32(ihdr + 4);
    const unsigned colour_type = ihdr[9];
    info.depth = png_depth(ihdr[8], colour_type);
    info.colors = 0;
    if (info.width == 0 || info.height == 0 || info.depth == 0)
        return false;
    at += PNG_CHUNK_HEADER + PNG_IHDR_LENGTH + PNG_CRC;
    bool palette = false, image_data = false;
    while (n - at >= PNG_CHUNK_HEADER + PNG_CRC) {
        const std::size_t length = big_endian_32(bytes + at);
        const unsigned char *type = bytes + at + 4;
        if (length > n - at - PNG_CHUNK_HEADER - PNG_CRC)
            return false; // cut short
        if (std::memcmp(type, "IEND", 4) == 0)
            return image_data && length == 0;
        if (std::memcmp(type, "IHDR", 4) == 0)
            return false;
        if (std::memcmp(type, "PLTE", 4) == 0) {
            if (palette || image_data || length == 0 || length % 3 != 0 || length / 3 > 256)
                return false;
            palette = true;
            if (colour_type == PNG_INDEXED)
                info.colors = static_cast<std::uint32_t>(length / 3);
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            if (colour_type == PNG_INDEXED && !palette)
                return false;
            image_data = true;
        }
        at += PNG_CHUNK_HEADER + length + PNG_CRC;
    }
    return false; // no IEND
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

// The entropy-coded data after a scan's header: up to the next marker
// (0xff and a byte other than 0, the stuffing, or RST0-RST7), the offset
// of its 0xff; n when there is none.
std::size_t after_scan(const unsigned char *bytes, std::size_t n, std::size_t at)
{
    for (; at + 1 < n; ++at) {
        if (bytes[at] != JPEG_MARKER)
            continue;
        const unsigned char next = bytes[at + 1];
        if (next != 0 && next != JPEG_MARKER && !(next >= 0xd0 && next <= 0xd7))
            return at;
    }
    return n;
}

// A JPEG's segments walked to the end of the image, every one whole within
// the n bytes: the frame header (its first start-of-frame segment) before
// the first scan, each scan's data up to the marker after it, then EOI.
// Bytes after EOI are left alone.
bool read_jpeg(const unsigned char *bytes, std::size_t n, picture_info &info)
{
    std::size_t at = 2;
    bool frame_seen = false;
    while (n - at >= 2) {
        if (bytes[at] != JPEG_MARKER)
            return false;
        const unsigned char marker = bytes[at + 1];
        if (marker == JPEG_MARKER) { // fill byte
            ++at;
            continue;
        }
        if (marker == JPEG_END_OF_IMAGE)
            return frame_seen;
        if (marker == JPEG_START_OF_IMAGE)
            return false;
        if (stands_alone(marker)) {
            at += 2;
            continue;
        }
        if (n - at < 4)
            return false;
        const std::size_t length = big_endian_16(bytes + at + 2); // with itself, not the marker
        if (length < 2 || length > n - at - 2)
            return false;
        if (is_start_of_frame(marker) && !frame_seen) {
            // Precision, height, width, components.
            if (length < 8)
                return false;
            const unsigned char *frame = bytes + at + 4;
            info.mime = JPEG_MIME;
            info.height = big_endian_16(frame + 1);
            info.width = big_endian_16(frame + 3);
            info.depth = std::uint32_t{frame[0]} * frame[5];
            info.colors = 0;
            if (info.width == 0 || info.depth == 0)
                return false;
            frame_seen = true;
        }
        at += 2 + length;
        if (marker == JPEG_START_OF_SCAN) {
            if (!frame_seen)
                return false;
            at = after_scan(bytes, n, at);
        }
    }
    return false; // no EOI
}

} // namespace

bool read_picture_info(const unsigned char *bytes, std::size_t n, picture_info &info)
{
    if (is_png(bytes, n))
        return read_png(bytes, n, info);
    if (is_jpeg(bytes, n))
        return read_jpeg(bytes, n, info);
    return false;
}

std::vector<unsigned char> picture_block(const picture_info &info, const std::vector<unsigned char> &image)
{
    std::vector<unsigned char> block;
    const std::size_t mime_length = std::strlen(info.mime);
    block.reserve(PICTURE_FIELDS + mime_length + image.size());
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
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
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

std::size_t picture_image_max(const char *mime)
{
    return PICTURE_BLOCK_MAX - PICTURE_FIELDS - std::strlen(mime);
}

std::size_t picture_image_max_of_any()
{
    return std::max(picture_image_max(PNG_MIME), picture_image_max(JPEG_MIME));
}

cover_result make_cover(std::vector<unsigned char> &&image, cover_picture &cover)
{
    const char *mime = is_png(image.data(), image.size())    ? PNG_MIME
                       : is_jpeg(image.data(), image.size()) ? JPEG_MIME
                                                             : nullptr;
    if (mime == nullptr)
        return {cover_status::not_image, 0};
    if (image.size() > picture_image_max(mime))
        return {cover_status::too_large, picture_image_max(mime)};
    picture_info info;
    if (!read_picture_info(image.data(), image.size(), info))
        return {cover_status::not_image, 0};
    std::vector<unsigned char> block = picture_block(info, image);
    cover = {info, std::move(image), std::move(block)};
    return {cover_status::ok, 0};
}

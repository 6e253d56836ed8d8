// The front cover: a PNG or JPEG file, what its header says of it, the
// FLAC PICTURE block that carries it, and that block in base64 for an Ogg
// Vorbis comment. All pure: cli/cover_file.h reads the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What a PICTURE block says of its image.
struct picture_info {
    const char *mime = ""; // "image/png" or "image/jpeg"
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 0;  // bits a pixel
    std::uint32_t colors = 0; // palette entries of an indexed PNG, else 0
};

// The image's type, size and depth: a PNG's IHDR (and PLTE for an indexed
// one) or a JPEG's start-of-frame segment. False when the bytes are
// neither, or not whole: a PNG's chunks are walked to IEND, a JPEG's
// segments and scans to EOI, each within the n bytes (the image data
// itself is not decoded, nor a PNG's CRCs checked).
bool read_picture_info(const unsigned char *bytes, std::size_t n, picture_info &info);

// The body of a FLAC PICTURE block (without the 4-byte block header) of
// picture type 3, the front cover, big-endian: type, MIME type, an empty
// description, width, height, depth, colors, and the image.
std::vector<unsigned char> picture_block(const picture_info &info, const std::vector<unsigned char> &image);

// The bytes in base64 (RFC 4648), padded with '='.
std::string base64(const std::vector<unsigned char> &bytes);

// The largest PICTURE block body libFLAC writes. A block's length field
// has 24 bits, but libFLAC (1.4 and 1.5 alike) builds each metadata block,
// its 4-byte header and body, in a bit writer that will not grow past
// 2^24 bytes: a longer body fails the encoder with
// FLAC__STREAM_ENCODER_FRAMING_ERROR.
constexpr std::size_t PICTURE_BLOCK_MAX = (std::size_t{1} << 24) - 4;

// The largest image of the MIME type whose block fits PICTURE_BLOCK_MAX:
// 16,777,171 bytes for a PNG, 16,777,170 for a JPEG.
std::size_t picture_image_max(const char *mime);

// A cover read once for every file of the run.
struct cover_picture {
    picture_info info;
    std::vector<unsigned char> image;
    std::vector<unsigned char> block; // picture_block of the two
};

// The largest image of any type: more than this is too large for a cover.
std::size_t picture_image_max_of_any();

enum class cover_status {
    ok,
    not_image, // neither PNG nor JPEG, or not whole
    too_large, // the block would pass PICTURE_BLOCK_MAX
};

struct cover_result {
    cover_status status;
    std::size_t most; // for too_large: picture_image_max of its type
};

// Makes the cover of an image file's bytes, which it takes.
cover_result make_cover(std::vector<unsigned char> &&image, cover_picture &cover);

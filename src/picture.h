// The front cover: a PNG or JPEG file, what its header says of it, the
// FLAC PICTURE block that carries it, and that block in base64 for an Ogg
// Vorbis comment. All pure but load_picture, which reads the file.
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

// The image's type, size and depth from its first bytes: a PNG's IHDR
// (and PLTE for an indexed one) or a JPEG's start-of-frame segment; false
// when the bytes are neither, or cut short.
bool read_picture_info(const unsigned char *bytes, std::size_t n, picture_info &info);

// The body of a FLAC PICTURE block (without the 4-byte block header) of
// picture type 3, the front cover, big-endian: type, MIME type, an empty
// description, width, height, depth, colors, and the image.
std::vector<unsigned char> picture_block(const picture_info &info, const std::vector<unsigned char> &image);

// The bytes in base64 (RFC 4648), padded with '='.
std::string base64(const std::vector<unsigned char> &bytes);

// A FLAC block's length field has 24 bits: the block body at most this.
constexpr std::size_t PICTURE_BLOCK_MAX = (std::size_t{1} << 24) - 1;

// A cover read once for every file of the run.
struct cover_picture {
    picture_info info;
    std::vector<unsigned char> image;
    std::vector<unsigned char> block; // picture_block of the two
};

enum class picture_status {
    ok,
    unreadable, // missing, or a read failed: error says why
    not_image,  // neither PNG nor JPEG
    too_large,  // the block would pass PICTURE_BLOCK_MAX
};

struct picture_load_result {
    picture_status status;
    int error; // errno for unreadable
};

// Reads the file at path whole and makes its cover.
picture_load_result load_picture(const char *path, cover_picture &cover);

// The one line that says why path could not be the cover.
std::string picture_message(const picture_load_result &result, const char *path);

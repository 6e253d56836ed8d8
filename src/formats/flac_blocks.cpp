/*
 * Builds FLAC metadata in two forms: libFLAC objects for an encoder to take, and raw bytes for
 * writing over a block already in a file. An object is made whole or not at all: when libFLAC
 * refuses a step, the half-made block is deleted and null returned. The raw form has to be as long
 * as what libFLAC writes for the same comments, because flac_stream.cpp measures the room it keeps
 * with it.
 */
#include "formats/flac_blocks.h"

#include <FLAC/metadata.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace {

bool add_comment(FLAC__StreamMetadata *block, const std::string &name, std::string_view value)
{
    std::string text = name;
    text += '=';
    text += value;
    FLAC__StreamMetadata_VorbisComment_Entry entry;
    entry.length = static_cast<FLAC__uint32>(text.size());
    entry.entry = reinterpret_cast<FLAC__byte *>(text.data());
    // The last argument has libFLAC copy the entry, which points into text and would dangle after
    // the return.
    return FLAC__metadata_object_vorbiscomment_append_comment(block, entry, true) != 0;
}

} // namespace

FLAC__StreamMetadata *new_comment_metadata(const std::vector<tag_comment> &comments)
{
    FLAC__StreamMetadata *block = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    if (block == nullptr)
        return nullptr;
    bool made = true;
    for (const tag_comment &comment : comments)
        made = made && add_comment(block, comment.name, comment.value);
    if (!made) {
        FLAC__metadata_object_delete(block);
        return nullptr;
    }
    return block;
}

FLAC__StreamMetadata *new_picture_metadata(const cover_picture &cover)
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

std::vector<unsigned char> flac_comment_block(const std::vector<tag_comment> &comments)
{
    // The header's bytes are held as zeros until the body's length is known.
    std::vector<unsigned char> block(FLAC__STREAM_METADATA_HEADER_LENGTH);
    // Lengths inside the body are little-endian, unlike the block header's: 300 goes out as 2c 01
    // 00 00.
    const auto put_32 = [&block](std::size_t n) {
        for (int i = 0; i < 4; ++i)
            block.push_back(static_cast<unsigned char>(n >> (8 * i) & 0xff));
    };
    const std::string_view vendor = FLAC__VENDOR_STRING;
    put_32(vendor.size());
    block.insert(block.end(), vendor.begin(), vendor.end());
    put_32(comments.size());
    for (const tag_comment &comment : comments) {
        // The 1 is for the equals sign: TITLE with a value of 3 bytes gives 9.
        put_32(comment.name.size() + 1 + comment.value.size());
        block.insert(block.end(), comment.name.begin(), comment.name.end());
        block.push_back('=');
        block.insert(block.end(), comment.value.begin(), comment.value.end());
    }
    // The length leaves out the header itself and is big-endian in 24 bits: 300 becomes 00 01 2c.
    const std::size_t body = block.size() - FLAC__STREAM_METADATA_HEADER_LENGTH;
    block[0] = FLAC__METADATA_TYPE_VORBIS_COMMENT; // not the last block
    block[1] = static_cast<unsigned char>(body >> 16 & 0xff);
    block[2] = static_cast<unsigned char>(body >> 8 & 0xff);
    block[3] = static_cast<unsigned char>(body & 0xff);
    return block;
}

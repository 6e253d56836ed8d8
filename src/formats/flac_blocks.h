// The metadata blocks of a FLAC file made from the track's facts, for
// the FLAC stream (flac_stream.cpp): its VORBIS_COMMENT block, as libFLAC
// takes it and as its bytes are written again with the ReplayGain tags,
// and its PICTURE block. Built only with libFLAC (BGM_HAVE_FLAC).
#pragma once

#include "formats/picture.h"
#include "formats/tag_list.h"

#include <FLAC/format.h>

#include <vector>

// The VORBIS_COMMENT block of the comments, in their order, the
// caller's to delete (FLAC__metadata_object_delete); null when libFLAC
// could not have the memory for it.
FLAC__StreamMetadata *new_comment_metadata(const std::vector<tag_comment> &comments);

// The front cover's PICTURE block, its fields from the image's header,
// the caller's to delete; null when libFLAC could not have the memory for
// it.
FLAC__StreamMetadata *new_picture_metadata(const cover_picture &cover);

// The VORBIS_COMMENT block, its 4-byte header (not the last block) and
// body, as libFLAC writes it: its own vendor string, then the comments.
std::vector<unsigned char> flac_comment_block(const std::vector<tag_comment> &comments);

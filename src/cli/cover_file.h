// The cover of --picture=: its file read whole through the platform
// layer, made into the cover (formats/picture.h), and the line that says
// why it cannot be.
#pragma once

#include "formats/picture.h"

#include <cstddef>
#include <string>

enum class picture_status {
    ok,
    unreadable, // missing, or a read failed: error says why
    not_image,  // neither PNG nor JPEG, or not whole
    too_large,  // the block would pass PICTURE_BLOCK_MAX
};

struct picture_load_result {
    picture_status status;
    int error;        // for unreadable: errno's number, or the platform's own
    std::size_t most; // for too_large: picture_image_max of its type
};

// Reads the file at path whole (never waiting on a FIFO without a writer)
// and makes its cover.
picture_load_result load_picture(const char *path, cover_picture &cover);

// The one line that says why path could not be the cover.
std::string picture_message(const picture_load_result &result, const char *path);

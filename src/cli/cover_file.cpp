/*
 * Loads a picture file into a cover in two steps, the read and then make_cover, and folds the
 * failures of both into one picture_load_result, from which picture_message words the line for the
 * user.
 */
#include "cli/cover_file.h"

#include "platform/platform.h"

#include <utility>
#include <vector>

picture_load_result load_picture(const char *path, cover_picture &cover)
{
    std::vector<unsigned char> image;
    int error = 0;
    // The picture's type is not known before its bytes are read, so the read takes one limit for
    // any type; make_cover reports the limit that applied in most.
    if (!read_small_file(path, picture_image_max_of_any(), image, error))
        return {picture_status::unreadable, error, 0};
    const cover_result made = make_cover(std::move(image), cover);
    switch (made.status) {
    case cover_status::ok:
        break;
    case cover_status::not_image:
        return {picture_status::not_image, 0, 0};
    case cover_status::too_large:
        return {picture_status::too_large, 0, made.most};
    }
    return {picture_status::ok, 0, 0};
}

std::string picture_message(const picture_load_result &result, const char *path)
{
    switch (result.status) {
    case picture_status::ok:
        break;
    case picture_status::unreadable:
        return std::string("cannot read ") + path + ": " + error_text(result.error) + "\n";
    case picture_status::not_image:
        return std::string(path) + " is not a PNG or JPEG picture\n";
    case picture_status::too_large:
        return std::string(path) + " is too large for a picture: " + std::to_string(result.most) + " bytes at most\n";
    }
    // Reached for ok, which has nothing to say.
    return {};
}

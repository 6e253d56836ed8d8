/*
 * Cuts a track's title out of its file name by length alone.
 */
#include "plan/track_table.h"

namespace {

constexpr std::string_view NUMBER_PREFIX = "01-"; // two digits and a hyphen
constexpr std::string_view EXTENSION = ".wav";

} // namespace

std::string_view track_title(const track_entry &entry)
{
    // Views entry.name without copying; it must hold at least 7 characters.
    std::string_view name = entry.name;
    name.remove_prefix(NUMBER_PREFIX.size());
    name.remove_suffix(EXTENSION.size());
    return name;
}

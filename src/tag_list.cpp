/*
 * Merges the program's own tags with the user's into one ordered list, and checks names and
 * values. file_comments builds the list front to back: add_own settles a name the program writes,
 * is_own_name keeps those names out of the pass over the other given tags, and add_given stands in
 * for the loop names when the track has no loop. Names are compared through same_tag_name, so a
 * given "title" replaces TITLE. file_comments does not call is_tag_name or is_utf8 itself: a
 * caller that needs checked tags calls them first.
 */
#include "tag_list.h"

#include <cstddef>
#include <cstdio>
#include <utility>

namespace {

constexpr const char *TITLE = "TITLE";
constexpr const char *TRACKNUMBER = "TRACKNUMBER";
constexpr const char *TRACKTOTAL = "TRACKTOTAL";
constexpr const char *LOOPSTART = "LOOPSTART";
constexpr const char *LOOPLENGTH = "LOOPLENGTH";

// The names the program writes: a given tag of one of these replaces it.
constexpr const char *OWN_NAMES[] = {TITLE, TRACKNUMBER, TRACKTOTAL, LOOPSTART, LOOPLENGTH};

// Changes ASCII letters only, so bytes from 0x80 up pass through as they are and no locale plays a
// part.
char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool is_own_name(std::string_view name)
{
    for (const char *own : OWN_NAMES) {
        if (same_tag_name(name, own))
            return true;
    }
    return false;
}

// The program's value for name, or the given values in its place.
void add_own(std::vector<tag_comment> &list, const char *name, const std::string &value,
             const std::vector<user_tag> &given)
{
    bool replaced = false;
    for (const user_tag &tag : given) {
        if (same_tag_name(tag.name, name)) {
            // The name keeps the case it was given in. The views are copied into strings, so the
            // list does not depend on the argument they point into.
            list.push_back({std::string(tag.name), std::string(tag.value)});
            replaced = true;
        }
    }
    if (!replaced)
        list.push_back({name, value});
}

// Given values of a name the program writes only with loop points.
void add_given(std::vector<tag_comment> &list, const char *name, const std::vector<user_tag> &given)
{
    for (const user_tag &tag : given) {
        if (same_tag_name(tag.name, name))
            list.push_back({std::string(tag.name), std::string(tag.value)});
    }
}

// The program never sets a locale: the point is the decimal point.
std::string gain_text(double db)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f dB", db);
    return text;
}

std::string peak_text(double peak)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", peak);
    return text;
}

} // namespace

bool is_tag_name(std::string_view text)
{
    if (text.empty())
        return false;
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it
        // is unsigned, they fail the second.
        if (c < 0x20 || c > 0x7d || c == '=')
            return false;
    }
    return true;
}

bool is_utf8(std::string_view text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const unsigned char *end = p + text.size();
    while (p < end) {
        const unsigned char lead = *p++;
        if (lead < 0x80)
            continue;
        int more;
        std::uint32_t code;
        std::uint32_t least; // the smallest code point of that length: shorter is overlong
        if (lead >= 0xc2 && lead <= 0xdf) {
            more = 1, code = lead & 0x1fu, least = 0x80;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            // For E2 82 AC the lead gives 2, the next byte 2 << 6 | 2 = 0x82, the last 0x82 << 6 |
            // 0x2c = 0x20ac, which is not below 0x800 and passes.
            more = 2, code = lead & 0x0fu, least = 0x800;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            more = 3, code = lead & 0x07u, least = 0x10000;
        } else {
            return false; // a continuation byte, or a lead of an overlong or too long form
        }
        // Has to come before the loop below, which reads that many bytes without looking at end.
        if (end - p < more)
            return false;
        for (int i = 0; i < more; ++i, ++p) {
            if ((*p & 0xc0) != 0x80)
                return false;
            code = code << 6 | (*p & 0x3fu);
        }
        // The ranges of the lead byte do not rule these out: E0 80 80 gives 0, ED A0 80 gives
        // 0xd800 and F4 90 80 80 gives 0x110000.
        if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
    }
    return true;
}

bool same_tag_name(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i]))
            return false;
    }
    return true;
}

std::vector<tag_comment> file_comments(const own_tags &own, const std::vector<user_tag> &given,
                                       std::vector<tag_comment> extra)
{
    std::vector<tag_comment> list;
    add_own(list, TITLE, std::string(own.title), given);
    add_own(list, TRACKNUMBER, std::to_string(own.track_number), given);
    add_own(list, TRACKTOTAL, std::to_string(own.track_total), given);
    for (const user_tag &tag : given) {
        // add_own or add_given places these names; without the test they would appear twice.
        if (!is_own_name(tag.name))
            list.push_back({std::string(tag.name), std::string(tag.value)});
    }
    if (own.replaygain != nullptr && own.replaygain->known) {
        const replaygain_values &rg = *own.replaygain;
        list.push_back({"REPLAYGAIN_TRACK_GAIN", gain_text(rg.track_gain)});
        list.push_back({"REPLAYGAIN_TRACK_PEAK", peak_text(rg.track_peak)});
        if (rg.album_known) {
            list.push_back({"REPLAYGAIN_ALBUM_GAIN", gain_text(rg.album_gain)});
            list.push_back({"REPLAYGAIN_ALBUM_PEAK", peak_text(rg.album_peak)});
        }
    }
    for (tag_comment &comment : extra)
        list.push_back(std::move(comment));
    if (own.loop) {
        add_own(list, LOOPSTART, std::to_string(own.loop_start), given);
        add_own(list, LOOPLENGTH, std::to_string(own.loop_length), given);
    } else {
        // Without a loop, given loop tags still go last, LOOPSTART before LOOPLENGTH whatever
        // order they were given in.
        add_given(list, LOOPSTART, given);
        add_given(list, LOOPLENGTH, given);
    }
    return list;
}

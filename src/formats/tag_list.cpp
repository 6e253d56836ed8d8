#include "formats/tag_list.h"

#include <cstddef>
#include <cstdio>
#include <iterator>
#include <utility>

namespace {

constexpr const char *TITLE = "TITLE";
constexpr const char *TRACKNUMBER = "TRACKNUMBER";
constexpr const char *TRACKTOTAL = "TRACKTOTAL";
constexpr const char *LOOPSTART = "LOOPSTART";
constexpr const char *LOOPLENGTH = "LOOPLENGTH";
constexpr const char *LOOP_START = "LOOP_START";
constexpr const char *LOOP_END = "LOOP_END";

// The loop tags in the order they are written. LOOPLENGTH comes before
// LOOP_END: one engine adds the start to the end it holds when it reads a
// length, so an end read before the length would come out too far.
constexpr const char *LOOP_NAMES[] = {LOOPSTART, LOOPLENGTH, LOOP_START, LOOP_END};

// The names the program writes: a given tag of one of these replaces it.
constexpr const char *OWN_NAMES[] = {TITLE, TRACKNUMBER, TRACKTOTAL, LOOPSTART, LOOPLENGTH, LOOP_START, LOOP_END};

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool is_loop_name(std::string_view name)
{
    for (const char *loop : LOOP_NAMES) {
        if (same_tag_name(name, loop))
            return true;
    }
    return false;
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
            more = 2, code = lead & 0x0fu, least = 0x800;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            more = 3, code = lead & 0x07u, least = 0x10000;
        } else {
            return false; // a continuation byte, or a lead of an overlong or too long form
        }
        if (end - p < more)
            return false;
        for (int i = 0; i < more; ++i, ++p) {
            if ((*p & 0xc0) != 0x80)
                return false;
            code = code << 6 | (*p & 0x3fu);
        }
        if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
    }
    return true;
}

bool holds_fffe_or_ffff(std::string_view text)
{
    // In UTF-8 no other code point has these bytes in a row.
    return text.find("\xef\xbf\xbe") != std::string_view::npos || text.find("\xef\xbf\xbf") != std::string_view::npos;
}

bool is_replaygain_name(std::string_view name)
{
    constexpr std::string_view prefix = "REPLAYGAIN_";
    return name.size() >= prefix.size() && same_tag_name(name.substr(0, prefix.size()), prefix);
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

const replaygain_values &widest_replaygain()
{
    static const replaygain_values widest = {true, true, -999.99, 99.999999, true, -999.99, 99.999999};
    return widest;
}

kept_tags::kept_tags(const own_tags &tags, const std::vector<user_tag> &given_tags)
    : title(tags.title), own(tags)
{
    own.title = title;
    own.replaygain = nullptr;
    texts.reserve(2 * given_tags.size());
    for (const user_tag &tag : given_tags) {
        texts.emplace_back(tag.name);
        texts.emplace_back(tag.value);
    }
    // The views after every copy is made: the texts do not move again.
    for (std::size_t i = 0; i < given_tags.size(); ++i)
        given.push_back({texts[2 * i], texts[2 * i + 1]});
}

std::vector<tag_comment> kept_tags::comments(const replaygain_values *replaygain, std::vector<tag_comment> extra) const
{
    own_tags with = own;
    with.replaygain = replaygain;
    return file_comments(with, given, std::move(extra));
}

bool ends_a_loop_value(const tag_comment &comment)
{
    const std::size_t low = (comment.name.size() + 1 + comment.value.size()) & 0xffu;
    return low < '0' || low > '9';
}

bool loop_values_end_cleanly(const std::vector<tag_comment> &comments)
{
    for (std::size_t i = 0; i + 1 < comments.size(); ++i) {
        if (is_loop_name(comments[i].name) && !ends_a_loop_value(comments[i + 1]))
            return false;
    }
    return true;
}

std::vector<tag_comment> file_comments(const own_tags &own, const std::vector<user_tag> &given,
                                       std::vector<tag_comment> extra)
{
    std::vector<tag_comment> loops;
    // Each in frames: the start, the length, the start again and the
    // frame just after the loop's last, as every engine that reads an end
    // takes it.
    const std::uint64_t values[] = {own.loop_start, own.loop_length, own.loop_start, own.loop_start + own.loop_length};
    for (std::size_t i = 0; i < std::size(LOOP_NAMES); ++i) {
        if (own.loop)
            add_own(loops, LOOP_NAMES[i], std::to_string(values[i]), given);
        else
            add_given(loops, LOOP_NAMES[i], given);
    }
    std::vector<tag_comment> rest;
    add_own(rest, TITLE, std::string(own.title), given);
    add_own(rest, TRACKNUMBER, std::to_string(own.track_number), given);
    add_own(rest, TRACKTOTAL, std::to_string(own.track_total), given);
    for (const user_tag &tag : given) {
        if (!is_own_name(tag.name))
            rest.push_back({std::string(tag.name), std::string(tag.value)});
    }
    if (own.replaygain != nullptr && own.replaygain->known) {
        const replaygain_values &rg = *own.replaygain;
        rest.push_back({"REPLAYGAIN_TRACK_GAIN", gain_text(rg.track_gain)});
        rest.push_back({"REPLAYGAIN_TRACK_PEAK", peak_text(rg.track_peak)});
        if (rg.album_known) {
            rest.push_back({"REPLAYGAIN_ALBUM_GAIN", gain_text(rg.album_gain)});
            rest.push_back({"REPLAYGAIN_ALBUM_PEAK", peak_text(rg.album_peak)});
        }
    }

    // The loop tags first, so that they lie well inside the page the
    // comments begin on whatever follows; each followed by a comment whose
    // length does not end the value in a digit: where the next one's would,
    // the first later one whose length does not moves up in front of it.
    std::vector<tag_comment> list;
    for (std::size_t i = 0; i < loops.size(); ++i) {
        list.push_back(std::move(loops[i]));
        const tag_comment *next = i + 1 < loops.size() ? &loops[i + 1]
                                  : !rest.empty() ? &rest.front()
                                  : !extra.empty() ? &extra.front()
                                                   : nullptr;
        if (next == nullptr || ends_a_loop_value(*next))
            continue;
        for (std::size_t j = 0; j < rest.size(); ++j) {
            if (ends_a_loop_value(rest[j])) {
                list.push_back(std::move(rest[j]));
                rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(j));
                break;
            }
        }
    }
    for (tag_comment &comment : rest)
        list.push_back(std::move(comment));
    // The cover last.
    for (tag_comment &comment : extra)
        list.push_back(std::move(comment));
    return list;
}

/*
 * Works out which loop several game engines and players would take from the bytes or comments of a
 * FLAC or Ogg Vorbis file, by following each one's own way of reading. The zmusic and doom readers
 * walk the raw file through a byte_reader, whose position their helpers share and move on. The
 * SDL_mixer and vgmstream readers take a list of comments such as comments_of gives, and the web
 * loader scans the Ogg pages by itself. Loops are in frames with the end excluded, and a file
 * without loop tags gives the whole file. A last helper builds a JPEG of a wanted size.
 */
#include "loop_readers.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <strings.h>

namespace {

// Gives 0 when fewer than four bytes are left, so a cut-off file reads as having a zero length or
// count. The top byte is widened before its shift because 0x80 and above, moved up 24 bits, does
// not fit an int.
std::uint32_t le32(const file_bytes &b, std::size_t at)
{
    return at + 4 <= b.size() ? static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                                           static_cast<std::uint32_t>(b[at + 3]) << 24)
                              : 0;
}

// Gives false when the text would run past the end, so callers can probe a place near or at the
// end of the file without checking first.
bool has_text(const file_bytes &b, std::size_t at, std::string_view text)
{
    return at + text.size() <= b.size() && std::equal(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

// A file read through a position, as the engines' memory readers do: a
// read past the end gives what is left, a seek past the end fails.
struct byte_reader {
    // Held by reference, so the bytes must outlive the reader.
    const file_bytes &b;
    // Must not pass b.size(), or the subtraction in read would wrap to a huge count. read and skip
    // keep to this, and doom_loop checks the same bound before it sets the position by hand.
    std::size_t at = 0;

    std::size_t read(void *to, std::size_t n)
    {
        const std::size_t got = std::min(n, b.size() - at);
        // An empty vector may have a null data(), which memcpy must not be given even for no
        // bytes.
        if (got > 0)
            std::memcpy(to, b.data() + at, got);
        at += got;
        return got;
    }
    // SEEK_CUR; ZMusic's and Woof!'s memory readers refuse a place past
    // the end.
    bool skip(std::int64_t by)
    {
        // The sum is signed and 64 bits wide, so a step back and a length near 4 GiB are both
        // judged rightly. Landing exactly on the end is allowed, and a refused move leaves the
        // position as it was.
        const std::int64_t to = static_cast<std::int64_t>(at) + by;
        if (to < 0 || to > static_cast<std::int64_t>(b.size()))
            return false;
        at = static_cast<std::size_t>(to);
        return true;
    }
    // On a short read value keeps what it had, but the position has already moved to the end.
    bool read_le32(std::uint32_t &value)
    {
        unsigned char four[4];
        if (read(four, 4) != 4)
            return false;
        value = static_cast<std::uint32_t>(four[0] | four[1] << 8 | four[2] << 16) | static_cast<std::uint32_t>(four[3]) << 24;
        return true;
    }
};

// ZMusic's S_ParseTimeTag for a value of digits (samples); a time
// (H:M:S.mmm) in milliseconds. False for anything else, as there.
bool zmusic_time(const char *text, bool &as_samples, std::uint32_t &value)
{
    std::uint32_t times[3] = {0, 0, 0};
    int ms[3] = {0, 0, 0};
    int ms_pos = 0, time_pos = 0;
    bool pcm = true, in_ms = false;
    for (const char *c = text; *c != '\0'; ++c) {
        if (*c >= '0' && *c <= '9') {
            if (in_ms) {
                if (ms_pos < 3)
                    ms[ms_pos++] = *c - '0';
            } else {
                times[time_pos] = times[time_pos] * 10 + static_cast<std::uint32_t>(*c - '0');
            }
        } else if (*c == ':') {
            if (in_ms)
                return false;
            pcm = false;
            if (++time_pos == 3)
                return false;
        } else if (*c == '.') {
            // A point is accepted only after a colon: "12.5" is refused, while "0:12.5" is 12,500
            // ms. On a refusal neither output is written, so the caller's tag keeps its earlier
            // value.
            if (pcm || in_ms)
                return false;
            in_ms = true;
        } else {
            return false;
        }
    }
    // No colon was seen, so the number is a count of samples. Empty text comes here too and gives
    // 0.
    if (pcm) {
        as_samples = true;
        value = times[0];
        return true;
    }
    std::uint32_t t = 0;
    for (int i = 0; i <= time_pos; ++i)
        t = t * 60 + times[i];
    // The digits after the point weigh 100, 10 and 1, and missing ones count as 0. "1:02.5" has
    // the parts 1 and 2, so t is 62 and the value 62 * 1000 + 500 = 62,500.
    value = t * 1000 + static_cast<std::uint32_t>(ms[0] * 100 + ms[1] * 10 + ms[2]);
    as_samples = false;
    return true;
}

// Each value has a flag that tells samples from milliseconds, since the two tags of one file may
// be written differently.
struct zmusic_tags {
    std::uint32_t start = 0;
    bool start_samples = false;
    // Stands for no end tag. In zmusic_loop it becomes -1 ms, then -44 frames, then 4,294,967,252
    // as an unsigned number, which the minimum there cuts to the file's length.
    std::uint32_t end = ~0u;
    bool end_samples = false;
};

// ZMusic's ParseVorbisComments, from the vendor string's length on.
void zmusic_comments(byte_reader &f, zmusic_tags &t)
{
    std::uint32_t vendor = 0;
    if (!f.read_le32(vendor) || !f.skip(vendor))
        return;
    std::uint32_t count = 0;
    if (!f.read_le32(count))
        return;
    bool length_samples = false;
    std::uint32_t length = 0;
    bool end_found = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t size = 0;
        if (!f.read_le32(size))
            return;
        // text holds 127 bytes and the closing zero, so longer comments are stepped over unread,
        // loop tags or not.
        if (size >= 128) {
            if (!f.skip(size))
                return;
            continue;
        }
        char text[128];
        if (f.read(text, size) != size)
            return;
        text[size] = 0;
        // Names match in any case, and their '=' keeps a longer name from matching a shorter one.
        // "LOOP=" alone also sets the start.
        for (const char *name : {"LOOP_START=", "LOOPSTART=", "LOOP="}) {
            if (strncasecmp(text, name, std::strlen(name)) == 0) {
                zmusic_time(text + std::strlen(name), t.start_samples, t.start);
                break;
            }
        }
        for (const char *name : {"LOOP_END=", "LOOPEND="}) {
            if (strncasecmp(text, name, std::strlen(name)) == 0) {
                zmusic_time(text + std::strlen(name), t.end_samples, t.end);
                end_found = true;
                break;
            }
        }
        for (const char *name : {"LOOP_LENGTH=", "LOOPLENGTH="}) {
            if (strncasecmp(text, name, std::strlen(name)) == 0) {
                zmusic_time(text + std::strlen(name), length_samples, length);
                t.end += t.start;
                break;
            }
        }
    }
    // Waits until the whole list is read, so the length may stand before or after the start.
    // LOOPSTART=1000 and LOOPLENGTH=500 give an end of 1500 samples. An end tag turns this step
    // off, and so does a length in another unit than the start.
    if (!end_found && length != 0 && length_samples == t.start_samples) {
        t.end_samples = length_samples;
        t.end = t.start + length;
    }
}

// ZMusic's FindOggComments, just after the first page's "OggS".
void zmusic_ogg(byte_reader &f, zmusic_tags &t)
{
    unsigned char head[27];
    // The caller has taken the four bytes of "OggS", so 23 of the header's 27 are left. Storing
    // them from head + 4 keeps the standard offsets: the page number at 18 and the segment count
    // at 26.
    while (f.read(head + 4, 23) == 23) {
        const std::uint32_t page = static_cast<std::uint32_t>(head[18] | head[19] << 8 | head[20] << 16) |
                                   static_cast<std::uint32_t>(head[21]) << 24;
        const std::uint8_t segments = head[26];
        std::uint8_t sizes[256];
        if (f.read(sizes, segments) != segments)
            break;
        bool comments = false;
        for (int i = 0; i < segments; ++i) {
            std::uint8_t size = sizes[i];
            // Segments of up to 16 bytes are passed over without a look. Larger ones give up their
            // first 8 bytes to the test, which are then taken off what is left to skip.
            if (size > 16) {
                unsigned char vorbis[8];
                if (f.read(vorbis, 8) != 8)
                    return;
                if (vorbis[0] == 3 && std::memcmp(vorbis + 1, "vorbis", 6) == 0) {
                    // The Vorbis signature has 7 bytes but 8 were read. One step back puts the
                    // position on the vendor string's length, where zmusic_comments begins;
                    // "OpusTags" fills all 8 and needs no step.
                    if (!f.skip(-1))
                        return;
                    ++size; // a byte: 255 goes round to 0
                    comments = true;
                } else if (std::memcmp(vorbis, "OpusTags", 8) == 0) {
                    comments = true;
                }
                if (comments) {
                    // Looks for the segment under 255 that ends the packet. If the page's segments
                    // run out first, the comments are not read at all. A first segment of 255 has
                    // become 0 above, so it ends this walk at once and the comments are read even
                    // if the packet is longer.
                    while (size == 255 && ++i < segments)
                        size = sizes[i];
                    if (i < segments)
                        zmusic_comments(f, t);
                    return;
                }
                size = static_cast<std::uint8_t>(size - 8);
            }
            if (!f.skip(size))
                return;
        }
        // After a page numbered 2 or higher the search is over, so comments that begin later in
        // the stream go unseen.
        if (page >= 2)
            break;
        unsigned char oggs[4];
        if (f.read(oggs, 4) != 4 || std::memcmp(oggs, "OggS", 4) != 0)
            break;
        std::memcpy(head, oggs, 4);
    }
}

// ZMusic's FindFlacComments, just after "fLaC".
void zmusic_flac(byte_reader &f, zmusic_tags &t)
{
    bool last = false;
    unsigned char header[4];
    while (!last && f.read(header, 4) == 4) {
        last = (header[0] & 0x80) != 0;
        // A FLAC block header is one byte, with the last-block flag on top and the type in the low
        // 7 bits, then a 24-bit big-endian size. Type 4 holds the comments, whose numbers are
        // little-endian all the same.
        const std::uint32_t size = static_cast<std::uint32_t>(header[1] << 16 | header[2] << 8 | header[3]);
        if ((header[0] & 0x7f) == 4) {
            zmusic_comments(f, t);
            return;
        }
        if (!f.skip(size))
            break;
    }
}

// Woof!'s ParseVorbisComments: the comment's text up to its first zero
// byte, then NAME=VALUE, VALUE as atoi takes it (no ':' in ours).
struct doom_tags {
    int start = 0;
    int end = 0;
};

// Unlike zmusic_comments, this takes just the exact names LOOP_START and LOOP_END in capitals,
// without a limit on a comment's length. A later tag replaces an earlier one.
void doom_comments(byte_reader &f, doom_tags &t)
{
    std::uint32_t value = 0;
    if (!f.read_le32(value) || !f.skip(value))
        return;
    std::uint32_t count = 0;
    if (!f.read_le32(count))
        return;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t size = 0;
        if (!f.read_le32(size))
            return;
        // Where the file has fewer bytes left the read falls short (or the
        // allocation fails) and the walk ends.
        if (size > f.b.size() - f.at)
            break;
        std::string text(size, '\0');
        f.read(text.data(), size);
        // Cuts the text at its first zero byte, as a C string would end. Otherwise find could take
        // a '=' that stands behind the zero.
        text.resize(std::strlen(text.c_str()));
        const std::size_t eq = text.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = text.substr(0, eq);
        const std::string number = text.substr(eq + 1);
        if (number.find(':') != std::string::npos)
            continue; // a time: not in our files
        if (key == "LOOP_START")
            t.start = std::atoi(number.c_str());
        else if (key == "LOOP_END")
            t.end = std::atoi(number.c_str());
    }
}

// The value libvorbis or libFLAC gives as NAME and VALUE.
struct named_value {
    std::string name, value;
};

// Splits at the first '=', so the value may hold more of them. A comment without one is all name,
// with an empty value.
named_value split_comment(const std::string &comment)
{
    const std::size_t eq = comment.find('=');
    if (eq == std::string::npos)
        return {comment, ""};
    return {comment.substr(0, eq), comment.substr(eq + 1)};
}

// SDL_mixer's _Mix_ParseTime for samples; a time is not in our files.
std::int64_t sdl_time(const std::string &value)
{
    return std::strtoll(value.c_str(), nullptr, 10);
}

// The value of the first name that begins with `name` in any case, as
// FFmpeg's dictionary gives it (av_dict_get with AV_DICT_IGNORE_SUFFIX).
const std::string *ffmpeg_value(const std::vector<std::string> &comments, const char *name, std::string &keep)
{
    for (const std::string &c : comments) {
        const named_value v = split_comment(c);
        if (strncasecmp(v.name.c_str(), name, std::strlen(name)) == 0) {
            // The result points into the caller's string, so the next search with the same string
            // overwrites it. Callers must read the number before they search again.
            keep = v.value;
            return &keep;
        }
    }
    return nullptr;
}

// The lacing of one Ogg page: where its body begins and its segments' sizes.
struct ogg_page {
    std::size_t body = 0;
    std::vector<std::size_t> segments;
    std::size_t next = 0; // the next page's start
};

// The page must fit into the file as a whole. With 2 segments of 255 and 10 bytes at offset 0, the
// body begins at 27 + 2 = 29 and the next page at 294. After a false the page may be partly filled
// and must not be used.
bool read_page(const file_bytes &b, std::size_t at, ogg_page &page)
{
    if (!has_text(b, at, "OggS") || at + 27 > b.size())
        return false;
    const std::size_t count = b[at + 26];
    if (at + 27 + count > b.size())
        return false;
    page.segments.assign(b.begin() + static_cast<std::ptrdiff_t>(at + 27),
                         b.begin() + static_cast<std::ptrdiff_t>(at + 27 + count));
    page.body = at + 27 + count;
    std::size_t size = 0;
    for (const std::size_t s : page.segments)
        size += s;
    page.next = page.body + size;
    return page.next <= b.size();
}

// The second packet of an Ogg stream (its comment header) put together.
file_bytes ogg_comment_packet(const file_bytes &b)
{
    // A segment under 255 bytes ends a packet: 300 bytes are laced as 255 and 45, and exactly 255
    // as 255 and 0. The count of finished packets runs on from page to page, so comments spread
    // over several pages are joined. A packet that is cut off gives an empty result.
    file_bytes packet;
    int packets_done = 0;
    ogg_page page;
    for (std::size_t at = 0; read_page(b, at, page); at = page.next) {
        std::size_t from = page.body;
        for (const std::size_t s : page.segments) {
            if (packets_done == 1)
                packet.insert(packet.end(), b.begin() + static_cast<std::ptrdiff_t>(from),
                              b.begin() + static_cast<std::ptrdiff_t>(from + s));
            from += s;
            if (s < 255 && ++packets_done == 2)
                return packet;
        }
    }
    return {};
}

// Expects at on the vendor string's length, which follows the block header in FLAC and the 7-byte
// signature in Ogg Vorbis. What was read before a broken entry is kept.
std::vector<std::string> comment_list(const file_bytes &b, std::size_t at)
{
    std::vector<std::string> list;
    if (at + 4 > b.size())
        return list;
    // A vendor length beyond the data moves at past the end, where le32 gives a count of 0 and the
    // list stays empty.
    at += 4 + le32(b, at);
    const std::uint32_t count = le32(b, at);
    at += 4;
    for (std::uint32_t i = 0; i < count && at + 4 <= b.size(); ++i) {
        const std::uint32_t size = le32(b, at);
        at += 4;
        // The loop's condition has kept at within the data, so this subtraction cannot wrap.
        if (size > b.size() - at)
            break;
        list.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    }
    return list;
}

// The first NAME=digits in text, as /NAME=([0-9]+)/ finds it.
std::string digits_after(const std::string &text, const std::string &name)
{
    // A name without digits behind it does not end the search: in "LOOPSTART=x LOOPSTART=12" the
    // second is found and gives "12".
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        std::size_t end = at + name.size();
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        if (end > at + name.size())
            return text.substr(at + name.size(), end - at - name.size());
    }
    return {};
}

} // namespace

std::ostream &operator<<(std::ostream &out, const engine_loop &loop)
{
    return out << "[" << loop.start << ", " << loop.end << ")";
}

std::int64_t frames_in(const file_bytes &b)
{
    // 42 bytes are the marker's 4, the first block header's 4 and STREAMINFO's 34, so the reads
    // below stay inside.
    if (has_text(b, 0, "fLaC") && b.size() >= 42) {
        // STREAMINFO's body from byte 8: the total samples are the low 36
        // bits of its bytes 13-17.
        std::int64_t total = b[8 + 13] & 0x0f;
        for (int i = 14; i < 18; ++i)
            total = total << 8 | b[static_cast<std::size_t>(8 + i)];
        return total;
    }
    // Each whole page overwrites the value, so the last one's granule position, the stream's
    // length in frames, is what remains. Without a single whole page the result is -1.
    std::int64_t granule = -1;
    ogg_page page;
    for (std::size_t at = 0; read_page(b, at, page); at = page.next) {
        std::int64_t g = 0;
        // The granule position is little-endian, hence the walk down from its highest byte.
        for (int i = 7; i >= 0; --i)
            g = g << 8 | b[at + 6 + static_cast<std::size_t>(i)];
        granule = g;
    }
    return granule;
}

// Takes the first comment block of a FLAC file, or the second packet of an Ogg stream if it is a
// Vorbis comment header. Anything else gives an empty list, the same as a file without comments.
std::vector<std::string> comments_of(const file_bytes &b)
{
    if (has_text(b, 0, "fLaC")) {
        for (std::size_t at = 4; at + 4 <= b.size();) {
            const std::size_t size = static_cast<std::size_t>(b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]);
            if ((b[at] & 0x7f) == 4)
                return comment_list(b, at + 4);
            if (b[at] & 0x80)
                break;
            at += 4 + size;
        }
        return {};
    }
    const file_bytes packet = ogg_comment_packet(b);
    if (packet.size() < 7 || packet[0] != 3 || !has_text(packet, 1, "vorbis"))
        return {};
    return comment_list(packet, 7);
}

engine_loop zmusic_loop(const file_bytes &b)
{
    byte_reader f{b};
    zmusic_tags t;
    // Zeros, so that a file under four bytes matches neither signature and keeps the default tags.
    unsigned char signature[4] = {0, 0, 0, 0};
    f.read(signature, 4);
    if (std::memcmp(signature, "fLaC", 4) == 0)
        zmusic_flac(f, t);
    else if (std::memcmp(signature, "OggS", 4) == 0)
        zmusic_ogg(f, t);
    // SndFileSong: times in milliseconds scaled; the end cut to the file.
    const std::int64_t frames = frames_in(b);
    std::int64_t start = t.start, end = t.end;
    // Milliseconds become frames at 44,100 a second: 1,500 ms is 66,150. Values given in samples
    // are left as they are.
    if (!t.start_samples)
        start = static_cast<std::int32_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(t.start)) * 44100 / 1000);
    if (!t.end_samples)
        end = static_cast<std::int32_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(t.end)) * 44100 / 1000);
    end = static_cast<std::uint32_t>(end);
    start = static_cast<std::uint32_t>(start);
    return {start, std::min(end, frames)};
}

engine_loop doom_loop(const file_bytes &b)
{
    byte_reader f{b};
    doom_tags t;
    if (has_text(b, 0, "fLaC")) {
        f.at = 4;
        for (;;) {
            unsigned char header[4];
            if (f.read(header, 4) != 4)
                break;
            const std::size_t size = static_cast<std::size_t>(header[1] << 16 | header[2] << 8 | header[3]);
            // Kept because doom_comments moves the position by what it reads. The next block is
            // found from this one's start and size, wherever that reading stopped.
            const std::size_t body = f.at;
            if ((header[0] & 0x7f) == 4)
                doom_comments(f, t);
            if (header[0] & 0x80)
                break;
            if (body + size > b.size())
                break;
            f.at = body + size;
        }
    } else {
        // Slides seven bytes over the first 102,400 reads and looks for the comment signature
        // without regard to pages. A page header that falls among the comments is therefore read
        // as comment bytes. After doom_comments the scan goes on from where that stopped.
        unsigned char window[7] = {0, 0, 0, 0, 0, 0, 0};
        for (unsigned offset = 0; offset < 100 * 1024; ++offset) {
            std::memmove(window, window + 1, sizeof window - 1);
            if (f.read(&window[6], 1) != 1)
                break;
            if (std::memcmp(window + 1, "vorbis", 6) == 0 && window[0] == 3)
                doom_comments(f, t);
        }
    }
    const std::int64_t frames = frames_in(b);
    // I_SND_FillStream: back to the start at LOOP_END, or at the file's end.
    return {t.start, t.end != 0 ? std::min<std::int64_t>(t.end, frames) : frames};
}

engine_loop sdl_mixer_loop(const std::vector<std::string> &comments, std::int64_t frames)
{
    std::int64_t start = 0, length = 0, end = 0;
    bool is_length = false;
    for (const std::string &c : comments) {
        named_value v = split_comment(c);
        // Drops the fifth character, so LOOP_START and LOOP-START both become LOOPSTART.
        if (v.name.size() >= 5 && strncasecmp(v.name.c_str(), "LOOP", 4) == 0 && (v.name[4] == '_' || v.name[4] == '-'))
            v.name.erase(4, 1);
        if (strcasecmp(v.name.c_str(), "LOOPSTART") == 0) {
            start = sdl_time(v.value);
        } else if (strcasecmp(v.name.c_str(), "LOOPLENGTH") == 0) {
            length = std::strtoll(v.value.c_str(), nullptr, 10);
            // The later of a length and an end tag decides which of the two is worked out from the
            // other below.
            is_length = true;
        } else if (strcasecmp(v.name.c_str(), "LOOPEND") == 0) {
            end = sdl_time(v.value);
            is_length = false;
        }
    }
    if (is_length)
        end = start + length;
    else
        length = end - start;
    // One negative number voids all three, and the test below then falls through to the whole
    // file.
    if (start < 0 || length < 0 || end < 0)
        start = length = end = 0;
    // An end past the file is not cut but drops the loop: with 1,000 frames, an end of 1,001 plays
    // the whole file.
    if (end > 0 && end <= frames && start < end)
        return {start, end};
    return {0, frames};
}

engine_loop vgmstream_ogg_loop(const std::vector<std::string> &comments, std::int64_t frames)
{
    std::int64_t start = 0, length = 0, end = 0;
    bool loop = false, length_found = false, end_found = false;
    const auto begins = [](const std::string &c, const char *name) { return c.rfind(name, 0) == 0; };
    // Reads behind the last '=', as COMMENT=LOOPPOINT= has two.
    const auto number = [](const std::string &c) { return std::atol(c.c_str() + c.rfind('=') + 1); };
    for (const std::string &c : comments) {
        bool is_start = false;
        for (const char *name : {"loop_start=", "LOOP_START=", "LOOPPOINT=", "COMMENT=LOOPPOINT=", "LOOPSTART=",
                                 "um3.stream.looppoint.start=", "LOOP_BEGIN=", "LoopStart=", "LOOP=",
                                 "XIPH_CUE_LOOPSTART=", "LOOPS="})
            is_start = is_start || begins(c, name);
        if (is_start) {
            start = number(c);
            // A negative start turns the loop off again, though an end tag after it turns it back
            // on. A length alone does not switch it on.
            loop = start >= 0;
        } else if (begins(c, "LOOPLENGTH=")) {
            length = number(c);
            length_found = true;
        } else if (begins(c, "loop_end=") || begins(c, "LOOP_END=") || begins(c, "LoopEnd=") ||
                   begins(c, "XIPH_CUE_LOOPEND=") || begins(c, "LOOPE=")) {
            end = number(c);
            end_found = true;
            loop = true;
        }
    }
    if (!loop)
        return {0, frames};
    // A length goes before an end tag, and an end tag before the file's length, in whatever order
    // they came.
    const std::int64_t to = length_found ? start + length : end_found ? end : frames;
    return {start, std::min(to, frames)};
}

engine_loop vgmstream_flac_loop(const std::vector<std::string> &comments, std::int64_t frames)
{
    std::string keep;
    std::int64_t start = -1, end = -1;
    bool loop = false;
    // The match ignores case, so this finds LOOPSTART as well. The spelling with an underscore is
    // tried just when the first gives nothing.
    const std::string *value = ffmpeg_value(comments, "LoopStart", keep);
    if (value == nullptr)
        value = ffmpeg_value(comments, "LOOP_START", keep);
    if (value != nullptr) {
        start = std::strtol(value->c_str(), nullptr, 10);
        loop = true;
    }
    value = ffmpeg_value(comments, "LoopEnd", keep);
    if (value == nullptr)
        value = ffmpeg_value(comments, "LOOP_END", keep);
    if (value != nullptr) {
        end = std::strtol(value->c_str(), nullptr, 10);
        loop = true;
    }
    if (!loop)
        return {0, frames};
    // The length counts only without a positive end and with a start tag found: 1000 and 500 give
    // 1500. An end tag alone loops from 0. Unlike in vgmstream_ogg_loop, an end past the file is
    // returned uncut.
    if (end <= 0) {
        value = ffmpeg_value(comments, "LoopLength", keep);
        if (value != nullptr && start != -1)
            end = start + std::strtol(value->c_str(), nullptr, 10);
    }
    if (end <= 0)
        end = frames;
    if (start <= 0)
        start = 0;
    return {start, end};
}

web_loader_values web_loader_read(const file_bytes &b, bool first_segment_only)
{
    web_loader_values found;
    std::size_t index = 0;
    while (index + 30 < b.size() && has_text(b, index, "OggS")) {
        index += 26;
        const std::size_t count = b[index++];
        std::vector<std::size_t> segments;
        for (std::size_t i = 0; i < count && index < b.size(); ++i)
            segments.push_back(b[index++]);
        std::vector<std::size_t> packets; // sizes on this page
        std::vector<std::size_t> firsts;  // each one's first segment
        // Groups the page's segments into packets: 255, 255 and 40 make one packet of 550 bytes
        // whose first segment is 255. A packet that goes on from an earlier page counts as a new
        // one here.
        for (std::size_t i = 0; i < segments.size();) {
            firsts.push_back(segments[i]);
            std::size_t size = 0;
            while (i < segments.size() && segments[i] == 255)
                size += segments[i++];
            if (i < segments.size())
                size += segments[i++];
            packets.push_back(size);
        }
        bool vorbis = false;
        for (std::size_t p = 0; p < packets.size(); ++p) {
            if (has_text(b, index + 1, "vorb")) {
                vorbis = true;
                if (b[index] == 3) {
                    // With first_segment_only the search for "LOOP" covers at most 255 bytes, so
                    // tags that start behind them are missed.
                    const std::size_t size = first_segment_only ? firsts[p] : packets[p];
                    for (std::size_t i = index; i + 10 < index + size; ++i) {
                        if (!has_text(b, i, "LOOP"))
                            continue;
                        std::string text;
                        // Runs to the next zero byte, which may lie beyond the searched part, and
                        // moves i along so that the scan resumes behind this text.
                        while (i < b.size() && b[i] > 0)
                            text += static_cast<char>(b[i++]);
                        const std::pair<const char *, std::string *> names[] = {
                            {"LOOPSTART=", &found.start},
                            {"LOOPLENGTH=", &found.length},
                            {"LOOP_START=", &found.loop_start},
                            {"LOOP_END=", &found.loop_end},
                        };
                        for (const auto &[name, value] : names) {
                            // An empty result is not stored, so a later text without this name
                            // keeps the value found before.
                            if (const std::string v = digits_after(text, name); !v.empty())
                                *value = v;
                        }
                    }
                }
            }
            index += packets[p];
        }
        // Stops at the first page on which no packet begins like a Vorbis header, which spares a
        // walk through the audio.
        if (!vorbis)
            break;
    }
    return found;
}

engine_loop web_loader_loop(const file_bytes &b, bool first_segment_only)
{
    const web_loader_values v = web_loader_read(b, first_segment_only);
    // Needs both LOOPSTART and LOOPLENGTH; the values of LOOP_START and LOOP_END play no part
    // here. The end is not cut to the file.
    if (v.start.empty() || v.length.empty())
        return {0, frames_in(b)};
    const std::int64_t start = std::atoll(v.start.c_str());
    return {start, start + std::atoll(v.length.c_str())};
}

// Starts with 21 bytes, the start marker and a frame header, and pads with comment segments until
// just the 2-byte end marker is missing. The size must be 23 or at least 27, since a segment takes
// no fewer than 4 bytes.
std::string jpeg_of_size(std::size_t size)
{
    std::string jpeg = {'\xff', '\xd8', '\xff', '\xc0', 0, 17, 8, 0, 4, 0, 5, 3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0};
    while (jpeg.size() + 2 < size) {
        const std::size_t room = size - 2 - jpeg.size();
        // A segment of 4 to 65,537 bytes; never leave 1-3 bytes over.
        std::size_t segment = std::min<std::size_t>(room, 65537);
        // With 65,539 bytes to fill, a full segment would leave 2, too few for another. Taking
        // 65,533 leaves 6, which fit.
        if (room - segment > 0 && room - segment < 4)
            segment -= 4;
        // The length field counts its own two bytes but not the marker's two, so the largest
        // segment of 65,537 bytes gives 65,535, the most that 16 bits hold.
        const std::size_t length = segment - 2;
        jpeg += {'\xff', '\xfe', static_cast<char>(length >> 8), static_cast<char>(length & 0xff)};
        jpeg.append(length - 2, 'c');
    }
    jpeg += {'\xff', '\xd9'};
    return jpeg;
}

// The comments a FLAC or Ogg Vorbis file carries: the program's own
// (title, track number and total, loop tags) merged with those given by
// --tag, in one ordered list. Pure: no files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One --tag=NAME=VALUE, pointing into the argument.
struct user_tag {
    std::string_view name;  // case as given
    std::string_view value; // UTF-8
};

// A track's ReplayGain 2.0 values, as measured.
struct replaygain_values {
    bool known = false;       // the track was measured
    double track_gain = 0;    // dB
    double track_peak = 0;    // 1.0 full scale
    bool album_known = false; // the album was too
    double album_gain = 0;
    double album_peak = 0;
};

// The tags the program writes itself.
struct own_tags {
    std::string_view title;        // TITLE
    int track_number = 0;          // TRACKNUMBER
    int track_total = 0;           // TRACKTOTAL
    bool loop = false;             // LOOPSTART and LOOPLENGTH only when set
    std::uint64_t loop_start = 0;  // frames from the start of the file
    std::uint64_t loop_length = 0; // frames
    const replaygain_values *replaygain = nullptr; // the REPLAYGAIN_ tags, when known
};

// One comment of a file: NAME=VALUE.
struct tag_comment {
    std::string name;
    std::string value;
};

// Whether text is a Vorbis comment field name: one or more bytes of
// 0x20-0x7D, none of them '='.
bool is_tag_name(std::string_view text);

// Whether text is well-formed UTF-8: no overlong form, no surrogate,
// nothing past U+10FFFF.
bool is_utf8(std::string_view text);

// Whether two field names are the same name: ASCII letters compare
// without case, as Vorbis comments have it.
bool same_tag_name(std::string_view a, std::string_view b);

// The file's comments in order: TITLE, TRACKNUMBER, TRACKTOTAL, then the
// given tags of other names in the order given, the ReplayGain tags
// (REPLAYGAIN_TRACK_GAIN "-6.51 dB", REPLAYGAIN_TRACK_PEAK "0.988525",
// then the album's), then the loop tags last
// (one engine reads a tag's digits up to the next byte that is not one).
// A given tag of one of the program's names takes that name's place,
// all its values in order, and the program's own value goes. The extra
// comments (an Ogg file's picture) come just before the loop tags.
std::vector<tag_comment> file_comments(const own_tags &own, const std::vector<user_tag> &given,
                                       std::vector<tag_comment> extra = {});

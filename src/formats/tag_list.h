// The comments a FLAC or Ogg Vorbis file carries: the program's own
// (title, track number and total, loop tags) merged with those given by
// --tag, in one ordered list. Pure: no files.
#pragma once

#include "audio/loudness.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One --tag=NAME=VALUE, pointing into the argument.
struct user_tag {
    std::string_view name;  // case as given
    std::string_view value; // UTF-8
};

// The tags the program writes itself.
struct own_tags {
    std::string_view title;        // TITLE
    int track_number = 0;          // TRACKNUMBER
    int track_total = 0;           // TRACKTOTAL
    bool loop = false;             // the loop tags only when set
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

// Whether well-formed UTF-8 text holds U+FFFE or U+FFFF, which libFLAC
// refuses in a comment (it checks every other code point as is_utf8
// does, or less strictly).
bool holds_fffe_or_ffff(std::string_view text);

// Whether a field name is one of the ReplayGain tags' (REPLAYGAIN_ and
// more, in any case).
bool is_replaygain_name(std::string_view name);

// Whether two field names are the same name: ASCII letters compare
// without case, as Vorbis comments have it.
bool same_tag_name(std::string_view a, std::string_view b);

// The file's comments in order: the loop tags first (LOOPSTART,
// LOOPLENGTH, LOOP_START, LOOP_END, the end being the frame just after the
// loop's last), then TITLE, TRACKNUMBER, TRACKTOTAL, the given tags of
// other names in the order given, the ReplayGain tags
// (REPLAYGAIN_TRACK_GAIN "-6.51 dB", REPLAYGAIN_TRACK_PEAK "0.988525",
// then the album's), and the extra comments (an Ogg file's picture) last.
// A given tag of one of the program's names takes that name's place,
// all its values in order, and the program's own value goes. One engine
// reads a loop value up to the next byte that is not a digit, and that
// byte is the low byte of the next comment's length: where it would be a
// digit, the first later comment (not an extra one) whose length's low
// byte is none moves up to follow the loop tag.
std::vector<tag_comment> file_comments(const own_tags &own, const std::vector<user_tag> &given,
                                       std::vector<tag_comment> extra = {});

// ReplayGain values whose tags are at least as long as those of any
// values a track can have (gains within +-999.99 dB, peaks below 100):
// the room a file keeps for tags whose values come later.
const replaygain_values &widest_replaygain();

// The tags of a file whose ReplayGain values come after its audio: copies
// of the texts, so that the comments can be made again then.
struct kept_tags {
    std::string title;
    own_tags own;               // its title is the copy's
    std::vector<std::string> texts; // each given tag's name and value
    std::vector<user_tag> given;    // the copies'

    kept_tags(const own_tags &tags, const std::vector<user_tag> &given_tags);
    kept_tags(const kept_tags &) = delete;
    kept_tags &operator=(const kept_tags &) = delete;

    // file_comments with these ReplayGain values (null: none).
    std::vector<tag_comment> comments(const replaygain_values *replaygain, std::vector<tag_comment> extra = {}) const;
};

// Whether a comment's length, as the four bytes before it hold it, ends
// a loop value read up to the first byte that is not a digit: its low
// byte is not '0'-'9'.
bool ends_a_loop_value(const tag_comment &comment);

// Whether every loop tag in comments is followed by a comment that ends
// its value, or by nothing (then the byte that ends the comments, 1).
// file_comments can fail it only when the given tags leave no comment of
// a length that does.
bool loop_values_end_cleanly(const std::vector<tag_comment> &comments);

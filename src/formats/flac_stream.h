// FLAC output: the data file's PCM (16-bit stereo at 44,100 Hz, the
// little-endian interleaved bytes as read) encoded at compression level 5
// into an output file, with an MD5 signature, a seek point
// every ten seconds and the track's tags. Built only with libFLAC
// (BGM_HAVE_FLAC).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/tag_list.h"

struct format_stream;
struct byte_sink;
struct cover_picture; // picture.h

// The tags of one file, its VORBIS_COMMENT block: the program's own and
// the given ones, merged by file_comments.
struct flac_tags : own_tags {
    std::vector<user_tag> given = {}; // --tag, in the order given
    const cover_picture *picture = nullptr; // a PICTURE block when set
    // The ReplayGain tags come after the audio (flac_add_replaygain): the
    // VORBIS_COMMENT block is written with room for the widest values,
    // and a PADDING block after it takes what they leave.
    bool replaygain_later = false;
};


struct flac_encoder; // the libFLAC encoder, its metadata and sample buffer

// One FLAC stream on its way into an output file that stays the caller's.
// Destroyed unfinished, it writes nothing more.
struct flac_stream {
    flac_encoder *encoder = nullptr;
    byte_sink *file = nullptr;
    bool sink_failed = false;      // a write, seek or tell failed: the sink says why
    const char *failure = nullptr; // else why: NO_MEMORY_TEXT, or the encoder's state

    flac_stream() = default;
    ~flac_stream();
    flac_stream(const flac_stream &) = delete;
    flac_stream &operator=(const flac_stream &) = delete;
};

// Starts a stream of total_frames frames on a new flac_stream, writing its
// header at the file's current offset. The header is written again at the
// end with the MD5 and the seek points.
// With libFLAC 1.5 or newer the encoder works on `threads` threads (the
// calling one among them); the bytes are the same for any number.
bool flac_begin(flac_stream &s, byte_sink &file, std::uint64_t total_frames, const flac_tags &tags,
                int threads = 1);

// Encodes n_bytes of PCM, a whole number of frames.
bool flac_write(flac_stream &s, const unsigned char *pcm, std::size_t n_bytes);

// Encodes what is held back and writes the final header.
bool flac_finish(flac_stream &s);

// After flac_finish, for a stream begun with replaygain_later: the
// VORBIS_COMMENT block written again in its place with the ReplayGain
// tags of these values, the PADDING block after it as long as the room
// they leave; the file's length, STREAMINFO and frames stay as they are.
bool flac_add_replaygain(flac_stream &s, const replaygain_values &values);

// The VORBIS_COMMENT block, its 4-byte header (not the last block) and
// body, as libFLAC writes it: its own vendor string, then the comments.
std::vector<unsigned char> flac_comment_block(const std::vector<tag_comment> &comments);

// Why the call that returned false failed, in a few words: the error text
// of a failed write or seek (e.g. "No space left on device"), else the
// encoder's state.
std::string flac_error(const flac_stream &s);

// The FLAC module as the track writer uses it, into the sink. In a build
// without libFLAC, flac_missing.cpp gives a null stream in its place (the
// command line refuses --flac there).
std::unique_ptr<format_stream> open_flac_stream(byte_sink &file);

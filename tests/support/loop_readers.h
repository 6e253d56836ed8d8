// Engines' ways of finding the loop of a FLAC or Ogg Vorbis file, each
// written here from that engine's own source and run on the file's bytes,
// and what they need: the file's comments and frames, a cover of a size.
// Each reader gives the stretch the engine plays for ever once it has
// played up to its end: from `start` to `end`, the first frame it does not
// play before it goes back to `start`. An engine that finds no loop plays
// the whole file round: {0, frames}.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

using file_bytes = std::vector<unsigned char>;

struct engine_loop {
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool operator==(const engine_loop &o) const { return start == o.start && end == o.end; }
};
std::ostream &operator<<(std::ostream &out, const engine_loop &loop);

// The frames a FLAC file's STREAMINFO holds, or an Ogg Vorbis file's last
// granule position; -1 when neither.
std::int64_t frames_in(const file_bytes &b);

// The comments (NAME=VALUE) of a FLAC file's VORBIS_COMMENT block or an Ogg
// Vorbis file's comment packet, in order, as libFLAC and libvorbis hand
// them to a player; the comment packet put together from its pages.
std::vector<std::string> comments_of(const file_bytes &b);

// GZDoom's music library, ZMusic (source/streamsources/music_libsndfile.cpp,
// FindLoopTags and SndFileSong): a FLAC file's blocks to VORBIS_COMMENT; in
// an Ogg file the first three pages' segments until one begins with the
// comment header, then the comments walked from there straight through the
// file's bytes, page headers and all (the segment's size, 255, goes round
// to 0 in its byte, so the check that the packet ends on the page passes).
// LOOP_START, LOOPSTART, LOOP; LOOP_END, LOOPEND; LOOP_LENGTH, LOOPLENGTH,
// any case, each read at once; a comment of 128 bytes or more skipped by
// its length; a read or seek past the file ends the walk there. A length
// adds the start to the end held; the length becomes the end only after
// the last comment, and only when no end was read. The end is cut to the
// file's frames.
engine_loop zmusic_loop(const file_bytes &b);

// The Doom ports' (Woof!'s src/i_sndfile.c, from Chocolate Doom): exactly
// LOOP_START and LOOP_END, in samples; an Ogg file's first 100 KiB scanned
// a byte at a time for the comment header, its comments then walked by
// their lengths through the file's bytes; a FLAC file's blocks walked. No
// LOOP_END (or 0): the end of the file.
engine_loop doom_loop(const file_bytes &b);

// SDL_mixer 2.6's (src/codecs/music_ogg.c and music_flac.c, src/utils.c),
// on the comments libvorbis or libFLAC gives it: LOOPSTART, LOOPLENGTH,
// LOOPEND in any case, a '_' or '-' after "LOOP" taken out; the last of a
// length and an end wins. It loops only where the end lies inside the file
// and after the start.
engine_loop sdl_mixer_loop(const std::vector<std::string> &comments, std::int64_t frames);

// vgmstream's. Ogg (src/meta/ogg_vorbis.c): the names in exact case as its
// list has them (LOOPSTART, LOOP_START and others for the start, the last
// one read winning; LOOPLENGTH; LOOP_END but not LOOPEND), a length winning
// over an end, the end cut to the file. FLAC through FFmpeg (src/meta/
// ffmpeg.c, find_meta_loops): the first name beginning with LoopStart or
// else LOOP_START, with LoopEnd or else LOOP_END, in any case; LoopLength
// only without an end. No loop found: it plays the file once, shown here as the whole file.
engine_loop vgmstream_ogg_loop(const std::vector<std::string> &comments, std::int64_t frames);
engine_loop vgmstream_flac_loop(const std::vector<std::string> &comments, std::int64_t frames);

// RPG Maker MV and MZ's web loader (WebAudio._readOgg): page after page
// while each holds a Vorbis header; in the comment packet's part on the
// page where it begins (or, in the older loader, in its first segment
// only) every "LOOP" starts a text read up to the next zero byte, wherever
// that is in the file, and the digits after "LOOPSTART=" or "LOOPLENGTH="
// in it are the value: the loop plays from the start for the length.
struct web_loader_values {
    std::string start;  // the digits read for LOOPSTART, empty when none
    std::string length; // for LOOPLENGTH
    // The same reading of the other two, which the loader leaves alone:
    // each value ends before a byte that is no digit.
    std::string loop_start; // LOOP_START
    std::string loop_end;   // LOOP_END
};
web_loader_values web_loader_read(const file_bytes &b, bool first_segment_only);
engine_loop web_loader_loop(const file_bytes &b, bool first_segment_only);

// A JPEG of exactly `size` bytes (20 or more): its frame header first,
// then comment segments to fill it.
std::string jpeg_of_size(std::size_t size);

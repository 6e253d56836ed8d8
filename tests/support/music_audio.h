// Synthesized music for the Ogg segments' tests, made to find what a
// segment's encoder started a lead-in before its cut does not know of the
// audio before it: plucked arpeggios over a pad, noise drums and a little
// reverb, and around each cut given one of a few passages in turn, each
// ending some distance before the cut and leaving quiet music (or digital
// silence with full-scale hits) through the cut; castanet clicks at the
// cut, where its segment's lead-in begins and where its seam search ends,
// as loud as the music around them.
// The same audio for the same arguments on every run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What comes before the cut of a given number (from 1), in turn: a clipped
// chorus ending 3, 4.5, 8 or 12 s before the cut and quiet music after it
// (the later two very quiet), then a chorus 9 s before, digital silence
// from 6 s before to 1.5 s after the cut, and full-scale hits in it.
enum class passage { chorus_3s, chorus_4_5s, chorus_8s, chorus_12s, silence_with_hits };
constexpr int PASSAGE_KINDS = 5;
passage passage_before(std::size_t cut_number);

// frames of 16-bit little-endian stereo, the passages placed before each
// of cuts (track frames, in order).
std::vector<unsigned char> music_audio(std::int64_t frames, const std::vector<std::int64_t> &cuts,
                                       std::uint32_t seed);

// The cuts the program's Ogg segments make in a file of this many frames
// (a sixteenth of the file, 30 to 60 s, on 2,048 frames, the file cut
// into that many segments, rounded, of equal length), for placing the
// passages where the program will cut.
std::vector<std::int64_t> program_cuts(std::int64_t frames);

// A data file of the full size whose track (1 to 8) holds music_audio for
// its whole length, cut as one pass of it is, the rest zeros (a sparse
// file). False where it could not be written.
bool write_music_data(const std::string &path, int track);

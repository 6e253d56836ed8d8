// The bytes --loop-points puts after a WAV's smpl chunk, written out as a
// reader that knows the layout would expect them, for the unit and the
// end-to-end tests alike.
#pragma once

#include <cstdint>
#include <vector>

// A cue chunk with cue point 1 at frame first of the data chunk, then a
// LIST/adtl chunk labelling it "loop": 66 bytes.
inline std::vector<unsigned char> loop_cue_bytes(std::uint32_t first)
{
    const auto b = [first](int i) { return static_cast<unsigned char>((first >> (8 * i)) & 0xff); };
    return {
        'c', 'u', 'e', ' ', 28, 0, 0, 0,
        1, 0, 0, 0,                 // one cue point
        1, 0, 0, 0,                 // its id, which the smpl loop names
        b(0), b(1), b(2), b(3),     // its place in play order: the frame
        'd', 'a', 't', 'a',         // in the data chunk
        0, 0, 0, 0, 0, 0, 0, 0,     // chunk start, block start
        b(0), b(1), b(2), b(3),     // the frame
        'L', 'I', 'S', 'T', 22, 0, 0, 0, 'a', 'd', 't', 'l',
        'l', 'a', 'b', 'l', 10, 0, 0, 0,
        1, 0, 0, 0,                 // cue point 1
        'l', 'o', 'o', 'p', 0, 0,   // the text and two NULs: an even size, no pad byte
    };
}

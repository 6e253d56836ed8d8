// MD5 (RFC 1321), for the signature of a FLAC file's audio: worked out by
// the program (flac_stream.cpp: on a thread of the track's own, or on the
// thread that feeds the encoder), since libFLAC 1.5 works it out on one
// of its own threads, where an allocation that fails stops that thread
// and leaves the encoder waiting for it for ever.
#pragma once

#include <cstddef>
#include <cstdint>

struct md5_state {
    std::uint32_t a = 0x67452301, b = 0xefcdab89, c = 0x98badcfe, d = 0x10325476;
    std::uint64_t length = 0;       // bytes taken in
    unsigned char pending[64] = {}; // a block begun
};

void md5_update(md5_state &state, const unsigned char *bytes, std::size_t n);

// The digest of everything taken in; the state is spent.
void md5_finish(md5_state &state, unsigned char digest[16]);

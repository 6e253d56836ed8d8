#include "formats/md5.h"

#include <cstring>
#include <utility>

namespace {

constexpr std::uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
constexpr int SHIFT[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                           5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                           4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                           6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr std::uint32_t rotate(std::uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

// Step i of the 64, its round's function, word and shift known when it is
// compiled: a, b, c and d are the state as this step sees it, and the new
// value goes into a (the next step sees d, a, b, c). The functions are
// written in the forms that take fewest instructions on the path from b.
template <int i>
inline void step(std::uint32_t &a, std::uint32_t b, std::uint32_t c, std::uint32_t d, const std::uint32_t *m)
{
    if constexpr (i < 16) {
        a += K[i] + m[i];
        a += d ^ (b & (c ^ d));
    } else if constexpr (i < 32) {
        // (b & d) | (c & ~d), whose two halves have no bit in common.
        a += K[i] + m[(5 * i + 1) % 16] + (c & ~d);
        a += b & d;
    } else if constexpr (i < 48) {
        a += K[i] + m[(3 * i + 5) % 16];
        a += b ^ (c ^ d);
    } else {
        a += K[i] + m[(7 * i) % 16];
        a += c ^ (b | ~d);
    }
    a = b + rotate(a, SHIFT[i]);
}

// Steps i to i + 3, which bring the four words back to where they began.
template <int i>
inline void four_steps(std::uint32_t &a, std::uint32_t &b, std::uint32_t &c, std::uint32_t &d, const std::uint32_t *m)
{
    step<i>(a, b, c, d, m);
    step<i + 1>(d, a, b, c, m);
    step<i + 2>(c, d, a, b, m);
    step<i + 3>(b, c, d, a, m);
}

template <int... quarter>
inline void all_steps(std::uint32_t &a, std::uint32_t &b, std::uint32_t &c, std::uint32_t &d, const std::uint32_t *m,
                      std::integer_sequence<int, quarter...>)
{
    (four_steps<4 * quarter>(a, b, c, d, m), ...);
}

void take_block(md5_state &s, const unsigned char *block)
{
    std::uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
        m[i] = std::uint32_t{block[4 * i]} | std::uint32_t{block[4 * i + 1]} << 8 |
               std::uint32_t{block[4 * i + 2]} << 16 | std::uint32_t{block[4 * i + 3]} << 24;
    }
    std::uint32_t a = s.a, b = s.b, c = s.c, d = s.d;
    all_steps(a, b, c, d, m, std::make_integer_sequence<int, 16>{});
    s.a += a;
    s.b += b;
    s.c += c;
    s.d += d;
}

} // namespace

void md5_update(md5_state &state, const unsigned char *bytes, std::size_t n)
{
    std::size_t held = static_cast<std::size_t>(state.length % 64);
    state.length += n;
    if (held > 0) {
        const std::size_t take = n < 64 - held ? n : 64 - held;
        std::memcpy(state.pending + held, bytes, take);
        bytes += take;
        n -= take;
        held += take;
        if (held < 64)
            return;
        take_block(state, state.pending);
    }
    for (; n >= 64; bytes += 64, n -= 64)
        take_block(state, bytes);
    std::memcpy(state.pending, bytes, n);
}

void md5_finish(md5_state &state, unsigned char digest[16])
{
    const std::uint64_t bits = state.length * 8;
    unsigned char tail[72] = {0x80};
    const std::size_t held = static_cast<std::size_t>(state.length % 64);
    const std::size_t pad = held < 56 ? 56 - held : 120 - held;
    for (int i = 0; i < 8; ++i)
        tail[pad + static_cast<std::size_t>(i)] = static_cast<unsigned char>(bits >> (8 * i));
    md5_update(state, tail, pad + 8);
    const std::uint32_t words[4] = {state.a, state.b, state.c, state.d};
    for (int w = 0; w < 4; ++w) {
        for (int i = 0; i < 4; ++i)
            digest[4 * w + i] = static_cast<unsigned char>(words[w] >> (8 * i));
    }
}

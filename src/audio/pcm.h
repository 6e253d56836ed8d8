// The audio format of the data file and of every file written from it,
// and the load and store of one 16-bit little-endian sample.
#pragma once

#include <cstdint>

constexpr std::int32_t FRAMES_PER_SECOND = 44100;
constexpr std::int32_t CHANNELS = 2; // interleaved: left, then right
constexpr std::int32_t BITS_PER_SAMPLE = 16;
constexpr std::int32_t BYTES_PER_SAMPLE = BITS_PER_SAMPLE / 8;
constexpr std::int32_t BYTES_PER_FRAME = CHANNELS * BYTES_PER_SAMPLE;
constexpr std::int32_t BYTES_PER_SECOND = FRAMES_PER_SECOND * BYTES_PER_FRAME;

inline std::int16_t load_sample(const unsigned char *p)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}

inline void store_sample(unsigned char *p, std::int16_t value)
{
    const auto bits = static_cast<std::uint16_t>(value);
    p[0] = static_cast<unsigned char>(bits & 0xff);
    p[1] = static_cast<unsigned char>(bits >> 8);
}

// The fade-out: which audio is faded and the four envelope shapes.
#pragma once

#include "options.h"
#include "track_table.h"
#include "track_writer.h"

#include <cstdint>
#include <cstdio>

// Envelope shapes, by fade pattern number.
constexpr std::int32_t FADE_EXPONENTIAL = 0;
constexpr std::int32_t FADE_LINEAR = 1;
constexpr std::int32_t FADE_MIXED = 2;
constexpr std::int32_t FADE_COSINE = 3;

// Gain of frame u of an n-frame fade.
double fade_gain(std::int32_t pattern, std::int64_t u, std::int64_t n);

// Bytes of audio the fade covers: the fade's seconds without their sign.
std::int64_t fade_region_bytes(const run_settings &settings);

// Scales the n_bytes of whole frames in buffer, whose first frame is frame
// u = window.first_frame of the fade, each sample cut toward zero.
void apply_fade(unsigned char *buffer, std::int64_t n_bytes, const fade_window &window);

// Writes the faded region after the plain passes: the last seconds of the
// passes for a positive fade, a tail continuing the loop for a negative one.
copy_result write_fade_tail(const run_settings &settings, const track_entry &entry,
                            std::FILE *data, std::FILE *out, unsigned char *buffer);

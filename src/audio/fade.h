// The fade-out envelopes, applied to 16-bit stereo audio in place. Pure
// arithmetic: no files, no settings.
#pragma once

#include <cstdint>

enum class fade_shape : std::int32_t {
    exponential = 0, // to -60 dB
    linear = 1,
    mixed = 2,       // the mean of the two
    cosine = 3,      // half a cosine wave
};
constexpr std::int32_t FADE_SHAPE_COUNT = 4;

// Gain of frame u of an n-frame fade, 0 <= u < n.
double fade_gain(fade_shape shape, std::int64_t u, std::int64_t n);

// Where a stretch of audio lies in a fade: its first frame is frame
// first_frame of a fade of `frames` frames.
struct fade_window {
    fade_shape shape;
    std::int64_t first_frame;
    std::int64_t frames;
};

// Scales the n_bytes of whole frames in buffer by the window's gains, each
// sample cut toward zero; bit for bit what fade_gain gives frame by frame.
void apply_fade(unsigned char *buffer, std::int64_t n_bytes, const fade_window &window);

// The fast path's own gains for the FADE_BLOCK_FRAMES frames from
// window.first_frame on. Each lies within FADE_GAIN_ERROR_BOUND of
// fade_gain's; apply_fade relies on that.
constexpr int FADE_BLOCK_FRAMES = 1024;
constexpr double FADE_GAIN_ERROR_BOUND = 1e-12;
void estimate_block_gains(const fade_window &window, double gains[FADE_BLOCK_FRAMES]);

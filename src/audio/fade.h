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

// apply_fade's fast path takes the audio in blocks of FADE_BLOCK_FRAMES
// frames, each block's gains carried on from the exact gain of its first
// frame by steps made once a fade (fade.cpp tells how, and why every
// sample still comes out as fade_gain gives it).
constexpr int FADE_BLOCK_FRAMES = 1024;
constexpr double FADE_GAIN_ERROR_BOUND = 1e-12;

// The steps of a fade of n frames: ratio[k] = 0.001^(k/n), turn_cos[k]
// and turn_sin[k] the cosine and sine of k pi/n (each filled only for the
// shapes that use it).
struct fade_steps {
    double ratio[FADE_BLOCK_FRAMES];
    double turn_cos[FADE_BLOCK_FRAMES];
    double turn_sin[FADE_BLOCK_FRAMES];
};
void make_fade_steps(fade_shape shape, double n, fade_steps &steps);

// The fast path's gains of the FADE_BLOCK_FRAMES frames from frame first
// on of a fade of n frames, by its steps. Each lies within
// FADE_GAIN_ERROR_BOUND of fade_gain's; apply_fade relies on that.
void estimate_gains(fade_shape shape, std::int64_t first, double n, const fade_steps &steps,
                    double gains[FADE_BLOCK_FRAMES]);

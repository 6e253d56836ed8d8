#include "audio/fade.h"

#include "audio/pcm.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double EXPONENTIAL_FLOOR = 0.001; // gain at the end: -60 dB
// The cosine envelope is defined with this value, not with pi to full
// double precision: files made with it hold the samples it gives, and pi
// itself would move some of them by one step.
constexpr double COSINE_PI = 3.1415926535;

// The fast path of apply_fade. fade_gain is the reference, and its cost,
// a pow or cos for every frame, is about that of the copy itself. Within
// a block of FADE_BLOCK_FRAMES frames the gain is instead carried on from
// the exact value at the block's first frame u0: 0.001^(u/N) as
// 0.001^(u0/N) * 0.001^(k/N), and cos(u pi/N) as cos(u0 pi/N) cos(k pi/N)
// - sin(u0 pi/N) sin(k pi/N), k = u - u0, the steps for k built by
// repeated multiplication and rotation. The proof that every sample still
// comes out bit for bit as with fade_gain rests on four facts:
//  1. Each step adds at most a few units in the last place, so the
//     estimated gain is within FADE_GAIN_ERROR_BOUND (1e-12) of the exact
//     one after 1,024 steps (a unit test measures this for fades of 1, 7
//     and 30 seconds). Times a 16-bit sample, and with the rounding of
//     the products, the estimated product p is within 1e-7 of the exact.
//  2. For |p| < 2^15, p - 2^-16 and p + 2^-16 are rounded by at most
//     2^-38, far less than 2^-16 - 1e-7, so they still enclose the exact
//     product.
//  3. Cutting toward zero is monotone: when both ends of that interval
//     cut to the same whole number, so does every value between them,
//     the exact product included.
//  4. Where the ends cut differently the sample is worked out again with
//     fade_gain itself, the same function the reference uses.
constexpr int BLOCK_SAMPLES = FADE_BLOCK_FRAMES * CHANNELS;
constexpr double PRODUCT_MARGIN = 1.0 / 65536.0; // 2^-16

// One block on its way through the fast path. The loops over it run the
// whole block, padded with silence, so the compiler can vectorize them.
struct fade_block {
    std::int16_t in[BLOCK_SAMPLES];
    double frame_gain[FADE_BLOCK_FRAMES];
    double gain[BLOCK_SAMPLES]; // each frame's gain, once for each channel
    std::int16_t out[BLOCK_SAMPLES];
    unsigned char bytes[BLOCK_SAMPLES * BYTES_PER_SAMPLE]; // out, little-endian
};

// A whole block is moved by loops of a fixed count, which the compiler
// vectorizes; the last, shorter block of a buffer sample by sample.
void load_block(fade_block &block, const unsigned char *bytes, int samples)
{
    if (samples == BLOCK_SAMPLES) {
        for (int i = 0; i < BLOCK_SAMPLES; ++i)
            block.in[i] = load_sample(bytes + BYTES_PER_SAMPLE * i);
        return;
    }
    for (int i = 0; i < samples; ++i)
        block.in[i] = load_sample(bytes + BYTES_PER_SAMPLE * i);
    std::fill(block.in + samples, block.in + BLOCK_SAMPLES, std::int16_t{0});
}

void store_block(fade_block &block, unsigned char *bytes, int samples)
{
    for (int i = 0; i < BLOCK_SAMPLES; ++i)
        store_sample(block.bytes + BYTES_PER_SAMPLE * i, block.out[i]);
    std::memcpy(bytes, block.bytes, static_cast<std::size_t>(samples) * BYTES_PER_SAMPLE);
}

void spread_gains(fade_block &block)
{
    for (int k = 0; k < FADE_BLOCK_FRAMES; ++k) {
        block.gain[CHANNELS * k] = block.frame_gain[k];
        block.gain[CHANNELS * k + 1] = block.frame_gain[k];
    }
}

bool cuts_alike(double product)
{
    return static_cast<int>(product - PRODUCT_MARGIN) == static_cast<int>(product + PRODUCT_MARGIN);
}

// Scales block.in into block.out by the estimated gains; returns false
// when some sample lies too near a whole number and needs the exact gain.
bool scale_block(fade_block &block)
{
    int unsure = 0;
    for (int i = 0; i < BLOCK_SAMPLES; ++i) {
        const double product = block.in[i] * block.gain[i];
        const auto low = static_cast<int>(product - PRODUCT_MARGIN);
        const auto high = static_cast<int>(product + PRODUCT_MARGIN);
        block.out[i] = static_cast<std::int16_t>(low);
        unsure |= low ^ high;
    }
    return unsure == 0;
}

} // namespace

double fade_gain(fade_shape shape, std::int64_t u, std::int64_t n)
{
    const double x = static_cast<double>(u) / static_cast<double>(n);
    switch (shape) {
    case fade_shape::exponential:
        return std::pow(EXPONENTIAL_FLOOR, x);
    case fade_shape::linear:
        return 1.0 - x;
    case fade_shape::mixed:
        return (std::pow(EXPONENTIAL_FLOOR, x) + (1.0 - x)) * 0.5;
    case fade_shape::cosine:
        return (std::cos(static_cast<double>(u) * COSINE_PI / static_cast<double>(n)) + 1.0) * 0.5;
    }
    std::abort(); // not a shape: the reader of the command line lets none through
}

void make_fade_steps(fade_shape shape, double n, fade_steps &steps)
{
    switch (shape) {
    case fade_shape::exponential:
    case fade_shape::mixed: {
        const double r = std::pow(EXPONENTIAL_FLOOR, 1.0 / n);
        steps.ratio[0] = 1.0;
        for (int k = 1; k < FADE_BLOCK_FRAMES; ++k)
            steps.ratio[k] = steps.ratio[k - 1] * r;
        break;
    }
    case fade_shape::cosine: {
        const double c = std::cos(COSINE_PI / n);
        const double s = std::sin(COSINE_PI / n);
        steps.turn_cos[0] = 1.0;
        steps.turn_sin[0] = 0.0;
        for (int k = 1; k < FADE_BLOCK_FRAMES; ++k) {
            steps.turn_cos[k] = steps.turn_cos[k - 1] * c - steps.turn_sin[k - 1] * s;
            steps.turn_sin[k] = steps.turn_sin[k - 1] * c + steps.turn_cos[k - 1] * s;
        }
        break;
    }
    case fade_shape::linear: // needs no steps
        break;
    }
}

void estimate_gains(fade_shape shape, std::int64_t first, double n, const fade_steps &steps,
                    double gain[FADE_BLOCK_FRAMES])
{
    // u0 + k is exactly the frame number first + k, as a double.
    const auto u0 = static_cast<double>(first);
    const double x0 = u0 / n;
    switch (shape) {
    case fade_shape::exponential: {
        const double start = std::pow(EXPONENTIAL_FLOOR, x0);
        for (int k = 0; k < FADE_BLOCK_FRAMES; ++k)
            gain[k] = start * steps.ratio[k];
        return;
    }
    case fade_shape::linear: // exact as it stands
        for (int k = 0; k < FADE_BLOCK_FRAMES; ++k)
            gain[k] = 1.0 - (u0 + k) / n;
        return;
    case fade_shape::mixed: {
        const double start = std::pow(EXPONENTIAL_FLOOR, x0);
        for (int k = 0; k < FADE_BLOCK_FRAMES; ++k)
            gain[k] = (start * steps.ratio[k] + (1.0 - (u0 + k) / n)) * 0.5;
        return;
    }
    case fade_shape::cosine: {
        const double angle = static_cast<double>(first) * COSINE_PI / n;
        const double c = std::cos(angle);
        const double s = std::sin(angle);
        for (int k = 0; k < FADE_BLOCK_FRAMES; ++k)
            gain[k] = (c * steps.turn_cos[k] - s * steps.turn_sin[k] + 1.0) * 0.5;
        return;
    }
    }
}

// Flattened: the fade's steps and each block's gains are made by the
// functions the tests measure, and built into the loop as if written in
// it (without, the calls cost a fade-only run about 1%).
[[gnu::flatten]] void apply_fade(unsigned char *buffer, std::int64_t n_bytes, const fade_window &window)
{
    const std::int64_t frames = n_bytes / BYTES_PER_FRAME;
    const auto n = static_cast<double>(window.frames);
    fade_steps steps;
    make_fade_steps(window.shape, n, steps);
    fade_block block;

    for (std::int64_t start = 0; start < frames; start += FADE_BLOCK_FRAMES) {
        const int samples = static_cast<int>(std::min<std::int64_t>(frames - start, FADE_BLOCK_FRAMES)) * CHANNELS;
        const std::int64_t first = window.first_frame + start;
        unsigned char *bytes = buffer + start * BYTES_PER_FRAME;
        load_block(block, bytes, samples);
        estimate_gains(window.shape, first, n, steps, block.frame_gain);
        spread_gains(block);
        if (!scale_block(block)) {
            for (int i = 0; i < samples; ++i) {
                if (!cuts_alike(block.in[i] * block.gain[i])) {
                    const double g = fade_gain(window.shape, first + i / CHANNELS, window.frames);
                    // The cast cuts toward zero; |g| <= 1 keeps it in 16 bits.
                    block.out[i] = static_cast<std::int16_t>(block.in[i] * g);
                }
            }
        }
        store_block(block, bytes, samples);
    }
}

#include "fade_out.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double EXPONENTIAL_FLOOR = 0.001; // gain at the end: -60 dB
constexpr double COSINE_PI = 3.1415926535;  // the envelope's own value of pi

std::int16_t load_sample(const unsigned char *p)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}

void store_sample(unsigned char *p, std::int16_t value)
{
    const auto bits = static_cast<std::uint16_t>(value);
    p[0] = static_cast<unsigned char>(bits & 0xff);
    p[1] = static_cast<unsigned char>(bits >> 8);
}

// Data file position of byte p of a track's audio as it plays on: the
// whole track, then its loop section again and again.
std::int64_t source_position(const track_entry &entry, std::int64_t p)
{
    const std::int64_t track_bytes = entry.end - entry.start;
    if (p < track_bytes)
        return entry.start + p;
    return entry.loop_start + (p - track_bytes) % (entry.end - entry.loop_start);
}

// The fast path of apply_fade. fade_gain is the reference, and its cost,
// a pow or cos for every frame, is about that of the copy itself. Instead,
// within a block of BLOCK_FRAMES frames the gain is carried on from the
// exact value at the block's first frame u0: 0.001^(u/N) as
// 0.001^(u0/N) * 0.001^(k/N) and cos(u pi/N) as cos(u0 pi/N) cos(k pi/N) -
// sin(u0 pi/N) sin(k pi/N), k = u - u0, where the steps for k are built by
// repeated multiplication and rotation. Each step adds at most a few
// units in the last place, so after 1,024 of them the gain is off by less
// than 1e-12, and its product with a 16-bit sample by less than 1e-7,
// rounding of the exact product included. Only the cut toward zero
// matters: where the estimated product lies within PRODUCT_MARGIN, far
// more than that, of a whole number, the sample is worked out again with
// fade_gain. Either way every sample comes out bit for bit as fade_gain's.
constexpr int BLOCK_FRAMES = 1024;
constexpr int BLOCK_SAMPLES = BLOCK_FRAMES * CHANNELS;
constexpr double PRODUCT_MARGIN = 1.0 / 65536.0;

// The steps of a block: ratio[k] = 0.001^(k/N), turn_cos[k] and
// turn_sin[k] the cosine and sine of k pi/N.
struct gain_steps {
    double ratio[BLOCK_FRAMES];
    double turn_cos[BLOCK_FRAMES];
    double turn_sin[BLOCK_FRAMES];
};

// One block on its way through the fast path. The loops over it run the
// whole block, padded with silence, so the compiler can vectorize them.
struct fade_block {
    std::int16_t in[BLOCK_SAMPLES];
    double gain[BLOCK_SAMPLES]; // each frame's gain, once for each channel
    std::int16_t out[BLOCK_SAMPLES];
    unsigned char bytes[BLOCK_SAMPLES * 2]; // out, little-endian
};

void make_steps(std::int32_t pattern, double n, gain_steps &steps)
{
    if (pattern == FADE_EXPONENTIAL || pattern == FADE_MIXED) {
        const double r = std::pow(EXPONENTIAL_FLOOR, 1.0 / n);
        steps.ratio[0] = 1.0;
        for (int k = 1; k < BLOCK_FRAMES; ++k)
            steps.ratio[k] = steps.ratio[k - 1] * r;
    }
    if (pattern == FADE_COSINE) {
        const double c = std::cos(COSINE_PI / n);
        const double s = std::sin(COSINE_PI / n);
        steps.turn_cos[0] = 1.0;
        steps.turn_sin[0] = 0.0;
        for (int k = 1; k < BLOCK_FRAMES; ++k) {
            steps.turn_cos[k] = steps.turn_cos[k - 1] * c - steps.turn_sin[k - 1] * s;
            steps.turn_sin[k] = steps.turn_sin[k - 1] * c + steps.turn_cos[k - 1] * s;
        }
    }
}

void set_gain(fade_block &block, int k, double g)
{
    block.gain[CHANNELS * k] = g;
    block.gain[CHANNELS * k + 1] = g;
}

// Estimated gains of the block's frames, the first being frame first.
void estimate_gains(std::int32_t pattern, std::int64_t first, double n, const gain_steps &steps,
                    fade_block &block)
{
    // u0 + k is exactly the frame number first + k, as a double.
    const auto u0 = static_cast<double>(first);
    const double x0 = u0 / n;
    switch (pattern) {
    case FADE_EXPONENTIAL: {
        const double start = std::pow(EXPONENTIAL_FLOOR, x0);
        for (int k = 0; k < BLOCK_FRAMES; ++k)
            set_gain(block, k, start * steps.ratio[k]);
        break;
    }
    case FADE_LINEAR: // exact as it stands
        for (int k = 0; k < BLOCK_FRAMES; ++k)
            set_gain(block, k, 1.0 - (u0 + k) / n);
        break;
    case FADE_MIXED: {
        const double start = std::pow(EXPONENTIAL_FLOOR, x0);
        for (int k = 0; k < BLOCK_FRAMES; ++k)
            set_gain(block, k, (start * steps.ratio[k] + (1.0 - (u0 + k) / n)) * 0.5);
        break;
    }
    case FADE_COSINE: {
        const double angle = static_cast<double>(first) * COSINE_PI / n;
        const double c = std::cos(angle);
        const double s = std::sin(angle);
        for (int k = 0; k < BLOCK_FRAMES; ++k)
            set_gain(block, k, (c * steps.turn_cos[k] - s * steps.turn_sin[k] + 1.0) * 0.5);
        break;
    }
    default:
        for (int k = 0; k < BLOCK_FRAMES; ++k)
            set_gain(block, k, 1.0);
        break;
    }
}

// A whole block is moved by loops of a fixed count, which the compiler
// vectorizes; the last, shorter block of a transfer sample by sample.
void load_block(fade_block &block, const unsigned char *bytes, int samples)
{
    if (samples == BLOCK_SAMPLES) {
        for (int i = 0; i < BLOCK_SAMPLES; ++i)
            block.in[i] = load_sample(bytes + 2 * i);
        return;
    }
    for (int i = 0; i < samples; ++i)
        block.in[i] = load_sample(bytes + 2 * i);
    std::fill(block.in + samples, block.in + BLOCK_SAMPLES, std::int16_t{0});
}

void store_block(fade_block &block, unsigned char *bytes, int samples)
{
    for (int i = 0; i < BLOCK_SAMPLES; ++i)
        store_sample(block.bytes + 2 * i, block.out[i]);
    std::memcpy(bytes, block.bytes, static_cast<std::size_t>(samples) * 2);
}

bool cuts_alike(double product)
{
    return static_cast<int>(product - PRODUCT_MARGIN) == static_cast<int>(product + PRODUCT_MARGIN);
}

// Scales block.in into block.out by the estimated gains. Within
// PRODUCT_MARGIN of an estimated product lies the exact one; when both
// ends of that interval cut to the same whole number, so does the exact
// product. Returns false when some sample needs the exact gain.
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

double fade_gain(std::int32_t pattern, std::int64_t u, std::int64_t n)
{
    const double x = static_cast<double>(u) / static_cast<double>(n);
    switch (pattern) {
    case FADE_EXPONENTIAL:
        return std::pow(EXPONENTIAL_FLOOR, x);
    case FADE_LINEAR:
        return 1.0 - x;
    case FADE_MIXED:
        return (std::pow(EXPONENTIAL_FLOOR, x) + (1.0 - x)) * 0.5;
    case FADE_COSINE:
        return (std::cos(static_cast<double>(u) * COSINE_PI / static_cast<double>(n)) + 1.0) * 0.5;
    default:
        return 1.0;
    }
}

std::int64_t fade_region_bytes(const run_settings &settings)
{
    const std::int64_t seconds = settings.fade < 0 ? -std::int64_t{settings.fade} : settings.fade;
    return seconds * BYTES_PER_SECOND;
}

void apply_fade(unsigned char *buffer, std::int64_t n_bytes, const fade_window &window)
{
    const std::int64_t frames = n_bytes / BYTES_PER_FRAME;
    const double n = static_cast<double>(window.frames);
    gain_steps steps;
    make_steps(window.pattern, n, steps);
    fade_block block;

    for (std::int64_t start = 0; start < frames; start += BLOCK_FRAMES) {
        const int samples = static_cast<int>(std::min<std::int64_t>(frames - start, BLOCK_FRAMES)) * CHANNELS;
        const std::int64_t first = window.first_frame + start;
        unsigned char *bytes = buffer + start * BYTES_PER_FRAME;
        load_block(block, bytes, samples);
        estimate_gains(window.pattern, first, n, steps, block);
        if (!scale_block(block)) {
            for (int i = 0; i < samples; ++i) {
                if (!cuts_alike(block.in[i] * block.gain[i])) {
                    const double g = fade_gain(window.pattern, first + i / CHANNELS, window.frames);
                    // The cast cuts toward zero; |g| <= 1 keeps it in 16 bits.
                    block.out[i] = static_cast<std::int16_t>(block.in[i] * g);
                }
            }
        }
        store_block(block, bytes, samples);
    }
}

copy_result write_fade_tail(const run_settings &settings, const track_entry &entry,
                            std::FILE *data, std::FILE *out, unsigned char *buffer)
{
    const std::int64_t region = fade_region_bytes(settings);
    const std::int64_t passes = passes_length(entry, settings.repeat);
    // A positive fade covers the last seconds of the passes, reaching back
    // into an earlier pass when the final one is shorter; a negative one
    // follows them, going round the loop as often as it takes.
    std::int64_t from = settings.fade > 0 ? passes - region : passes;
    const std::int64_t to = from + region;
    std::int64_t skipped = 0;
    if (from < 0) {
        skipped = -from;
        from = 0;
    }
    const std::int64_t track_bytes = entry.end - entry.start;
    const std::int64_t loop_bytes = entry.end - entry.loop_start;
    for (std::int64_t p = from; p < to;) {
        const std::int64_t source = source_position(entry, p);
        const std::int64_t pass_left =
            p < track_bytes ? track_bytes - p : loop_bytes - (p - track_bytes) % loop_bytes;
        const std::int64_t n = std::min(to - p, pass_left);
        const fade_window window = {settings.fade_pattern,
                                    (skipped + p - from) / BYTES_PER_FRAME,
                                    region / BYTES_PER_FRAME};
        const copy_result result = copy_span(data, out, buffer, source, source + n, &window);
        if (result.status != copy_status::ok)
            return result;
        p += n;
    }
    return {copy_status::ok, 0};
}

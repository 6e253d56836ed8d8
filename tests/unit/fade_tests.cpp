// The fade-out envelopes: their gains, the fast path's estimate of them,
// and the samples apply_fade makes with them.
#include "audio/fade.h"
#include "audio/pcm.h"

#include "table_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr fade_shape SHAPES[] = {fade_shape::exponential, fade_shape::linear, fade_shape::mixed,
                                 fade_shape::cosine};

const char *shape_name(fade_shape shape)
{
    switch (shape) {
    case fade_shape::exponential:
        return "exponential";
    case fade_shape::linear:
        return "linear";
    case fade_shape::mixed:
        return "mixed";
    case fade_shape::cosine:
        return "cosine";
    }
    return "?";
}

// The fast path's gains of the block from window.first_frame on, made as
// apply_fade makes them: the fade's steps, then the block's gains.
void estimate_block_gains(const fade_window &window, double gains[FADE_BLOCK_FRAMES])
{
    fade_steps steps;
    const auto n = static_cast<double>(window.frames);
    make_fade_steps(window.shape, n, steps);
    estimate_gains(window.shape, window.first_frame, n, steps, gains);
}

std::vector<unsigned char> pcm(const std::vector<std::int16_t> &samples)
{
    std::vector<unsigned char> bytes;
    for (std::int16_t s : samples) {
        const auto v = static_cast<std::uint16_t>(s);
        bytes.push_back(static_cast<unsigned char>(v & 0xff));
        bytes.push_back(static_cast<unsigned char>(v >> 8));
    }
    return bytes;
}

TEST(FadeGain, ShapesAtStartMiddleAndEnd)
{
    const std::int64_t n = 1323000; // 30 seconds
    for (fade_shape shape : SHAPES)
        EXPECT_EQ(fade_gain(shape, 0, n), 1.0) << shape_name(shape);

    EXPECT_EQ(fade_gain(fade_shape::linear, 661500, n), 0.5);
    EXPECT_NEAR(fade_gain(fade_shape::linear, n - 1, n), 1.0 / 1323000.0, 1e-15);

    // Half way the exponential stands at 0.001^0.5 = 10^-1.5.
    EXPECT_NEAR(fade_gain(fade_shape::exponential, 661500, n), 0.031622776601683794, 1e-15);
    EXPECT_GT(fade_gain(fade_shape::exponential, n - 1, n), 0.001);
    EXPECT_NEAR(fade_gain(fade_shape::exponential, n - 1, n), 0.001, 1e-8);

    EXPECT_NEAR(fade_gain(fade_shape::mixed, 661500, n), (0.031622776601683794 + 0.5) * 0.5, 1e-15);
    EXPECT_NEAR(fade_gain(fade_shape::mixed, n - 1, n), (0.001 + 1.0 / 1323000.0) / 2, 1e-8);

    // The cosine uses 3.1415926535, so its middle misses 0.5 by a hair.
    EXPECT_NEAR(fade_gain(fade_shape::cosine, 661500, n), 0.5, 1e-10);
    EXPECT_NE(fade_gain(fade_shape::cosine, 661500, n), 0.5);
    EXPECT_GE(fade_gain(fade_shape::cosine, n - 1, n), 0.0);
    EXPECT_LT(fade_gain(fade_shape::cosine, n - 1, n), 1e-11);

    for (fade_shape shape : SHAPES) {
        double previous = 1.0;
        for (std::int64_t u = 1; u < n; u += 997) {
            const double g = fade_gain(shape, u, n);
            EXPECT_LT(g, previous) << shape_name(shape) << " u " << u;
            previous = g;
        }
    }
}

// apply_fade's proof that it matches fade_gain bit for bit starts from
// this bound, so it is measured rather than assumed: every block start a
// transfer can give, over fades of three lengths.
TEST(EstimateBlockGains, EveryGainWithinTheBoundOfTheExactOne)
{
    const std::int64_t fade_seconds[] = {1, 7, 30};
    for (fade_shape shape : SHAPES) {
        double largest = 0.0;
        std::int64_t largest_n = 0, largest_u = 0;
        int reported = 0;
        for (std::int64_t seconds : fade_seconds) {
            const std::int64_t n = seconds * FRAMES_PER_SECOND;
            std::vector<std::int64_t> starts;
            for (std::int64_t u = 0; u < n; u += FADE_BLOCK_FRAMES)
                starts.push_back(u);
            // Starts off the grid, as a transfer of a second, or a span
            // that carries on a fade from the pass before, gives them.
            for (std::int64_t u : {std::int64_t{1}, std::int64_t{1023}, std::int64_t{1025},
                                   std::int64_t{FRAMES_PER_SECOND}, std::int64_t{107514}, n / 2 + 333,
                                   n - 1023, n - 1}) {
                if (u < n)
                    starts.push_back(u);
            }
            double gains[FADE_BLOCK_FRAMES];
            for (std::int64_t first : starts) {
                estimate_block_gains({shape, first, n}, gains);
                for (std::int64_t k = 0; k < FADE_BLOCK_FRAMES && first + k < n; ++k) {
                    const double exact = fade_gain(shape, first + k, n);
                    const double error = std::fabs(gains[k] - exact);
                    if (error > largest) {
                        largest = error;
                        largest_n = n;
                        largest_u = first + k;
                    }
                    if (error > FADE_GAIN_ERROR_BOUND && reported++ < 5)
                        ADD_FAILURE() << shape_name(shape) << " fade of " << n << " frames, block from "
                                      << first << ", frame " << first + k << ": estimate " << gains[k]
                                      << ", exact " << exact << ", error " << error;
                }
            }
        }
        char text[96] = "0 (every gain exact)";
        if (largest > 0.0)
            std::snprintf(text, sizeof text, "%.3e (fade of %lld frames, frame %lld)", largest,
                          static_cast<long long>(largest_n), static_cast<long long>(largest_u));
        RecordProperty(std::string("largest_gain_error_") + shape_name(shape), text);
        EXPECT_LE(largest, FADE_GAIN_ERROR_BOUND) << shape_name(shape) << ": largest error " << text;
    }
}

TEST(ApplyFade, CutsTowardZeroOnBothChannels)
{
    struct row {
        fade_window window;
        std::vector<std::int16_t> in, out;
    };
    const row rows[] = {
        // Linear, frames at u = 2, 3 of 4: gains 0.5 and 0.25.
        {{fade_shape::linear, 2, 4}, {3, -3, -32768, 32767}, {1, -1, -8192, 8191}},
        {{fade_shape::linear, 1, 2}, {-32768, 32767, 1, -1}, {-16384, 16383, 0, 0}},
        // The first frame of every shape passes unchanged.
        {{fade_shape::exponential, 0, 44100}, {-32768, 32767}, {-32768, 32767}},
        {{fade_shape::mixed, 0, 44100}, {-32768, 32767}, {-32768, 32767}},
        {{fade_shape::cosine, 0, 44100}, {-32768, 32767}, {-32768, 32767}},
        // Half way down the exponential, 10^-1.5: 32767 x 0.0316... = 1036.2,
        // -32768 x 0.0316... = -1036.2, both cut to 1036 in size.
        {{fade_shape::exponential, 22050, 44100}, {32767, -32768}, {1036, -1036}},
    };
    for_each_row(
        rows,
        [](const row &r) { return std::string(shape_name(r.window.shape)) + " u " + std::to_string(r.window.first_frame); },
        [](const row &r) {
            std::vector<unsigned char> buffer = pcm(r.in);
            apply_fade(buffer.data(), static_cast<std::int64_t>(buffer.size()), r.window);
            EXPECT_EQ(buffer, pcm(r.out));
        });
}

// The sample in 1-32767 whose product with g lies nearest a whole number:
// the largest continued-fraction denominator of g that fits.
int nearest_whole_sample(double g)
{
    double x = g;
    std::int64_t q_before = 0, q = 1;
    for (int i = 0; i < 40; ++i) {
        const double a = std::floor(x);
        const std::int64_t q_next = static_cast<std::int64_t>(a) * q + q_before;
        if (i > 0 && q_next > 32767)
            break;
        if (i > 0) {
            q_before = q;
            q = q_next;
        }
        if (x == a)
            break;
        x = 1.0 / (x - a);
    }
    return static_cast<int>(q);
}

// Two fixtures over a whole 30-second fade, each shape: every sample value
// about forty times over, and in every frame the samples whose products
// come nearest whole numbers, where an estimate of the gain cuts wrong.
TEST(ApplyFade, FastPathMatchesTheExactGainBitForBit)
{
    const std::int64_t n = 1323000;
    // Transfers of a second, with odd ones between, so blocks start
    // everywhere.
    const std::int64_t pieces[] = {44100, 44100, 1, 1023, 1025, 30000, 7, 44100, 2048};
    for (fade_shape shape : SHAPES) {
        std::vector<double> gains(static_cast<std::size_t>(n));
        for (std::int64_t u = 0; u < n; ++u)
            gains[static_cast<std::size_t>(u)] = fade_gain(shape, u, n);
        for (int fixture = 0; fixture < 2; ++fixture) {
            std::vector<std::int16_t> in(static_cast<std::size_t>(2 * n));
            for (std::int64_t u = 0; u < n; ++u) {
                for (int c = 0; c < 2; ++c) {
                    int s;
                    if (fixture == 0) {
                        // 40503 is odd, so 65,536 consecutive samples take every value.
                        s = static_cast<int>((2 * u + c) * 40503 % 65536) - 32768;
                    } else {
                        const int q = nearest_whole_sample(gains[static_cast<std::size_t>(u)]);
                        // Left the nearest sample, right its largest multiple, negative.
                        s = c == 0 ? q : -(32768 / q) * q;
                    }
                    in[static_cast<std::size_t>(2 * u + c)] = static_cast<std::int16_t>(s);
                }
            }
            std::vector<unsigned char> buffer = pcm(in);
            std::int64_t u = 0;
            for (std::size_t piece = 0; u < n; ++piece) {
                const std::int64_t frames = std::min(n - u, pieces[piece % std::size(pieces)]);
                apply_fade(buffer.data() + u * BYTES_PER_FRAME, frames * BYTES_PER_FRAME, {shape, u, n});
                u += frames;
            }
            int reported = 0;
            for (std::int64_t f = 0; f < n && reported < 5; ++f) {
                for (int c = 0; c < 2; ++c) {
                    const std::size_t i = static_cast<std::size_t>(2 * f + c);
                    const auto expected = static_cast<std::int16_t>(in[i] * gains[static_cast<std::size_t>(f)]);
                    const std::int16_t got = load_sample(buffer.data() + 2 * i);
                    if (got != expected && reported++ < 5)
                        ADD_FAILURE() << shape_name(shape) << " fixture " << fixture << " frame " << f
                                      << " channel " << c << ": " << in[i] << " scaled to " << got
                                      << ", exactly " << expected;
                }
            }
        }
    }
}

} // namespace

#include "audio/k_weighting.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

constexpr double PI = 3.14159265358979323846;
// libebur128 divides each 16-bit sample by 32768. The filter here takes
// the samples as they are, and the energy is scaled by 32768 squared at
// the end: a power of two, so every sum and product on the way is the
// same but for that scale, to the bit.
constexpr double PER_SQUARED_SAMPLE = 1.0 / (32768.0 * 32768.0);

// Both channels in one register where the machine has one: GCC's and
// Clang's vectors, which every target has (lowered to two doubles where it
// has no such register).
typedef double pair __attribute__((vector_size(2 * sizeof(double))));

pair both(double v)
{
    return pair{v, v};
}

// A state libebur128 would flush to zero: below the smallest normal
// double at its scale.
double flushed(double v)
{
    return std::fabs(v) < DBL_MIN * 32768 ? 0.0 : v;
}

} // namespace

k_weighting k_weighting_filter()
{
    const double rate = FRAMES_PER_SECOND;
    // The high shelf (the head's effect).
    double f0 = 1681.974450955533;
    const double gain = 3.999843853973347;
    double q = 0.7071752369554196;
    double k = std::tan(PI * f0 / rate);
    const double vh = std::pow(10.0, gain / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416);
    const double a0 = 1.0 + k / q + k * k;
    const double pb[3] = {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0};
    const double pa[3] = {1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    // The high-pass (the RLB weighting).
    f0 = 38.13547087602444;
    q = 0.5003270373238773;
    k = std::tan(PI * f0 / rate);
    const double rb[3] = {1.0, -2.0, 1.0};
    const double ra[3] = {1.0, 2.0 * (k * k - 1.0) / (1.0 + k / q + k * k), (1.0 - k / q + k * k) / (1.0 + k / q + k * k)};
    // The two in one: the products of their polynomials, summed in
    // libebur128's order.
    k_weighting w{};
    w.b[0] = pb[0] * rb[0];
    w.b[1] = pb[0] * rb[1] + pb[1] * rb[0];
    w.b[2] = pb[0] * rb[2] + pb[1] * rb[1] + pb[2] * rb[0];
    w.b[3] = pb[1] * rb[2] + pb[2] * rb[1];
    w.b[4] = pb[2] * rb[2];
    w.a[0] = pa[0] * ra[0];
    w.a[1] = pa[0] * ra[1] + pa[1] * ra[0];
    w.a[2] = pa[0] * ra[2] + pa[1] * ra[1] + pa[2] * ra[0];
    w.a[3] = pa[1] * ra[2] + pa[2] * ra[1];
    w.a[4] = pa[2] * ra[2];
    return w;
}

k_weighted k_weigh(const k_weighting &k, k_filter_state &state, const unsigned char *pcm, std::size_t frames)
{
    const pair a1 = both(k.a[1]), a2 = both(k.a[2]), a3 = both(k.a[3]), a4 = both(k.a[4]);
    const pair b0 = both(k.b[0]), b1 = both(k.b[1]), b2 = both(k.b[2]), b3 = both(k.b[3]), b4 = both(k.b[4]);
    pair v1 = {state.v[0][0], state.v[0][1]};
    pair v2 = {state.v[1][0], state.v[1][1]};
    pair v3 = {state.v[2][0], state.v[2][1]};
    pair v4 = {state.v[3][0], state.v[3][1]};
    pair energy = both(0);
    pair highest = both(0), lowest = both(0);
    for (std::size_t i = 0; i < frames; ++i, pcm += BYTES_PER_FRAME) {
        const pair x = {static_cast<double>(load_sample(pcm)), static_cast<double>(load_sample(pcm + 2))};
        // libebur128 subtracts the one step back's term first; here it
        // comes last, so that the next frame waits for one product and
        // one difference only. The sum differs in its last bit at most.
        const pair v0 = (x - (a2 * v2 + a3 * v3 + a4 * v4)) - a1 * v1;
        const pair y = b0 * v0 + b1 * v1 + b2 * v2 + b3 * v3 + b4 * v4;
        v4 = v3;
        v3 = v2;
        v2 = v1;
        v1 = v0;
        energy += y * y;
        highest = x > highest ? x : highest;
        lowest = x < lowest ? x : lowest;
    }
    const pair kept[4] = {v1, v2, v3, v4};
    for (int s = 0; s < 4; ++s) {
        for (int c = 0; c < CHANNELS; ++c)
            state.v[s][c] = flushed(kept[s][c]);
    }
    const double most = std::max(std::max(highest[0], highest[1]), -std::min(lowest[0], lowest[1]));
    return {(energy[0] + energy[1]) * PER_SQUARED_SAMPLE, static_cast<int>(most)};
}

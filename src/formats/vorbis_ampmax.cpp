#include "formats/vorbis_ampmax.h"

#include "audio/pcm.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr double PI = 3.14159265358979323846;
// libvorbis's rate of decay (amplitude_track_dBpersec), per frame, a
// thousandth less so that a bound decays no faster than libvorbis.
constexpr double DECAY_PER_FRAME = 6.0 / FRAMES_PER_SECOND * 0.999;
// A block's maximum starts to decay from its centre, and a block holding a
// frame is centred at most half a long block after it; the decay over
// blocks of mixed sizes lags time by at most (2,048 - 256) / 4 frames.
constexpr std::int64_t DECAY_SLACK = 1024 + 448;
// The most 4/n times a window's sum over n frames is, of every window
// libvorbis puts on a block (both neighbours long: 2.40878), with room.
constexpr double WINDOW_SUM_BOUND = 2.4088;

// libvorbis's fast logarithm (scales.h): 20 log10 |x| from the float's
// bits, at most 0.52 dB below the true value.
float fast_db(float x)
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits &= 0x7fffffffu;
    return static_cast<float>(static_cast<float>(bits) * 7.17711438e-7f - 764.6161886f);
}

// libvorbis's window half for blocks of n frames, at p of n / 2.
float window_at(int p, int n)
{
    const double x = std::sin((p + 0.5) / (n / 2) * PI / 2);
    return static_cast<float>(std::sin(PI / 2 * x * x));
}

// The discrete Fourier transform in place of re + i im, its size m a
// power of two, (wr + i wi)[k] = e^(-2 pi i k / (2 m)) for k < m; single
// precision, as libvorbis's own.
void transform(float *re, float *im, std::size_t m, const float *wr, const float *wi)
{
    for (std::size_t i = 1, j = 0; i < m; ++i) {
        std::size_t bit = m >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    for (std::size_t len = 2; len <= m; len <<= 1) {
        const std::size_t half = len / 2, stride = 2 * m / len;
        for (std::size_t i = 0; i < m; i += len) {
            float *ar = re + i, *ai = im + i, *br = re + i + half, *bi = im + i + half;
            for (std::size_t k = 0; k < half; ++k) {
                const float c = wr[k * stride], d = wi[k * stride];
                const float vr = br[k] * c - bi[k] * d, vi = br[k] * d + bi[k] * c;
                br[k] = ar[k] - vr;
                bi[k] = ai[k] - vi;
                ar[k] += vr;
                ai[k] += vi;
            }
        }
    }
}

float decayed(float level, std::int64_t frames)
{
    return static_cast<float>(level - DECAY_PER_FRAME * static_cast<double>(std::max<std::int64_t>(frames, 0)));
}

} // namespace

float ampmax_decay(float amp, int n)
{
    const float secs = static_cast<float>(n / 2) / static_cast<float>(FRAMES_PER_SECOND);
    amp += secs * -6.f;
    return std::max(amp, AMPMAX_FLOOR);
}

line_meter::line_meter(const int block_size[2])
{
    for (int i = 0; i < 2; ++i) {
        size_tables &t = sizes[i];
        t.n = block_size[i];
        for (int p = 0; p < t.n / 2; ++p)
            t.window.push_back(window_at(p, t.n));
        for (int k = 0; k < t.n / 2; ++k) {
            t.twiddle_re.push_back(static_cast<float>(std::cos(-2 * PI * k / t.n)));
            t.twiddle_im.push_back(static_cast<float>(std::sin(-2 * PI * k / t.n)));
        }
    }
}

const line_meter::size_tables &line_meter::tables(int n) const
{
    return sizes[0].n == n ? sizes[0] : sizes[1];
}

float line_meter::level(const float *samples, int n, int left_n, int right_n)
{
    windowed.assign(samples, samples + n);
    const std::vector<float> &left = tables(left_n).window, &right = tables(right_n).window;
    const int leftbegin = n / 4 - left_n / 4, leftend = leftbegin + left_n / 2;
    const int rightbegin = n / 2 + n / 4 - right_n / 4, rightend = rightbegin + right_n / 2;
    for (int i = 0; i < n; ++i) {
        float &d = windowed[static_cast<std::size_t>(i)];
        if (i < leftbegin || i >= rightend)
            d = 0.f;
        else if (i < leftend)
            d *= left[static_cast<std::size_t>(i - leftbegin)];
        else if (i >= rightbegin)
            d *= right[static_cast<std::size_t>(right_n / 2 - 1 - (i - rightbegin))];
    }
    // The real transform of n samples through the complex one of n / 2.
    const auto m = static_cast<std::size_t>(n / 2);
    re.resize(m);
    im.resize(m);
    for (std::size_t k = 0; k < m; ++k) {
        re[k] = windowed[2 * k];
        im[k] = windowed[2 * k + 1];
    }
    const size_tables &t = tables(n);
    transform(re.data(), im.data(), m, t.twiddle_re.data(), t.twiddle_im.data());
    // As mapping0.c scales and measures the spectrum: its DC, then each
    // line below the Nyquist frequency.
    const float scale = 4.f / static_cast<float>(n);
    const auto scale_db = static_cast<float>(fast_db(scale) + .345);
    float loudest = std::fabs(re[0] + im[0]), most = 0; // the DC, and the largest power of a line
    for (std::size_t k = 1; k < m; ++k) {
        // The even samples' transform e and the odd ones' o, from the
        // halves of the complex one: the line is e + w o.
        const float er = .5f * (re[k] + re[m - k]), ei = .5f * (im[k] - im[m - k]);
        const float orr = .5f * (im[k] + im[m - k]), oi = -.5f * (re[k] - re[m - k]);
        const float wr = t.twiddle_re[k], wi = t.twiddle_im[k];
        const float lr = er + wr * orr - wi * oi, li = ei + wr * oi + wi * orr;
        most = std::max(most, lr * lr + li * li);
    }
    // The fast logarithm grows with its argument, so the loudest line is
    // the largest power's.
    auto level = static_cast<float>(scale_db + fast_db(loudest) + .345);
    level = std::max(level, static_cast<float>(scale_db + .5f * fast_db(most) + .345));
    return std::min(level, 0.f);
}

float line_level_bound(float peak)
{
    // A silent block measures -418 dB (a short one; a long one -436).
    constexpr double SILENCE = -400.0;
    if (peak <= 0)
        return static_cast<float>(SILENCE);
    const double db = 20 * std::log10(WINDOW_SUM_BOUND * peak) + .345 + .345 + LEVEL_MARGIN_DB;
    return static_cast<float>(std::clamp(db, SILENCE, 0.0));
}

void level_bounds::add(const unsigned char *pcm, std::size_t frames)
{
    for (std::size_t f = 0; f < frames; ++f) {
        for (int c = 0; c < CHANNELS; ++c) {
            const int s = load_sample(pcm + (f * CHANNELS + static_cast<std::size_t>(c)) * BYTES_PER_SAMPLE);
            chunk_peak = std::max(chunk_peak, s < 0 ? -s : s);
        }
        if (++in_chunk == LEVEL_CHUNK) {
            bounds.push_back(line_level_bound(static_cast<float>(chunk_peak) / 32768.f));
            chunk_peak = 0;
            in_chunk = 0;
        }
    }
}

void level_bounds::forget_before(std::int64_t frame)
{
    while (!bounds.empty() && front + LEVEL_CHUNK <= frame) {
        older = std::max(decayed(older, LEVEL_CHUNK), bounds.front());
        bounds.pop_front();
        front += LEVEL_CHUNK;
    }
}

float level_bounds::carried_at(std::int64_t at) const
{
    float most = decayed(older, at - front - DECAY_SLACK);
    std::int64_t begin = front;
    for (const float bound : bounds) {
        if (begin >= at + 1024)
            break;
        most = std::max(most, decayed(bound, at - (begin + LEVEL_CHUNK) - DECAY_SLACK));
        begin += LEVEL_CHUNK;
    }
    return std::max(most, AMPMAX_FLOOR);
}

std::int64_t level_bounds::reach(std::int64_t at, float level) const
{
    if (decayed(older, at - front - DECAY_SLACK) >= level)
        return -1;
    std::int64_t begin = front;
    for (const float bound : bounds) {
        if (begin >= at)
            break;
        if (decayed(bound, at - (begin + LEVEL_CHUNK) - DECAY_SLACK) >= level)
            return begin;
        begin += LEVEL_CHUNK;
    }
    return at;
}

namespace {

// One encoder's maximum, as far as its blocks' levels tell: at most high,
// at least low.
struct ampmax_range {
    float high, low;
    // The maximum after a block; true where the block's own measure is
    // certainly the larger, so that the maximum is exactly its measure.
    bool step(const segment_packet &b, const block_level &level, const int block_size[2])
    {
        const int n = block_size[b.header.long_block ? 1 : 0];
        const float before = ampmax_decay(high, n);
        high = std::max(before, level.known ? level.level + LEVEL_MARGIN_DB : 0.f);
        low = std::max(ampmax_decay(low, n), level.known ? level.level - LEVEL_MARGIN_DB : AMPMAX_FLOOR);
        return level.known && level.level - LEVEL_MARGIN_DB >= before;
    }
};

bool same_block(const segment_packet &a, const segment_packet &b)
{
    if (a.granule != b.granule || a.header.long_block != b.header.long_block)
        return false;
    return !a.header.long_block ||
           (a.header.previous_long == b.header.previous_long && a.header.next_long == b.header.next_long);
}

} // namespace

ampmax_match match_ampmax(const std::vector<segment_packet> &track, const std::vector<block_level> &track_levels,
                          float track_carried, const std::vector<segment_packet> &segment,
                          const std::vector<block_level> &segment_levels, std::int64_t cut, std::int64_t seam,
                          const int block_size[2])
{
    ampmax_match match;
    ampmax_range one{track_carried, AMPMAX_FLOOR}, own{AMPMAX_FLOOR, AMPMAX_FLOOR};
    bool equal = false;
    std::size_t j = 0;
    for (std::size_t i = 0; i < track.size() && track[i].granule <= seam; ++i) {
        const segment_packet &b = track[i];
        bool between = false; // a segment block the track has not
        for (; j < segment.size() && segment[j].granule < b.granule; ++j) {
            own.step(segment[j], segment_levels[j], block_size);
            between = true;
        }
        const bool track_reset = one.step(b, track_levels[i], block_size);
        match.track_takes_a_block = match.track_takes_a_block || track_reset;
        if (b.granule <= cut)
            match.track_least = one.low;
        if (j >= segment.size() || !same_block(segment[j], b)) {
            equal = false;
            continue;
        }
        const bool own_reset = own.step(segment[j], segment_levels[j], block_size);
        ++j;
        if (between)
            equal = false;
        if (track_reset && own_reset)
            equal = true;
        if (b.granule == seam) {
            match.equal = equal;
            return match;
        }
    }
    return match;
}

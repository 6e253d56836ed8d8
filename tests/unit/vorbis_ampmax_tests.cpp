// The amplitude maximum of libvorbis's tone masking as the segments work
// it out (formats/vorbis_ampmax.h): a block's measure on the scale
// libvorbis gives it, the bound from the samples that no block exceeds,
// the decay, the bounds of the audio read so far, and when a segment's
// encoder provably carries one encoder's maximum. Whole streams:
// vorbis_segments_tests.cpp.
#include "audio/pcm.h"
#include "formats/vorbis_ampmax.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr int SIZES[2] = {256, 2048};

struct lcg {
    std::uint32_t state;
    float next() // -1 to 1
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 8388608.f - 1.f;
    }
};

std::vector<float> sine(int n, double amplitude, double cycles_per_block, double phase = 0)
{
    std::vector<float> s(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        s[static_cast<std::size_t>(i)] =
            static_cast<float>(amplitude * std::sin(2 * PI * cycles_per_block * i / n + phase));
    return s;
}

float peak_of(const std::vector<float> &s)
{
    float p = 0;
    for (const float v : s)
        p = std::max(p, std::fabs(v));
    return p;
}

// 16-bit stereo frames of one value on both channels.
std::vector<unsigned char> frames_of(std::int64_t n, std::int16_t value)
{
    std::vector<unsigned char> pcm(static_cast<std::size_t>(n) * BYTES_PER_FRAME);
    for (std::size_t i = 0; i < pcm.size(); i += BYTES_PER_SAMPLE)
        store_sample(pcm.data() + i, value);
    return pcm;
}

} // namespace

// A sine on a line of the block's spectrum measures its amplitude in dB
// on libvorbis's scale: 4/n of the line, +0.69 dB, its fast logarithm up
// to 0.26 dB under; up to 1.6 dB more for the widest window (its sum 0.6
// of the block, against a half for a long block between short ones);
// 20 dB more amplitude 20 dB more; full scale and louder 0 dB.
TEST(VorbisAmpmax, ASineMeasuresItsAmplitude)
{
    line_meter meter(SIZES);
    struct shape {
        int n, left, right;
    };
    for (const shape w :
         {shape{2048, 2048, 2048}, shape{2048, 256, 2048}, shape{2048, 256, 256}, shape{256, 256, 256}}) {
        for (const double db : {-60.0, -40.0, -26.0}) {
            SCOPED_TRACE(std::to_string(w.n) + "/" + std::to_string(w.left) + "/" + std::to_string(w.right) + " at " +
                         std::to_string(db) + " dB");
            const std::vector<float> s = sine(w.n, std::pow(10.0, db / 20), w.n / 16.0);
            const std::vector<float> louder = sine(w.n, std::pow(10.0, (db + 20) / 20), w.n / 16.0);
            const float level = meter.level(s.data(), w.n, w.left, w.right);
            EXPECT_GT(level, db + 0.69 - 0.26 - 0.05);
            EXPECT_LT(level, db + 0.69 + 1.61 + 0.05);
            EXPECT_NEAR(meter.level(louder.data(), w.n, w.left, w.right) - level, 20, 0.3);
        }
        const std::vector<float> loud = sine(w.n, 1.0, w.n / 16.0);
        EXPECT_EQ(meter.level(loud.data(), w.n, w.left, w.right), 0.f);
    }
}

// No block measures above the bound of its samples' largest magnitude:
// tones, noise, a click where the window is widest, DC, a square wave and
// clipped noise, in every window; silence measures far below any music.
TEST(VorbisAmpmax, NoBlockMeasuresAboveItsSamplesBound)
{
    line_meter meter(SIZES);
    lcg random{5};
    for (const int n : SIZES) {
        std::vector<std::vector<float>> signals = {sine(n, 0.3, 7.5), sine(n, 0.01, n / 3.0, 1.0),
                                                   std::vector<float>(static_cast<std::size_t>(n), 0.05f)};
        std::vector<float> noise(static_cast<std::size_t>(n)), clipped(noise.size()), square(noise.size()),
            click(noise.size(), 0.f);
        for (std::size_t i = 0; i < noise.size(); ++i) {
            noise[i] = 0.2f * random.next();
            clipped[i] = std::max(-0.5f, std::min(0.5f, 4 * random.next()));
            square[i] = (i / 16) % 2 == 0 ? 0.25f : -0.25f;
        }
        click[static_cast<std::size_t>(n / 2)] = 0.9f;
        signals.insert(signals.end(), {noise, clipped, square, click});
        for (std::size_t k = 0; k < signals.size(); ++k) {
            for (const int left : SIZES) {
                for (const int right : SIZES) {
                    const int l = n == 256 ? 256 : left, r = n == 256 ? 256 : right;
                    SCOPED_TRACE("signal " + std::to_string(k) + ", block " + std::to_string(n) + "/" +
                                 std::to_string(l) + "/" + std::to_string(r));
                    EXPECT_LE(meter.level(signals[k].data(), n, l, r), line_level_bound(peak_of(signals[k])));
                }
            }
        }
        const std::vector<float> silence(static_cast<std::size_t>(n), 0.f);
        EXPECT_LT(meter.level(silence.data(), n, n, n), -400.f);
        EXPECT_LE(meter.level(silence.data(), n, n, n), line_level_bound(0));
    }
}

// libvorbis's decay: 6 dB a second, counted by half the block's length,
// down to its floor.
TEST(VorbisAmpmax, DecaysAsLibvorbis)
{
    EXPECT_NEAR(ampmax_decay(0.f, 2048), -6.0 * 1024 / 44100, 1e-6);
    EXPECT_NEAR(ampmax_decay(-20.f, 256), -20 - 6.0 * 128 / 44100, 1e-5);
    EXPECT_EQ(ampmax_decay(AMPMAX_FLOOR, 2048), AMPMAX_FLOOR);
    float amp = 0;
    for (int i = 0; i < 43; ++i) // a second of long blocks
        amp = ampmax_decay(amp, 2048);
    EXPECT_NEAR(amp, -6.0 * 43 * 1024 / 44100, 1e-3);
}

// The bounds of the audio read so far: a loud second, then silence. Its
// decayed bound counts at a frame until it has decayed below the level
// asked; where it does, the reach is the loud second's, and once it is
// forgotten, the reach lies in what was forgotten.
TEST(VorbisAmpmax, BoundsReachBackToWhatStillCounts)
{
    level_bounds bounds;
    const std::vector<unsigned char> loud = frames_of(44100, 32767), quiet = frames_of(20 * 44100, 0);
    bounds.add(loud.data(), 44100);
    bounds.add(quiet.data(), 20 * 44100);
    const std::int64_t end = 44100;
    struct asked {
        double seconds_after; // the loud second's end to the frame asked at
        float level;
        bool reaches_loud;
    };
    for (const asked a : {asked{4.5, -40.f, true}, asked{4.5, -20.f, false}, asked{8, -50.f, true},
                          asked{12, -60.f, false}, asked{12, -80.f, true}}) {
        SCOPED_TRACE(std::to_string(a.seconds_after) + " s after, " + std::to_string(a.level) + " dB");
        const auto at = end + static_cast<std::int64_t>(a.seconds_after * 44100);
        const std::int64_t reach = bounds.reach(at, a.level);
        if (a.reaches_loud) {
            EXPECT_GE(reach, 0);
            EXPECT_LT(reach, end);
            EXPECT_GE(bounds.carried_at(at), a.level);
        } else {
            EXPECT_EQ(reach, at);
            EXPECT_LT(bounds.carried_at(at), a.level);
        }
        // Never less than libvorbis's own decay of the loud second's 0 dB.
        EXPECT_GE(bounds.carried_at(at), -6.0 * a.seconds_after);
    }
    bounds.forget_before(2 * 44100);
    EXPECT_EQ(bounds.reach(end + 8 * 44100, -50.f), -1);
    EXPECT_EQ(bounds.reach(end + 12 * 44100, -60.f), end + 12 * 44100);
}

namespace {

segment_packet block_at(std::int64_t granule, bool long_block = true)
{
    segment_packet b;
    b.granule = granule;
    b.header.long_block = long_block;
    b.header.previous_long = long_block;
    b.header.next_long = long_block;
    return b;
}

std::vector<block_level> levels_of(const std::vector<float> &values)
{
    std::vector<block_level> levels;
    for (const float v : values)
        levels.push_back({true, v});
    return levels;
}

} // namespace

// A segment's encoder carries one encoder's maximum from the seam on only
// where a block both begin the same is in both louder than all they
// carry, and their blocks stay the same from there to the seam; where the
// track's encoder takes no block's own measure, no start near matches.
TEST(VorbisAmpmax, MatchesOnlyWhereBothTakeOneBlocksMeasure)
{
    const std::vector<segment_packet> track = {block_at(1024), block_at(2048), block_at(3072), block_at(4096)};
    struct row {
        const char *what;
        float carried;                   // into the track's first block
        std::vector<segment_packet> own; // the segment's blocks
        std::vector<float> levels;       // the track's, and the segment's where the same
        float own_only;                  // the segment's other blocks'
        bool equal, track_takes;
    };
    const row rows[] = {
        {"a louder block in both", -30.f, track, {-40.f, -20.f, -21.f, -22.f}, -45.f, true, true},
        {"the track carries more than any block", -10.f, track, {-40.f, -20.f, -21.f, -22.f}, -45.f, false, false},
        {"louder only within the margin", -20.f, track, {-40.f, -20.25f, -21.f, -22.f}, -45.f, false, false},
        {"blocks that never coincide",
         -30.f,
         {block_at(1536), block_at(2560), block_at(3584), block_at(4096)},
         {-40.f, -20.f, -21.f, -22.f},
         -45.f,
         false,
         true},
        {"a segment block between after the louder one",
         -30.f,
         {block_at(1024), block_at(2048), block_at(2560, false), block_at(3072), block_at(4096)},
         {-40.f, -20.f, -21.f, -22.f},
         -45.f,
         false,
         true},
        {"the segment's own louder block before they coincide",
         -30.f,
         {block_at(1536, false), block_at(2048), block_at(3072), block_at(4096)},
         {-40.f, -20.f, -21.f, -22.f},
         -10.f,
         false,
         true},
        {"coinciding again, then a louder block",
         -30.f,
         {block_at(1024), block_at(1536, false), block_at(2048), block_at(3072), block_at(4096)},
         {-40.f, -41.f, -20.f, -22.f},
         -45.f,
         true,
         true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        const std::vector<block_level> track_levels = levels_of(r.levels);
        std::vector<block_level> own_levels;
        for (const segment_packet &b : r.own) {
            float level = r.own_only;
            for (std::size_t i = 0; i < track.size(); ++i)
                if (track[i].granule == b.granule && track[i].header.long_block == b.header.long_block)
                    level = r.levels[i];
            own_levels.push_back({true, level});
        }
        const ampmax_match m = match_ampmax(track, track_levels, r.carried, r.own, own_levels, 3000, 4096, SIZES);
        EXPECT_EQ(m.equal, r.equal);
        EXPECT_EQ(m.track_takes_a_block, r.track_takes);
        EXPECT_LE(m.track_least, -20.f + LEVEL_MARGIN_DB);
    }
}

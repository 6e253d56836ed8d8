// A track's loudness measured in parts (loudness_parts, measure_part, as
// the meter's threads measure it) against the same track in one pass:
// libebur128's own integrated loudness, its gates and its peak.
#include "audio/loudness.h"
#include "audio/pcm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double PI = 3.14159265358979323846;

// A stereo signal, built stretch by stretch.
struct test_signal {
    std::vector<std::int16_t> samples; // interleaved

    std::int64_t frames() const { return static_cast<std::int64_t>(samples.size() / CHANNELS); }
    // A tone of `hz` at `dbfs` (peak) in both channels, for `frames`.
    test_signal &tone(std::int64_t frames, double hz, double dbfs)
    {
        const double amplitude = 32767.0 * std::pow(10.0, dbfs / 20);
        const std::int64_t at = this->frames();
        for (std::int64_t i = 0; i < frames; ++i) {
            const double v = amplitude * std::sin(2 * PI * hz * static_cast<double>(at + i) / FRAMES_PER_SECOND);
            samples.push_back(static_cast<std::int16_t>(std::lround(v)));
            samples.push_back(static_cast<std::int16_t>(std::lround(-v)));
        }
        return *this;
    }
    test_signal &silence(std::int64_t frames) { return tone(frames, 0, -200); }
    // Noise at up to `dbfs` in each channel.
    test_signal &noise(std::int64_t frames, double dbfs, std::mt19937 &random)
    {
        const double amplitude = 32767.0 * std::pow(10.0, dbfs / 20);
        std::uniform_real_distribution<double> sample(-amplitude, amplitude);
        for (std::int64_t i = 0; i < frames * CHANNELS; ++i)
            samples.push_back(static_cast<std::int16_t>(std::lround(sample(random))));
        return *this;
    }

    // Frames from `frame` as 16-bit little-endian PCM.
    bool read(std::int64_t frame, std::size_t n, unsigned char *pcm) const
    {
        if (frame < 0 || frame + static_cast<std::int64_t>(n) > frames())
            return false;
        for (std::size_t i = 0; i < n * CHANNELS; ++i) {
            const auto v = static_cast<std::uint16_t>(samples[static_cast<std::size_t>(frame) * CHANNELS + i]);
            pcm[2 * i] = static_cast<unsigned char>(v & 0xff);
            pcm[2 * i + 1] = static_cast<unsigned char>(v >> 8);
        }
        return true;
    }
};

std::unique_ptr<loudness_meter> one_pass(const test_signal &s)
{
    std::unique_ptr<loudness_meter> meter(new loudness_meter);
    EXPECT_TRUE(meter->start());
    std::vector<unsigned char> pcm(static_cast<std::size_t>(BYTES_PER_SECOND));
    for (std::int64_t at = 0; at < s.frames(); at += FRAMES_PER_SECOND) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(s.frames() - at, FRAMES_PER_SECOND));
        EXPECT_TRUE(s.read(at, n, pcm.data()));
        EXPECT_TRUE(meter->add(pcm.data(), n * BYTES_PER_FRAME));
    }
    return meter;
}

// The test_signal's parts measured in `order` (a part's blocks are its own
// whichever thread or turn measures it); null when a part refuses (its
// track then goes to one pass), with why.
std::unique_ptr<loudness_meter> in_parts(const test_signal &s, std::vector<std::size_t> order, std::string &why)
{
    const std::vector<loudness_part> parts = loudness_parts(s.frames());
    std::unique_ptr<loudness_meter> meter(new loudness_meter);
    EXPECT_TRUE(meter->start(parts.size()));
    EXPECT_EQ(meter->parts(), parts.size());
    if (order.empty()) {
        for (std::size_t k = 0; k < parts.size(); ++k)
            order.push_back(k);
    }
    std::vector<unsigned char> pcm(static_cast<std::size_t>(BYTES_PER_SECOND));
    const auto read = [&s](std::int64_t frame, std::size_t n, unsigned char *p) { return s.read(frame, n, p); };
    for (std::size_t k : order) {
        const char *failed = nullptr;
        if (!measure_part(*meter, parts[k], k, pcm.data(), read, failed)) {
            why = failed != nullptr ? failed : "a read failed";
            return nullptr;
        }
    }
    return meter;
}

replaygain_values values_of(std::unique_ptr<loudness_meter> meter)
{
    std::vector<std::unique_ptr<loudness_meter>> meters;
    meters.push_back(std::move(meter));
    return replaygain_of(meters)[0];
}

std::string text(double v, const char *format)
{
    char t[32];
    std::snprintf(t, sizeof t, format, v);
    return t;
}

// The parts' values are the one pass's: the same blocks, each filtered
// from a state that differs from the one pass's only in its last bits
// (the lead-in's, and the order of one sum), each block's energy summed
// from its four steps rather than its 17,640 samples, so the loudness
// within 1e-10 dB (about 1e-13 here: a ten-thousandth of the 1e-9 dB
// within which a gain is measured again in one pass), the peak to the bit,
// and the tags' texts the same.
void expect_same_values(const test_signal &s, const std::vector<std::size_t> &order = {})
{
    const replaygain_values one = values_of(one_pass(s));
    std::string why;
    std::unique_ptr<loudness_meter> parts = in_parts(s, order, why);
    ASSERT_NE(parts, nullptr) << why;
    const replaygain_values split = values_of(std::move(parts));
    ASSERT_TRUE(one.measured);
    ASSERT_TRUE(split.measured);
    ASSERT_EQ(split.known, one.known);
    if (!one.known)
        return;
    EXPECT_NEAR(split.track_gain, one.track_gain, 1e-10);
    EXPECT_EQ(split.track_peak, one.track_peak);
    EXPECT_EQ(text(split.track_gain, "%.2f"), text(one.track_gain, "%.2f"));
    EXPECT_EQ(text(split.track_peak, "%.6f"), text(one.track_peak, "%.6f"));
}

constexpr std::int64_t SECOND = FRAMES_PER_SECOND;
constexpr std::int64_t PART = LOUDNESS_PART_FRAMES;

} // namespace

TEST(LoudnessParts, CutFromTheLengthAloneEveryBlockOnce)
{
    for (std::int64_t frames : {std::int64_t{0}, std::int64_t{1}, PART - 1, PART, 2 * PART - 1, 2 * PART,
                                2 * PART + 1, 7 * PART + 12345, 64 * PART - 1, 64 * PART, 64 * PART + 17640 * 64,
                                std::int64_t{952560000}}) {
        SCOPED_TRACE(frames);
        const std::vector<loudness_part> parts = loudness_parts(frames);
        ASSERT_FALSE(parts.empty());
        // Ten seconds a part, or as many whole blocks more as keep a long
        // track to 64 parts.
        const std::int64_t length = parts.size() > 1 ? parts[1].cut : PART;
        EXPECT_EQ(length % LOUDNESS_BLOCK_FRAMES, 0);
        EXPECT_GE(length, PART);
        EXPECT_LE(parts.size(), static_cast<std::size_t>(LOUDNESS_MOST_PARTS));
        if (frames < 64 * PART)
            EXPECT_EQ(parts.size(), static_cast<std::size_t>(std::max<std::int64_t>(1, frames / PART)));
        else
            EXPECT_LT(length - LOUDNESS_BLOCK_FRAMES, (frames + LOUDNESS_MOST_PARTS - 1) / LOUDNESS_MOST_PARTS);
        EXPECT_EQ(parts.front().first, 0);
        EXPECT_EQ(parts.front().cut, 0);
        EXPECT_EQ(parts.back().end, frames);
        for (std::size_t k = 1; k < parts.size(); ++k) {
            const loudness_part &p = parts[k];
            // A cut where a block starts and the meter's ring starts over,
            // a lead-in of one block, and the previous part's last block
            // (the one that starts 100 ms before this cut) whole.
            EXPECT_EQ(p.cut, static_cast<std::int64_t>(k) * length);
            EXPECT_EQ(p.first, p.cut - LOUDNESS_BLOCK_FRAMES);
            EXPECT_EQ(parts[k - 1].end, p.cut - LOUDNESS_STEP_FRAMES + LOUDNESS_BLOCK_FRAMES);
            EXPECT_LE(parts[k - 1].end, frames);
        }
    }
}

TEST(LoudnessParts, SignalsGiveTheOnePassValues)
{
    std::mt19937 random(38);
    struct row {
        const char *name;
        test_signal s;
    };
    std::vector<row> rows;
    rows.push_back({"silence", test_signal().silence(3 * PART)});
    rows.push_back({"a tone at -20 dBFS", test_signal().tone(3 * PART + 777, 997, -20)});
    rows.push_back({"a tone at -60 dBFS", test_signal().tone(2 * PART + 4410, 440, -60)});
    rows.push_back({"shorter than one part", test_signal().tone(5 * SECOND, 997, -12)});
    rows.push_back({"just two parts", test_signal().noise(2 * PART, -15, random)});
    // Loud, then 14 dB down: the quiet blocks sit by the relative gate.
    test_signal gate;
    for (int i = 0; i < 12; ++i)
        gate.tone(SECOND * 3 / 2, 997, -10).tone(SECOND * 5 / 2 + 2205, 997, -10 - 13.7);
    rows.push_back({"near the relative gate", gate});
    // A quiet passage around each cut: the lead-in and the part's first
    // blocks below the absolute gate, or some of them.
    test_signal quiet;
    quiet.noise(PART - SECOND / 2, -20, random).silence(SECOND).noise(PART - SECOND, -20, random);
    quiet.noise(SECOND / 4, -75, random).silence(SECOND).noise(PART, -18, random);
    rows.push_back({"a cut inside a quiet passage", quiet});
    // Loud up to a cut, quiet just after it: the lead-in's blocks kept,
    // the part's own first ones not.
    test_signal edge;
    edge.noise(PART, -20, random).silence(3 * SECOND / 10).noise(2 * PART, -20, random);
    rows.push_back({"loud up to the cut, silent after", edge});
    // Loud, then whole parts of silence: a part's lead-in past the gate,
    // none of its own blocks.
    test_signal lull;
    lull.noise(PART, -20, random).silence(2 * PART).noise(PART, -20, random);
    rows.push_back({"loud, then whole parts of silence", lull});
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        expect_same_values(r.s);
    }
}

TEST(LoudnessParts, ToneOfAKnownLevelMeasuresIt)
{
    // 997 Hz at -20 dBFS in both channels: -20 LUFS (BS.1770's calibration).
    std::string why;
    std::unique_ptr<loudness_meter> meter = in_parts(test_signal().tone(3 * PART, 997, -20), {}, why);
    ASSERT_NE(meter, nullptr) << why;
    const replaygain_values v = values_of(std::move(meter));
    ASSERT_TRUE(v.known);
    EXPECT_NEAR(-18 - v.track_gain, -20, 0.05);
}

TEST(LoudnessParts, RandomSignalsAndCutsGiveTheOnePassValues)
{
    std::mt19937 random(1770);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        // Stretches of noise and tones at random levels and lengths, some
        // below the absolute gate, the cuts falling wherever they fall.
        test_signal s;
        const std::int64_t frames = std::uniform_int_distribution<std::int64_t>(2 * PART, 4 * PART)(random);
        while (s.frames() < frames) {
            const std::int64_t n = std::min(frames - s.frames(),
                                            std::uniform_int_distribution<std::int64_t>(1, 3 * SECOND)(random));
            const double level = std::uniform_real_distribution<double>(-90, -3)(random);
            if (random() % 2 == 0)
                s.noise(n, level, random);
            else
                s.tone(n, std::uniform_real_distribution<double>(20, 15000)(random), level);
        }
        std::vector<std::size_t> order(loudness_parts(s.frames()).size());
        for (std::size_t k = 0; k < order.size(); ++k)
            order[k] = k;
        std::shuffle(order.begin(), order.end(), random);
        expect_same_values(s, order);
    }
}

TEST(LoudnessParts, AlbumOfPartsIsTheAlbumOfOnePasses)
{
    std::mt19937 random(2);
    test_signal a, b;
    a.noise(3 * PART + 999, -14, random);
    b.tone(PART / 2, 300, -30).noise(2 * PART, -25, random);
    std::vector<std::unique_ptr<loudness_meter>> one, parts;
    std::string why;
    for (const test_signal *s : {&a, &b}) {
        one.push_back(one_pass(*s));
        parts.push_back(in_parts(*s, {}, why));
        ASSERT_NE(parts.back(), nullptr) << why;
    }
    const std::vector<replaygain_values> x = replaygain_of(one), y = replaygain_of(parts);
    for (std::size_t i = 0; i < x.size(); ++i) {
        ASSERT_TRUE(x[i].album_known);
        ASSERT_TRUE(y[i].album_known);
        EXPECT_NEAR(y[i].album_gain, x[i].album_gain, 1e-10);
        EXPECT_EQ(text(y[i].album_gain, "%.2f"), text(x[i].album_gain, "%.2f"));
        EXPECT_EQ(y[i].album_peak, x[i].album_peak);
    }
}

// A block within a billionth of a gate's energy could fall on either side
// of it in libebur128's own sums: the track is in doubt, and measured again
// in one pass. Steps of energy e make blocks of 4e / 17640.
TEST(LoudnessParts, BlocksAtAGateAreInDoubt)
{
    const double absolute = std::pow(10.0, (-70.0 + 0.691) / 10.0);
    // The energy of a block of four steps of energy 1.
    const double block = 4.0 / static_cast<double>(LOUDNESS_BLOCK_FRAMES);
    struct row {
        const char *name;
        double quiet;  // the quiet blocks' energy, as a share of the gate's
        bool relative; // the relative gate (10 LU below the mean of the blocks
                       // past the absolute one), else the absolute gate
        bool in_doubt;
    };
    const row rows[] = {
        {"at the absolute gate", 1.0, false, true},
        {"a hair above it", 1 + 1e-10, false, true},
        {"a hair below it", 1 - 1e-10, false, true},
        {"clear of it", 1 + 1e-6, false, false},
        {"at the relative gate", 1.0, true, true},
        {"a hair below it", 1 - 5e-10, true, true},
        {"clear of it", 1 - 1e-6, true, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // 40 loud steps, then 40 quiet ones.
        std::vector<double> steps(80, 1e-2 / block);
        const auto set_quiet = [&](double z) { std::fill(steps.begin() + 40, steps.end(), r.quiet * z / block); };
        set_quiet(absolute);
        if (r.relative) {
            // The relative gate moves with the quiet blocks (and those that
            // straddle the change) that pass the absolute one: found by
            // going round until it stands still.
            for (int round = 0; round < 100; ++round) {
                double sum = 0;
                int passed = 0;
                for (std::size_t j = 0; j + 4 <= steps.size(); ++j) {
                    const double z = (steps[j] + steps[j + 1] + steps[j + 2] + steps[j + 3]) /
                                     static_cast<double>(LOUDNESS_BLOCK_FRAMES);
                    if (z >= absolute) {
                        sum += z;
                        ++passed;
                    }
                }
                set_quiet(sum / passed * 0.1);
            }
        }
        EXPECT_EQ(integrated_loudness({&steps}).in_doubt, r.in_doubt);
    }
}

// A gain within a hair of where two decimals round the other way sends a
// track measured in parts to one pass (the album's, every such track); a
// track in one pass, or far from the edge, stays.
TEST(LoudnessParts, GainsAtTheRoundingEdgeAreInDoubt)
{
    std::mt19937 random(4);
    std::vector<std::unique_ptr<loudness_meter>> meters;
    std::string why;
    meters.push_back(in_parts(test_signal().noise(2 * PART, -20, random), {}, why));
    meters.push_back(one_pass(test_signal().noise(2 * PART, -20, random)));
    ASSERT_NE(meters[0], nullptr) << why;
    std::vector<replaygain_values> values = replaygain_of(meters);
    struct row {
        double track_gain, album_gain;
        bool in_doubt;
    };
    const row rows[] = {
        {-6.505, -3.2, true}, {-6.50500000001, -3.2, true}, {6.0149999999999, -3.2, true},
        {-6.51, -3.2, false}, {-6.5049, -3.2, false},       {-6.51, 1.005, true},
        {-6.51, 1.0051, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.track_gain);
        for (replaygain_values &v : values) {
            v.track_gain = r.track_gain;
            v.album_gain = r.album_gain;
        }
        const std::vector<bool> doubt = loudness_in_doubt(meters, values);
        EXPECT_EQ(doubt[0], r.in_doubt);
        EXPECT_FALSE(doubt[1]);
    }
}

/*
 * Synthesises repeatable 16-bit stereo test music at 44100 Hz and writes it into a data file at
 * one track's byte range. One loop makes the sound frame by frame: plucks, pad, kick and noise go
 * through an echo, then a gain and clicks placed around the cuts shape the result. The cut list
 * drives both, each cut's position in it choosing the kind of passage before it. For a data file,
 * the cuts are first spread evenly over the track's length.
 */
#include "music_audio.h"

#include "test_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double RATE = 44100;
constexpr double PI = 3.14159265358979323846;

struct noise {
    std::uint32_t state;
    double next() // -1 to 1
    {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits, 0 to 16777215, are scaled to -1 up to just under 1. The state wraps at
        // 32 bits, so one seed gives the same samples on every run.
        return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
    }
};

// How loud the music is at a frame, and where it is digital silence, from
// the passages before the cuts.
struct shape {
    // Frame numbers; the index matters, since cuts[k] takes passage_before(k + 1). With none, gain
    // stays 1 and no click sounds.
    std::vector<std::int64_t> cuts;

    static std::int64_t at(double seconds) { return static_cast<std::int64_t>(seconds * RATE); }
    // The music's gain: 1 as written, 8 (clipped) in a chorus, far less
    // in the quiet after it, 0 in the silence.
    double gain(std::int64_t f) const
    {
        for (std::size_t k = 0; k < cuts.size(); ++k) {
            const std::int64_t c = cuts[k];
            // 17 s covers the earliest chorus, which starts 15 s before its cut. Cuts from
            // program_cuts lie at least 22.5 s apart, so their windows don't overlap; with closer
            // ones the first cut that returns a gain wins.
            if (f < c - at(17) || f >= c + at(2))
                continue;
            const passage p = passage_before(k + 1);
            if (p == passage::silence_with_hits) {
                if (f >= c - at(6) && f < c + at(1.5))
                    return 0;
                if (f >= c - at(12) && f < c - at(9))
                    return 8;
                continue;
            }
            const double ends = p == passage::chorus_3s     ? 3
                                : p == passage::chorus_4_5s ? 4.5
                                : p == passage::chorus_8s   ? 8
                                                            : 12;
            // The chorus lasts 3 s and stops `ends` seconds before the cut. For chorus_4_5s that
            // is 7.5 s to 4.5 s before it, then quiet until 2 s after it.
            if (f >= c - at(ends + 3) && f < c - at(ends))
                return 8;
            if (f >= c - at(ends))
                return p == passage::chorus_8s || p == passage::chorus_12s ? 0.002 : 0.02;
        }
        return 1;
    }
    // A click: at a cut, where a 4-s lead-in before it begins, where the
    // 1-s seam search after it ends; a full-scale hit in a silence.
    bool click(std::int64_t f, bool &full_scale) const
    {
        for (std::size_t k = 0; k < cuts.size(); ++k) {
            const std::int64_t c = cuts[k];
            for (const std::int64_t t : {c - at(4), c - 300, c, c + 1500, c + at(1)}) {
                // True on a single frame only; the caller's decaying click_level gives the click
                // its length.
                if (f == t) {
                    full_scale = false;
                    return true;
                }
            }
            if (passage_before(k + 1) == passage::silence_with_hits) {
                for (const std::int64_t t : {c - at(5), c - at(0.2), c + at(0.5)}) {
                    if (f == t) {
                        full_scale = true;
                        return true;
                    }
                }
            }
        }
        return false;
    }
};

} // namespace

passage passage_before(std::size_t cut_number)
{
    // Cuts count from 1, as 0 would wrap round in the unsigned subtraction. The kinds repeat after
    // PASSAGE_KINDS cuts.
    return static_cast<passage>((cut_number - 1) % PASSAGE_KINDS);
}

std::vector<unsigned char> music_audio(std::int64_t frames, const std::vector<std::int64_t> &cuts, std::uint32_t seed)
{
    std::vector<unsigned char> pcm(static_cast<std::size_t>(frames) * 4);
    const shape s{cuts};
    noise random{seed};
    // A chord every two seconds, its notes plucked in turn every eighth of
    // a second, two octaves of an arpeggio; the pad holds its root and
    // fifth.
    static constexpr double CHORDS[4][3] = {
        {220.0, 277.18, 329.63}, {196.0, 246.94, 293.66}, {174.61, 220.0, 261.63}, {164.81, 207.65, 246.94}};
    double pluck_phase = 0, pluck_freq = 220, pluck_level = 0, pad_phase[2] = {0, 0};
    double drum = 0, kick_phase = 0, kick_level = 0, click_level = 0;
    bool click_full = false;
    // A ring of 1789 stereo frames, about 41 ms of delay.
    std::vector<double> echo(1789 * 2, 0.0);
    for (std::int64_t f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) / RATE;
        const int chord = static_cast<int>(t / 2) % 4;
        if (f % 5512 == 0) {
            const int step = static_cast<int>(f / 5512);
            // Three notes low, then the same three an octave up: step 4 in the first chord gives
            // 277.18 * 2 = 554.36 Hz.
            pluck_freq = CHORDS[chord][step % 3] * (step % 6 < 3 ? 1 : 2);
            pluck_level = 0.3;
        }
        if (f % 22050 == 0) {
            kick_level = 0.5;
            kick_phase = 0;
        }
        if (f % 22050 == 11025)
            drum = 0.25;
        const double vibrato = 1 + 0.003 * std::sin(2 * PI * 5 * t);
        pluck_phase += 2 * PI * pluck_freq * vibrato / RATE;
        pad_phase[0] += 2 * PI * CHORDS[chord][0] / 2 / RATE;
        pad_phase[1] += 2 * PI * CHORDS[chord][2] / 2 / RATE;
        // The pitch falls with the level, from about 90 Hz at the stroke towards 50 Hz.
        kick_phase += 2 * PI * (50 + 80 * kick_level) / RATE;
        const double pluck =
            pluck_level * (std::sin(pluck_phase) + 0.4 * std::sin(2 * pluck_phase) + 0.2 * std::sin(3 * pluck_phase));
        const double pad = 0.08 * (std::sin(pad_phase[0]) + std::sin(pad_phase[1]));
        // The noise is drawn even when drum is 0, as it is for the click below. Two draws a frame
        // keep the drum's noise the same whatever the cuts are.
        const double hit = drum * random.next() + kick_level * std::sin(kick_phase);
        pluck_level *= 0.99985;
        drum *= 0.9990;
        kick_level *= 0.9995;
        const double gain = s.gain(f);
        bool full = false;
        // A click as loud as the music around it, but for the hits.
        if (s.click(f, full)) {
            click_level = full ? 1.0 : 0.3 * std::min(gain, 1.0);
            click_full = full;
        }
        const double clicked = click_level * random.next();
        click_level *= click_full ? 0.97 : 0.995;
        // Ends the decay: a full-scale hit is gone after about 300 frames, a click of 0.3 after
        // about 1600.
        if (click_level < 1e-4)
            click_level = 0;
        for (int c = 0; c < 2; ++c) {
            const double dry = (c == 0 ? pluck * 0.8 + pad : pluck * 0.5 + pad * 1.2) + hit;
            // Still holds this channel's output from 1789 frames ago, until it is overwritten
            // below.
            double &tail = echo[static_cast<std::size_t>(f % 1789) * 2 + static_cast<std::size_t>(c)];
            const double wet = dry + 0.35 * tail;
            tail = wet;
            // Digital silence is silence: the music stops, its echo too.
            if (gain == 0)
                tail = 0;
            const double v = gain == 0 ? 0 : wet * 0.35 * gain;
            // Clamping before the conversion turns the gain of 8 into flat clipping instead of
            // values that don't fit 16 bits.
            const double sample =
                std::clamp((v + (click_full || gain != 0 ? clicked : 0)) * 32767.0, -32768.0, 32767.0);
            const auto value = static_cast<std::int16_t>(std::lround(sample));
            const auto bits = static_cast<std::uint16_t>(value);
            pcm[static_cast<std::size_t>(f) * 4 + static_cast<std::size_t>(c) * 2] =
                static_cast<unsigned char>(bits & 0xff);
            pcm[static_cast<std::size_t>(f) * 4 + static_cast<std::size_t>(c) * 2 + 1] =
                static_cast<unsigned char>(bits >> 8);
        }
    }
    return pcm;
}

std::vector<std::int64_t> program_cuts(std::int64_t frames)
{
    const std::int64_t shortest = 30 * 44100, longest = 60 * 44100;
    // A sixteenth of the track, rounded down to a multiple of 2048 and held between 30 and 60 s.
    // Five minutes, 13230000 frames, gives 826875, raised to 1323000; that makes 10 parts and 9
    // cuts. Under 45 s there is one part and no cut.
    const std::int64_t length = std::clamp(frames / 16 / 2048 * 2048, shortest, longest);
    const std::int64_t count = std::max<std::int64_t>(1, (frames + length / 2) / length);
    std::vector<std::int64_t> cuts;
    // Multiplying before dividing keeps rounding from adding up from cut to cut.
    for (std::int64_t k = 1; k < count; ++k)
        cuts.push_back(frames * k / count);
    return cuts;
}

bool write_music_data(const std::string &path, int track)
{
    // Tracks count from 1; start and end are byte offsets, 4 bytes to a frame.
    const track_place &p = TRACKS[track - 1];
    const std::int64_t frames = (p.end - p.start) / 4;
    const std::vector<unsigned char> pcm =
        music_audio(frames, program_cuts(frames), static_cast<std::uint32_t>(track));
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = std::fseek(f, static_cast<long>(p.start), SEEK_SET) == 0 &&
              std::fwrite(pcm.data(), 1, pcm.size(), f) == pcm.size();
    // The rest zeros, to the full size.
    const unsigned char zero = 0;
    // Writing just the last byte extends the file. A track that reaches the full size skips this,
    // or the zero would overwrite its final byte.
    if (p.end < FULL_DATA_SIZE)
        ok = ok && std::fseek(f, static_cast<long>(FULL_DATA_SIZE - 1), SEEK_SET) == 0 &&
             std::fwrite(&zero, 1, 1, f) == 1;
    // fclose comes first so that the file is closed even after a failure, and an error in flushing
    // buffered data still counts.
    return std::fclose(f) == 0 && ok;
}

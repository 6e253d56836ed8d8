/*
 * Measures loudness with libebur128 and turns it into ReplayGain values. A meter is started, fed a
 * track's samples in pieces of whole frames, and must live until replaygain_of has run, since the
 * album loudness is worked out from the library states of the tracks themselves. A failure sticks:
 * once it is set, add takes no more audio and replaygain_of passes the meter over.
 */
#include "audio/loudness.h"

#include "audio/pcm.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

namespace {

constexpr double REFERENCE_LUFS = -18; // ReplayGain 2.0's reference loudness
// Samples handed to the library at a time.
constexpr std::size_t CHUNK_FRAMES = 4096;

} // namespace

struct loudness_state {
    ebur128_state *meter = nullptr;
    ~loudness_state()
    {
        // A failed ebur128_init leaves meter null, and ebur128_destroy dereferences what it points
        // to.
        if (meter != nullptr)
            ebur128_destroy(&meter);
    }
};

bool loudness_available()
{
    return true;
}

loudness_meter::~loudness_meter()
{
    delete state;
}

bool loudness_meter::start()
{
    // With nothrow a failed allocation gives null instead of an exception, and shares the failure
    // text of a failed ebur128_init.
    state = new (std::nothrow) loudness_state;
    if (state != nullptr)
        state->meter = ebur128_init(CHANNELS, FRAMES_PER_SECOND, EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK);
    if (state == nullptr || state->meter == nullptr) {
        failure = "no memory to measure the loudness";
        return false;
    }
    return true;
}

bool loudness_meter::add(const unsigned char *pcm, std::size_t n)
{
    // After a failure libebur128's state is not to be fed again.
    if (state == nullptr || state->meter == nullptr || failure != nullptr)
        return false;
    short samples[CHUNK_FRAMES * CHANNELS];
    for (std::size_t frames = n / BYTES_PER_FRAME; frames > 0;) {
        // 10,000 frames go in as 4,096, 4,096 and 1,808, which keeps each piece within samples.
        const std::size_t chunk = std::min(frames, CHUNK_FRAMES);
        for (std::size_t i = 0; i < chunk * CHANNELS; ++i)
            samples[i] = static_cast<short>(load_sample(pcm + i * BYTES_PER_SAMPLE));
        if (ebur128_add_frames_short(state->meter, samples, chunk) != EBUR128_SUCCESS) {
            failure = "the loudness could not be measured";
            return false;
        }
        pcm += chunk * BYTES_PER_FRAME;
        frames -= chunk;
    }
    return true;
}

namespace {

// The sample peak over both channels, 1.0 for full scale; false when it
// cannot be had.
bool sample_peak(ebur128_state *meter, double &peak)
{
    peak = 0;
    for (unsigned channel = 0; channel < CHANNELS; ++channel) {
        double p = 0;
        if (ebur128_sample_peak(meter, channel, &p) != EBUR128_SUCCESS)
            return false;
        peak = std::max(peak, p);
    }
    return true;
}

} // namespace

std::vector<replaygain_values> replaygain_of(const std::vector<std::unique_ptr<loudness_meter>> &meters)
{
    std::vector<replaygain_values> values(meters.size());
    std::vector<ebur128_state *> album;
    double album_peak = 0;
    for (std::size_t i = 0; i < meters.size(); ++i) {
        const loudness_meter *m = meters[i].get();
        if (m == nullptr || m->state == nullptr || m->state->meter == nullptr || m->failure != nullptr)
            continue;
        double lufs = 0;
        double peak = 0;
        if (ebur128_loudness_global(m->state->meter, &lufs) != EBUR128_SUCCESS || !sample_peak(m->state->meter, peak))
            continue;
        // Set before the test for silence, so that a silent track has no values of its own but
        // does not cost the others their album values.
        values[i].measured = true;
        if (!std::isfinite(lufs))
            continue; // silence
        values[i].known = true;
        // A track at -23 LUFS gets +5 dB, one at -10 LUFS gets -8 dB.
        values[i].track_gain = REFERENCE_LUFS - lufs;
        values[i].track_peak = peak;
        album.push_back(m->state->meter);
        album_peak = std::max(album_peak, peak);
    }
    // The album is every track: without one of them it is not known.
    const bool all_measured =
        std::all_of(values.begin(), values.end(), [](const replaygain_values &v) { return v.measured; });
    double album_lufs = 0;
    // The library gates the blocks of all listed tracks together, which is not the mean of their
    // loudnesses. With every track measured, the list is empty only when all were silent or there
    // were no meters.
    const bool album_known = all_measured && !album.empty() &&
                             ebur128_loudness_global_multiple(album.data(), album.size(), &album_lufs) ==
                                 EBUR128_SUCCESS &&
                             std::isfinite(album_lufs);
    for (replaygain_values &v : values) {
        if (!v.known)
            continue;
        if (album_known) {
            v.album_known = true;
            v.album_gain = REFERENCE_LUFS - album_lufs;
            v.album_peak = album_peak;
        }
    }
    return values;
}

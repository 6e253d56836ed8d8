#include "audio/loudness.h"

#include "audio/pcm.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdint>
#include <new>
#include <stdexcept>

namespace {

constexpr double REFERENCE_LUFS = -18; // ReplayGain 2.0's reference loudness
// Samples handed to the library at a time.
constexpr std::size_t CHUNK_FRAMES = 4096;
// The lowest rate libebur128 takes: a part it has measured keeps its ring
// of samples at this rate, a few bytes.
constexpr unsigned long SPENT_RATE = 16;
// The fewest blocks libebur128 keeps (400 ms of history), and all of them.
constexpr unsigned long FEWEST_BLOCKS = 4;
constexpr unsigned long ALL_HISTORY = ULONG_MAX;
// A block counts for the integrated loudness from -70 LUFS (the absolute
// gate): libebur128 keeps it when its energy reaches the gate's, and its
// loudness is that energy's, rounded. One within this much of the gate
// could be either side.
constexpr double ABSOLUTE_GATE_LUFS = -70;
constexpr double GATE_DOUBT = 1e-9;
static_assert(LOUDNESS_PART_FRAMES % LOUDNESS_BLOCK_FRAMES == 0, "a cut where the meter's ring starts over");

} // namespace

// A part's lead-in gives it four blocks that start before its cut, kept
// like any other where they reach the absolute gate; the part's own come
// after them. The part keeps only the last four blocks until four of its
// own have been kept (the lead-in's gone by then), each block sorted as
// it ends, then all.
struct part_blocks {
    unsigned long ended = 0;     // blocks the part has ended
    unsigned long lead_kept = 0; // of the lead-in's, those kept
    unsigned long own_kept = 0;  // of its own, while sorting
    bool sorting = false;
};

struct loudness_state {
    std::vector<ebur128_state *> parts;
    std::vector<part_blocks> blocks;
    ~loudness_state()
    {
        for (ebur128_state *&part : parts) {
            if (part != nullptr)
                ebur128_destroy(&part);
        }
    }
};

std::vector<loudness_part> loudness_parts(std::int64_t frames)
{
    // Whole blocks, at least LOUDNESS_PART_FRAMES, no more than
    // LOUDNESS_MOST_PARTS of them.
    const std::int64_t most = (frames / LOUDNESS_MOST_PARTS + LOUDNESS_BLOCK_FRAMES - 1) / LOUDNESS_BLOCK_FRAMES;
    const std::int64_t length = std::max(LOUDNESS_PART_FRAMES, most * LOUDNESS_BLOCK_FRAMES);
    const std::int64_t count = std::max<std::int64_t>(1, frames / length);
    std::vector<loudness_part> parts(static_cast<std::size_t>(count));
    for (std::int64_t k = 0; k < count; ++k) {
        loudness_part &part = parts[static_cast<std::size_t>(k)];
        part.cut = k * length;
        part.first = k == 0 ? 0 : part.cut - LOUDNESS_BLOCK_FRAMES;
        // The last block that starts before the next cut ends 300 ms past it.
        const std::int64_t next = part.cut + length;
        part.end = k + 1 == count ? frames : next + LOUDNESS_BLOCK_FRAMES - LOUDNESS_STEP_FRAMES;
    }
    return parts;
}

bool loudness_available()
{
    return true;
}

loudness_meter::~loudness_meter()
{
    delete state;
}

bool loudness_meter::start(std::size_t parts)
{
    try {
        std::unique_ptr<loudness_state> s(new loudness_state);
        s->parts.assign(parts, nullptr);
        s->blocks.assign(parts, part_blocks{});
        for (std::size_t k = 0; k < parts; ++k) {
            ebur128_state *&part = s->parts[k];
            part = ebur128_init(CHANNELS, FRAMES_PER_SECOND, EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK);
            if (part == nullptr)
                throw std::bad_alloc();
            // Every part but the first has a lead-in to sort out.
            s->blocks[k].sorting = k > 0;
            if (k > 0 && ebur128_set_max_history(part, FEWEST_BLOCKS * 100) != EBUR128_SUCCESS)
                throw std::bad_alloc();
            // Each part's ring and filter wait at the smallest rate until
            // its thread begins it: a long track's parts never all hold
            // theirs at once.
            if (parts > 1 && ebur128_change_parameters(part, CHANNELS, SPENT_RATE) != EBUR128_SUCCESS)
                throw std::bad_alloc();
        }
        delete state;
        state = s.release();
        return true;
    } catch (const std::bad_alloc &) {
        failure = "no memory to measure the loudness";
        return false;
    }
}

std::size_t loudness_meter::parts() const
{
    return state != nullptr ? state->parts.size() : 0;
}

bool loudness_meter::add(const unsigned char *pcm, std::size_t n)
{
    // After a failure libebur128's state is not to be fed again.
    return failure == nullptr && add_to(0, pcm, n, failure);
}

bool loudness_meter::add_to(std::size_t k, const unsigned char *pcm, std::size_t n, const char *&why)
{
    if (why != nullptr || state == nullptr || k >= state->parts.size())
        return false;
    ebur128_state *const meter = state->parts[k];
    short samples[CHUNK_FRAMES * CHANNELS];
    for (std::size_t frames = n / BYTES_PER_FRAME; frames > 0;) {
        const std::size_t chunk = std::min(frames, CHUNK_FRAMES);
        for (std::size_t i = 0; i < chunk * CHANNELS; ++i)
            samples[i] = static_cast<short>(load_sample(pcm + i * BYTES_PER_SAMPLE));
        if (ebur128_add_frames_short(meter, samples, chunk) != EBUR128_SUCCESS) {
            why = "the loudness could not be measured";
            return false;
        }
        pcm += chunk * BYTES_PER_FRAME;
        frames -= chunk;
    }
    return true;
}

bool loudness_meter::begin_part(std::size_t k, const char *&why)
{
    if (why != nullptr || state == nullptr || k >= state->parts.size())
        return false;
    // The track's rate again: the ring, the filter and the next block as
    // a new meter has them; the blocks, none yet, and the history stay.
    const int set = ebur128_change_parameters(state->parts[k], CHANNELS, FRAMES_PER_SECOND);
    if (set != EBUR128_SUCCESS && set != EBUR128_ERROR_NO_CHANGE) {
        why = "no memory to measure the loudness";
        return false;
    }
    return true;
}

bool loudness_meter::sorting(std::size_t k) const
{
    return state != nullptr && k < state->blocks.size() && state->blocks[k].sorting;
}

bool loudness_meter::sort_block(std::size_t k, const char *&why)
{
    if (why != nullptr || !sorting(k))
        return false;
    part_blocks &b = state->blocks[k];
    // The block's loudness, from the same sum of the same samples as the
    // energy the library has just kept or not.
    double lufs = 0;
    if (ebur128_loudness_momentary(state->parts[k], &lufs) != EBUR128_SUCCESS ||
        std::fabs(lufs - ABSOLUTE_GATE_LUFS) < GATE_DOUBT) {
        why = "a block at the gate cannot be sorted";
        return false;
    }
    const bool kept = lufs > ABSOLUTE_GATE_LUFS;
    if (++b.ended <= FEWEST_BLOCKS) {
        b.lead_kept += kept ? 1 : 0;
        return true;
    }
    b.own_kept += kept ? 1 : 0;
    if (b.own_kept < FEWEST_BLOCKS)
        return true;
    // The last four kept are the part's own: from now on it keeps all.
    b.sorting = false;
    if (ebur128_set_max_history(state->parts[k], ALL_HISTORY) != EBUR128_SUCCESS) {
        why = "the loudness could not be measured";
        return false;
    }
    return true;
}

bool loudness_meter::end_part(std::size_t k, const char *&why)
{
    if (why != nullptr || state == nullptr || k >= state->parts.size())
        return false;
    // Fewer than four blocks of its own kept, it keeps the lead-in's too.
    const part_blocks &b = state->blocks[k];
    if (b.sorting && b.lead_kept > 0) {
        why = "the part's lead-in cannot be told from its blocks";
        return false;
    }
    // A new rate frees the ring and the filter, keeps the blocks and, with
    // the same channels, the peaks.
    if (ebur128_change_parameters(state->parts[k], CHANNELS, SPENT_RATE) != EBUR128_SUCCESS) {
        why = "no memory to measure the loudness";
        return false;
    }
    return true;
}

namespace {

// The sample peak over both channels of every part, 1.0 for full scale;
// false when it cannot be had.
bool sample_peak(const std::vector<ebur128_state *> &parts, double &peak)
{
    peak = 0;
    for (ebur128_state *meter : parts) {
        for (unsigned channel = 0; channel < CHANNELS; ++channel) {
            double p = 0;
            if (ebur128_sample_peak(meter, channel, &p) != EBUR128_SUCCESS)
                return false;
            peak = std::max(peak, p);
        }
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
        if (m == nullptr || m->state == nullptr || m->state->parts.empty() || m->failure != nullptr)
            continue;
        std::vector<ebur128_state *> &parts = m->state->parts;
        double lufs = 0;
        double peak = 0;
        if (ebur128_loudness_global_multiple(parts.data(), parts.size(), &lufs) != EBUR128_SUCCESS ||
            !sample_peak(parts, peak))
            continue;
        values[i].measured = true;
        if (!std::isfinite(lufs))
            continue; // silence
        values[i].known = true;
        values[i].track_gain = REFERENCE_LUFS - lufs;
        values[i].track_peak = peak;
        album.insert(album.end(), parts.begin(), parts.end());
        album_peak = std::max(album_peak, peak);
    }
    // The album is every track: without one of them it is not known.
    const bool all_measured =
        std::all_of(values.begin(), values.end(), [](const replaygain_values &v) { return v.measured; });
    double album_lufs = 0;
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

namespace {

constexpr double PRINTED_DOUBT_DB = 1e-9;

// Whether a gain is that close to where "%.2f" rounds the other way.
bool near_rounding(double gain)
{
    const double hundredths = std::fabs(gain) * 100;
    return std::fabs(hundredths - std::floor(hundredths) - 0.5) < PRINTED_DOUBT_DB * 100;
}

} // namespace

std::vector<bool> loudness_in_doubt(const std::vector<std::unique_ptr<loudness_meter>> &meters,
                                    const std::vector<replaygain_values> &values)
{
    std::vector<bool> doubt(meters.size(), false);
    const bool album = std::any_of(values.begin(), values.end(), [](const replaygain_values &v) {
        return v.album_known && near_rounding(v.album_gain);
    });
    for (std::size_t i = 0; i < meters.size() && i < values.size(); ++i) {
        const replaygain_values &v = values[i];
        doubt[i] = meters[i] != nullptr && meters[i]->parts() > 1 && v.known &&
                   (album || near_rounding(v.track_gain));
    }
    return doubt;
}

#include "audio/loudness.h"

#include "audio/k_weighting.h"
#include "audio/pcm.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

namespace {

constexpr double REFERENCE_LUFS = -18; // ReplayGain 2.0's reference loudness
// Samples handed to libebur128 at a time.
constexpr std::size_t CHUNK_FRAMES = 4096;
// A sample's magnitude as a share of full scale, as libebur128 has it.
constexpr double FULL_SCALE = 32768;
constexpr const char *NO_MEMORY = "no memory to measure the loudness";

} // namespace

// One part's filter and the energies of its steps from its cut on.
struct part_meter {
    k_filter_state filter;
    std::vector<double> steps;
    std::int64_t lead = 0;    // frames still to come before the cut
    std::int64_t in_step = 0; // frames of the step at hand so far
    double energy = 0;        // and their energy
    int largest = 0;          // the largest sample magnitude it has had
};

struct loudness_state {
    k_weighting k = k_weighting_filter();
    std::vector<part_meter> parts;
    ebur128_state *one_pass = nullptr; // libebur128's, for a track in one pass
    ~loudness_state()
    {
        if (one_pass != nullptr)
            ebur128_destroy(&one_pass);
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

bool loudness_meter::start()
{
    if (!start(1))
        return false;
    // The one pass's values are libebur128's; the steps beside them are
    // for the album, gated with the other tracks'.
    state->one_pass = ebur128_init(CHANNELS, FRAMES_PER_SECOND, EBUR128_MODE_I);
    if (state->one_pass == nullptr) {
        failure = NO_MEMORY;
        return false;
    }
    return true;
}

bool loudness_meter::start(std::size_t parts)
{
    try {
        std::unique_ptr<loudness_state> s(new loudness_state);
        s->parts.resize(std::max<std::size_t>(parts, 1));
        delete state;
        state = s.release();
        failure = nullptr;
        return true;
    } catch (const std::bad_alloc &) {
        failure = NO_MEMORY;
        return false;
    }
}

std::size_t loudness_meter::parts() const
{
    return state != nullptr ? state->parts.size() : 0;
}

bool loudness_meter::one_pass() const
{
    return state != nullptr && state->one_pass != nullptr;
}

bool loudness_meter::add(const unsigned char *pcm, std::size_t n)
{
    // After a failure libebur128's state is not to be fed again.
    if (failure != nullptr || !one_pass())
        return false;
    ebur128_state *const meter = state->one_pass;
    short samples[CHUNK_FRAMES * CHANNELS];
    for (std::size_t frames = n / BYTES_PER_FRAME; frames > 0;) {
        const std::size_t chunk = std::min(frames, CHUNK_FRAMES);
        const std::size_t bytes = chunk * BYTES_PER_FRAME;
        for (std::size_t i = 0; i < chunk * CHANNELS; ++i)
            samples[i] = static_cast<short>(load_sample(pcm + i * BYTES_PER_SAMPLE));
        if (ebur128_add_frames_short(meter, samples, chunk) != EBUR128_SUCCESS) {
            failure = "the loudness could not be measured";
            return false;
        }
        // The steps of one pass grow with the track.
        try {
            if (!add_to(0, pcm, bytes, failure))
                return false;
        } catch (const std::bad_alloc &) {
            failure = NO_MEMORY;
            return false;
        }
        pcm += bytes;
        frames -= chunk;
    }
    return true;
}

bool loudness_meter::begin_part(std::size_t k, const loudness_part &part, const char *&why)
{
    if (why != nullptr || state == nullptr || k >= state->parts.size() || part.first > part.cut ||
        part.cut > part.end)
        return false;
    part_meter &p = state->parts[k];
    p = part_meter{};
    p.lead = part.cut - part.first;
    // Room for every step it will end, taken now: a part's feed never
    // allocates.
    try {
        p.steps.reserve(static_cast<std::size_t>((part.end - part.cut) / LOUDNESS_STEP_FRAMES));
    } catch (const std::bad_alloc &) {
        why = NO_MEMORY;
        return false;
    }
    return true;
}

bool loudness_meter::add_to(std::size_t k, const unsigned char *pcm, std::size_t n, const char *&why)
{
    if (why != nullptr || state == nullptr || k >= state->parts.size())
        return false;
    part_meter &p = state->parts[k];
    const bool grows = one_pass();
    for (auto frames = static_cast<std::int64_t>(n / BYTES_PER_FRAME); frames > 0;) {
        // Up to the end of the step at hand.
        const std::int64_t take = std::min(frames, LOUDNESS_STEP_FRAMES - p.in_step);
        const auto count = static_cast<std::size_t>(take);
        const k_weighted out = k_weigh(state->k, p.filter, pcm, count);
        p.energy += out.energy;
        p.largest = std::max(p.largest, out.largest);
        pcm += count * BYTES_PER_FRAME;
        frames -= take;
        p.in_step += take;
        if (p.in_step < LOUDNESS_STEP_FRAMES)
            continue;
        if (p.lead > 0) {
            p.lead -= LOUDNESS_STEP_FRAMES; // the lead-in's: only the filter keeps it
        } else if (grows || p.steps.size() < p.steps.capacity()) {
            p.steps.push_back(p.energy);
        } else {
            why = "the loudness could not be measured"; // fed past its end
            return false;
        }
        p.in_step = 0;
        p.energy = 0;
    }
    return true;
}

namespace {

// The steps of every part of a meter, in order, appended to lists.
void steps_of(const loudness_state &s, std::vector<const std::vector<double> *> &lists)
{
    for (const part_meter &p : s.parts)
        lists.push_back(&p.steps);
}

// The loudness of a meter's parts, their blocks gated together.
gated_loudness parts_loudness(const loudness_state &s)
{
    std::vector<const std::vector<double> *> lists;
    steps_of(s, lists);
    return integrated_loudness(lists);
}

double peak_of(const loudness_state &s)
{
    int largest = 0;
    for (const part_meter &p : s.parts)
        largest = std::max(largest, p.largest);
    return largest / FULL_SCALE;
}

bool usable(const loudness_meter *m)
{
    return m != nullptr && m->state != nullptr && m->failure == nullptr;
}

// The one pass's integrated loudness of the meters, libebur128's.
bool one_pass_loudness(std::vector<ebur128_state *> &states, double &lufs)
{
    return ebur128_loudness_global_multiple(states.data(), states.size(), &lufs) == EBUR128_SUCCESS;
}

// The album's loudness: libebur128's where every track had one pass, else
// that of all the tracks' blocks.
gated_loudness album_loudness(const std::vector<std::unique_ptr<loudness_meter>> &meters, bool &failed)
{
    std::vector<const std::vector<double> *> lists;
    std::vector<ebur128_state *> states;
    for (const std::unique_ptr<loudness_meter> &m : meters) {
        steps_of(*m->state, lists);
        states.push_back(m->state->one_pass);
    }
    if (std::find(states.begin(), states.end(), nullptr) != states.end())
        return integrated_loudness(lists);
    gated_loudness album;
    failed = !one_pass_loudness(states, album.lufs);
    album.any = !failed && std::isfinite(album.lufs);
    return album;
}

} // namespace

std::vector<replaygain_values> replaygain_of(const std::vector<std::unique_ptr<loudness_meter>> &meters)
{
    std::vector<replaygain_values> values(meters.size());
    double album_peak = 0;
    for (std::size_t i = 0; i < meters.size(); ++i) {
        const loudness_meter *m = meters[i].get();
        if (!usable(m))
            continue;
        gated_loudness track;
        if (ebur128_state *one = m->state->one_pass) {
            std::vector<ebur128_state *> states = {one};
            if (!one_pass_loudness(states, track.lufs))
                continue;
            track.any = std::isfinite(track.lufs);
        } else {
            track = parts_loudness(*m->state);
        }
        values[i].measured = true;
        if (!track.any)
            continue; // silence
        values[i].known = true;
        values[i].track_gain = REFERENCE_LUFS - track.lufs;
        values[i].track_peak = peak_of(*m->state);
        album_peak = std::max(album_peak, values[i].track_peak);
    }
    // The album is every track: without one of them it is not known.
    const bool all_measured =
        std::all_of(values.begin(), values.end(), [](const replaygain_values &v) { return v.measured; });
    if (!all_measured || meters.empty())
        return values;
    bool failed = false;
    const gated_loudness album = album_loudness(meters, failed);
    if (failed || !album.any)
        return values;
    for (replaygain_values &v : values) {
        if (!v.known)
            continue;
        v.album_known = true;
        v.album_gain = REFERENCE_LUFS - album.lufs;
        v.album_peak = album_peak;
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
    bool album = std::any_of(values.begin(), values.end(), [](const replaygain_values &v) {
        return v.album_known && near_rounding(v.album_gain);
    });
    if (!album && !meters.empty() &&
        std::all_of(meters.begin(), meters.end(), [](const auto &m) { return usable(m.get()); })) {
        bool failed = false;
        album = album_loudness(meters, failed).in_doubt;
    }
    for (std::size_t i = 0; i < meters.size() && i < values.size(); ++i) {
        const loudness_meter *m = meters[i].get();
        if (!usable(m) || m->one_pass())
            continue;
        doubt[i] = album || (values[i].known && near_rounding(values[i].track_gain)) ||
                   parts_loudness(*m->state).in_doubt;
    }
    return doubt;
}

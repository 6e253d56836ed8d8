#include "fade_out.h"

#include <algorithm>
#include <cmath>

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
    for (std::int64_t k = 0; k < frames; ++k) {
        const double g = fade_gain(window.pattern, window.first_frame + k, window.frames);
        unsigned char *frame = buffer + k * BYTES_PER_FRAME;
        for (int c = 0; c < CHANNELS; ++c) {
            unsigned char *sample = frame + 2 * c;
            // The cast cuts toward zero; |g| <= 1 keeps it in 16 bits.
            store_sample(sample, static_cast<std::int16_t>(load_sample(sample) * g));
        }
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

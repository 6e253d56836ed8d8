// Built in place of loudness.cpp where libebur128 is missing: the command
// line refuses --replaygain, so nothing is ever measured.
#include "audio/loudness.h"

// Stands in for the meter with calls that all fail or give empty answers: starting and feeding
// return false without looking at the audio, and the result functions still return one entry per
// meter, so callers can index them alike.
bool loudness_available()
{
    return false;
}

// Nothing here sets state, so there is nothing to free.
loudness_meter::~loudness_meter() = default;

bool loudness_meter::start()
{
    failure = "this build cannot measure loudness";
    return false;
}

bool loudness_meter::start(std::size_t)
{
    failure = "this build cannot measure loudness";
    return false;
}

bool loudness_meter::add(const unsigned char *, std::size_t)
{
    return false;
}

std::vector<replaygain_values> replaygain_of(const std::vector<std::unique_ptr<loudness_meter>> &meters)
{
    // Default entries have measured and known false, so their zero gains are not values.
    return std::vector<replaygain_values>(meters.size());
}

std::vector<loudness_part> loudness_parts(std::int64_t frames)
{
    return {{0, 0, frames}};
}

std::size_t loudness_meter::parts() const
{
    return 0;
}

bool loudness_meter::add_to(std::size_t, const unsigned char *, std::size_t, const char *&)
{
    return false;
}

bool loudness_meter::one_pass() const
{
    return false;
}

// Leaves why as the caller set it; measure_part then stops before its first read.
bool loudness_meter::begin_part(std::size_t, const loudness_part &, const char *&)
{
    return false;
}

std::vector<bool> loudness_in_doubt(const std::vector<std::unique_ptr<loudness_meter>> &meters,
                                    const std::vector<replaygain_values> &)
{
    // No track is asked to be measured again.
    return std::vector<bool>(meters.size(), false);
}

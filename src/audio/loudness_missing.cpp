// Built in place of loudness.cpp where libebur128 is missing: the command
// line refuses --replaygain, so nothing is ever measured.
#include "audio/loudness.h"

bool loudness_available()
{
    return false;
}

loudness_meter::~loudness_meter() = default;

bool loudness_meter::start()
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
    return std::vector<replaygain_values>(meters.size());
}

#include "cli/time_value.h"

#include <cstdio>
#include <limits>

namespace {

constexpr std::int64_t TIME_LIMIT = std::numeric_limits<std::int32_t>::max();

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads the digits at p into value, pinned past the limit; the count of
// digits read.
int read_digits(const char *&p, std::int64_t &value)
{
    int count = 0;
    value = 0;
    for (; is_digit(*p); ++p, ++count) {
        if (value <= TIME_LIMIT)
            value = value * 10 + (*p - '0');
    }
    return count;
}

} // namespace

std::int32_t read_time(const char *text)
{
    const char *p = text;
    std::int64_t seconds = 0;
    if (read_digits(p, seconds) == 0)
        return -1;
    // Each ":NN" makes what came before it the next larger unit.
    for (int colons = 0; *p == ':'; ++colons) {
        ++p;
        std::int64_t field = 0;
        if (colons == 2 || read_digits(p, field) != 2 || field > 59)
            return -1;
        seconds = seconds * 60 + field;
        if (seconds > TIME_LIMIT)
            seconds = TIME_LIMIT + 1;
    }
    if (*p != '\0')
        return -1;
    return static_cast<std::int32_t>(seconds > TIME_LIMIT ? TIME_LIMIT : seconds);
}

std::string time_text(std::int64_t seconds)
{
    const long long s = seconds > 0 ? static_cast<long long>(seconds) : 0;
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

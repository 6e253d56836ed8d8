// A length of time as the command line gives it, and as messages show
// it. Pure.
#pragma once

#include <cstdint>
#include <string>

// The seconds in a time given as seconds ("600"), M:SS ("10:00") or
// H:MM:SS ("1:00:00"): digits only, the minutes and seconds after a colon
// two digits each, 00-59; the first field any number of digits. -1 for
// any other text; a time past the 32-bit limit is that limit.
std::int32_t read_time(const char *text);

// Whole seconds as M:SS, or H:MM:SS from an hour on: "10:00", "1:00:00";
// 0:00 for less than none. As the settings line shows a --length and the
// progress line the time elapsed and left.
std::string time_text(std::int64_t seconds);

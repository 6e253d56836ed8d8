// Messages on standard output.
#pragma once

#include <string>

// Writes text and flushes it, so progress shows through a pipe. Text that
// cannot be written (the reader has gone, the device is full) is dropped:
// the tracks still get written.
void say(const std::string &text);

// printf-style formatting into a string.
std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));

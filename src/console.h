// Messages on standard output.
#pragma once

#include <string>

// Writes text and flushes it, so progress shows through a pipe. Text that
// cannot be written (the reader has gone, the device is full) is dropped:
// the tracks still get written.
void say(const std::string &text);

// printf-style formatting into a string.
std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));

// Opens /dev/null on descriptors 0, 1 and 2 where they are closed (or,
// without /dev/null, the read end of a closed pipe), so that no file
// opened later takes one of their numbers and receives the messages meant
// for standard output.
void keep_standard_descriptors();

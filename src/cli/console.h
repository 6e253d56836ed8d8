// Messages on standard output, and the one status line (the progress of
// a run) on standard error.
#pragma once

#include <string>

// Writes text and flushes it, so progress shows through a pipe. Text that
// cannot be written (the reader has gone, the device is full) is dropped:
// the tracks still get written. A status line on show is taken off while
// the text is written and drawn again after it, so that on a terminal the
// two never share a line.
void print_message(const std::string &text);

// Draws line on standard error in place of the status line shown before;
// an empty line erases it. The cursor stays on that line. The line must
// fit the terminal's width (status_room of standard_error_columns): the
// blanks over a longer one drawn before stop short of the last column.
void show_status(const std::string &line);

// printf-style formatting into a string.
std::string printf_text(const char *pattern, ...) __attribute__((format(printf, 1, 2)));

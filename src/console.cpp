#include "console.h"

#include "progress_line.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

// Guards the status line and keeps say() and show_status() from writing
// at once.
std::mutex console_mutex;
std::string status_line; // on show; empty when none

// Bytes for standard error: written unbuffered, dropped when they cannot be.
void tell_terminal(const std::string &bytes)
{
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    std::fflush(stderr);
    std::clearerr(stderr);
}

} // namespace

void say(const std::string &text)
{
    if (text.empty())
        return;
    const std::lock_guard<std::mutex> lock(console_mutex);
    if (!status_line.empty())
        tell_terminal(erase_bytes(status_line.size()));
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    std::clearerr(stdout);
    if (!status_line.empty())
        tell_terminal(redraw_bytes(status_line, 0));
}

void show_status(const std::string &line)
{
    const std::lock_guard<std::mutex> lock(console_mutex);
    if (line.empty()) {
        if (!status_line.empty())
            tell_terminal(erase_bytes(status_line.size()));
    } else {
        tell_terminal(redraw_bytes(line, status_line.size()));
    }
    status_line = line;
}

std::string format(const char *pattern, ...)
{
    va_list args;
    va_start(args, pattern);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, pattern, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, pattern, again);
    va_end(again);
    return text;
}

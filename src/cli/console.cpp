#include "cli/console.h"

#include "platform/platform.h"
#include "cli/progress_line.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

// Guards the status line and keeps print_message() and show_status() from writing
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

void print_message(const std::string &text)
{
    if (text.empty())
        return;
    const std::lock_guard<std::mutex> lock(console_mutex);
    const std::size_t columns = status_line.empty() ? 0 : standard_error_columns();
    if (!status_line.empty())
        tell_terminal(erase_bytes(status_line.size(), columns));
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    std::clearerr(stdout);
    // Drawn again only where it still fits: the terminal may have narrowed.
    if (status_line.size() > status_room(columns))
        status_line.clear();
    if (!status_line.empty())
        tell_terminal(redraw_bytes(status_line, 0, columns));
}

void show_status(const std::string &line)
{
    const std::lock_guard<std::mutex> lock(console_mutex);
    const std::size_t columns = standard_error_columns();
    if (line.empty()) {
        if (!status_line.empty())
            tell_terminal(erase_bytes(status_line.size(), columns));
    } else {
        tell_terminal(redraw_bytes(line, status_line.size(), columns));
    }
    status_line = line;
}

std::string printf_text(const char *pattern, ...)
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

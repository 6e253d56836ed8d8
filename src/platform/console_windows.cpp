// The Windows console: standard output and error in binary and UTF-8,
// standard error's console, and the window held open for Enter.
#include "platform/windows_internal.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

namespace {

UINT saved_code_page = 0; // the console's output code page at start

HANDLE stdin_handle()
{
    return GetStdHandle(STD_INPUT_HANDLE);
}

// Under wine the console is the terminal wine was started from, which
// stays open when the program ends.
bool under_wine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A program started by a double click in Explorer, or given a dropped
// file, has a console of its own: the only process attached to it.
bool console_is_ours_alone()
{
    DWORD processes[2];
    return GetConsoleProcessList(processes, 2) == 1 && !under_wine();
}

} // namespace

void keep_standard_descriptors()
{
    // The same bytes as on every other system: no \r before each \n.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // A console shows the UTF-8 of the paths as their characters; the
    // code page it had is put back at the end, for the shell that shares it.
    if (saved_code_page == 0 && (saved_code_page = GetConsoleOutputCP()) != 0 && saved_code_page != CP_UTF8 &&
        SetConsoleOutputCP(CP_UTF8))
        std::atexit([] { SetConsoleOutputCP(saved_code_page); });
}

bool standard_error_is_terminal()
{
    return _isatty(_fileno(stderr)) != 0;
}

std::size_t standard_error_columns()
{
    // Lines wrap at the screen buffer's width.
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) || info.dwSize.X <= 0)
        return 0;
    return static_cast<std::size_t>(info.dwSize.X);
}

void hold_console_window()
{
    // Standard input must be the console itself (not redirected, not a
    // device such as NUL), and the console a window (not a terminal that
    // wine or a pseudo-console gives).
    DWORD mode = 0;
    if (!console_is_ours_alone() || GetConsoleWindow() == nullptr || !GetConsoleMode(stdin_handle(), &mode))
        return;
    std::fputs("Press Enter to close this window.", stdout);
    std::fflush(stdout);
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
    }
}

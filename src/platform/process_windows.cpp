// The Windows process: its arguments (a file dropped onto the program
// among them), the processors, and the console's interrupts.
#include "platform/per_system.h"
#include "platform/windows_internal.h"

#include <shellapi.h>

#include <string>
#include <vector>

using namespace windows_layer;

namespace {

// The status Windows gives a program ended by Ctrl-C.
constexpr DWORD INTERRUPTED_STATUS = 0xC000013AUL; // STATUS_CONTROL_C_EXIT

BOOL WINAPI on_console_event(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    dying.store(true);
    step_lock.lock(); // waits out a file being created or put in place
    // Every temporary file is delete-pending: the system removes them as
    // their handles close with the process. Ended at once, without the
    // C library's clean-up, which could wait on a lock another thread
    // holds.
    TerminateProcess(GetCurrentProcess(), INTERRUPTED_STATUS);
    return TRUE;
}

std::string program_folder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::size_t cut = path.find_last_of(L"\\/");
    return narrow(cut == std::wstring::npos ? L"." : path.substr(0, cut).c_str());
}

} // namespace

std::vector<std::string> system_arguments(int argc, char **argv)
{
    std::vector<std::string> text;
    int count = 0;
    if (LPWSTR *wide_argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            text.push_back(narrow(wide_argv[i]));
        LocalFree(wide_argv);
    } else {
        text.assign(argv, argv + argc);
    }
    if (text.empty())
        text.emplace_back("bgm-extract");
    // A file dropped onto the program in Explorer arrives as its one
    // argument: the data file, the tracks written beside the program.
    int error = 0;
    if (text.size() == 2 && text[1].rfind("--", 0) != 0 && type_of_path(text[1].c_str(), error) == path_type::regular) {
        const std::string data = text[1];
        text[1] = "--data=" + data;
        text.push_back("--out=" + program_folder());
    }
    return text;
}

long long online_processors()
{
    return GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
}

void install_interrupt_handlers()
{
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

// The reads and writes of a Windows file handle, at most a gigabyte a
// call.
#include "platform/per_system.h"
#include "platform/windows_internal.h"

#include <algorithm>

using namespace windows_layer;

namespace {

// Moves bytes through an open handle and reports or sets its file position. write_all repeats its
// call until nothing is left, while the two reads make one call each and report what came in got,
// so a caller wanting more must loop. read_some and write_all go on from the position that
// seek_handle sets and tell_handle reports; read_some_at brings its own.
constexpr std::size_t MOST_A_CALL = std::size_t{1} << 30;

DWORD asked(std::size_t n)
{
    // The minimum is taken before narrowing: 4 GiB cast straight to a 32-bit DWORD would be 0, but
    // here becomes 1 GiB.
    return static_cast<DWORD>(std::min(n, MOST_A_CALL));
}

} // namespace

bool write_all(std::intptr_t handle, const void *bytes, std::size_t n)
{
    const auto *p = static_cast<const unsigned char *>(bytes);
    while (n > 0) {
        DWORD written = 0;
        if (!WriteFile(handle_of(handle), p, asked(n), &written, nullptr))
            return failed();
        p += written;
        n -= written;
    }
    return true;
}

bool read_some(std::intptr_t handle, void *bytes, std::size_t n, std::size_t &got)
{
    DWORD read_now = 0;
    if (!ReadFile(handle_of(handle), bytes, asked(n), &read_now, nullptr)) {
        if (GetLastError() != ERROR_BROKEN_PIPE) // a pipe whose writer has closed: its end
            return failed();
        read_now = 0;
    }
    // Zero with a true return means the end, or that n was zero; on failure got is left untouched.
    got = read_now;
    return true;
}

bool read_some_at(std::intptr_t handle, unsigned char *bytes, std::size_t n, std::int64_t position,
                  std::size_t &got)
{
    OVERLAPPED at = {};
    const auto offset = static_cast<std::uint64_t>(position);
    // 5 GiB (0x140000000) splits into Offset 0x40000000 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read_now = 0;
    if (!ReadFile(handle_of(handle), bytes, asked(n), &read_now, &at)) {
        // With an explicit offset, a synchronous read starting at or past the end fails with this
        // code instead of succeeding with zero bytes.
        if (GetLastError() != ERROR_HANDLE_EOF)
            return failed();
        read_now = 0;
    }
    got = read_now;
    return true;
}

bool seek_handle(std::intptr_t handle, std::uint64_t offset)
{
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(handle_of(handle), to, nullptr, FILE_BEGIN) != 0 || failed();
}

bool tell_handle(std::intptr_t handle, std::uint64_t &offset)
{
    LARGE_INTEGER zero = {};
    LARGE_INTEGER now = {};
    if (!SetFilePointerEx(handle_of(handle), zero, &now, FILE_CURRENT))
        return failed();
    offset = static_cast<std::uint64_t>(now.QuadPart);
    return true;
}

bool close_handle(std::intptr_t handle)
{
    return CloseHandle(handle_of(handle)) != 0 || failed();
}

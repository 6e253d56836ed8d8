// What every system does alike with an open file: the loops over the
// system's reads, and the writes, seeks and tells of the files the
// program writes, through the system's calls on their handles
// (per_system.h).
#include "platform/per_system.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstring>

open_file::~open_file()
{
    // A handle of -1 marks a file that is not open.
    if (handle != -1)
        close_handle(handle);
}

// ---- The data file

data_read_result read_data(const data_file &file, unsigned char *buffer, std::size_t n,
                           std::int64_t position)
{
    std::size_t done = 0;
    // A read may return less than asked: if 60 of 100 bytes come, the next asks for 40 at position
    // + 60.
    while (done < n) {
        std::size_t got = 0;
        if (!read_some_at(file.handle, buffer + done, n - done, position + static_cast<std::int64_t>(done), got))
            return {data_read_status::failed, errno};
        // The data ended before n bytes were there, so this is told apart from a failed read and
        // carries no error number.
        if (got == 0)
            return {data_read_status::ended, 0};
        done += got;
    }
    return {data_read_status::ok, 0};
}

int close_data_file(data_file &file)
{
    const std::intptr_t handle = file.handle;
    // Cleared before the close, so that even a failed close leaves no stale handle to be closed
    // again.
    file.handle = -1;
    return close_handle(handle) ? 0 : errno;
}

// ---- A small file read whole

bool read_small_file(const char *path, std::size_t limit, std::vector<unsigned char> &bytes, int &error)
{
    std::intptr_t handle = -1;
    if (!open_small_file(path, handle, error))
        return false;
    bytes.clear();
    unsigned char block[65536];
    // A file over the limit still returns true: reading stops once bytes holds more than limit, so
    // its size tells the caller. A file of exactly limit bytes takes one more read to find the
    // end.
    while (bytes.size() <= limit) {
        std::size_t got = 0;
        if (!read_some(handle, block, sizeof block, got)) {
            // Saved first, as closing may overwrite errno.
            error = errno;
            close_handle(handle);
            return false;
        }
        if (got == 0)
            break;
        bytes.insert(bytes.end(), block, block + got);
    }
    if (!close_handle(handle)) {
        error = errno;
        return false;
    }
    return true;
}

// ---- Files the program writes

bool write_file(written_file &file, const void *bytes, std::size_t n)
{
    return write_all(file.handle, bytes, n);
}

bool seek_file(written_file &file, std::uint64_t offset)
{
    return seek_handle(file.handle, offset);
}

bool tell_file(written_file &file, std::uint64_t &offset)
{
    return tell_handle(file.handle, offset);
}

// ---- Output files

bool name_pending(const output_folder &folder, const char *name, pending_file &file)
{
    const std::size_t length = std::strlen(name);
    // Equal is already too long, since the terminating zero needs a place.
    if (length >= sizeof file.name) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(file.name, name, length + 1);
    // Only the address is kept, so the folder must outlive the pending file.
    file.folder = &folder;
    return true;
}

bool finish_pending(pending_file &file)
{
    std::size_t failed = 0;
    // Placed only once completed; with a single file, the index of the failed one tells nothing.
    return complete_pending(file) && place_pending(&file, 1, failed);
}

// ---- Scratch files

bool read_scratch(scratch_file &file, void *bytes, std::size_t n, std::size_t &got)
{
    auto *p = static_cast<unsigned char *>(bytes);
    got = 0;
    while (got < n) {
        std::size_t read_now = 0;
        if (!read_some(file.handle, p + got, n - got, read_now))
            return false;
        // Unlike in read_data, an early end is a success, and got below n shows it.
        if (read_now == 0)
            break;
        got += read_now;
    }
    return true;
}

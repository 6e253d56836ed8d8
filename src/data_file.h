// The music data file, opened once and read by position.
#pragma once

#include <cstddef>
#include <cstdint>

enum class data_open_status {
    ok,
    missing,     // no file of that name
    directory,   // the name is a directory
    not_regular, // a FIFO, a device or a socket
    failed,      // any other reason, in error
};

struct data_open_result {
    data_open_status status;
    int error;
};

enum class data_read_status { ok, failed, ended };

struct data_read_result {
    data_read_status status;
    int error; // errno when failed
};

// An open data file; closed at destruction unless close_data_file did.
struct data_file {
    int fd = -1;
    data_file() = default;
    ~data_file();
    data_file(const data_file &) = delete;
    data_file &operator=(const data_file &) = delete;
};

// Opens path for reading without waiting on a FIFO, and accepts only a
// regular file.
data_open_result open_data_file(const char *path, data_file &file);

// The file's size in bytes, or -1 with errno set.
std::int64_t data_file_size(const data_file &file);

// Reads exactly n bytes from position into buffer.
data_read_result read_data(const data_file &file, unsigned char *buffer, std::size_t n,
                           std::int64_t position);

// Closes the file; 0, or the errno of a failed close.
int close_data_file(data_file &file);

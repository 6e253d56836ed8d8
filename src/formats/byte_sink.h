// Where a format's bytes go: the one thing an encoder knows of a file.
// The track writer gives one over its pending file (run/pending_sink.h),
// the tests one in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct byte_sink {
    virtual ~byte_sink() = default;
    // Writes all n bytes at the current offset.
    virtual bool write(const void *bytes, std::size_t n) = 0;
    // Moves the offset to `offset` bytes from the start, or tells it.
    virtual bool seek(std::uint64_t offset) = 0;
    virtual bool tell(std::uint64_t &offset) = 0;
    // Why the last call that failed failed, in a few words, e.g. "No space
    // left on device".
    virtual std::string error() const = 0;
};

// The texts of the failures a format finds itself, as the platform's
// error texts word them.
constexpr const char *NO_MEMORY_TEXT = "Cannot allocate memory";
constexpr const char *NOT_WHOLE_FRAMES_TEXT = "Invalid argument";

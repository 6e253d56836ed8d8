// Where a format's bytes go: the one thing an encoder knows of a file.
// The track writer gives one over its pending file (run/pending_sink.h),
// the tests one in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct scratch_sink;

struct byte_sink {
    virtual ~byte_sink() = default;
    // Writes all n bytes at the current offset.
    virtual bool write(const void *bytes, std::size_t n) = 0;
    // Moves the offset to `offset` bytes from the start, or tells it.
    virtual bool seek(std::uint64_t offset) = 0;
    virtual bool tell(std::uint64_t &offset) = 0;
    // A new empty sink beside this one that can be read back: for bytes
    // that come into this one later, in their place. No name shows it,
    // and it is gone with its owner. Null when there is none: error()
    // says why.
    virtual std::unique_ptr<scratch_sink> scratch() = 0;
    // Why the last call that failed failed, in a few words, e.g. "No space
    // left on device".
    virtual std::string error() const = 0;
};

// A sink read back from its current offset.
struct scratch_sink : byte_sink {
    // Reads up to n bytes, `got` of them: fewer only at the end.
    virtual bool read(void *bytes, std::size_t n, std::size_t &got) = 0;
};

// The texts of the failures a format finds itself, as the platform's
// error texts word them.
constexpr const char *NO_MEMORY_TEXT = "Cannot allocate memory";

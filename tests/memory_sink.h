// A byte sink in memory for the encoders' tests: the file's bytes in a
// vector, and a count of the calls made on it, so that a test can make
// the Nth call fail.
#pragma once

#include "formats/byte_sink.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

constexpr const char *MEMORY_SINK_FAILURE = "No space left on device";

struct memory_sink : byte_sink {
    std::vector<unsigned char> bytes;
    std::size_t at = 0;
    int calls = 0;   // write, seek and tell calls so far
    int fail_on = 0; // the call that fails, counting from 1; 0: none
    bool failed = false;

    // Counts a call; false when it is the one that fails.
    bool take_call()
    {
        ++calls;
        if (calls != fail_on)
            return true;
        failed = true;
        return false;
    }

    bool write(const void *data, std::size_t n) override
    {
        if (!take_call())
            return false;
        if (bytes.size() < at + n)
            bytes.resize(at + n);
        if (n > 0)
            std::memcpy(bytes.data() + at, data, n);
        at += n;
        return true;
    }
    bool seek(std::uint64_t offset) override
    {
        if (!take_call())
            return false;
        at = static_cast<std::size_t>(offset);
        return true;
    }
    bool tell(std::uint64_t &offset) override
    {
        if (!take_call())
            return false;
        offset = at;
        return true;
    }
    std::string error() const override { return failed ? MEMORY_SINK_FAILURE : "no failure"; }
};

// A byte sink in memory for the encoders' tests: the file's bytes in a
// vector, and a count of the calls made on it and on its scratch sinks,
// so that a test can make the Nth call fail.
#pragma once

#include "formats/byte_sink.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

constexpr const char *MEMORY_SINK_FAILURE = "No space left on device";

struct memory_sink final : scratch_sink {
    std::vector<unsigned char> bytes;
    std::size_t at = 0;
    int calls = 0;   // calls on this sink and its scratch sinks so far
    int fail_on = 0; // the call that fails, counting from 1; 0: none
    bool failed = false;
    memory_sink *counter = this; // the sink that counts: this or its maker
    int scratches = 0;           // scratch sinks made
    std::vector<unsigned char> last_scratch; // the bytes of the last scratch sink gone

    memory_sink() = default;
    ~memory_sink() override
    {
        if (counter != this)
            counter->last_scratch = bytes;
    }
    memory_sink(const memory_sink &) = delete;
    memory_sink &operator=(const memory_sink &) = delete;

    // Counts a call; false when it is the one that fails.
    bool take_call()
    {
        ++counter->calls;
        if (counter->calls != counter->fail_on)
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
    bool read(void *data, std::size_t n, std::size_t &got) override
    {
        if (!take_call())
            return false;
        got = std::min(n, bytes.size() - std::min(at, bytes.size()));
        if (got > 0)
            std::memcpy(data, bytes.data() + at, got);
        at += got;
        return true;
    }
    std::unique_ptr<scratch_sink> scratch() override
    {
        if (!take_call())
            return nullptr;
        auto made = std::make_unique<memory_sink>();
        made->counter = counter;
        ++counter->scratches;
        return made;
    }
    std::string error() const override { return failed ? MEMORY_SINK_FAILURE : "no failure"; }
};

// The byte sink of a pending output file: what a format writes goes
// straight into the file.
#pragma once

#include "formats/byte_sink.h"

struct pending_file; // platform.h

struct pending_sink final : byte_sink {
    explicit pending_sink(pending_file &f) : file(f) {}

    bool write(const void *bytes, std::size_t n) override;
    bool seek(std::uint64_t offset) override;
    bool tell(std::uint64_t &offset) override;
    // A scratch file in the pending file's folder.
    std::unique_ptr<scratch_sink> scratch() override;
    std::string error() const override;

    pending_file &file;
    int failure = 0; // errno of the call that failed
};

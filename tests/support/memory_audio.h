// A file's audio in memory for the streams' tests: the reader a stream
// pulls from, handing out the frames asked for, and the source that
// hands it to a stream a piece of so many frames at a time. A read at or
// past fail_at (counted in reads, from 1) fails.
#pragma once

#include "formats/format_stream.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

struct memory_audio final : audio_reader {
    const std::vector<unsigned char> &pcm;
    std::atomic<int> reads{0};
    int fail_at = 0; // 0: none fails
    std::vector<unsigned char> piece;
    std::atomic<std::int64_t> bytes_done{0};

    explicit memory_audio(const std::vector<unsigned char> &p) : pcm(p) {}

    bool read(std::int64_t frame, std::size_t frames, unsigned char *out) override
    {
        const int n = reads.fetch_add(1) + 1;
        const auto from = static_cast<std::size_t>(frame) * 4;
        if ((fail_at != 0 && n >= fail_at) || from + frames * 4 > pcm.size())
            return false;
        std::memcpy(out, pcm.data() + from, frames * 4);
        return true;
    }

    // The whole of pcm, piece_frames frames to a read in order.
    audio_source source(std::size_t piece_frames, int threads = 1)
    {
        piece.assign(piece_frames * 4, 0);
        audio_source s;
        s.reader = this;
        s.frames = static_cast<std::int64_t>(pcm.size() / 4);
        s.threads = threads;
        s.bytes_done = &bytes_done;
        s.buffer = piece.data();
        s.buffer_frames = piece_frames;
        return s;
    }
};

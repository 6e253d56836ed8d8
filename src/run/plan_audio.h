// A file's audio as its plan has it written: the plan's spans of the data
// file in order, each faded where its span carries a fade. Read by frame,
// from any thread; the first read that fails is kept.
#pragma once

#include "formats/format_stream.h"
#include "platform/platform.h"
#include "plan/track_plan.h"

#include <cstddef>
#include <cstdint>
#include <mutex>

struct plan_audio final : audio_reader {
    plan_audio(const track_plan &p, const data_file &d) : plan(p), data(d) {}
    plan_audio(const plan_audio &) = delete;
    plan_audio &operator=(const plan_audio &) = delete;

    bool read(std::int64_t frame, std::size_t frames, unsigned char *pcm) override;
    // The first read that failed: ended when the plan's spans or the data
    // file ended before the frames asked for; ok while none has.
    data_read_result failure();
    // The whole file's audio, taken through buffer (a second of audio) when
    // read in order.
    audio_source source(unsigned char *buffer, int threads, std::atomic<std::int64_t> *bytes_done);

  private:
    void keep(const data_read_result &failed);

    const track_plan &plan;
    const data_file &data;
    std::mutex mutex; // guards failed
    data_read_result failed{data_read_status::ok, 0};
};

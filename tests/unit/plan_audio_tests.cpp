// The one reader of a file's audio: the plan's spans of the data file in
// order, faded where a span carries a fade, read at any frame and in any
// piece, from several threads; the first read that fails is kept.
#include "audio/fade.h"
#include "platform/platform.h"
#include "plan/track_plan.h"
#include "run/plan_audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

constexpr std::int64_t DATA_FRAMES = 9000;

bytes some_data(std::int64_t frames)
{
    bytes data(static_cast<std::size_t>(frames * 4));
    std::uint32_t x = 7;
    for (unsigned char &b : data) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(x >> 24);
    }
    return data;
}

// A data file of the test's own, removed at the end.
struct data_on_disk {
    std::string path;
    data_file file;
    explicit data_on_disk(const bytes &data)
    {
        path = testing::TempDir() + "plan_audio_" + testing::UnitTest::GetInstance()->current_test_info()->name() +
               "_" + std::to_string(std::random_device{}());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
        const data_open_result opened = open_data_file(path.c_str(), file);
        EXPECT_EQ(opened.status, data_open_status::ok) << path;
    }
    ~data_on_disk() { std::remove(path.c_str()); }
};

plan_span span_of(std::int64_t from_frame, std::int64_t to_frame)
{
    return {from_frame * 4, to_frame * 4, false, {fade_shape::exponential, 0, 0}};
}

plan_span faded(plan_span span, fade_shape shape, std::int64_t first_frame, std::int64_t frames)
{
    span.faded = true;
    span.window = {shape, first_frame, frames};
    return span;
}

track_plan plan_of(std::vector<plan_span> spans)
{
    track_plan plan{};
    plan.spans = std::move(spans);
    plan.data_length = 0;
    for (const plan_span &s : plan.spans)
        plan.data_length += s.to - s.from;
    return plan;
}

// What the plan's audio is, each span taken whole and faded in one piece.
bytes expected_audio(const track_plan &plan, const bytes &data)
{
    bytes out;
    for (const plan_span &s : plan.spans) {
        bytes piece(data.begin() + s.from, data.begin() + s.to);
        if (s.faded)
            apply_fade(piece.data(), static_cast<std::int64_t>(piece.size()), s.window);
        out.insert(out.end(), piece.begin(), piece.end());
    }
    return out;
}

// Spans out of order, repeated, a fade that goes on across a span's edge
// (as a faded tail going round the loop) and one that starts mid-span.
track_plan plan_with_fades()
{
    return plan_of({span_of(0, 1000), faded(span_of(5000, 7000), fade_shape::linear, 0, 3500),
                    faded(span_of(2000, 3500), fade_shape::linear, 2000, 3500), span_of(8000, 8001),
                    faded(span_of(1000, 4000), fade_shape::cosine, 500, 6000), span_of(4000, 9000)});
}

// The data file on disk, the plan with fades and the audio it makes.
struct faded_file {
    bytes data = some_data(DATA_FRAMES);
    data_on_disk disk{data};
    track_plan plan = plan_with_fades();
    bytes expected = expected_audio(plan, data);
    std::int64_t frames = static_cast<std::int64_t>(expected.size() / 4);
};

TEST(PlanAudio, EveryPieceAtEveryFrameIsTheFileAsWritten)
{
    const faded_file file;
    const bytes &expected = file.expected;
    const std::int64_t frames = file.frames;
    for (const std::int64_t piece : {std::int64_t{1}, std::int64_t{7}, std::int64_t{999}, std::int64_t{1000},
                                     std::int64_t{1001}, std::int64_t{4410}, frames}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        plan_audio audio(file.plan, file.disk.file);
        bytes got(expected.size());
        for (std::int64_t at = 0; at < frames; at += piece) {
            const auto n = static_cast<std::size_t>(std::min(piece, frames - at));
            ASSERT_TRUE(audio.read(at, n, got.data() + at * 4)) << at;
        }
        EXPECT_TRUE(got == expected);
        EXPECT_EQ(audio.failure().status, data_read_status::ok);
    }
    // The source hands the whole file, a second at a time, to its stream.
    plan_audio audio(file.plan, file.disk.file);
    bytes buffer(44100 * 4);
    std::atomic<std::int64_t> done{0};
    const audio_source source = audio.source(buffer.data(), 3, &done);
    EXPECT_EQ(source.frames, frames);
    EXPECT_EQ(source.threads, 3);
    bytes pulled;
    EXPECT_TRUE(read_in_order(source, [&](const unsigned char *pcm, std::size_t n) {
        pulled.insert(pulled.end(), pcm, pcm + n);
        return true;
    }));
    EXPECT_TRUE(pulled == expected);
    EXPECT_EQ(done.load(), static_cast<std::int64_t>(expected.size()));
}

TEST(PlanAudio, ReadsFromSeveralThreadsAtOnce)
{
    const faded_file file;
    const bytes &expected = file.expected;
    const std::int64_t frames = file.frames;
    plan_audio audio(file.plan, file.disk.file);
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < wrong.size(); ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(t + 1);
            bytes got;
            for (int i = 0; i < 300; ++i) {
                const std::int64_t at = std::uniform_int_distribution<std::int64_t>(0, frames - 1)(random);
                const std::int64_t n = std::uniform_int_distribution<std::int64_t>(1, std::min<std::int64_t>(frames - at, 3000))(random);
                got.assign(static_cast<std::size_t>(n * 4), 0);
                if (!audio.read(at, static_cast<std::size_t>(n), got.data()) ||
                    !std::equal(got.begin(), got.end(), expected.begin() + at * 4))
                    ++wrong[t];
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    for (const int w : wrong)
        EXPECT_EQ(w, 0);
    EXPECT_EQ(audio.failure().status, data_read_status::ok);
}

TEST(PlanAudio, AnEarlyEndIsKept)
{
    // The data file ends inside the plan's last span.
    const bytes data = some_data(3000);
    data_on_disk disk(data);
    const track_plan plan = plan_of({span_of(0, 1000), span_of(2000, 4000)});
    plan_audio audio(plan, disk.file);
    bytes got(3000 * 4);
    EXPECT_TRUE(audio.read(0, 2000, got.data()));
    EXPECT_EQ(audio.failure().status, data_read_status::ok);
    EXPECT_FALSE(audio.read(1500, 1000, got.data()));
    EXPECT_EQ(audio.failure().status, data_read_status::ended);
    // A good read after it leaves it kept.
    EXPECT_TRUE(audio.read(0, 100, got.data()));
    EXPECT_EQ(audio.failure().status, data_read_status::ended);
    // Past the plan's last frame the file has ended too.
    plan_audio past(plan, disk.file);
    EXPECT_FALSE(past.read(2500, 600, got.data()));
    EXPECT_EQ(past.failure().status, data_read_status::ended);
}

TEST(PlanAudio, AFailedReadIsKeptWithItsError)
{
    const track_plan plan = plan_of({span_of(0, 1000)});
    data_file closed; // no file open: every read fails
    plan_audio audio(plan, closed);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            bytes got(100 * 4);
            for (int i = 0; i < 20; ++i)
                EXPECT_FALSE(audio.read(i * 10, 100, got.data()));
        });
    for (std::thread &t : threads)
        t.join();
    const data_read_result failed = audio.failure();
    EXPECT_EQ(failed.status, data_read_status::failed);
    EXPECT_NE(failed.error, 0);
    // An end after a failure leaves the failure kept.
    bytes got(4);
    EXPECT_FALSE(audio.read(1000, 1, got.data()));
    EXPECT_EQ(audio.failure().status, data_read_status::failed);
}

} // namespace

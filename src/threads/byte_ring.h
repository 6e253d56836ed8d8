// Bytes handed by one thread to a consumer that works through them on a
// thread of its own, so that the two work side by side: a ring of
// buffers allocated at the start, so that nothing is allocated on the way
// and nothing can fail there. Where the ring's memory or its thread
// cannot be had, the handing thread calls the consumer itself.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

struct byte_ring {
    using consumer = void (*)(void *context, const unsigned char *bytes, std::size_t n);
    static constexpr int SLOTS = 8;
    static constexpr std::size_t SLOT_BYTES = std::size_t{64} << 10;

    consumer consume;
    void *context;
    std::unique_ptr<unsigned char[]> memory; // SLOTS * SLOT_BYTES
    std::size_t filled[SLOTS] = {}; // bytes in each slot handed over
    std::size_t filling = 0;        // bytes in the slot being filled
    std::mutex mutex;               // guards handed, taken and done
    std::condition_variable changed;
    std::uint64_t handed = 0; // slots handed over
    std::uint64_t taken = 0;  // slots worked through
    bool done = false;        // nothing more to come
    std::thread thread;

    byte_ring(consumer c, void *ctx) : consume(c), context(ctx) {}
    ~byte_ring() { stop(); }
    byte_ring(const byte_ring &) = delete;
    byte_ring &operator=(const byte_ring &) = delete;

    // Starts the consumer's thread; false when the memory or the thread
    // cannot be had, and then take calls the consumer directly.
    bool start();
    bool running() const { return thread.joinable(); }
    // Hands n bytes over (or, without the thread, consumes them).
    void take(const unsigned char *bytes, std::size_t n);
    // Hands the last bytes over: nothing more comes. The thread works
    // through them on its own.
    void close();
    // Closes the ring, then waits for the thread to end; after it, the
    // consumer has had every byte. Again at destruction.
    void stop();

  private:
    void work();
    void hand_over();
};

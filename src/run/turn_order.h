// Steps that tracks written side by side still take one after another,
// in track order.
#pragma once

#include <condition_variable>
#include <mutex>

struct turn_order {
    std::mutex mutex;
    std::condition_variable changed;
    int next = 0; // the turn that may go now
};

// Turn `number` of an order: wait() blocks until every earlier turn has
// ended; end() lets the next one go, waiting first if need be, so turns
// end in order whichever way a track went. Ends at destruction at the
// latest. Keeps errno.
struct turn {
    turn_order &order;
    int number;
    bool ended = false;

    turn(turn_order &o, int n) : order(o), number(n) {}
    ~turn() { end(); }
    turn(const turn &) = delete;
    turn &operator=(const turn &) = delete;

    void wait();
    void end();
};

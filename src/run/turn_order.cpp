/*
 * Turns advance a shared counter in number order, each blocking until its own comes up.
 */
#include "run/turn_order.h"

#include <cerrno>

void turn::wait()
{
    const int error = errno;
    std::unique_lock<std::mutex> lock(order.mutex);
    order.changed.wait(lock, [this] { return order.next >= number; });
    errno = error;
}

void turn::end()
{
    // A repeat from the destructor would set next back and stall later turns.
    if (ended)
        return;
    ended = true;
    const int error = errno;
    {
        std::unique_lock<std::mutex> lock(order.mutex);
        // Without this wait, turn 3 ending early would release turn 2 too.
        order.changed.wait(lock, [this] { return order.next >= number; });
        order.next = number + 1;
    }
    order.changed.notify_all();
    errno = error;
}

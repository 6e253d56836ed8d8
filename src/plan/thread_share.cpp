/*
 * Shares encoder threads out by track length, in whole numbers and without running totals between
 * calls.
 */
#include "plan/thread_share.h"

#include <algorithm>

int budget_share(std::int64_t frames, std::int64_t total, int budget)
{
    if (budget <= 1 || total <= 0)
        return 1;
    // Doubling both sides lets the added total round to the nearest: 1 of 8 equal tracks on 15
    // threads gives (30 + 8) / 16 = 2.
    const std::int64_t share = (2 * std::max<std::int64_t>(frames, 0) * budget + total) / (2 * total);
    return static_cast<int>(std::clamp<std::int64_t>(share, 1, std::min(budget, MAX_ENCODER_THREADS)));
}

int thread_share(std::int64_t frames, const std::int64_t *alongside, int n_alongside, int free_threads)
{
    if (free_threads <= 1)
        return 1;
    std::int64_t total = std::max<std::int64_t>(frames, 0);
    for (int i = 0; i < n_alongside; ++i)
        total += std::max<std::int64_t>(alongside[i], 0);
    // Rounded to the nearest: frames / total of the free threads.
    std::int64_t share = total > 0 ? (2 * std::max<std::int64_t>(frames, 0) * free_threads + total) / (2 * total)
                                   : free_threads / (n_alongside + 1);
    // Each track alongside keeps one thread at least.
    share = std::min<std::int64_t>(share, free_threads - n_alongside);
    // Clamped last, since the reserve above can go below 1: 2 free threads with 3 tracks alongside
    // give -1, raised to 1.
    return static_cast<int>(std::clamp<std::int64_t>(share, 1, std::min(free_threads, MAX_ENCODER_THREADS)));
}

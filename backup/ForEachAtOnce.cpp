/*
 * Spreads the indices over worker threads that take them one at a time from a shared atomic
 * counter.
 */
#include "backup/ForEachAtOnce.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/com/Apartment.h"

namespace backup {

void ForEachAtOnce(int count, int jobs, std::stop_token stop,
                   const std::function<void(int index)>& work) {
    // A count of 0 or less gives 0 threads, and the loop below then runs nothing.
    const int threads = std::min(count, std::max(jobs, 1));
    if (threads <= 1) {
        for (int i = 0; i < count && !stop.stop_requested(); ++i) work(i);
        return;
    }
    std::atomic<int> next{0};
    const auto drain = [&] {
        com::ApartmentScope apartment;
        // Each next++ hands out a distinct index, so no index runs twice.
        for (int i = next++; i < count && !stop.stop_requested(); i = next++) work(i);
    };
    std::vector<std::jthread> workers;
    workers.reserve(static_cast<std::size_t>(threads));
    // Each jthread joins when `workers` is destroyed at return, so every call has finished by
    // then.
    for (int t = 0; t < threads; ++t) workers.emplace_back(drain);
}

}  // namespace backup
